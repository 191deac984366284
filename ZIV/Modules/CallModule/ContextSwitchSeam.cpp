#include "ZIV/Modules/CallModule/ContextSwitchSeam.h"

#include <atomic>

namespace {
std::atomic<SwitchContextType> gSwitcher{nullptr};
}  // namespace

void bindSwitchContextType(SwitchContextType switcher) { gSwitcher.store(switcher); }

void switchImsContextType(bool toIWLan, bool force) {
  if (SwitchContextType switcher = gSwitcher.load()) switcher(toIWLan, force);
}
