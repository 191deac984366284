#pragma once
// The USSD service: decides what a dialled MMI or USSD string means and keeps the device's USSD
// session. The call controller makes one for every string that may be MMI or USSD, from the
// call's record, whether calls exist and its USSD delegate, which the service reaches through
// the adapter USSDService::MyDelegate; and one on demand for a network indication.
//
// The daemon answers the IMEI ("*#06#") and RF-exposure ("*#07#") codes itself; in-call strings
// go to the delegate; short carrier strings are dialled as calls; everything else is sent as
// USSD through the delegate. The session reaches clients as events 11 to 15. Everything runs on
// the controller's queue; the service has no lock of its own.
//
//   auto service = USSDService::create(info, hasCalls, ussdDelegate);
//   if (service->processMmiString()) { ... handled, no call ... }

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/libhvutil/Loggable.h"
#include "ZIV/Modules/CallModule/CallInfo.h"
#include "ZIV/Modules/CallModule/CallValues.h"

class CallControllerUSSDDelegate;
class CallNotificationsHandler;

class USSDServiceInterface {
 public:
  // True: the string was consumed here or sent as USSD; false: dial it as a normal call.
  virtual bool processMmiString() = 0;
  // A network USSD indication, from the command driver.
  virtual void handleUssdIndication(bool responseRequested, const std::string& text, USSDEncoding encoding,
                                    bool success) = 0;
  // The command driver's answer to a sent USSD string.
  virtual void handleUssdSendResult(const std::string& text, bool sessionEnded, bool success) = 0;
  virtual std::string getUssdString() = 0;
  virtual USSDEncoding getUssdStringEncoding() = 0;
  virtual bool isUssdResponseRequested() = 0;
  // Resets the state and tells clients the session was terminated (event 15).
  virtual void terminateUssdSession() = 0;
  // Empties the text and clears the response flag; whether a session is open stays.
  virtual void resetState() = 0;
  virtual ~USSDServiceInterface() = default;
};

class USSDService : public USSDServiceInterface,
                    public hvu::Loggable<USSDService>,
                    public std::enable_shared_from_this<USSDService> {
 public:
  // What the in-call supplementary-service strings and USSD procedures ask of calls.
  class MyDelegateBase {
   public:
    virtual void mergeCalls() = 0;                                       // "3"
    virtual void releaseHeldOrSetUDUB() = 0;                             // "0"
    virtual void releaseActiveAcceptOther() = 0;                         // "1"
    virtual void releaseCall(int32_t callNumber) = 0;                    // "1X"
    virtual void holdActiveAcceptOther() = 0;                            // "2"
    virtual void holdAllExcept(int32_t callNumber) = 0;                  // "2X"
    virtual void explicitCallTransfer() = 0;                             // "4"
    virtual void activeateCCBS(int32_t number) = 0;                      // "5"
    // Sends the string to the network as a USSD procedure.
    virtual void handleCarrierDialString(const std::string& dialString) = 0;

   protected:
    ~MyDelegateBase() = default;
  };

  // Forwards every operation to the target; does nothing without one.
  template <typename T>
  class MyDelegate final : public MyDelegateBase {
   public:
    explicit MyDelegate(std::shared_ptr<T> target) : fTarget(std::move(target)) {}
    ~MyDelegate() = default;
    void mergeCalls() override {
      if (fTarget) fTarget->mergeCalls();
    }
    void releaseHeldOrSetUDUB() override {
      if (fTarget) fTarget->releaseHeldOrSetUDUB();
    }
    void releaseActiveAcceptOther() override {
      if (fTarget) fTarget->releaseActiveAcceptOther();
    }
    void releaseCall(int32_t callNumber) override {
      if (fTarget) fTarget->releaseCall(callNumber);
    }
    void holdActiveAcceptOther() override {
      if (fTarget) fTarget->holdActiveAcceptOther();
    }
    void holdAllExcept(int32_t callNumber) override {
      if (fTarget) fTarget->holdAllExcept(callNumber);
    }
    void explicitCallTransfer() override {
      if (fTarget) fTarget->explicitCallTransfer();
    }
    void activeateCCBS(int32_t number) override {
      if (fTarget) fTarget->activeateCCBS(number);
    }
    void handleCarrierDialString(const std::string& dialString) override {
      if (fTarget) fTarget->handleCarrierDialString(dialString);
    }

   private:
    std::shared_ptr<T> fTarget;
  };

  // `callsInProgress` is non-zero when the controller holds at least one call. A record with a
  // UUID gives the dialled string (its number); one without leaves it empty.
  USSDService(const CallInfo& call, uint8_t callsInProgress, std::shared_ptr<CallControllerUSSDDelegate> delegate);
  // A service for a network indication (no dialled string) or for `dialString`.
  USSDService(uint8_t callsInProgress, std::shared_ptr<CallControllerUSSDDelegate> delegate);
  USSDService(uint8_t callsInProgress, std::shared_ptr<CallControllerUSSDDelegate> delegate,
              const std::string& dialString);
  // Around any delegate (tests record the nine operations this way).
  USSDService(std::shared_ptr<MyDelegateBase> delegate, uint8_t callsInProgress, const std::string& dialString);
  ~USSDService() override;

  static const char* getName() { return "USSDService"; }

  // Made shared (its self reference set) and its logger registered with the log server.
  template <typename... Args>
  static std::shared_ptr<USSDService> create(Args&&... args) {
    auto service = std::make_shared<USSDService>(std::forward<Args>(args)...);
    service->registerLogger();
    return service;
  }

  bool processMmiString() override;
  void handleUssdIndication(bool responseRequested, const std::string& text, USSDEncoding encoding,
                            bool success) override;
  void handleUssdSendResult(const std::string& text, bool sessionEnded, bool success) override;
  std::string getUssdString() override;
  USSDEncoding getUssdStringEncoding() override;
  bool isUssdResponseRequested() override;
  void terminateUssdSession() override;
  void resetState() override;

  // Closes an open session towards clients: event 13 on success, else event 14 (code 1).
  void endUssdSession(bool success);
  // "*#06#": the IMEI from the subscriber service's mobile-equipment information.
  void showImei();
  // "*#07#": the RF-exposure notice; false (nothing sent) when there is none.
  bool showSarInfo();
  // Opens a session and hands the dialled string to the delegate.
  void sendAsUssdProcedure();

  // The classification of the dialled string, after 3GPP TS 22.030.
  // A single "0" to "5", or "1X"/"2X" with X a digit: an in-call supplementary-service string.
  bool isCallControlString();
  // "0", "00", or two characters beginning with "*" or "#": dialled as a call.
  bool isCarrierDialString();
  // Neither "1X", nor a carrier dial string, nor an exception of the operator bundle.
  bool isUssdProcedure();
  // Listed in the operator bundle's "USSDExceptions" under the current three-digit MCC.
  bool isUssdException();
  // The device model's maximum SAR and where to read more, from the "AlertDialog" texts; empty
  // when the model has no SAR text or a text is missing.
  std::string buildSarInfoText();

  const std::string& getDialString() const { return fDialString; }
  bool hasCallsInProgress() const { return fCallsInProgress != 0; }
  MyDelegateBase& getDelegate() { return *fDelegate; }

 private:
  void registerLogger();
  // Resets the state; posts event 11 unless a session is already open.
  void openSession();
  void postSessionString();
  // Acts on an in-call control string (isCallControlString true).
  void handleCallControlString();

  std::string fDialString;
  uint8_t fCallsInProgress = 0;
  std::string fUssdString;
  USSDEncoding fUssdStringEncoding = USSDEncoding::UTF8;
  bool fUssdResponseRequested = false;
  bool fSessionPresent = false;
  std::shared_ptr<MyDelegateBase> fDelegate;
  std::shared_ptr<CallNotificationsHandler> fNotifications;
};
