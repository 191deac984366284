#pragma once
// A work item that runs once: what async, after and group posts take. Unlike std::function it
// only moves, so a posted task may own a unique resource (a std::unique_ptr, a descriptor); the
// callable is destroyed right after it has run, and running an item a second time (or an empty
// one) is a broken invariant that goes to the fatal handler. Repeating handlers (timers) keep the
// copyable `Work`.

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace dispatch {

class OnceWork {
 public:
  OnceWork() noexcept = default;
  OnceWork(std::nullptr_t) noexcept {}  // NOLINT: an empty item, as with std::function

  template <typename F, typename D = std::decay_t<F>,
            typename = std::enable_if_t<!std::is_same_v<D, OnceWork> && std::is_invocable_v<D&>>>
  OnceWork(F&& f) {  // NOLINT: implicit, so lambdas and std::function post as before
    if constexpr (!std::is_function_v<std::remove_reference_t<F>> && requires(const D& d) { d == nullptr; }) {
      if (f == nullptr) return;  // an empty std::function or null pointer stays empty
    }
    if constexpr (kFitsInline<D>) {
      ::new (static_cast<void*>(fStorage)) D(std::forward<F>(f));
      fOps = &kInlineOps<D>;
    } else {
      *reinterpret_cast<D**>(fStorage) = new D(std::forward<F>(f));
      fOps = &kHeapOps<D>;
    }
  }

  OnceWork(OnceWork&& other) noexcept { take(other); }
  OnceWork& operator=(OnceWork&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  OnceWork& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  OnceWork(const OnceWork&) = delete;
  OnceWork& operator=(const OnceWork&) = delete;
  ~OnceWork() { reset(); }

  explicit operator bool() const noexcept { return fOps != nullptr; }

  // Runs the work and destroys it; the item is empty afterwards.
  void operator()() {
    if (!fOps) runEmpty();
    const Ops* ops = fOps;
    fOps = nullptr;  // empty before the call: a nested second run is caught too
    ops->runAndDestroy(fStorage);
  }

 private:
  struct Ops {
    void (*runAndDestroy)(void* storage);
    void (*move)(void* from, void* to) noexcept;  // leaves `from` destroyed
    void (*destroy)(void* storage) noexcept;
  };

  static constexpr size_t kInlineSize = 4 * sizeof(void*);
  template <typename D>
  static constexpr bool kFitsInline = sizeof(D) <= kInlineSize && alignof(D) <= alignof(std::max_align_t) &&
                                      std::is_nothrow_move_constructible_v<D>;

  template <typename D>
  static constexpr Ops kInlineOps{
      [](void* s) {
        D& d = *std::launder(static_cast<D*>(s));
        struct Drop {
          D& d;
          ~Drop() { d.~D(); }
        } drop{d};
        d();
      },
      [](void* from, void* to) noexcept {
        D& d = *std::launder(static_cast<D*>(from));
        ::new (to) D(std::move(d));
        d.~D();
      },
      [](void* s) noexcept { std::launder(static_cast<D*>(s))->~D(); },
  };
  template <typename D>
  static constexpr Ops kHeapOps{
      [](void* s) {
        D* d = *static_cast<D**>(s);
        struct Drop {
          D* d;
          ~Drop() { delete d; }
        } drop{d};
        (*d)();
      },
      [](void* from, void* to) noexcept { *static_cast<D**>(to) = *static_cast<D**>(from); },
      [](void* s) noexcept { delete *static_cast<D**>(s); },
  };

  void take(OnceWork& other) noexcept {
    if (other.fOps) {
      other.fOps->move(other.fStorage, fStorage);
      fOps = other.fOps;
      other.fOps = nullptr;
    }
  }
  void reset() noexcept {
    if (fOps) {
      const Ops* ops = fOps;
      fOps = nullptr;
      ops->destroy(fStorage);
    }
  }
  [[noreturn]] static void runEmpty();

  alignas(std::max_align_t) unsigned char fStorage[kInlineSize];
  const Ops* fOps = nullptr;
};

}  // namespace dispatch
