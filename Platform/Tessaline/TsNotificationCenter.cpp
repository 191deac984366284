#include "Platform/Tessaline/TsNotificationCenter.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Platform/Tessaline/TsSharedRef.h"

namespace {

struct Observer {
  uint64_t fId = 0;
  const void* fOwner = nullptr;
  TsNotificationCallback fCallback = nullptr;
  TsNotificationBlock fBlock;
  dispatch::QueueRef fQueue;
  bool fAnyName = false;
  hvu::ts::TsStringSharedRef fName;
  const void* fObject = nullptr;
  uint64_t fWatcher = 0;  // platform center: the transport's watcher
  std::atomic<bool> fAlive{true};

  // Run-loop delivery (platform center, callback observers).
  ts::RunLoopSourceRef fSource;
  std::mutex fPendingLock;
  size_t fPending = 0;
};

}  // namespace

struct TsNotificationCenter {
  explicit TsNotificationCenter(bool platform) : fPlatform(platform) {}
  const bool fPlatform;
  std::mutex fLock;
  uint64_t fNextId = 0;
  std::map<uint64_t, std::shared_ptr<Observer>> fObservers;

  bool matches(const Observer& o, TsStringRef name, const void* object) const {
    if (!o.fAnyName && !TsEqual(o.fName, name)) return false;
    return !o.fObject || o.fObject == object;
  }

  void call(const std::shared_ptr<Observer>& o, TsStringRef name, const void* object, TsDictionaryRef userInfo) {
    if (!o->fAlive.load()) return;
    if (o->fBlock) {
      o->fBlock(name, object, userInfo);
    } else if (o->fCallback) {
      o->fCallback(this, const_cast<void*>(o->fOwner), name, object, userInfo);
    }
  }

  // Hands one arrival to an observer: on its queue, on its run loop, or at once.
  void deliver(const std::shared_ptr<Observer>& o, TsStringRef name, const void* object, TsDictionaryRef userInfo) {
    if (o->fQueue) {
      hvu::ts::TsStringSharedRef n(name);
      hvu::ts::TsDictionarySharedRef info(userInfo);
      o->fQueue->async([this, o, n, object, info] { call(o, n, object, info); });
    } else if (o->fSource) {
      {
        std::lock_guard<std::mutex> guard(o->fPendingLock);
        ++o->fPending;
      }
      o->fSource->signal();
    } else {
      call(o, name, object, userInfo);
    }
  }

  uint64_t add(std::shared_ptr<Observer> o) {
    if (fPlatform) {
      if (o->fAnyName || !ts::notify::isValidName(TsStringGetView(o->fName))) {
        ts::log(ts::kLogError, "Platform notification center: an observer needs a valid name");
        return 0;
      }
      if (!o->fQueue) {
        ts::RunLoop* loop = dispatch::currentQueueLabel().empty() ? ts::RunLoop::current() : ts::RunLoop::main();
        std::weak_ptr<Observer> weak = o;
        o->fSource = ts::RunLoopSource::create([this, weak] {
          auto strong = weak.lock();
          if (!strong) return;
          size_t n;
          {
            std::lock_guard<std::mutex> guard(strong->fPendingLock);
            n = std::exchange(strong->fPending, 0);
          }
          for (size_t i = 0; i < n; ++i) call(strong, strong->fName, nullptr, nullptr);
        });
        loop->addSource(o->fSource);
      }
    }
    uint64_t id;
    {
      std::lock_guard<std::mutex> guard(fLock);
      id = o->fId = ++fNextId;
      fObservers[id] = o;
    }
    if (fPlatform) {
      std::weak_ptr<Observer> weak = o;
      o->fWatcher = ts::notify::addWatcher(TsStringGetView(o->fName), [this, weak] {
        if (auto strong = weak.lock()) deliver(strong, strong->fName, nullptr, nullptr);
      });
    }
    return id;
  }

  void retire(const std::shared_ptr<Observer>& o) {
    o->fAlive.store(false);
    if (o->fWatcher) ts::notify::removeWatcher(o->fWatcher);
    if (o->fSource) o->fSource->invalidate();
  }

  template <typename Pred>
  void removeIf(Pred pred) {
    std::vector<std::shared_ptr<Observer>> gone;
    {
      std::lock_guard<std::mutex> guard(fLock);
      for (auto it = fObservers.begin(); it != fObservers.end();) {
        if (pred(*it->second)) {
          gone.push_back(it->second);
          it = fObservers.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& o : gone) retire(o);
  }
};

TsNotificationCenterRef TsNotificationCenterGetLocalCenter() {
  static auto* c = new TsNotificationCenter(false);
  return c;
}

TsNotificationCenterRef TsNotificationCenterGetPlatformCenter() {
  static auto* c = new TsNotificationCenter(true);
  return c;
}

void TsNotificationCenterAddObserver(TsNotificationCenterRef center, const void* observer,
                                     TsNotificationCallback callback, TsStringRef name, const void* object,
                                     TsNotificationSuspensionBehavior) {
  if (!center || !callback) return;
  auto o = std::make_shared<Observer>();
  o->fOwner = observer;
  o->fCallback = callback;
  o->fAnyName = name == nullptr;
  o->fName.reset(name);
  o->fObject = object;
  center->add(std::move(o));
}

void TsNotificationCenterRemoveObserver(TsNotificationCenterRef center, const void* observer, TsStringRef name,
                                        const void* object) {
  if (!center) return;
  center->removeIf([&](const Observer& o) {
    return o.fOwner == observer && o.fCallback && (!name || TsEqual(o.fName, name)) && (!object || o.fObject == object);
  });
}

void TsNotificationCenterRemoveEveryObserver(TsNotificationCenterRef center, const void* observer) {
  if (!center) return;
  center->removeIf([&](const Observer& o) { return o.fOwner == observer && o.fCallback; });
}

void TsNotificationCenterPostNotification(TsNotificationCenterRef center, TsStringRef name, const void* object,
                                          TsDictionaryRef userInfo, bool) {
  if (!center || !name) return;
  if (center->fPlatform) {
    TsNotifyPost(TsStringGetView(name));  // observers here get it back through the transport
    return;
  }
  std::vector<std::shared_ptr<Observer>> targets;
  {
    std::lock_guard<std::mutex> guard(center->fLock);
    for (auto& [id, o] : center->fObservers) {
      if (center->matches(*o, name, object)) targets.push_back(o);
    }
  }
  for (auto& o : targets) center->deliver(o, name, object, userInfo);
}

uint64_t TsNotificationCenterAddObserverOnQueue(TsNotificationCenterRef center, TsStringRef name, const void* object,
                                                dispatch::QueueRef queue, TsNotificationBlock block) {
  if (!center || !queue || !block) return 0;
  auto o = std::make_shared<Observer>();
  o->fBlock = std::move(block);
  o->fQueue = std::move(queue);
  o->fAnyName = name == nullptr;
  o->fName.reset(name);
  o->fObject = object;
  return center->add(std::move(o));
}

void TsNotificationCenterRemoveObserverWithId(TsNotificationCenterRef center, uint64_t id) {
  if (!center || !id) return;
  center->removeIf([&](const Observer& o) { return o.fId == id; });
}
