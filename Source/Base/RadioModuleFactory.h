#pragma once
// How the radio-module accessor (Source/RadioModuleAccessor.h) makes the one radio module:
// the radio library binds its module's maker at static initialisation, so the accessor's
// first-use creation works without the daemon core depending on it. A test binds a maker of a
// fake module before the first getRadioModule.
#include <string>

class ZIVRadioModule;

// A new module for the stored OS build version, owned by the caller for the whole run.
using RadioModuleMaker = ZIVRadioModule* (*)(const std::string& buildVersion);

// The bound maker, or null (no radio module can be made).
RadioModuleMaker radioModuleMaker();
void bindRadioModuleMaker(RadioModuleMaker maker);
