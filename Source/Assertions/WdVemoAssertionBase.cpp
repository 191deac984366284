#include "Source/Assertions/WdVemoAssertionBase.h"

#include <cstdint>
#include <cstdio>

#include "Platform/Vemo/VemoConnection.h"

namespace {
const char* acquiredWord(bool acquired) { return acquired ? "acquired" : "relinquished"; }
}  // namespace

WdVemoAssertionBase::WdVemoAssertionBase(const std::string& name, const std::string& logDomain)
    : SharedLoggable(name + "::assertion", logDomain), fName(name) {}

WdVemoAssertionBase::~WdVemoAssertionBase() = default;

void WdVemoAssertionBase::add(const vemo::object& connection, const std::string& clientName) {
  execute([this, connection, clientName] { addition_sync(connection, clientName); });
}

void WdVemoAssertionBase::remove(const vemo::object& connection) {
  if (!connection.isConnection()) return;
  execute([this, connection] { removal_sync(connection, 1); });
}

void WdVemoAssertionBase::removeAll(const vemo::object& connection) {
  if (!connection.isConnection()) return;
  execute([this, connection] { removal_sync(connection, SIZE_MAX); });
}

std::vector<std::string> WdVemoAssertionBase::copyHolders() const {
  return executeSync([this] {
    std::vector<std::string> names;
    for (const auto& h : fHolders) names.push_back(h.fClientName);
    return names;
  });
}

void WdVemoAssertionBase::addition_sync(const vemo::object& connection,
                                        const std::string& clientName) {
  assertSynchronized();
  bool result = false;
  if (connection.isConnection()) {
    const uid_t user = vemo::connection(connection).uid();
    // One client, and one user, may hold only so many entries; the rest are refused before the
    // owner's hook.
    std::string why;
    const bool refused = isRefused_sync(connection, user, clientName, why);
    if (!why.empty()) HVU_LOG(fLogger, 40, "%s", why.c_str());
    result = !refused && onAddition_sync(connection, clientName);
    if (result) {
      if (fHolders.empty()) notifyAcquired_sync(true);
      notifyHolder_sync(clientName, true);
      fHolders.push_back(Holder{clientName, connection, user});
    }
    // A name past the bound is not written out: its length says enough.
    const std::string shown = isClientNameAllowed(clientName) ? clientName : "<name too long>";
    HVU_LOG(fLogger, 40, "Assertion '%s' added=%d; total assertion count is now %zu",
            shown.c_str(), result ? 1 : 0, fHolders.size());
  }
  if (!result && fHolders.empty()) onLastRemoval_sync();
}

bool WdVemoAssertionBase::isRefused_sync(const vemo::object& connection, uid_t user, const std::string& clientName,
                                         std::string& why) const {
  assertSynchronized();
  char line[256];
  if (!isClientNameAllowed(clientName)) {
    std::snprintf(line, sizeof line, "Refusing a holder name of %zu bytes for assertion %s (at most %zu)",
                  clientName.size(), fName.c_str(), kMaxClientNameBytes);
    why = line;
    return true;
  }
  size_t ofConnection = 0;
  size_t ofUser = 0;
  for (const Holder& h : fHolders) {
    if (h.fConnection == connection) ++ofConnection;
    if (h.fUser == user) ++ofUser;
  }
  if (ofConnection >= kMaxEntriesPerConnection) return true;
  if (ofUser >= kMaxEntriesPerUser) {
    std::snprintf(line, sizeof line, "User %u already holds %zu entries of assertion %s, refusing",
                  static_cast<unsigned>(user), ofUser, fName.c_str());
    why = line;
    return true;
  }
  return false;
}

void WdVemoAssertionBase::removal_sync(const vemo::object& connection, size_t limit) {
  assertSynchronized();
  auto holds = [&](const Holder& h) { return h.fConnection == connection; };
  size_t count = std::min<size_t>(limit, std::count_if(fHolders.begin(), fHolders.end(), holds));
  for (size_t i = 0; i < count; ++i) {
    auto it = std::find_if(fHolders.begin(), fHolders.end(), holds);
    if (it == fHolders.end()) return;
    Holder holder = *it;
    onRemoval_sync(connection, holder);
    // The hook may not touch fHolders, but find the entry again in case it did.
    it = std::find_if(fHolders.begin(), fHolders.end(), holds);
    HVU_LOG(fLogger, 40, "Assertion '%s' removed; total assertion count is now %zu",
            holder.fClientName.c_str(), fHolders.empty() ? size_t(0) : fHolders.size() - 1);
    if (it != fHolders.end()) fHolders.erase(it);
    // One last removal for the whole batch, after its last entry.
    if (i + 1 == count && fHolders.empty()) {
      onLastRemoval_sync();
      if (fHolders.empty()) notifyAcquired_sync(false);
    }
    notifyHolder_sync(holder.fClientName, false);
  }
}

void WdVemoAssertionBase::notifyAcquired_sync(bool acquired) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Assertion %s being %s, Calling %zu call back(s)", fName.c_str(),
          acquiredWord(acquired), fAcquiredObservers.size());
  for (const auto& o : fAcquiredObservers) {
    auto f = o->fFunction;
    o->fQueue->async([f, acquired] { f(acquired); });
  }
}

void WdVemoAssertionBase::notifyHolder_sync(const std::string& clientName, bool added) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Assertion %s being %s, Calling %zu per assertion call back(s)",
          fName.c_str(), acquiredWord(added), fHolderObservers.size());
  for (const auto& o : fHolderObservers) {
    auto b = o->fBlock;
    o->fQueue->async([b, clientName, added] { b(clientName, added); });
  }
}
