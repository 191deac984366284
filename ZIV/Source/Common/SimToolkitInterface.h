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

#include "ZIV/Source/Common/PhoneNumberType.h"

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
  // The SIM's call-control answer: 0 allowed, 1 rejected, 2 modified (with the new number and
  // its type); other values are unknown.
  using CallControlCompletion = std::function<void(int32_t result, const std::string& number, PhoneNumberType type)>;
  // The proactive-command switch's answer: the call and the SMS values the UICC reported.
  using StateCompletion = std::function<void(int32_t call, int32_t sms)>;

  SimToolkitInterface();  // with the implementation that does nothing
  explicit SimToolkitInterface(std::unique_ptr<Impl> impl);
  virtual ~SimToolkitInterface();

  int32_t query();
  int32_t query(int32_t a, int32_t b);
  void sendUssdResponse(const std::string& response);
  void notifyCallState(const std::string& callId, bool flag);
  void notifyCallState(const std::string& callId, bool flag, int32_t state);
  void notifyCallState(const std::string& callId, bool flag, const std::string& detail);
  // The completion is kept only for the call and never invoked.
  void updateState(bool first, bool second, const StateCompletion& completion);
  void submitRecord(const SimToolkitCallRecord& record, const Completion& completion);
  // Hands a number about to be dialled to the SIM for call control. This device's SIM toolkit
  // does nothing: the completion is never invoked.
  virtual void requestCallControl(const std::string& number, PhoneNumberType type, CallControlCompletion completion);
  // A pending proactive set-up-call command (its number and command qualifier), for the user's
  // confirmation or for the alpha display; this device has none.
  virtual bool copyPendingSetUpCallForUserConfirmation(std::string& number, int32_t& qualifier);
  virtual bool copyPendingSetUpCallForAlphaDisplay(std::string& number, int32_t& qualifier);
  // The outcome of a proactive set-up-call (0 done, 6 calls already exist, 9 none pending),
  // with the argument its event carried.
  virtual void reportSetUpCallResult(uint32_t argument, int32_t result);
  // IMS calls as the SIM toolkit application would follow them; nothing here.
  virtual void reportCallConnected(uint32_t callId);
  virtual void reportIncomingCall(uint32_t callId);
  virtual void reportCallEnded(uint32_t callId, bool local);

  // The process-wide model; empty for the whole run on this device.
  static std::shared_ptr<SimToolkitInterface> getInstance();

 private:
  std::unique_ptr<Impl> fImpl;
};

// The model when the capability mask names a SIM toolkit and a model exists; null otherwise.
std::shared_ptr<SimToolkitInterface> getSimToolkitModelIfSupported();
