#pragma once
// The delegate that the SMS send path attaches to every outgoing message record: it reports the
// message's send outcome to the message center model.

#include "ZIV/Modules/SMS/Source/SmsDelegate.h"

namespace sms {

class AppDelegate : public Delegate {
 public:
  AppDelegate();
  ~AppDelegate() override;

  // Sent or failed, reported to the message center model; dropped with a log line when the
  // device has no message center model.
  void handleSendResult(const SendResult& result) override;
};

}  // namespace sms
