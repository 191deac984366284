#pragma once
// The radio module's SIM toolkit model: how call, IMS and call-request code would tell a SIM
// toolkit application about dialled calls, call states and USSD responses. This device has no
// SIM toolkit: the model's singleton is never created and every operation does nothing.
//
// Callers first test the model mask bit kModelMaskSimToolkit and skip the operation when no
// model is behind the accessor:
//
//   if (auto stk = getSimToolkitModelIfSupported()) stk->sendUssdResponse(text);

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

inline constexpr uint32_t kModelMaskSimToolkit = 0x10000;

struct SimToolkitCallRecord {
  std::string fCallId;
  std::string fNumber;
  bool fOutgoing = false;
};

class SimToolkitInterface {
 public:
  class Impl;
  using Completion = std::function<void()>;
  // The proactive-command switch's answer: the call and the SMS values the UICC reported.
  using StateCompletion = std::function<void(int32_t call, int32_t sms)>;

  SimToolkitInterface();  // with the implementation that does nothing
  explicit SimToolkitInterface(std::unique_ptr<Impl> impl);
  ~SimToolkitInterface();

  int32_t query();
  int32_t query(int32_t a, int32_t b);
  void sendUssdResponse(const std::string& response);
  void notifyCallState(const std::string& callId, bool flag);
  void notifyCallState(const std::string& callId, bool flag, int32_t state);
  void notifyCallState(const std::string& callId, bool flag, const std::string& detail);
  // The completion is kept only for the call and never invoked.
  void updateState(bool first, bool second, const StateCompletion& completion);
  void submitRecord(const SimToolkitCallRecord& record, const Completion& completion);

  // The process-wide model; empty for the whole run on this device.
  static std::shared_ptr<SimToolkitInterface> getInstance();

 private:
  std::unique_ptr<Impl> fImpl;
};

// The model when the capability mask names a SIM toolkit and a model exists; null otherwise.
std::shared_ptr<SimToolkitInterface> getSimToolkitModelIfSupported();
