// The no-baseband module as the radio module of this build: bound at static initialisation as
// the maker the radio-module accessor calls on first use.
#include "Source/Base/RadioModuleFactory.h"
#include "ZIV/Source/NoBBRadioModule.h"

namespace {

ZIVRadioModule* makeNoBBRadioModule(const std::string& buildVersion) {
  return new NoBBRadioModule(0, buildVersion);
}

[[maybe_unused]] const bool gBound = (bindRadioModuleMaker(&makeNoBBRadioModule), true);

}  // namespace
