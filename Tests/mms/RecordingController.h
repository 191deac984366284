#pragma once
// An MMS controller that records the operations and notify responses it is asked to queue
// instead of running them (no bootstrap, no worker of its own).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mms/MmsController.h"

namespace mmstest {

class RecordingController : public mms::Controller {
 public:
  struct NotifyResponse {
    std::shared_ptr<MmsMessage> fNotification;
    std::string fStatus;
    std::string fHostingUrl;
  };
  static std::shared_ptr<RecordingController> make() { return make_shared_ptr(new RecordingController()); }

  void sendNotifyResponse(const std::shared_ptr<MmsMessage>& notification, const std::string& status,
                          const std::string& hostingUrl) override {
    std::lock_guard<std::mutex> held(fLock);
    fNotifyResponses.push_back({notification, status, hostingUrl});
  }
  void queueOperation(const std::shared_ptr<MmsOperation>& operation) override {
    std::lock_guard<std::mutex> held(fLock);
    fQueued.push_back(operation);
  }

  std::mutex fLock;
  std::vector<NotifyResponse> fNotifyResponses;
  std::vector<std::shared_ptr<MmsOperation>> fQueued;
};

}  // namespace mmstest
