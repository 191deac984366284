#include "ZIV/Source/ZIVRadioModule.h"

ZIVRadioModule::~ZIVRadioModule() = default;

bool ZIVRadioModule::inOperatingMode(uint32_t) { return true; }

CallController* ZIVRadioModule::getCallModel() { return nullptr; }

std::shared_ptr<SimModel> ZIVRadioModule::getSimModel() { return nullptr; }
