#pragma once
// The USSD service: decides what a dialled MMI or USSD string means and keeps the device's USSD
// session. The call controller makes one for every string that may be MMI or USSD, from the
// call's record, whether calls exist and its USSD delegate, which the service reaches through
// the adapter USSDService::MyDelegate.
//
// This is the service's first form: it is constructed in full, takes no dial string (a test can
// make it take them) and records the driver's indications for tests.
//
//   auto service = USSDService::create(info, hasCalls, ussdDelegate);
//   if (service->processMmiString()) { ... handled, no call ... }

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/libhvutil/Loggable.h"
#include "ZIV/Modules/CallModule/CallInfo.h"

class CallControllerUSSDDelegate;
class CallNotificationsHandler;

class USSDService : public hvu::Loggable<USSDService>, public std::enable_shared_from_this<USSDService> {
 public:
  // What the in-call supplementary-service strings and carrier dial strings ask of calls.
  class MyDelegateBase {
   public:
    virtual void mergeCalls() = 0;                                       // "3"
    virtual void releaseHeldOrSetUDUB() = 0;                             // "0"
    virtual void releaseActiveAcceptOther() = 0;                         // "1"
    virtual void releaseCall(int32_t callNumber) = 0;                    // "1X"
    virtual void holdActiveAcceptOther() = 0;                            // "2"
    virtual void holdAllExcept(int32_t callNumber) = 0;                  // "2X"
    virtual void explicitCallTransfer() = 0;                             // "4"
    virtual void activeateCCBS() = 0;                                    // "5"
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
    void activeateCCBS() override {
      if (fTarget) fTarget->activeateCCBS();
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
  ~USSDService() override;

  // Made shared (its self reference set) and its logger registered with the log server.
  template <typename... Args>
  static std::shared_ptr<USSDService> create(Args&&... args) {
    auto service = std::make_shared<USSDService>(std::forward<Args>(args)...);
    service->registerLogger();
    return service;
  }

  // True when the dialled string was taken as MMI or USSD (here only when a test said so).
  bool processMmiString();
  // The command driver's USSD indication and send result (recorded here).
  void handleUssdIndication(bool responseRequested, const std::string& text, int32_t encoding, bool success);
  void handleUssdSendResult(const std::string& text, bool sessionEnded, bool success);
  std::string getUssdString() const { return fUssdString; }
  bool isUssdResponseRequested() const { return fUssdResponseRequested; }
  void resetState();

  // The classification of the dialled string, after 3GPP TS 22.030.
  // A single "0" to "5", or "1X"/"2X" with X a digit: an in-call supplementary-service string.
  bool isCallControlString();
  // "0", "00", or two characters beginning with "*" or "#": dialled as a call.
  bool isCarrierDialString();
  // Neither "1X", nor a carrier dial string, nor an exception of the operator bundle.
  bool isUssdProcedure();
  // Listed in the operator bundle's "USSDExceptions" under the current three-digit MCC.
  bool isUssdException();

  const std::string& getDialString() const { return fDialString; }
  bool hasCallsInProgress() const { return fCallsInProgress != 0; }
  MyDelegateBase& getDelegate() { return *fDelegate; }

  // Tests: whether processMmiString takes the string, and the indications handed in
  // ("indication <responseRequested> <text> <encoding> <success>", "sendResult <text> <ended> <success>").
  static void setTakesStringsForTesting(bool takes);
  static std::vector<std::string> copyRecordedForTesting();
  static void clearRecordedForTesting();

 private:
  void registerLogger();

  std::string fDialString;
  uint8_t fCallsInProgress = 0;
  std::string fUssdString;
  int32_t fUssdStringEncoding = 0;
  bool fUssdResponseRequested = false;
  bool fSessionPresent = false;
  std::shared_ptr<MyDelegateBase> fDelegate;
  std::shared_ptr<CallNotificationsHandler> fNotifications;
};
