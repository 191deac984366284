#pragma once
// The outcome of sending one SMS and the delegate that the SMS stack hands it to.

#include <boost/enable_shared_from_this.hpp>

#include <cstdint>

namespace sms {

struct SendResult {
  uint32_t fFailed = 0;      // nonzero when the send failed
  uint32_t fMessageId = 0;
  uint32_t fError = 0;       // meaningful only when fFailed is set
  uint32_t fModemError = 0;  // likewise
};

class Delegate : public boost::enable_shared_from_this<Delegate> {
 public:
  virtual ~Delegate() = default;
  // Called by the SMS stack with the message's send outcome.
  virtual void handleSendResult(const SendResult& result) = 0;

 protected:
  Delegate(uint32_t value, bool flag) : fValue(value), fFlag(flag) {}

  uint32_t fValue;
  bool fFlag;
};

}  // namespace sms
