#pragma once
// User notifications: a notice or alert with a header, a message, up to three buttons and a
// time-out. This device shows none: each notification is logged (level 50, "User notification:
// ...") and answered by itself, with the default button when it has no time-out, or dismissed
// (cancel response) when its time-out passes. A test can choose the answer.
//
//   TsOptionFlags response = 0;
//   TsUserNotificationDisplayAlert(0, kTsUserNotificationCautionAlertLevel, nullptr, nullptr, nullptr,
//                                  header, message, TSSTR("Enable"), TSSTR("Cancel"), nullptr, &response);
//   if (response == kTsUserNotificationDefaultResponse) { ... }
//
//   auto n = TsUserNotificationCreate(15, kTsUserNotificationStopAlertLevel, &error, dict);  // shown at once
//   TsUserNotificationReceiveResponse(n, 0, &response);  // waits for the answer
//   TsUserNotificationRelease(n);
//
// Time-outs go through the dispatch layer's clock (a dispatch::TestClock moves them).

#include <cstdint>
#include <functional>
#include <optional>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsURL.h"
#include "Platform/Tessaline/RunLoop.h"

struct TsUserNotification;
using TsUserNotificationRef = TsUserNotification*;
using TsOptionFlags = uint64_t;

enum : TsOptionFlags {
  kTsUserNotificationStopAlertLevel = 0,
  kTsUserNotificationNoteAlertLevel = 1,
  kTsUserNotificationCautionAlertLevel = 2,
  kTsUserNotificationPlainAlertLevel = 3,
};
enum : TsOptionFlags {
  kTsUserNotificationDefaultResponse = 0,
  kTsUserNotificationAlternateResponse = 1,
  kTsUserNotificationOtherResponse = 2,
  kTsUserNotificationCancelResponse = 3,
};

// Keys of the notification dictionary (string values; the URL keys take URL strings).
extern const TsStringRef kTsUserNotificationAlertHeaderKey;         // "AlertHeader"
extern const TsStringRef kTsUserNotificationAlertMessageKey;        // "AlertMessage"
extern const TsStringRef kTsUserNotificationDefaultButtonTitleKey;  // "DefaultButtonTitle"
extern const TsStringRef kTsUserNotificationAlternateButtonTitleKey;
extern const TsStringRef kTsUserNotificationOtherButtonTitleKey;
extern const TsStringRef kTsUserNotificationIconURLKey;
extern const TsStringRef kTsUserNotificationSoundURLKey;
extern const TsStringRef kTsUserNotificationLocalizationURLKey;

// Shows the notification at once. `timeout` in seconds, 0 for none. The dictionary may be null
// or empty. `error` (may be null) receives 0, or -1 when none could be created (null returned).
TsUserNotificationRef TsUserNotificationCreate(TsTimeInterval timeout, TsOptionFlags flags, int32_t* error,
                                               TsDictionaryRef dictionary);
// Waits up to `timeout` seconds (0: until answered) for the answer; 0 when it came, -1 when the
// wait ended first.
int32_t TsUserNotificationReceiveResponse(TsUserNotificationRef notification, TsTimeInterval timeout,
                                          TsOptionFlags* responseFlags);
int32_t TsUserNotificationCancel(TsUserNotificationRef notification);  // answers with the cancel response
void TsUserNotificationRelease(TsUserNotificationRef notification);
TsDictionaryRef TsUserNotificationGetDictionary(TsUserNotificationRef notification);

// A notice with one button; does not wait. Returns 0.
int32_t TsUserNotificationDisplayNotice(TsTimeInterval timeout, TsOptionFlags flags, TsURLRef iconURL,
                                        TsURLRef soundURL, TsURLRef localizationURL, TsStringRef header,
                                        TsStringRef message, TsStringRef defaultButtonTitle);
// An alert; waits for the answer. Returns 0 and stores the response.
int32_t TsUserNotificationDisplayAlert(TsTimeInterval timeout, TsOptionFlags flags, TsURLRef iconURL,
                                       TsURLRef soundURL, TsURLRef localizationURL, TsStringRef header,
                                       TsStringRef message, TsStringRef defaultButtonTitle,
                                       TsStringRef alternateButtonTitle, TsStringRef otherButtonTitle,
                                       TsOptionFlags* responseFlags);

// The answer of `notification` on a run loop: a source to add to the loop (for example
// ts::RunLoop::main()) that calls `callback` there with the notification and its response once
// it is answered (at once when it already is). `order` is taken for the callers' sake; a loop
// runs its sources in the order they were added. Null without a notification, or when it has a
// source already. The notification must outlive the source: invalidate the source before
// releasing it.
using TsUserNotificationCallBack = std::function<void(TsUserNotificationRef notification, TsOptionFlags response)>;
ts::RunLoopSourceRef TsUserNotificationCreateRunLoopSource(TsUserNotificationRef notification,
                                                            TsUserNotificationCallBack callback, int64_t order);

namespace ts::testing {
// While true, later notifications stay unanswered (no fixed answer, no default button, no
// time-out) until cancelled: a user who has not looked yet. Ending the hold answers those still
// waiting with the default button.
void setUserNotificationsHeld(bool held);
// Every later notification is answered at once with `response` (none: the rule above).
void setUserNotificationAnswer(std::optional<TsOptionFlags> response);
// While true, TsUserNotificationCreate creates nothing: it answers null and stores -1 in its
// error, as a notification service that cannot be reached would.
void setUserNotificationCreateFails(bool fails);
}  // namespace ts::testing
