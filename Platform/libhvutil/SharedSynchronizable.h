#pragma once
// Base of every service object: the object owns one serial queue, keeps a weak reference to
// itself, and is destroyed on its own queue after every task already queued there.
//
//   class Foo : public hvu::SharedSynchronizable<Foo> {
//    public:
//     static std::shared_ptr<Foo> create() { return make_shared_ptr(new Foo); }
//    private:
//     Foo() : SharedSynchronizable("Foo") {}
//     void doIt_sync() { assertSynchronized(); ... }
//   };

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/libhvutil/LogTag.h"

namespace hvu {

template <typename T>
class SharedSynchronizable {
 public:
  SharedSynchronizable(const SharedSynchronizable&) = delete;
  SharedSynchronizable& operator=(const SharedSynchronizable&) = delete;

  // Takes ownership of `object`; the last release posts its deletion to its queue as a barrier.
  template <typename U>
  static std::shared_ptr<U> make_shared_ptr(U* object) {
    static_assert(std::is_base_of_v<T, U>, "make_shared_ptr of a foreign type");
    std::shared_ptr<U> ref(object, [](U* o) {
      dispatch::QueueRef q = static_cast<SharedSynchronizable*>(o)->fQueue;
      q->barrierAsync([o] { delete o; });
    });
    static_cast<SharedSynchronizable*>(object)->fWeakSelf = std::static_pointer_cast<T>(ref);
    return ref;
  }

  const dispatch::QueueRef& getQueue() const { return fQueue; }

  std::shared_ptr<T> shared_from_this() const { return fWeakSelf.lock(); }
  std::weak_ptr<T> weak_from_this() const { return fWeakSelf; }

  // Posts `work` to the object's queue, keeping the object alive until it has run. Dropped when
  // the object is already being destroyed.
  template <typename F>
  void execute(F&& work) const {
    std::shared_ptr<T> self = fWeakSelf.lock();
    if (!self) return;
    fQueue->async([self = std::move(self), w = std::forward<F>(work)]() mutable {
      LogTag tag;
      w();
    });
  }

  // Runs `work` on the object's queue and returns its result. Never from the object's own queue.
  template <typename F>
  auto executeSync(F&& work) const -> std::invoke_result_t<F&> {
    [[maybe_unused]] std::shared_ptr<T> self = fWeakSelf.lock();
    return fQueue->syncResult([&]() -> decltype(auto) {
      LogTag tag;
      return work();
    });
  }

  bool isSynchronized() const { return fQueue->isCurrent(); }
  void assertSynchronized() const { fQueue->assertCurrent(); }

 protected:
  explicit SharedSynchronizable(std::string label)
      : fQueue(dispatch::createSerialQueue(std::move(label))) {}
  // Objects that live on another object's queue.
  explicit SharedSynchronizable(dispatch::QueueRef queue) : fQueue(std::move(queue)) {}
  virtual ~SharedSynchronizable() = default;

  dispatch::QueueRef fQueue;
  std::weak_ptr<T> fWeakSelf;
};

}  // namespace hvu
