#pragma once
// Slots that run on a queue. Connected to a signal or named event, a dispatch slot copies the
// arguments of each emission, posts one work item to its queue and returns at once; the item
// calls the wrapped function with the copies. The firing thread never waits for the subscriber.
//
//   // A service object (hvu::SharedSynchronizable<T>), after make_shared_ptr: runs on the
//   // object's queue, inside a fresh LogTag, and dies with the object.
//   hvu::connect(*this, event::dumpState, &Foo::dumpState_sync);
//
//   // A bound member on a plain pointer (not tracked: the object must outlive the signal):
//   event::x.connect(hvu::bindDispatchSlot(fQueue, &Foo::handleX_sync, this));
//   // The same, each call counted by `group` from posting until it has run:
//   event::x.connect(hvu::bindDispatchSlotWithGroup(fQueue, &Foo::handleX_sync, this, fGroup));

#include <memory>
#include <type_traits>
#include <utility>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/libhvutil/LogTag.h"
#include "Platform/libhvutil/SharedSynchronizable.h"

namespace hvu {

template <typename F>
class DispatchSlot {
 public:
  DispatchSlot(dispatch::QueueRef queue, F function)
      : fQueue(std::move(queue)), fFunction(std::move(function)) {}

  template <typename... A>
  void operator()(A&&... args) const {
    fQueue->async([f = fFunction, ... copies = std::decay_t<A>(std::forward<A>(args))]() mutable {
      f(copies...);
    });
  }

  const dispatch::QueueRef& getQueue() const { return fQueue; }

 private:
  dispatch::QueueRef fQueue;
  F fFunction;
};

template <typename F>
class DispatchSlotWithGroup {
 public:
  DispatchSlotWithGroup(dispatch::QueueRef queue, F function, dispatch::GroupRef group)
      : fQueue(std::move(queue)), fFunction(std::move(function)), fGroup(std::move(group)) {}

  template <typename... A>
  void operator()(A&&... args) const {
    fGroup->async(fQueue, [f = fFunction, ... copies = std::decay_t<A>(std::forward<A>(args))]() mutable {
      f(copies...);
    });
  }

  const dispatch::QueueRef& getQueue() const { return fQueue; }
  const dispatch::GroupRef& getGroup() const { return fGroup; }

 private:
  dispatch::QueueRef fQueue;
  F fFunction;
  dispatch::GroupRef fGroup;
};

// A member function bound to a plain object pointer.
template <typename T, typename M>
class BoundMember {
 public:
  BoundMember(M member, T* object) : fMember(member), fObject(object) {}
  template <typename... A>
  void operator()(A&... args) const {
    (fObject->*fMember)(args...);
  }

 private:
  M fMember;
  T* fObject;
};

template <typename F>
DispatchSlot<std::decay_t<F>> makeDispatchSlot(dispatch::QueueRef queue, F&& function) {
  return DispatchSlot<std::decay_t<F>>(std::move(queue), std::forward<F>(function));
}

template <typename F>
DispatchSlotWithGroup<std::decay_t<F>> makeDispatchSlotWithGroup(dispatch::QueueRef queue,
                                                                 F&& function,
                                                                 dispatch::GroupRef group) {
  return DispatchSlotWithGroup<std::decay_t<F>>(std::move(queue), std::forward<F>(function),
                                                std::move(group));
}

template <typename T, typename M>
  requires std::is_member_function_pointer_v<M>
DispatchSlot<BoundMember<T, M>> bindDispatchSlot(dispatch::QueueRef queue, M member, T* object) {
  return DispatchSlot<BoundMember<T, M>>(std::move(queue), BoundMember<T, M>(member, object));
}

template <typename T, typename M>
  requires std::is_member_function_pointer_v<M>
DispatchSlotWithGroup<BoundMember<T, M>> bindDispatchSlotWithGroup(dispatch::QueueRef queue,
                                                                   M member, T* object,
                                                                   dispatch::GroupRef group) {
  return DispatchSlotWithGroup<BoundMember<T, M>>(std::move(queue),
                                                  BoundMember<T, M>(member, object),
                                                  std::move(group));
}

// Subscribes a service object: `member` runs on the object's own queue, inside a fresh LogTag,
// with copies of the arguments; the slot is skipped once the object's last owner is gone (work
// already posted still runs: the object is destroyed on the same queue, after it).
// The object must already be owned (make_shared_ptr): otherwise this throws std::bad_weak_ptr,
// so a subscription from a constructor fails at once instead of never being delivered.
template <typename T, typename Event, typename M>
  requires std::is_member_function_pointer_v<M>
void connect(const SharedSynchronizable<T>& self, Event& event, M member) {
  std::shared_ptr<T> owner(self.weak_from_this());  // throws std::bad_weak_ptr when not owned
  T* object = owner.get();
  auto call = [object, member](auto&... args) {
    LogTag tag;
    (object->*member)(args...);
  };
  event.connect(makeDispatchSlot(self.getQueue(), std::move(call)), std::weak_ptr<void>(owner));
}

}  // namespace hvu
