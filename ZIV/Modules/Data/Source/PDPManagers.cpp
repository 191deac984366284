#include "ZIV/Modules/Data/Source/PDPManagers.h"

#include <mutex>

void createPDPManagersOnce() {
  static std::once_flag once;
  std::call_once(once, [] {});
}
