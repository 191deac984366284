#include "ZIV/Source/ZIVRadioModule.h"

ZIVRadioModule::~ZIVRadioModule() = default;

RegistrationInterface* ZIVRadioModule::getRegistrationModel() { return nullptr; }

bool ZIVRadioModule::inOperatingMode(uint32_t) { return true; }

CallController* ZIVRadioModule::getCallModel() { return nullptr; }
