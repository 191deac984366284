/*
 * Hands simulated messages to whichever receiver exists at the moment of the call, through a
 * shared pointer that keeps it alive until the call returns.
 */
#include "Source/TestUtilPlugin.h"

#include "Source/Base/SettingsServices.h"
#include "ZIV/Modules/SMS/Source/SmsController.h"

void TestUtilPlugin::simulateSmsReceived(const std::string& pdu) {
  if (std::shared_ptr<sms::Controller> controller = sms::Controller::instance()) controller->simulateSmsReceived(pdu);
}

bool TestUtilPlugin::simulateWapPushReceived(const std::string& push, uint32_t value) {
  std::shared_ptr<MessageCenterModel> model = MessageCenterModel::getInstance();
  return model && model->handleWapPush(push, value);
}
