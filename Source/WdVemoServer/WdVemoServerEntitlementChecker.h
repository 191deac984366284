#pragma once
// What one client process may do: built once from the entitlements the platform attaches to the
// process, then asked before each request and each event registration.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoObject.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "Source/WdVemoServer/WdVemoPermissions.h"

namespace vemo {
class connection;
}

// The entitlement whose value, in the newer form, is an array of permission names.
inline constexpr const char* kFineGrainedEntitlementKey = "com.vorlane.Wendmire.fine-grained";

class WdVemoServerEntitlementChecker {
 public:
  virtual ~WdVemoServerEntitlementChecker() = default;
  virtual bool isPermitted(PermissionId permission) const = 0;
  virtual bool isEventPermitted(HvEvent event) const = 0;
  virtual std::string description() const = 0;

  // From the peer's entitlements; a peer with none (or a non-dictionary) gets an empty checker.
  static std::unique_ptr<WdVemoServerEntitlementChecker> createForConnection(const vemo::connection& peer);
  // A new-style checker when the fine-grained key holds an array, a legacy one otherwise.
  static std::unique_ptr<WdVemoServerEntitlementChecker> createFromEntitlements(const vemo::object& entitlements);
};

class NewStyleEntitlementChecker : public WdVemoServerEntitlementChecker {
 public:
  explicit NewStyleEntitlementChecker(const vemo::object& entitlements);
  bool isPermitted(PermissionId permission) const override;
  bool isEventPermitted(HvEvent event) const override;
  std::string description() const override;
  const std::vector<int32_t>& granted() const { return fGranted; }

 protected:
  bool has(PermissionId id) const;
  std::vector<int32_t> fGranted;  // wire numbers, ascending, duplicates possible
};

class LegacyEntitlementChecker : public NewStyleEntitlementChecker {
 public:
  using NewStyleEntitlementChecker::NewStyleEntitlementChecker;
  std::string description() const override;
};

// The permission a client needs to register for an event: 2 (never granted) outside -3..181.
PermissionId eventPermission(HvEvent event);

// The permissions every client holds (0 and 1): the only ones a message gets when another
// process than the one that connected sent it (vemo::isFromConnectingProcess).
inline bool isPublicPermission(PermissionId permission) {
  return permission == kPermissionNone || permission == kPermissionPublic;
}

// Whether a message may use `permission`: the checker grants it, and the message comes from the
// process that connected or the permission is a public one.
inline bool senderMayUse(const WdVemoServerEntitlementChecker& checker, PermissionId permission,
                         bool fromConnectingProcess) {
  return checker.isPermitted(permission) && (fromConnectingProcess || isPublicPermission(permission));
}
