#pragma once
// A named, counted claim that clients hold through their request-server connection. The base
// keeps the holders and calls the owner's hooks on its own queue "<name>::assertion"; concrete
// assertions derive from WdVemoAssertion<T>.

#include <sys/types.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoObject.h"
#include "Platform/libhvutil/Loggable.h"

class WdVemoAssertionBase : public hvu::SharedLoggable<WdVemoAssertionBase> {
 public:
  // What one client connection may hold of one assertion, and all connections of one user
  // (the kernel's uid of the peer); further additions are refused.
  static constexpr size_t kMaxEntriesPerConnection = 8;
  static constexpr size_t kMaxEntriesPerUser = 32;
  // The longest holder name a client may give; the requests refuse a longer one.
  static constexpr size_t kMaxClientNameBytes = 256;
  static bool isClientNameAllowed(const std::string& clientName) {
    return clientName.size() <= kMaxClientNameBytes;
  }
  struct Holder {
    std::string fClientName;
    vemo::object fConnection;
    uid_t fUser = 0;
  };
  struct AcquiredObserver {
    dispatch::QueueRef fQueue;
    std::function<void(bool)> fFunction;
  };
  struct HolderObserver {
    dispatch::QueueRef fQueue;
    std::function<void(const std::string&, bool)> fBlock;
  };

  ~WdVemoAssertionBase() override;

  // Any queue: they only post to the assertion queue.
  void add(const vemo::object& connection, const std::string& clientName);
  // One holder entry of the connection (a live client's release).
  void remove(const vemo::object& connection);
  // Every holder entry of the connection (it closed): onRemoval_sync once per entry, then
  // onLastRemoval_sync once when no holder is left.
  void removeAll(const vemo::object& connection);
  // Blocks on the assertion queue; never call it from there.
  std::vector<std::string> copyHolders() const;
  std::string getName() const { return fName; }

 protected:
  WdVemoAssertionBase(const std::string& name, const std::string& logDomain);

  // The holders as they stand, for the hooks (assertion queue only).
  const std::vector<Holder>& holders_sync() const {
    assertSynchronized();
    return fHolders;
  }

  virtual void onLastRemoval_sync() { assertSynchronized(); }
  virtual void onRemoval_sync(const vemo::object& connection, const Holder& holder) {
    assertSynchronized();
    (void)connection;
    (void)holder;
  }
  virtual bool onAddition_sync(const vemo::object& connection, const std::string& clientName) {
    assertSynchronized();
    (void)connection;
    (void)clientName;
    return true;
  }

 private:
  void addition_sync(const vemo::object& connection, const std::string& clientName);
  // Whether the addition is past a bound; `why` gets a line for the log (none for the
  // connection's own bound, which the count line shows).
  bool isRefused_sync(const vemo::object& connection, uid_t user, const std::string& clientName,
                      std::string& why) const;
  // Removes up to `limit` entries of the connection, first first.
  void removal_sync(const vemo::object& connection, size_t limit);
  void notifyAcquired_sync(bool acquired);
  void notifyHolder_sync(const std::string& clientName, bool added);

  std::string fName;
  std::vector<Holder> fHolders;
  std::vector<std::shared_ptr<AcquiredObserver>> fAcquiredObservers;
  std::vector<std::shared_ptr<HolderObserver>> fHolderObservers;
};

// The layer each concrete assertion derives from: T::create makes and wraps the object.
template <typename T>
class WdVemoAssertion : public WdVemoAssertionBase {
 protected:
  WdVemoAssertion(const std::string& name, const std::string& logDomain)
      : WdVemoAssertionBase(name, logDomain) {}

  template <typename... Args>
  static std::shared_ptr<T> makeShared(Args&&... args) {
    return hvu::SharedSynchronizable<WdVemoAssertionBase>::make_shared_ptr(
        new T(std::forward<Args>(args)...));
  }
};
