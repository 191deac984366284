/*
 * Records what the controller asks of its command drivers and feeds it scripted answers, so that a
 * test can check both. startWithRecordingIms binds makeRecordingImsDriver as the maker and creates
 * a controller, whose start calls that maker; the driver comes back through a record both
 * functions reach under makerLock. Orders then land in OrderLog objects, each with its own lock,
 * so a test can count or wait while a queue still adds. The configuration and carrier classes bind
 * themselves while they live, and lookups read their maps under a lock.
 */
#pragma once
// Doubles of the call controller's tests: command drivers that record their orders and answer as
// scripted, the maker that hands the controller such an IMS driver, scripted IMS configuration
// and carrier settings, and the ZIV events fired for clients.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/ClientZIVEvents.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "ZIV/Modules/CallModule/AlternateCallList.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "ZIV/Modules/CallModule/IMSCommandDriver.h"

namespace calltest {

// A call of another provider, reported in-process (no client connection); its UUID.
inline AlternateCallList::UuidBytes addAlternateCall(uint32_t flags = 0x10000000) {
  // The braces zero the bytes, so the result is defined whatever add does with the pointer.
  AlternateCallList::UuidBytes uuid{};
  AlternateCallList::add("5550100", "", "watch", flags, 0, 0, vemo::object(), &uuid);
  return uuid;
}

// Every order as "name(arguments)", waited for by text.
class OrderLog {
 public:
  // The lock is given up before the waiters are woken, so a woken thread does not run straight
  // into a mutex that is still held.
  void add(std::string order) {
    {
      std::lock_guard<std::mutex> held(fLock);
      fOrders.push_back(std::move(order));
    }
    fCond.notify_all();
  }
  // Hands out a copy taken under the lock. The caller can walk it freely while orders keep coming,
  // but it will not see the later ones.
  std::vector<std::string> orders() const {
    std::lock_guard<std::mutex> held(fLock);
    return fOrders;
  }
  // Compares whole texts: "canDial" does not count an entry "canDial(1)". It does not wait either,
  // so a count of zero means something only once the work that might add the order has run.
  size_t count(const std::string& order) const {
    std::lock_guard<std::mutex> held(fLock);
    return static_cast<size_t>(std::count(fOrders.begin(), fOrders.end(), order));
  }
  // The condition is checked before the first sleep, so an order added earlier returns true at
  // once. `times` is the total since the last clear, not a number of further orders: with one
  // entry present, waitFor(order, 2) waits for one more. After 30 seconds it gives up and returns
  // false.
  bool waitFor(const std::string& order, size_t times = 1) {
    std::unique_lock<std::mutex> held(fLock);
    return fCond.wait_for(held, std::chrono::seconds(30), [&] {
      return static_cast<size_t>(std::count(fOrders.begin(), fOrders.end(), order)) >= times;
    });
  }
  // Orders not yet run are added after this, so let posted work finish before clearing if it
  // should not be counted.
  void clear() {
    std::lock_guard<std::mutex> held(fLock);
    fOrders.clear();
  }

 private:
  // Mutable, because the const readers must lock it too.
  mutable std::mutex fLock;
  std::condition_variable fCond;
  std::vector<std::string> fOrders;
};

// The tests compare orders as text, so a bool needs one fixed spelling:
// setPreferredMediaStack(true, 1) is logged as "setPreferredMediaStack(1, 1)".
inline const char* flag(bool value) { return value ? "1" : "0"; }

// A command driver of any name and type that records its orders.
class RecordingDriver : public IMSCommandDriver {
 public:
  // `delegate`: what the driver reports to (its adapter, getDelegate); none drops the reports.
  static std::shared_ptr<RecordingDriver> create(
      dispatch::QueueRef queue, std::string name, CallCommandDriverType type = CallCommandDriverType::IMS,
      std::shared_ptr<CallControllerCommandDriverDelegate> delegate = nullptr) {
    // The constructor is protected and so out of reach of std::make_shared; a static member may
    // call new on it.
    return make_shared_ptr(new RecordingDriver(std::move(queue), std::move(name), type, std::move(delegate)));
  }

  // Holds one entry per recorded call in the order of the calls, which lets a test compare
  // positions. Many entries are the bare name, but canDial, sendImsCallStatus and the mode setters
  // carry their arguments, and a search must include them.
  OrderLog fOrders;
  // The orders that carry values, with them: "dial(*11)", "sendDTMFDigits(12, 3)",
  // "startDTMFDigit(5, 3, 0)", "stopDTMFDigit(3, 0)", "sendToVoicemail(2)",
  // "answerWaitingEndActive(4)", "recordDisconnectStats(5)" (the duration).
  OrderLog fDetails;
  // This and the other scripted answers are plain fields without a lock, so set them while no
  // queue is reading them.
  bool fCanDial = false;
  bool fPrepareToDial = true;
  std::function<void()> fOnHandleCallEnded;  // run inside handleCallEnded, on the caller's queue
  bool fUSSDSupported = false;
  bool fUSSDEnabled = false;
  bool fVoiceAllowed = true;
  bool fSwapAtMax = true;  // canSwapCallWhenMaxReached
  // Atomic, since the question may be asked on a queue while the test's thread reads the count.
  std::atomic<int> fVoiceQuestions{0};

  // Writes into the table inherited from the base class and leaves no trace in the logs. An
  // earlier value under the same key is replaced.
  void setCapabilityForTesting(const char* key, int32_t value) { fCallCapabilities[key] = value; }

  void init() override { fOrders.add("init"); }
  // Only noted, not carried out: values given through setCapabilityForTesting survive a reset.
  void resetCallCapabilities() override { fOrders.add("resetCallCapabilities"); }
  bool canDial(bool all) override {
    fOrders.add(std::string("canDial(") + flag(all) + ")");
    return fCanDial;
  }
  bool prepareToDial(const CallInfo&) override {
    fOrders.add("prepareToDial");
    return fPrepareToDial;
  }
  void dial(const CallInfo& call) override {
    // The bare name goes in first and the detailed text second, so a test that has waited for the
    // detail in fDetails can rely on the name being in fOrders.
    fOrders.add("dial");
    fDetails.add("dial(" + call.fPhoneNumber + ")");
  }
  void answerWaitingHoldOther(const CallUUIDRef&) override { fOrders.add("answerWaitingHoldOther"); }
  // Counts one more ended call into the caller's counter.
  void answerWaitingEndActive(int32_t& ended) override {
    // The text takes the counter as it came in: with 4 the log reads "answerWaitingEndActive(4)"
    // and the caller is left with 5.
    fOrders.add("answerWaitingEndActive");
    fDetails.add("answerWaitingEndActive(" + std::to_string(ended) + ")");
    ++ended;
  }
  void answerIncomingCall(const CallInfo& call) override {
    fOrders.add("answerIncomingCall");
    fCallIds.add("answerIncomingCall(" + std::to_string(call.fCallId) + ")");
  }
  void holdUnHoldActiveCall(const CallUUIDRef&) override { fOrders.add("holdUnHoldActiveCall"); }
  void swapCalls(const CallUUIDRef&) override { fOrders.add("swapCalls"); }
  void mergeCalls() override { fOrders.add("mergeCalls"); }
  // Neither of these two leaves an entry, so a call to them cannot be seen in the logs.
  void reservedOperation1() override {}
  void reservedOperation2() override {}
  void endCallDueToHandover(const CallInfo&) override { fOrders.add("endCallDueToHandover"); }
  // Scripted; each question counted in fVoiceQuestions.
  bool voiceCallsAllowedRightNow() override {
    ++fVoiceQuestions;
    return fVoiceAllowed;
  }
  void makeCallPrivate(const CallInfo&) override { fOrders.add("makeCallPrivate"); }
  void sendToVoicemail(const CallUUIDRef&, VoicemailReason reason) override {
    fOrders.add("sendToVoicemail");
    fDetails.add("sendToVoicemail(" + std::to_string(static_cast<int>(reason)) + ")");
  }
  void endHeldCall() override { fOrders.add("endHeldCall"); }
  void endThisCall(const CallInfo& call) override {
    fOrders.add("endThisCall");
    fCallIds.add("endThisCall(" + std::to_string(call.fCallId) + ")");
  }
  void endAllCalls() override { fOrders.add("endAllCalls"); }
  void explicitCallTransfer() override { fOrders.add("explicitCallTransfer"); }
  // The argument is dropped, so switching on and switching off give the same entry.
  void enableVoicePrivacy(bool) override { fOrders.add("enableVoicePrivacy"); }
  void playCallWaitingTone() override { fOrders.add("playCallWaitingTone"); }
  bool canSwapCallWhenMaxReached() override { return fSwapAtMax; }
  void sendEndingAudioTones(const CallInfo&) override { fOrders.add("sendEndingAudioTones"); }
  void recordDisconnectStats(const CallInfo& call) override {
    fOrders.add("recordDisconnectStats");
    fDetails.add("recordDisconnectStats(" + std::to_string(call.fDuration) + ")");
  }
  void cleanUpCalls() override { fOrders.add("cleanUpCalls"); }
  void handleCallEnded() override {
    // Noted before the hook runs, so the hook already finds this order in the log. The hook runs
    // inside the call, and the caller goes on only when it returns.
    fOrders.add("handleCallEnded");
    if (fOnHandleCallEnded) fOnHandleCallEnded();
  }
  void applyCallSource(const CallInfo&) override { fOrders.add("applyCallSource"); }
  void sendDTMFDigits(const std::string& digits, uint32_t callId) override {
    fOrders.add("sendDTMFDigits");
    fDetails.add("sendDTMFDigits(" + digits + ", " + std::to_string(callId) + ")");
  }
  void startDTMFDigit(char digit, uint32_t callId, int32_t type) override {
    fOrders.add("startDTMFDigit");
    fDetails.add(std::string("startDTMFDigit(") + digit + ", " + std::to_string(callId) + ", " + std::to_string(type) +
                 ")");
  }
  void stopDTMFDigit(uint32_t callId, int32_t type) override {
    fOrders.add("stopDTMFDigit");
    fDetails.add("stopDTMFDigit(" + std::to_string(callId) + ", " + std::to_string(type) + ")");
  }
  void cancelUssdSession() override { fOrders.add("cancelUssdSession"); }
  void sendUSSDProcedure(const std::string&) override { fOrders.add("sendUSSDProcedure"); }
  void sendUSSDUserReply(const std::string&) override { fOrders.add("sendUSSDUserReply"); }
  bool isUSSDSupported() override { return fUSSDSupported; }
  bool isUSSDEnabled() override { return fUSSDEnabled; }
  // Answers with the type given to create, not with the class: though derived from
  // IMSCommandDriver, an instance can pass for a driver of another type.
  CallCommandDriverType getCommandDriverType() override { return fType; }
  void sendImsCallStatus(nas::ImsCallStatus status, ZIVError error) override {
    // The status is written as its number, so status 0 with error 0 becomes "sendImsCallStatus(0,
    // 0)", the text the tests look for.
    fOrders.add("sendImsCallStatus(" + std::to_string(static_cast<int>(status)) + ", " + std::to_string(error) + ")");
  }
  void updateRadioMode(bool online) override { fOrders.add(std::string("updateRadioMode(") + flag(online) + ")"); }
  void setEmergencyCallbackMode(bool on) override {
    fOrders.add(std::string("setEmergencyCallbackMode(") + flag(on) + ")");
  }
  void setWifiMode(bool on) override { fOrders.add(std::string("setWifiMode(") + flag(on) + ")"); }
  void setPreferredMediaStack(bool overWifi, int32_t selector) override {
    fOrders.add(std::string("setPreferredMediaStack(") + flag(overWifi) + ", " + std::to_string(selector) + ")");
  }
  void setEmergencyOverIWLan(bool on) override { fOrders.add(std::string("setEmergencyOverIWLan(") + flag(on) + ")"); }
  void dialATCommandEmergencyCall(const CallInfo& call, uint8_t basebandCallId) override {
    // std::to_string takes the uint8_t id as an integer, so an id of 7 is written "7" and not as
    // the character with that code.
    fOrders.add("dialATCommandEmergencyCall(" + call.fPhoneNumber + ", " +
                std::to_string(static_cast<int>(call.fPhoneNumberType)) + ", " + std::to_string(basebandCallId) + ")");
    // Asked inside the order itself, so the entry tells on which queue the controller called, not
    // where the driver would later do its work.
    fOrderQueues.add(getQueue()->isCurrent() ? "own queue" : "other queue");
  }
  void requiresCivicLocation(const CallInfo& call, int32_t selector, uint8_t basebandCallId) override {
    fOrders.add("requiresCivicLocation(" + call.fPhoneNumber + ", " +
                std::to_string(static_cast<int>(call.fPhoneNumberType)) + ", " + std::to_string(selector) + ", " +
                std::to_string(basebandCallId) + ")");
    fOrderQueues.add(getQueue()->isCurrent() ? "own queue" : "other queue");
  }
  // The call ids that answerIncomingCall and endThisCall were given: "answerIncomingCall(3)".
  OrderLog fCallIds;
  // Where the call-agent orders ran: "own queue" or "other queue".
  OrderLog fOrderQueues;

 protected:
  RecordingDriver(dispatch::QueueRef queue, std::string name, CallCommandDriverType type,
                  std::shared_ptr<CallControllerCommandDriverDelegate> delegate)
      : IMSCommandDriver(std::move(queue), std::move(name), std::move(delegate)), fType(type) {}

 private:
  // Set once from create and not changed afterwards, so it can be read from any queue without a
  // lock.
  CallCommandDriverType fType;
};

// The maker the controller's start goes through: what it was given and the driver it made.
struct MakerRecord {
  dispatch::QueueRef queue;
  std::string name;
  // A strong reference: the delegate and the driver below stay alive until the next driver made
  // replaces the record, even if the controller has gone.
  std::shared_ptr<CallControllerCommandDriverDelegate> delegate;
  std::shared_ptr<RecordingDriver> driver;
};

// A static inside an inline function is one object for the whole program, however many test files
// include this header, and it is built on first use.
inline std::mutex& makerLock() {
  static std::mutex lock;
  return lock;
}
// Hold makerLock for as long as the reference is in use, because the maker assigns the whole
// record at once. Before the first driver is made all its fields are empty.
inline MakerRecord& lastMade() {
  static MakerRecord record;
  return record;
}

inline std::shared_ptr<IMSCommandDriver> makeRecordingImsDriver(
    dispatch::QueueRef queue, std::string name, std::shared_ptr<CallControllerCommandDriverDelegate> delegate) {
  // Queue, name and delegate are copied here, since the record below takes them by move. Moving
  // them into the driver already would leave the record empty.
  std::shared_ptr<RecordingDriver> driver = RecordingDriver::create(queue, name, CallCommandDriverType::IMS, delegate);
  // Both limits are in place before the driver is returned, so the controller cannot meet it
  // without them.
  driver->setCapabilityForTesting(kMaxSupportedCallCountKey, 6);
  driver->setCapabilityForTesting(kMaxMultiPartyCallCountKey, 5);
  // Locked only for the assignment; the driver is built and filled outside the lock.
  std::lock_guard<std::mutex> held(makerLock());
  lastMade() = MakerRecord{std::move(queue), std::move(name), std::move(delegate), driver};
  return driver;
}

// A new controller, its start run, over a recording IMS driver (the maker stays bound until the
// caller unbinds it); `driver` becomes that driver, able to dial, its start's orders cleared.
inline std::shared_ptr<CallController> startWithRecordingIms(std::shared_ptr<RecordingDriver>& driver) {
  // Must come before create, because the controller's start asks the bound maker for its driver.
  IMSCommandDriver::bindMaker(&makeRecordingImsDriver);
  std::shared_ptr<CallController> controller = CallController::create();
  // Wanted for its wait, not for its result. Without it the record could still be empty or hold
  // the driver of an earlier controller.
  controller->copyCallsForTesting();  // the start ran
  {
    std::lock_guard<std::mutex> held(makerLock());
    driver = lastMade().driver;
  }
  // During the start the driver still answered false to canDial; from here on it answers true.
  driver->fCanDial = true;
  // Clears only this log. fDetails, fCallIds and fOrderQueues keep whatever the start put there.
  driver->fOrders.clear();
  return controller;
}

// IMS configuration: the booleans set, every other key its default.
class ScriptedImsConfig final : public ImsConfigLookup {
 public:
  // The lookup is bound by bare pointer and the destructor binds null, so keep one instance at a
  // time: a second one would take over, and its end would leave the first unbound.
  ScriptedImsConfig() { bindImsConfigLookup(this); }
  ~ScriptedImsConfig() override { bindImsConfigLookup(nullptr); }
  TsTypeRef copyValue(TsStringRef, TsStringRef key, TsTypeRef defaultValue, bool) override {
    // The three maps are asked in a fixed order: values, then booleans, then texts, then the
    // caller's default. After setText(key, "YES") and set(key, true) the answer is true, and the
    // text stays hidden behind it. The first argument is ignored, so a key has one answer for
    // whoever asks.
    std::lock_guard<std::mutex> held(fLock);
    auto value = fValues.find(std::string(TsStringGetView(key)));
    // Each way out returns a reference of the caller's own, either retained or newly created, so
    // the caller can release the result in the same way wherever it came from.
    if (value != fValues.end()) return TsRetain(value->second.get());
    auto found = fBooleans.find(std::string(TsStringGetView(key)));
    if (found == fBooleans.end()) {
      auto text = fTexts.find(std::string(TsStringGetView(key)));
      if (text != fTexts.end()) return TsStringCreateWithStdString(text->second);
      return TsRetain(defaultValue);
    }
    return TsRetain(TsBooleanGet(found->second));
  }
  void set(const std::string& key, bool value) {
    std::lock_guard<std::mutex> held(fLock);
    fBooleans[key] = value;
  }
  void setText(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> held(fLock);
    fTexts[key] = value;
  }
  // Any value (a number, an array, a dictionary), given as a message value.
  void setValue(const std::string& key, const vemo::object& value) {
    std::lock_guard<std::mutex> held(fLock);
    // Converted once here; the lookups then hand out further references to this one object.
    fValues[key] = hvu::ts::TsTypeSharedRef::adopt(vemo::bridge(value));
  }

 private:
  std::mutex fLock;
  std::map<std::string, hvu::ts::TsTypeSharedRef> fValues;
  std::map<std::string, bool> fBooleans;
  std::map<std::string, std::string> fTexts;
};

// Carrier settings of "com.vorlane.carrier": the values set, every other key absent.
class ScriptedCarrier final : public CarrierSettingsLookup {
 public:
  // The same rule as for ScriptedImsConfig: one instance at a time, since the end of any instance
  // unbinds the lookup.
  ScriptedCarrier() { bindCarrierSettings(this); }
  ~ScriptedCarrier() override { bindCarrierSettings(nullptr); }
  TsTypeRef copyValue(TsStringRef, TsStringRef key, TsTypeRef defaultValue, bool) override {
    std::lock_guard<std::mutex> held(fLock);
    auto found = fValues.find(std::string(TsStringGetView(key)));
    // A key that is set wins even when its value is false; only a key that was not set gives the
    // caller's default. Retained under the lock, the result outlives a later set that replaces the
    // entry.
    return TsRetain(found == fValues.end() ? defaultValue : found->second.get());
  }
  TsTypeRef copyValueFromDomain(TsStringRef domain, TsStringRef key, TsTypeRef defaultValue, bool f) override {
    // The domain plays no part: a key set once answers for every domain.
    return copyValue(domain, key, defaultValue, f);
  }
  void set(const std::string& key, TsTypeRef value) {
    std::lock_guard<std::mutex> held(fLock);
    fValues[key] = hvu::ts::TsTypeSharedRef(value);
  }

 private:
  std::mutex fLock;
  std::map<std::string, hvu::ts::TsTypeSharedRef> fValues;
};

// Phone services whose carrier offers Wi-Fi calling.
class WifiCallingPhoneServices final : public PhoneServicesInterface {
 public:
  std::optional<CapabilityAnswer> getCapabilityStatus(Service) override { return std::nullopt; }
  std::optional<CapabilityAnswer> getCapabilityCanSet(Service service) override {
    // Only Wi-Fi calling gets an answer. Every other service has none, so a test that binds this
    // changes a single capability.
    if (service != kServiceWiFiCalling) return std::nullopt;
    CapabilityAnswer answer;
    answer.flag = true;
    return answer;
  }
  void setCapability(Service, bool, const vemo::dict&) override {}
  void forceUpdateAccountStatus(Service, bool) override {}
};

// A named event's firings while this lives, each as the text `format` makes of its arguments.
class FiredTexts {
 public:
  template <typename Signal, typename Format>
  FiredTexts(Signal& signal, Format format) {
    // The slot keeps its own copy of `format`, so a temporary lambda will do, but it reaches this
    // object by address.
    fConnection = signal.connect([this, format](const auto&... args) {
      // The text is made before the lock is taken, so `format` may be slow or take locks of its
      // own without holding up texts().
      std::string text = format(args...);
      std::lock_guard<std::mutex> held(fLock);
      fTexts.push_back(std::move(text));
    });
  }
  // Disconnects before the members are destroyed, since the slot writes to fLock and fTexts.
  ~FiredTexts() { fConnection.disconnect(); }
  // A copy would not be the object the slot writes to, and its destructor would cut the connection
  // of the first.
  FiredTexts(const FiredTexts&) = delete;
  FiredTexts& operator=(const FiredTexts&) = delete;
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> held(fLock);
    return fTexts;
  }

 private:
  std::mutex fLock;
  std::vector<std::string> fTexts;
  event::Connection fConnection;
};

// The ZIV events fired for clients ("9 -1 30").
class ZivEvents : public FiredTexts {
 public:
  ZivEvents()
      : FiredTexts(event::notifyClientsOfZIVEvent, [](const event::ZIVEvent& e) {
          // The type comes first, then each parameter with one blank before it, so the text has no
          // blank at its end.
          std::string text = std::to_string(e.fType);
          for (int32_t p : e.fParams) text += " " + std::to_string(p);
          return text;
        }) {}
};

// The place of the first of `texts` that holds `needle` (end() for none): comparing two shows
// which line came first.
inline std::vector<std::string>::const_iterator firstWith(const std::vector<std::string>& texts,
                                                          const std::string& needle) {
  // The iterator points into the caller's vector, which must outlive it. A missing needle gives
  // end(), which compares as later than any line found, so check for end() before comparing
  // places.
  return std::find_if(texts.begin(), texts.end(),
                      [&](const std::string& t) { return t.find(needle) != std::string::npos; });
}

// A call in `controller`'s list, by the controller's call-status delegate.
inline std::shared_ptr<Call> addCallTo(CallController& controller, const std::string& number, CallStatus status,
                                       CallCommandDriverType driver, PhoneNumberType type,
                                       uint32_t callId = kInvalidCallId) {
  auto call = std::make_shared<Call>(1, 0, "", controller.getCallStatusDelegate());
  call->init(number, false, false);
  call->setPhoneNumberType(type);
  call->setCallStatus(status);
  call->setCommandDriverType(driver);
  // Written straight into the call's info instead of being reported through gotCallId, so no
  // report reaches the call's state machine.
  call->getCallInfo().fCallId = callId;
  // Added last, so the controller first sees the call with its type, status, driver and id in
  // place.
  controller.addCallForTesting(call);
  return call;
}

// Until a client of the REST server sees the property at `path` take `value` (JSON).
inline bool waitForProperty(const std::string& path, const std::string& value) {
  struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> values;
  };
  auto seen = std::make_shared<Seen>();  // outlives a delivery still queued
  auto queue = dispatch::createSerialQueue("test.toggle");
  hvu::RestModule observer{queue, "toggle-observer"};
  // A failed connection and a timeout both return false; the caller cannot tell them apart.
  if (!observer.connect(restEndpoint())) return false;
  observer.observeProperty(path, [seen](const vemo::object& v) {
    std::lock_guard<std::mutex> held(seen->lock);
    // Every value seen is kept, not just the latest. If the property goes to `value` and straight
    // on to another, the wait still finds it.
    seen->values.push_back(vemo::toJson(v));
    seen->changed.notify_all();
  });
  // The wait gives up this lock while it sleeps, which is what lets the observer's handler add a
  // value.
  std::unique_lock<std::mutex> held(seen->lock);
  return seen->changed.wait_for(held, std::chrono::seconds(30), [&] {
    // Compared as JSON text, so `value` has to be spelled exactly as toJson writes it.
    return std::find(seen->values.begin(), seen->values.end(), value) != seen->values.end();
  });
}

// Phone services that refuse every number over Wi-Fi.
class RefusingPhoneServices final : public PhoneServicesInterface {
 public:
  std::optional<CapabilityAnswer> getCapabilityStatus(Service) override { return std::nullopt; }
  std::optional<CapabilityAnswer> getCapabilityCanSet(Service) override { return std::nullopt; }
  void setCapability(Service, bool, const vemo::dict&) override {}
  void forceUpdateAccountStatus(Service, bool) override {}
  // Refuses without looking at the number, so emergency numbers are refused as well.
  bool canDialNumber(const std::string&) override { return false; }
};

}  // namespace calltest
