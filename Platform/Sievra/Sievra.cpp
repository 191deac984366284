#include "Platform/Sievra/Sievra.h"

#include <mutex>
#include <utility>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsUser.h"

namespace sievra {
namespace {

struct Held {
  dispatch::QueueRef queue;
  Reply reply;
  bool allowed;
  bool blocked;
};

struct State {
  std::mutex lock;
  std::optional<std::pair<bool, bool>> scripted;
  bool hold = false;
  std::vector<Held> held;
  std::vector<std::string> asked;
};

State& state() {
  static auto* s = new State;  // never destroyed: replies may be posted during exit
  return *s;
}

hvu::ts::TsTypeSharedRef copyPreference(const char* key) {
  auto keyRef = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(key));
  auto domain = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(kPreferencesDomain));
  auto user = hvu::ts::TsStringSharedRef::adopt(
      TsStringCreateWithStdString(std::string(ts::kMobileUserName)));
  return hvu::ts::TsTypeSharedRef::adopt(
      TsPreferencesCopyValue(keyRef.get(), domain.get(), user.get(), kTsPreferencesAnyHost));
}

bool preferenceFlag(const char* key) {
  hvu::ts::TsTypeSharedRef value = copyPreference(key);
  return value && TsGetTypeID(value.get()) == TsBooleanGetTypeID() &&
         TsBooleanGetValue(static_cast<TsBooleanRef>(value.get()));
}

bool listHolds(const char* key, const std::string& caller) {
  hvu::ts::TsTypeSharedRef value = copyPreference(key);
  if (!value || TsGetTypeID(value.get()) != TsArrayGetTypeID()) return false;
  auto list = static_cast<TsArrayRef>(value.get());
  for (TsIndex i = 0; i < TsArrayGetCount(list); ++i) {
    std::string entry;
    if (hvu::ts::convert_copy(TsArrayGetValueAtIndex(list, i), entry) && entry == caller) return true;
  }
  return false;
}

std::pair<bool, bool> decide(const std::string& caller) {
  auto domain = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(kPreferencesDomain));
  auto user = hvu::ts::TsStringSharedRef::adopt(
      TsStringCreateWithStdString(std::string(ts::kMobileUserName)));
  TsPreferencesSynchronize(domain.get(), user.get(), kTsPreferencesAnyHost);  // the file as it is now
  if (listHolds("BlockedCallers", caller) || (caller == kUnknownCaller && preferenceFlag("BlockUnknownCallers"))) {
    return {false, true};
  }
  if (preferenceFlag("DoNotDisturb") && !listHolds("AllowedCallers", caller)) return {false, false};
  return {true, false};
}

}  // namespace

void askIncomingCall(const std::string& caller, const std::string& /*service*/, dispatch::QueueRef queue,
                     Reply reply) {
  if (!queue || !reply) return;
  State& s = state();
  std::optional<std::pair<bool, bool>> scripted;
  {
    std::lock_guard<std::mutex> held(s.lock);
    s.asked.push_back(caller);
    scripted = s.scripted;
  }
  const std::pair<bool, bool> answer = scripted ? *scripted : decide(caller);
  {
    std::lock_guard<std::mutex> held(s.lock);
    if (s.hold) {
      s.held.push_back(Held{std::move(queue), std::move(reply), answer.first, answer.second});
      return;
    }
  }
  queue->async([reply = std::move(reply), answer] { reply(answer.first, answer.second); });
}

namespace testing {

void scriptAnswer(std::optional<std::pair<bool, bool>> answer) {
  std::lock_guard<std::mutex> held(state().lock);
  state().scripted = answer;
}

void holdAnswers(bool hold) {
  std::lock_guard<std::mutex> held(state().lock);
  state().hold = hold;
}

size_t releaseHeldAnswers() {
  std::vector<Held> waiting;
  {
    std::lock_guard<std::mutex> held(state().lock);
    waiting.swap(state().held);
  }
  for (Held& h : waiting) {
    h.queue->async([reply = std::move(h.reply), allowed = h.allowed, blocked = h.blocked] { reply(allowed, blocked); });
  }
  return waiting.size();
}

std::vector<std::string> askedCallers() {
  std::lock_guard<std::mutex> held(state().lock);
  return state().asked;
}

void reset() {
  std::lock_guard<std::mutex> held(state().lock);
  state().scripted.reset();
  state().hold = false;
  state().held.clear();
  state().asked.clear();
}

}  // namespace testing
}  // namespace sievra
