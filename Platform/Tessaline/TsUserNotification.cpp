/*
 * Answers notifications without showing them: creating one logs its texts and decides how it will
 * be answered, and a caller then collects the response by a blocking wait or through a run loop
 * source. Each response goes through one method that keeps the first, wakes waiters by a semaphore
 * and signals the source. The one-call notice and alert are built from the same create, receive
 * and release steps. Test settings shared by the process are read at creation. A notification
 * belongs to its creator, who releases it once no wait on it is running.
 */
#include "Platform/Tessaline/TsUserNotification.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsObjectInternal.h"
#include "Platform/Tessaline/TsSharedRef.h"

const TsStringRef kTsUserNotificationAlertHeaderKey = TsStringGetConstant("AlertHeader");
const TsStringRef kTsUserNotificationAlertMessageKey = TsStringGetConstant("AlertMessage");
const TsStringRef kTsUserNotificationDefaultButtonTitleKey = TsStringGetConstant("DefaultButtonTitle");
const TsStringRef kTsUserNotificationAlternateButtonTitleKey = TsStringGetConstant("AlternateButtonTitle");
const TsStringRef kTsUserNotificationOtherButtonTitleKey = TsStringGetConstant("OtherButtonTitle");
const TsStringRef kTsUserNotificationIconURLKey = TsStringGetConstant("IconURL");
const TsStringRef kTsUserNotificationSoundURLKey = TsStringGetConstant("SoundURL");
const TsStringRef kTsUserNotificationLocalizationURLKey = TsStringGetConstant("LocalizationURL");

namespace {

// Allocated once and never deleted, so the mutex stays usable during static construction and
// destruction; the other function-local statics here work the same way.
std::mutex& answerLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::optional<TsOptionFlags>& fixedAnswer() {
  static auto* a = new std::optional<TsOptionFlags>;
  return *a;
}

std::atomic<bool> sCreateFails{false};
std::atomic<bool> sHeld{false};

// The notifications a hold keeps unanswered, answered with the default button when it ends.
std::mutex& heldLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::vector<TsUserNotification*>& heldNotifications() {
  static auto* v = new std::vector<TsUserNotification*>;
  return *v;
}

dispatch::Nanos seconds(TsTimeInterval s) {
  return std::chrono::duration_cast<dispatch::Nanos>(std::chrono::duration<double>(s));
}

// Gives a value for the log line: quoted when present, a bare - when the key is missing or holds
// no string, so an empty title ("") can be told from an absent one.
std::string field(TsDictionaryRef d, TsStringRef key) {
  auto s = hvu::ts::as<TsStringRef>(TsDictionaryGetValue(d, key));
  if (!s) return "-";
  // Built by appending: g++ 12 warns falsely (-Wrestrict) on a literal prepended to a temporary.
  std::string quoted(1, '"');
  quoted += TsStringGetView(s);
  quoted += '"';
  return quoted;
}

}  // namespace

struct TsUserNotification {
  TsDictionaryRef fDictionary = nullptr;
  TsTimeInterval fTimeout = 0;
  // Stays at forever for a notification that is held or answered at creation; a wait then has no
  // dismissal deadline to meet.
  dispatch::Time fDismissAt = dispatch::Time::forever();
  std::mutex fLock;
  // Guarded by fLock and set at most once; empty means unanswered.
  std::optional<TsOptionFlags> fResponse;
  dispatch::Semaphore fAnswered;
  ts::RunLoopSourceRef fSource;  // signalled once answered

  // The first answer wins: after a cancel, a later default response changes nothing. The early
  // return also keeps the semaphore at one signal per notification from here, which the hand-on in
  // TsUserNotificationReceiveResponse relies on.
  void answer(TsOptionFlags r) {
    std::lock_guard<std::mutex> guard(fLock);
    if (fResponse) return;
    fResponse = r;
    fAnswered.signal();
    if (fSource) fSource->signal();
  }
};

TsUserNotificationRef TsUserNotificationCreate(TsTimeInterval timeout, TsOptionFlags flags, int32_t* error,
                                               TsDictionaryRef dictionary) {
  if (sCreateFails.load()) {
    if (error) *error = -1;
    return nullptr;
  }
  auto* n = new TsUserNotification;
  // The notification keeps its own dictionary, so callers may release theirs as soon as this
  // returns, as both display functions do.
  n->fDictionary = dictionary ? TsDictionaryCreateCopy(dictionary) : TsDictionaryCreate(nullptr, nullptr, 0);
  // Negative, NaN and infinite time-outs become 0, meaning none; this also keeps them out of the
  // conversion to nanoseconds.
  n->fTimeout = timeout > 0 && std::isfinite(timeout) ? timeout : 0;
  if (error) *error = 0;
  ts::logf(ts::kLogNotice, "User notification: level %u, time-out %g s, header %s, message %s, buttons %s / %s / %s",
           static_cast<unsigned>(flags & 3), n->fTimeout, field(n->fDictionary, kTsUserNotificationAlertHeaderKey).c_str(),
           field(n->fDictionary, kTsUserNotificationAlertMessageKey).c_str(),
           field(n->fDictionary, kTsUserNotificationDefaultButtonTitleKey).c_str(),
           field(n->fDictionary, kTsUserNotificationAlternateButtonTitleKey).c_str(),
           field(n->fDictionary, kTsUserNotificationOtherButtonTitleKey).c_str());
  std::optional<TsOptionFlags> fixed;
  {
    std::lock_guard<std::mutex> guard(answerLock());
    // Copied out so that answerLock is not held while the notification is answered.
    fixed = fixedAnswer();
  }
  // Order matters: a hold overrides a fixed answer, and a fixed answer overrides the time-out
  // rules. With neither set, a time-out of 0 is answered with the default button now, while 15
  // leaves it unanswered with a deadline 15 seconds away.
  if (sHeld.load()) {
    std::lock_guard<std::mutex> guard(heldLock());
    heldNotifications().push_back(n);
  } else if (fixed) {
    n->answer(*fixed);
  } else if (n->fTimeout == 0) {
    n->answer(kTsUserNotificationDefaultResponse);
  } else {
    // Records the deadline without starting a timer; TsUserNotificationReceiveResponse compares it
    // with its own limit and gives the cancel response.
    n->fDismissAt = dispatch::Time::after(seconds(n->fTimeout));
  }
  return n;
}

int32_t TsUserNotificationReceiveResponse(TsUserNotificationRef n, TsTimeInterval timeout, TsOptionFlags* responseFlags) {
  if (!n) return -1;
  {
    std::lock_guard<std::mutex> guard(n->fLock);
    if (n->fResponse) {
      if (responseFlags) *responseFlags = *n->fResponse;
      return 0;
    }
  }
  dispatch::Time limit = timeout > 0 ? dispatch::Time::after(seconds(timeout)) : dispatch::Time::forever();
  // Decides which ends the wait: the notification's deadline or the caller's limit. With 15 s left
  // before dismissal, a limit of 5 s returns -1 and leaves it unanswered, while a limit of 20 s
  // waits 15 s and returns 0 with the cancel response. Without a caller limit the deadline is
  // used, even if it is forever.
  const bool dismissFirst = limit.isForever() || (!n->fDismissAt.isForever() && n->fDismissAt.remaining() <= limit.remaining());
  const dispatch::Time until = dismissFirst ? n->fDismissAt : limit;
  if (!n->fAnswered.wait(until)) {
    if (!dismissFirst) return -1;
    // If another thread answered just after the wait ended, this call does nothing and that
    // response is the one returned below.
    n->answer(kTsUserNotificationCancelResponse);  // its own time-out passed: dismissed
    ts::log(ts::kLogInfo, "User notification dismissed by its time-out");
  } else {
    // The wait consumed the single signal; giving it back also wakes any other thread waiting on
    // the same notification, one after another.
    n->fAnswered.signal();  // keep it answered for a later call
  }
  std::lock_guard<std::mutex> guard(n->fLock);
  if (responseFlags) *responseFlags = n->fResponse.value_or(kTsUserNotificationCancelResponse);
  return 0;
}

int32_t TsUserNotificationCancel(TsUserNotificationRef n) {
  if (!n) return -1;
  n->answer(kTsUserNotificationCancelResponse);
  return 0;
}

ts::RunLoopSourceRef TsUserNotificationCreateRunLoopSource(TsUserNotificationRef n, TsUserNotificationCallBack callback,
                                                            int64_t) {
  if (!n || !callback) return nullptr;
  std::lock_guard<std::mutex> guard(n->fLock);
  if (n->fSource) return nullptr;
  // The lambda holds a plain pointer, which does not keep the notification alive.
  n->fSource = ts::RunLoopSource::create([n, callback = std::move(callback)] {
    TsOptionFlags response = kTsUserNotificationCancelResponse;
    {
      std::lock_guard<std::mutex> g(n->fLock);
      if (n->fResponse) response = *n->fResponse;
    }
    // Called with fLock released, so the callback can itself receive or cancel on this
    // notification without deadlock.
    callback(n, response);
  });
  // An answer given before the source existed could not signal it. Holding fLock from the check to
  // here means one arriving meanwhile is not missed either.
  if (n->fResponse) n->fSource->signal();
  return n->fSource;
}

void TsUserNotificationRelease(TsUserNotificationRef n) {
  if (!n) return;
  {
    // Leaving the held list before deletion keeps setUserNotificationsHeld from reaching a deleted
    // notification. Taking heldLock also makes a release wait until a running loop there has
    // finished with its pointers.
    std::lock_guard<std::mutex> guard(heldLock());
    auto& held = heldNotifications();
    held.erase(std::remove(held.begin(), held.end(), n), held.end());
  }
  if (n->fSource) n->fSource->invalidate();
  TsRelease(n->fDictionary);
  delete n;
}

// The dictionary remains the notification's own and is released with it.
TsDictionaryRef TsUserNotificationGetDictionary(TsUserNotificationRef n) { return n ? n->fDictionary : nullptr; }

namespace {
// Leaves out keys whose argument is null, so they log as - later. The caller must release the
// result.
TsDictionaryRef makeDictionary(TsURLRef icon, TsURLRef sound, TsURLRef loc, TsStringRef header, TsStringRef message,
                               TsStringRef def, TsStringRef alt, TsStringRef other) {
  TsMutableDictionaryRef d = TsDictionaryCreateMutable();
  auto put = [&](TsStringRef key, TsTypeRef v) {
    if (v) TsDictionarySetValue(d, key, v);
  };
  put(kTsUserNotificationIconURLKey, icon ? TsURLGetString(icon) : nullptr);
  put(kTsUserNotificationSoundURLKey, sound ? TsURLGetString(sound) : nullptr);
  put(kTsUserNotificationLocalizationURLKey, loc ? TsURLGetString(loc) : nullptr);
  put(kTsUserNotificationAlertHeaderKey, header);
  put(kTsUserNotificationAlertMessageKey, message);
  put(kTsUserNotificationDefaultButtonTitleKey, def);
  put(kTsUserNotificationAlternateButtonTitleKey, alt);
  put(kTsUserNotificationOtherButtonTitleKey, other);
  return d;
}
}  // namespace

int32_t TsUserNotificationDisplayNotice(TsTimeInterval timeout, TsOptionFlags flags, TsURLRef iconURL,
                                        TsURLRef soundURL, TsURLRef localizationURL, TsStringRef header,
                                        TsStringRef message, TsStringRef defaultButtonTitle) {
  TsDictionaryRef d = makeDictionary(iconURL, soundURL, localizationURL, header, message, defaultButtonTitle, nullptr, nullptr);
  TsUserNotificationRef n = TsUserNotificationCreate(timeout, flags, nullptr, d);
  TsRelease(d);
  // Also takes a held notice off the list, so ending the hold will not answer it.
  TsUserNotificationRelease(n);  // nobody waits for a notice's answer
  return 0;
}

int32_t TsUserNotificationDisplayAlert(TsTimeInterval timeout, TsOptionFlags flags, TsURLRef iconURL,
                                       TsURLRef soundURL, TsURLRef localizationURL, TsStringRef header,
                                       TsStringRef message, TsStringRef defaultButtonTitle,
                                       TsStringRef alternateButtonTitle, TsStringRef otherButtonTitle,
                                       TsOptionFlags* responseFlags) {
  TsDictionaryRef d = makeDictionary(iconURL, soundURL, localizationURL, header, message, defaultButtonTitle,
                                     alternateButtonTitle, otherButtonTitle);
  TsUserNotificationRef n = TsUserNotificationCreate(timeout, flags, nullptr, d);
  TsRelease(d);
  // Remains the result when creation fails: the receive call returns -1 on null without writing r,
  // and the alert still returns 0 with the cancel response.
  TsOptionFlags r = kTsUserNotificationCancelResponse;
  // The 0 sets no limit for this wait; the time-out given at creation still ends it.
  TsUserNotificationReceiveResponse(n, 0, &r);
  TsUserNotificationRelease(n);
  if (responseFlags) *responseFlags = r;
  ts::logf(ts::kLogInfo, "User notification answered with response %llu", static_cast<unsigned long long>(r));
  return 0;
}

namespace ts::testing {
void setUserNotificationAnswer(std::optional<TsOptionFlags> response) {
  std::lock_guard<std::mutex> guard(answerLock());
  fixedAnswer() = response;
}
void setUserNotificationCreateFails(bool fails) { sCreateFails.store(fails); }
void setUserNotificationsHeld(bool held) {
  // Cleared before the list is emptied, so creations that read the flag afterwards take the normal
  // path. Starting a hold leaves existing notifications alone.
  sHeld.store(held);
  if (held) return;
  std::lock_guard<std::mutex> guard(heldLock());
  // One cancelled during the hold keeps its cancel response, since the first answer stands.
  for (TsUserNotification* n : heldNotifications()) n->answer(kTsUserNotificationDefaultResponse);
  heldNotifications().clear();
}
}  // namespace ts::testing
