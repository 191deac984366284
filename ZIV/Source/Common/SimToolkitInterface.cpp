#include "ZIV/Source/Common/SimToolkitInterface.h"

#include <mutex>

#include "Source/ModelMask.h"

class SimToolkitInterface::Impl {
 public:
  int32_t query() { return 0; }
  int32_t query(int32_t, int32_t) { return 0; }
  void sendUssdResponse(const std::string&) {}
  void notifyCallState(const std::string&, bool) {}
  void notifyCallState(const std::string&, bool, int32_t) {}
  void notifyCallState(const std::string&, bool, const std::string&) {}
  void updateState(bool, bool, StateCompletion completion) { completion = nullptr; }
  void submitRecord(const SimToolkitCallRecord&, Completion completion) { completion = nullptr; }
};

namespace {

// The singleton holder: a mutex and an instance that nothing on this device creates.
struct Holder {
  std::mutex fMutex;
  std::shared_ptr<SimToolkitInterface> fInstance;
};

Holder& holder() {
  static Holder* h = new Holder();  // lives until the process ends
  return *h;
}

}  // namespace

SimToolkitInterface::SimToolkitInterface(std::unique_ptr<Impl> impl) : fImpl(std::move(impl)) {
  if (!fImpl) fImpl = std::make_unique<Impl>();
}

SimToolkitInterface::SimToolkitInterface() : fImpl(std::make_unique<Impl>()) {}

SimToolkitInterface::~SimToolkitInterface() = default;

int32_t SimToolkitInterface::query() { return fImpl->query(); }
int32_t SimToolkitInterface::query(int32_t a, int32_t b) { return fImpl->query(a, b); }
void SimToolkitInterface::sendUssdResponse(const std::string& r) { fImpl->sendUssdResponse(r); }
void SimToolkitInterface::notifyCallState(const std::string& id, bool f) {
  fImpl->notifyCallState(id, f);
}
void SimToolkitInterface::notifyCallState(const std::string& id, bool f, int32_t state) {
  fImpl->notifyCallState(id, f, state);
}
void SimToolkitInterface::notifyCallState(const std::string& id, bool f, const std::string& d) {
  fImpl->notifyCallState(id, f, d);
}
void SimToolkitInterface::updateState(bool a, bool b, const StateCompletion& completion) {
  fImpl->updateState(a, b, completion);  // a copy for the call, released on return
}
void SimToolkitInterface::submitRecord(const SimToolkitCallRecord& r, const Completion& completion) {
  fImpl->submitRecord(r, completion);
}
void SimToolkitInterface::requestCallControl(const std::string&, PhoneNumberType, CallControlCompletion) {}
bool SimToolkitInterface::copyPendingSetUpCallForUserConfirmation(std::string&, int32_t&) { return false; }
bool SimToolkitInterface::copyPendingSetUpCallForAlphaDisplay(std::string&, int32_t&) { return false; }
void SimToolkitInterface::reportSetUpCallResult(uint32_t, int32_t) {}
void SimToolkitInterface::reportCallConnected(uint32_t) {}
void SimToolkitInterface::reportIncomingCall(uint32_t) {}
void SimToolkitInterface::reportCallEnded(uint32_t, bool) {}

std::shared_ptr<SimToolkitInterface> SimToolkitInterface::getInstance() {
  Holder& h = holder();
  std::lock_guard<std::mutex> lock(h.fMutex);
  return h.fInstance;
}

std::shared_ptr<SimToolkitInterface> getSimToolkitModelIfSupported() {
  if (!modelMaskContains(kModelMaskSimToolkit)) return nullptr;
  return SimToolkitInterface::getInstance();
}
