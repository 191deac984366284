// The messaging requests of test clients: inject an SMS or a deferred message through the test
// utility library. They answer "kDidSucceed" = true when the library offered the entry point and
// it was called; devices without a message center answer false.

#include "ZIV/Modules/SMS/Source/SmsTestHandlers.h"

#include <memory>
#include <string>

#include "Platform/Vemo/VemoObject.h"
#include "Source/HvTestUtil.h"
#include "Source/ModelMask.h"
#include "Source/TestUtilPlugin.h"

namespace {
constexpr uint32_t kModelMaskMessageCenter = 0x20000;
}  // namespace

void handleSimulateSmsReceived(const vemo::dict& request, vemo::dict& reply) {
  bool called = false;
  if (modelMaskContains(kModelMaskMessageCenter)) {
    if (HvSimulateSmsReceivedFunction inject = HvTestUtilImpl::instance()->getSimulateSmsReceived()) {
      std::shared_ptr<TestInterface> callbacks = TestUtilPlugin::instance();
      inject(callbacks, request.getString("kHvSmsPdu"));
      called = true;
    }
  }
  reply.set_value("kDidSucceed", vemo::makeBool(called));
}

void handleSimulateDeferredMessage(const vemo::dict&, vemo::dict& reply) {
  bool called = false;
  if (modelMaskContains(kModelMaskMessageCenter)) {
    if (HvSimulateDeferredMessageFunction inject = HvTestUtilImpl::instance()->getSimulateDeferredMessage()) {
      std::shared_ptr<TestInterface> callbacks = TestUtilPlugin::instance();
      inject(callbacks);
      called = true;
    }
  }
  reply.set_value("kDidSucceed", vemo::makeBool(called));
}
