#include "ZIV/Source/ZIVRadioModule.h"

ZIVRadioModule::~ZIVRadioModule() = default;
