/*
 * Stands in for the services behind the settings and reset requests, so that a test can choose
 * their answers and read back what they were asked. Saves and fetches turn their arguments into
 * one line of text in a CallRecord, while getters return public fields that the test filled in
 * beforehand. Work that finishes later goes through two helpers: HeldCompletions stores callbacks
 * until the test completes them, and HoldKeeper stores dispatch group holds until the test
 * releases them. Both guard their lists with a mutex, so one thread can hand work in while another
 * lets it go.
 */
#pragma once
// Recording fakes behind the settings requests: a settings model that answers what a test sets,
// a subscriber interface, a cellular data plan manager, a roaming handler and the carrier's
// settings. They keep what they are handed (PINs included) in memory only, and never log.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/SettingsServices.h"
#include "Source/Base/UpwardFacades.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "ZIV/Modules/Data/Includes/MaxDataRateManager.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "ZIV/Source/ZIVSettingsModel.h"

namespace wdtest {

inline std::string flag(bool on) { return on ? "1" : "0"; }

// Saving does not feed the getters: a saved service center address or baseband blob shows up in
// the record, but the matching read still returns the field the test set. Recorded arguments stand
// in the order of each method's parameters.
class FakeSettingsModel final : public ZIVSettingsModel {
 public:
  CallRecord record;
  // Answers.
  std::optional<std::string> serviceCenter;
  std::optional<std::string> voicemail;  // none: the call fails
  std::map<uint32_t, PhoneNumberEntry> numbers;  // slots without an entry fail
  bool unconditionalForwarding = false;
  std::vector<uint8_t> baseband;
  std::map<std::string, TsTypeRef> capabilities;  // owned (one retain each)

  // The map holds raw references, so the retain taken over for each stored value is given back
  // here.
  ~FakeSettingsModel() override {
    for (auto& [k, v] : capabilities) TsRelease(v);
  }
  // The earlier value is released before it is replaced. Storing the same object again is fine,
  // because the caller brings a second retain and only one is given up.
  void setCapability(const std::string& key, TsTypeRef value) {  // takes the caller's retain
    if (capabilities.count(key)) TsRelease(capabilities[key]);
    capabilities[key] = value;
  }

  void fetchCallForwardingValue(int64_t reason, int32_t clss) override {
    record.add("fetchCallForwarding " + std::to_string(reason) + " " + std::to_string(clss));
  }
  // An absent number or time is written as "none", so the line keeps its number of fields:
  // enabled, no number, no time, reason 0 and class 1 give "saveCallForwarding 1 none none 0 1".
  void saveCallForwardingValue(bool enabled, const std::optional<ZIVPhoneNumber>& number,
                               std::optional<int64_t> time, int64_t reason, int32_t clss) override {
    record.add("saveCallForwarding " + flag(enabled) + " " + (number ? number->getDialString() : "none") + " " +
               (time ? std::to_string(*time) : "none") + " " + std::to_string(reason) + " " + std::to_string(clss));
  }
  bool isUnconditionalCallForwardingActive() override { return unconditionalForwarding; }
  void fetchCallBarringValue(const std::string& pin2, int32_t clss, int64_t facility) override {
    record.add("fetchCallBarring " + pin2 + " " + std::to_string(clss) + " " + std::to_string(facility));
  }
  // Facility comes before class here, but after it in fetchCallBarringValue, so the last two
  // numbers of the two recorded lines are swapped.
  void saveCallBarringValue(bool enabled, const std::string& pin2, int64_t facility, int32_t clss) override {
    record.add("saveCallBarring " + flag(enabled) + " " + pin2 + " " + std::to_string(facility) + " " +
               std::to_string(clss));
  }
  void fetchFixedDialingValue(const std::string& pin, int32_t clss) override {
    record.add("fetchFixedDialing " + pin + " " + std::to_string(clss));
  }
  void saveFixedDialingValue(bool enabled, const std::string& pin2, int32_t clss) override {
    record.add("saveFixedDialing " + flag(enabled) + " " + pin2 + " " + std::to_string(clss));
  }
  void fetchCallWaitingValue(int32_t clss) override { record.add("fetchCallWaiting " + std::to_string(clss)); }
  void saveCallWaitingValue(bool enabled, int32_t clss) override {
    record.add("saveCallWaiting " + flag(enabled) + " " + std::to_string(clss));
  }
  void fetchLinePresentationValue(int64_t value) override { record.add("fetchLinePresentation " + std::to_string(value)); }
  void fetchConnectedLineIdRestrictionValue() override { record.add("fetchConnectedLineIdRestriction"); }
  void fetchCallingLineIdRestrictionValue() override { record.add("fetchCallingLineIdRestriction"); }
  void saveCallingLineIdRestrictionValue(int64_t value) override {
    record.add("saveCallingLineIdRestriction " + std::to_string(value));
  }
  void fetchServiceCenterAddressValue() override { record.add("fetchServiceCenterAddress"); }
  // When nothing is set the call returns false and leaves the caller's object untouched.
  // getPhoneNumber and getVoiceMailNumber do the same.
  bool getServiceCenterAddress(ZIVPhoneNumber* address) const override {
    if (!serviceCenter) return false;
    *address = ZIVPhoneNumber(*serviceCenter);
    return true;
  }
  void saveServiceCenterAddressValue(const ZIVPhoneNumber& address) override {
    record.add("saveServiceCenterAddress " + address.getDialString());
  }
  bool getPhoneNumber(uint32_t index, PhoneNumberEntry& entry) override {
    auto it = numbers.find(index);
    if (it == numbers.end()) return false;
    entry = it->second;
    return true;
  }
  bool getVoiceMailNumber(ZIVPhoneNumber* number) override {
    if (!voicemail) return false;
    *number = ZIVPhoneNumber(*voicemail);
    return true;
  }
  void setSPC(int32_t a, int32_t b) override { record.add("setSPC " + std::to_string(a) + " " + std::to_string(b)); }
  std::vector<uint8_t> copyBasebandSettings() override { return baseband; }
  // The record gets only the size, and the bytes themselves go to lastBaseband. `baseband`, which
  // copyBasebandSettings returns, is not changed.
  void setBasebandSettings(const std::vector<uint8_t>& bytes) override {
    record.add("setBasebandSettings " + std::to_string(bytes.size()));
    lastBaseband = bytes;
  }
  // The caller gets a retain of its own and has to release it; the map keeps the one it holds. An
  // unknown key gives nullptr.
  TsTypeRef copyCapability(const std::string& key) override {
    auto it = capabilities.find(key);
    return it == capabilities.end() ? nullptr : TsRetain(it->second);
  }
  std::vector<uint8_t> lastBaseband;
};

// Keeps each completion it is handed until complete(); `answer` completes at once instead.
template <typename... Args>
class HeldCompletions {
 public:
  using Done = std::function<void(Args...)>;
  // Counts completions handed in, not those still waiting, so complete() doesn't lower it.
  std::atomic<int> asked{0};
  void take(Done done) {
    ++asked;
    std::lock_guard<std::mutex> held(fLock);
    fWaiting.push_back(std::move(done));
  }
  // Runs every held completion with `args`, on this thread.
  void complete(Args... args) {
    // The list is swapped out under the lock and run after the lock is dropped. A completion may
    // therefore call take() again without blocking on the mutex; what it adds waits for the next
    // complete(). The swap also means that a completion runs once, however often complete() is
    // called.
    std::vector<Done> waiting;
    {
      std::lock_guard<std::mutex> held(fLock);
      waiting.swap(fWaiting);
    }
    for (auto& done : waiting) done(args...);
  }

 private:
  std::mutex fLock;
  std::vector<Done> fWaiting;
};

class FakeSubscriber final : public SubscriberInterface {
 public:
  CallRecord record;
  // With `resetsCsim`, a CSIM reset is asked for and its completion kept in `csim`.
  std::atomic<bool> resetsCsim{false};
  HeldCompletions<bool> csim;
  // By default the reset is refused: false is returned and the completion is dropped without being
  // called. With resetsCsim set, true means only that the reset was accepted, and its result
  // arrives when the test calls csim.complete().
  bool resetCsim(std::function<void(bool)> done) override {
    if (!resetsCsim) return false;
    csim.take(std::move(done));
    return true;
  }
  void changePin(const std::string& oldPin, const std::string& newPin) override {
    record.add("changePin " + oldPin + " " + newPin);
  }
  void saveSimLock(bool enabled, const std::string& pin) override { record.add("saveSimLock " + flag(enabled) + " " + pin); }
  void fetchSimLock() override { record.add("fetchSimLock"); }
  // The ISIM's files as a read answers them (none until set).
  void setImsInfo(std::shared_ptr<subscriber::t_ims_info> info) {
    std::lock_guard<std::mutex> held(fImsLock);
    fImsInfo = std::move(info);
  }
  // The four arguments are ignored, so every read gets the same information.
  subscriber::ImsInfoRef copyImsInfo(int32_t, int32_t, int32_t, int32_t) override {
    std::lock_guard<std::mutex> held(fImsLock);
    return fImsInfo;
  }

 private:
  std::mutex fImsLock;
  std::shared_ptr<subscriber::t_ims_info> fImsInfo;
};

class FakeDataPlan final : public CellularDataPlanManager {
 public:
  std::optional<std::string> number;
  std::optional<std::string> getEffectivePhoneNumber() override { return number; }
};

class FakeRoaming final : public RoamingHandler {
 public:
  int32_t status = 0;
  std::atomic<int> resets{0};
  int32_t getRoamingStatus(uint32_t) override { return status; }
  // The hold isn't stored, so it ends with the call and the roaming step doesn't keep the group
  // waiting.
  void resetNetworkSettings(dispatch::GroupHold) override { ++resets; }
};

// A reset step's callee: counts its calls and, while `keep` is set, holds on to the group holds
// it is handed until release() (a step that has not finished).
class HoldKeeper {
 public:
  std::atomic<int> calls{0};
  std::atomic<bool> keep{false};
  // The call is counted in either case. Without `keep` the hold is destroyed as the call ends, so
  // the step looks finished at once; with it, the hold is stored and the group stays open.
  void take(dispatch::GroupHold hold) {
    ++calls;
    if (!keep) return;
    std::lock_guard<std::mutex> held(fLock);
    fHeld.push_back(std::move(hold));
  }
  void release() {
    // The holds are moved to a local list that is destroyed after the inner lock is gone, so
    // anything set off by the last one leaving runs without fLock held. `keep` isn't changed, so
    // later holds are still kept.
    std::vector<dispatch::GroupHold> going;
    {
      std::lock_guard<std::mutex> held(fLock);
      going.swap(fHeld);
    }
  }

 private:
  std::mutex fLock;
  std::vector<dispatch::GroupHold> fHeld;
};

class FakeMaxDataRate final : public MaxDataRateManager {
 public:
  HoldKeeper resets;
  DataRate getMaxDataRate() override { return DataRate::kDataRateUnknown; }
  std::vector<DataRate> getAvailableDataRates() override { return {}; }
  bool setMaxDataRate(DataRate) override { return false; }
  void resetNetworkSettings(dispatch::GroupHold hold) override { resets.take(std::move(hold)); }
};

class FakeMessageCenter final : public MessageCenterModel {
 public:
  HoldKeeper resets;
  void resetMmsSettings(dispatch::GroupHold hold) override { resets.take(std::move(hold)); }
};

// The embedded-SIM interface: answers `succeeds` on another thread at once, or (with `hold`)
// keeps the completion for the test.
class FakePellack final : public PellackInterface {
 public:
  std::atomic<bool> hold{false};
  std::atomic<bool> succeeds{true};
  std::atomic<uint32_t> lastSetting{0};
  HeldCompletions<bool> completions;
  std::optional<PellackProfileDetails> copyProfileDetails(uint32_t) override { return std::nullopt; }
  // The completion is stored first and, unless `hold` is set, run from a new thread that is joined
  // at once. The caller thus gets its answer on another thread but before this method returns, so
  // it must not hold a lock that the completion also takes. The join also keeps `this` valid for
  // the thread. With `hold`, the test answers through completions.complete().
  void deleteAllUserProfiles(uint32_t setting, std::function<void(bool)> done) override {
    lastSetting = setting;
    completions.take(std::move(done));
    // `succeeds` is read here on the calling thread, so a later change doesn't affect this answer.
    // complete() runs everything waiting, including completions kept from an earlier call with
    // `hold` set.
    if (!hold) std::thread([this, ok = succeeds.load()] { completions.complete(ok); }).join();
  }
};

}  // namespace wdtest
