#pragma once
// Plain typed signals (no name, no log line) and their connection handles. Named events
// (EventLogger.h) are these signals with a name.
//
//   event::Signal<void(int, const std::string&)> changed;
//   event::Connection c = changed.connect([](int n, const std::string& s) { ... });
//   changed.connect(slot, weakOwner);   // skipped, then dropped, once the owner has expired
//   changed(5, "five");                 // every slot, in connection order, on this thread
//   { event::ConnectionBlock b(c); changed(6, "six"); }   // c is not called while b lives
//
// The machinery is Boost.Signals2 (ordered slots, integer slot groups, tracked slots, blockable
// connections, a mutex per signal). It is kept in Signal.cpp: this header is included by every
// event header, and those are included almost everywhere. Slots are type-erased to one
// signature there, so no signature needs its own instantiation of the library.

#include <cstddef>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace event {

class ConnectionBlock;

// A handle of one connection; copies refer to the same connection. Dropping it does not
// disconnect.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection& other);
  Connection& operator=(const Connection& other);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;

  void disconnect() const;
  bool connected() const;
  // True while some ConnectionBlock holds the connection.
  bool blocked() const;

  struct Impl;

 private:
  friend class ConnectionBlock;
  friend class detail_access;
  explicit Connection(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> fImpl;
};

// While it lives, the connection's slot is skipped by every emission.
class ConnectionBlock {
 public:
  explicit ConnectionBlock(const Connection& connection);
  ~ConnectionBlock();
  ConnectionBlock(const ConnectionBlock&) = delete;
  ConnectionBlock& operator=(const ConnectionBlock&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> fImpl;
};

namespace detail {

// One type-erased signal: a slot receives a pointer to the tuple of references of one emission.
class SignalCore {
 public:
  using Thunk = std::function<void(void*)>;

  SignalCore();
  ~SignalCore();
  SignalCore(const SignalCore&) = delete;
  SignalCore& operator=(const SignalCore&) = delete;

  void emit(void* arguments) const;
  // `group` null: the back of the ungrouped slots. `tracked` null: not tracked.
  Connection connect(Thunk thunk, const int* group, const std::weak_ptr<void>* tracked);
  void disconnectAll();
  size_t numSlots() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> fImpl;
};

}  // namespace detail

template <typename Signature>
class Signal;

template <typename... Args>
class Signal<void(Args...)> {
 public:
  using Signature = void(Args...);
  using Arguments = std::tuple<Args...>;
  using Slot = std::function<void(Args...)>;

  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Calls every connected slot on the calling thread, in connection order (grouped slots in
  // ascending group order first), before returning.
  void operator()(Args... args) const { invoke(args...); }

  // Appends a slot (a callable taking the arguments).
  template <typename F>
  Connection connect(F&& slot) {
    return fCore.connect(wrap(std::forward<F>(slot)), nullptr, nullptr);
  }
  // The same, tracking `owner`: once it has expired the slot is skipped and removed.
  template <typename F>
  Connection connect(F&& slot, const std::weak_ptr<void>& owner) {
    return fCore.connect(wrap(std::forward<F>(slot)), nullptr, &owner);
  }
  // A slot of an integer group; groups run in ascending order.
  template <typename F>
  Connection connectToGroup(int group, F&& slot) {
    return fCore.connect(wrap(std::forward<F>(slot)), &group, nullptr);
  }

  void disconnectAllSlots() { fCore.disconnectAll(); }
  size_t numSlots() const { return fCore.numSlots(); }
  bool empty() const { return numSlots() == 0; }

 protected:
  // Emits without copying: each slot sees the caller's arguments as lvalues.
  template <typename... A>
  void invoke(A&... args) const {
    std::tuple<Args&...> refs(args...);
    fCore.emit(&refs);
  }

 private:
  template <typename F>
  static detail::SignalCore::Thunk wrap(F&& slot) {
    using Fn = std::decay_t<F>;
    static_assert(std::is_invocable_v<Fn&, Args&...>, "slot does not take the signal's arguments");
    return [fn = Fn(std::forward<F>(slot))](void* arguments) mutable {
      std::apply(fn, *static_cast<std::tuple<Args&...>*>(arguments));
    };
  }

  detail::SignalCore fCore;
};

}  // namespace event
