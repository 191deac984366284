#include "Source/Base/ImsAuthResponse.h"

#include <atomic>
#include <mutex>

#include "Source/Base/ModuleLoggers.h"

namespace {

std::atomic<ImsAuthResponseSender> gSender{nullptr};

struct Record {
  std::mutex lock;
  std::vector<ims::AuthChallengeResponse> responses;
};
Record& record() {
  static auto* r = new Record;  // never destroyed: any thread at exit
  return *r;
}

void recordResponse(const ims::AgentClientRef&, const ims::AuthChallengeResponse& response) {
  HVU_LOG(makeNamedLogger("IMSClient"), 40, "IMSSendAuthChallengeResponse: context %u, mode %s, status %d",
          static_cast<unsigned>(response.context), ims::aka::asString(response.mode).c_str(), response.status);
  Record& r = record();
  std::lock_guard<std::mutex> held(r.lock);
  r.responses.push_back(response);
}

}  // namespace

void bindImsAuthResponseSender(ImsAuthResponseSender sender) { gSender.store(sender); }

void IMSSendAuthChallengeResponse(const ims::AgentClientRef& client, const ims::AuthChallengeResponse& response) {
  ImsAuthResponseSender sender = gSender.load();
  (sender ? sender : &recordResponse)(client, response);
}

std::vector<ims::AuthChallengeResponse> copyRecordedAuthChallengeResponses() {
  Record& r = record();
  std::lock_guard<std::mutex> held(r.lock);
  return r.responses;
}

void clearRecordedAuthChallengeResponses() {
  Record& r = record();
  std::lock_guard<std::mutex> held(r.lock);
  r.responses.clear();
}
