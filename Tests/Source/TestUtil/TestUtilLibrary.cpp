// Test utility libraries for the loader's tests: this file built once exporting only the SMS
// entry point, once with WD_WITH_DEFERRED exporting both. Each feeds its input back, marked.

#include <memory>
#include <string>

#include "Source/HvTestUtil.h"

extern "C" __attribute__((visibility("default"))) void HvSimulateSmsReceived(std::shared_ptr<TestInterface> callbacks,
                                                                             std::string pdu) {
  callbacks->simulateSmsReceived("from the library: " + pdu);
}

#ifdef WD_WITH_DEFERRED
extern "C" __attribute__((visibility("default"))) void HvSimulateDeferredMessage(
    std::shared_ptr<TestInterface> callbacks) {
  callbacks->simulateWapPushReceived("deferred", 7);
}
#endif
