#pragma once
// The MMS controller as the message operations reach it: its current MMSC settings, its default
// charset, the notify responses it is asked to send and the operations it is asked to queue. A
// stand-in until the controller itself exists: tests set the values and read what was asked.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mms/MmsServer.h"

class MmsMessage;
class MmsOperation;

namespace mms {

class Controller {
 public:
  struct NotifyResponse {
    std::shared_ptr<MmsMessage> fNotification;
    std::string fStatus;      // "Retrieved", "Rejected", "Unrecognized"
    std::string fHostingUrl;  // the MMSC that hosted the message; empty for the carrier's
  };

  virtual ~Controller() = default;
  virtual std::shared_ptr<MmsServer> getMmsServer() { return fMmsServer; }
  virtual uint32_t getDefaultCharset() { return fDefaultCharset; }
  // Answer `notification` with an m-notifyresp-ind of `status`.
  virtual void sendNotifyResponse(const std::shared_ptr<MmsMessage>& notification, const std::string& status,
                                  const std::string& hostingUrl) {
    std::lock_guard<std::mutex> held(fLock);
    fNotifyResponses.push_back({notification, status, hostingUrl});
  }
  virtual void queueOperation(const std::shared_ptr<MmsOperation>& operation) {
    std::lock_guard<std::mutex> held(fLock);
    fQueued.push_back(operation);
  }

  std::shared_ptr<MmsServer> fMmsServer;
  uint32_t fDefaultCharset = 106;
  std::mutex fLock;
  std::vector<NotifyResponse> fNotifyResponses;
  std::vector<std::shared_ptr<MmsOperation>> fQueued;
};

}  // namespace mms
