#pragma once
// Notification centers: the local one (inside the process) and the platform-wide one (named
// notifications between processes, see TsNotify.h; only the name crosses, object and user
// information are not carried).
//
//   void onLanguage(TsNotificationCenterRef, void* observer, TsStringRef name, const void* object,
//                   TsDictionaryRef userInfo);
//   TsNotificationCenterAddObserver(TsNotificationCenterGetPlatformCenter(), this, onLanguage,
//                                   TSSTR("com.vorlane.language.changed"), nullptr,
//                                   kTsNotificationSuspensionBehaviorDeliverImmediately);
//   TsNotificationCenterPostNotification(TsNotificationCenterGetPlatformCenter(),
//                                        TSSTR("kHvDaemonReadyNotification"), nullptr, nullptr, true);
//   TsNotificationCenterRemoveEveryObserver(center, this);
//
// Where callbacks run:
// - An observer added with a callback on the platform center is called on the run loop of the
//   thread that added it (ts::RunLoop::current()); added from a task of a dispatch queue, on the
//   main run loop. That thread must run its run loop.
// - An observer added with a callback on the local center is called synchronously on the thread
//   that posts.
// - An observer added with a queue (TsNotificationCenterAddObserverOnQueue) is called on that
//   queue, for either center.
// After a remove, the observer's callback does not start again. A null name observes every name
// (local center only); a null object matches every object.

#include <functional>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"

struct TsNotificationCenter;
using TsNotificationCenterRef = TsNotificationCenter*;

using TsNotificationCallback = void (*)(TsNotificationCenterRef center, void* observer, TsStringRef name,
                                        const void* object, TsDictionaryRef userInfo);

enum TsNotificationSuspensionBehavior : uint32_t {
  kTsNotificationSuspensionBehaviorDrop = 1,
  kTsNotificationSuspensionBehaviorCoalesce = 2,
  kTsNotificationSuspensionBehaviorHold = 3,
  kTsNotificationSuspensionBehaviorDeliverImmediately = 4,  // processes are never suspended here
};

TsNotificationCenterRef TsNotificationCenterGetLocalCenter();
TsNotificationCenterRef TsNotificationCenterGetPlatformCenter();

void TsNotificationCenterAddObserver(TsNotificationCenterRef center, const void* observer,
                                     TsNotificationCallback callback, TsStringRef name, const void* object,
                                     TsNotificationSuspensionBehavior behavior);
void TsNotificationCenterRemoveObserver(TsNotificationCenterRef center, const void* observer, TsStringRef name,
                                        const void* object);
void TsNotificationCenterRemoveEveryObserver(TsNotificationCenterRef center, const void* observer);
// `deliverImmediately` is accepted for both centers; nothing is ever held back.
void TsNotificationCenterPostNotification(TsNotificationCenterRef center, TsStringRef name, const void* object,
                                          TsDictionaryRef userInfo, bool deliverImmediately);

using TsNotificationBlock = std::function<void(TsStringRef name, const void* object, TsDictionaryRef userInfo)>;
// Returns an id for TsNotificationCenterRemoveObserverWithId; 0 when refused (bad name).
uint64_t TsNotificationCenterAddObserverOnQueue(TsNotificationCenterRef center, TsStringRef name, const void* object,
                                                dispatch::QueueRef queue, TsNotificationBlock block);
void TsNotificationCenterRemoveObserverWithId(TsNotificationCenterRef center, uint64_t id);
