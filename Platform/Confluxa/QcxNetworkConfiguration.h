#pragma once
// The network configuration store's own preferences: network sets, their services, each service's
// interface with its configuration, primary rank and protocols, in one locked property-list file
// shared by every process (kQcxStorePreferencesPath, XML, mode 0600 in a 0700 folder).
//
//   QcxPreferencesRef prefs = QcxPreferencesCreate("com.example:writer", nullptr);
//   if (QcxPreferencesLock(prefs, true)) {              // re-reads the file when it changed
//     auto set = QcxNetworkSetCopyCurrent(prefs);
//     ... change services ...
//     QcxPreferencesCommitChanges(prefs) && QcxPreferencesApplyChanges(prefs);
//     QcxPreferencesUnlock(prefs);
//   }
//   QcxPreferencesRelease(prefs);                       // uncommitted changes are dropped
//
// Sets and services are named by IDs from TsUUIDCreate. Each service has one interface, created
// from an entity {"Type", "DeviceName"}. Apply publishes every service of the current set as its
// Setup-domain Interface entity ({"Type", "DeviceName"}) and removes those of services gone, in
// one multiple-set; the same happens from the file when the dynamic store starts and after a
// restart of it. Failures answer false or null and leave their text for QcxCopyErrorString.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Confluxa/QcxPreferences.h"
#include "Platform/Tessaline/TsDictionary.h"

// The interface configuration's version property.
extern const TsStringRef kQcxPropNetInterfaceConfigurationVersion;  // "Version"
extern const TsStringRef kQcxNetworkProtocolTypeProxies;            // "Proxies"

enum QcxNetworkServicePrimaryRank : int32_t {
  kQcxNetworkServicePrimaryRankDefault = 0,
  kQcxNetworkServicePrimaryRankNever = 3,
};

struct QcxNetworkInterface {
  std::string fType;
  std::string fDeviceName;
};

// The file's lock (flock on "preferences.lock" beside it). `wait`: up to the wait bound (5 s
// unless a test set it), else at once. Re-reads the file when another process changed it.
bool QcxPreferencesLock(QcxPreferencesRef prefs, bool wait);
bool QcxPreferencesUnlock(QcxPreferencesRef prefs);
// Writes the session's document (under the lock it holds).
bool QcxPreferencesCommitChanges(QcxPreferencesRef prefs);
// Publishes the current set's services in the Setup domain.
bool QcxPreferencesApplyChanges(QcxPreferencesRef prefs);
// The text of this thread's last failure ("Success" when none).
std::string QcxCopyErrorString();

std::optional<std::string> QcxNetworkSetCopyCurrent(QcxPreferencesRef prefs);
std::optional<std::string> QcxNetworkSetCreate(QcxPreferencesRef prefs);
bool QcxNetworkSetSetName(QcxPreferencesRef prefs, const std::string& set, const std::string& name);
std::optional<std::string> QcxNetworkSetGetName(QcxPreferencesRef prefs, const std::string& set);
bool QcxNetworkSetEstablishDefaultConfiguration(QcxPreferencesRef prefs, const std::string& set);
bool QcxNetworkSetSetCurrent(QcxPreferencesRef prefs, const std::string& set);
std::optional<std::vector<std::string>> QcxNetworkSetCopyServices(QcxPreferencesRef prefs, const std::string& set);
bool QcxNetworkSetAddService(QcxPreferencesRef prefs, const std::string& set, const std::string& service);

// An interface from an entity with text "Type" and "DeviceName"; nullopt otherwise.
std::optional<QcxNetworkInterface> QcxNetworkInterfaceCreateWithEntity(TsDictionaryRef entity);
std::optional<std::string> QcxNetworkServiceCreate(QcxPreferencesRef prefs, const QcxNetworkInterface& interface);
std::optional<QcxNetworkInterface> QcxNetworkServiceGetInterface(QcxPreferencesRef prefs, const std::string& service);
// The service's interface configuration (caller owns); null when it has none.
TsDictionaryRef QcxNetworkInterfaceCopyConfiguration(QcxPreferencesRef prefs, const std::string& service);
bool QcxNetworkInterfaceSetConfiguration(QcxPreferencesRef prefs, const std::string& service, TsDictionaryRef config);
bool QcxNetworkServiceSetPrimaryRank(QcxPreferencesRef prefs, const std::string& service,
                                     QcxNetworkServicePrimaryRank rank);
std::optional<QcxNetworkServicePrimaryRank> QcxNetworkServiceGetPrimaryRank(QcxPreferencesRef prefs,
                                                                           const std::string& service);
bool QcxNetworkServiceAddProtocolType(QcxPreferencesRef prefs, const std::string& service, TsStringRef type);
bool QcxNetworkServiceRemoveProtocolType(QcxPreferencesRef prefs, const std::string& service, TsStringRef type);
// The protocol's configuration (caller owns); null when the protocol or its configuration is absent.
TsDictionaryRef QcxNetworkServiceCopyProtocolConfiguration(QcxPreferencesRef prefs, const std::string& service,
                                                           TsStringRef type);
bool QcxNetworkServiceHasProtocolType(QcxPreferencesRef prefs, const std::string& service, TsStringRef type);
bool QcxNetworkProtocolSetConfiguration(QcxPreferencesRef prefs, const std::string& service, TsStringRef type,
                                        TsDictionaryRef config);

namespace confluxa::detail {
// Publishes the file's current set in the Setup domain (store start and restart).
void publishSetupFromStoreFile();
}  // namespace confluxa::detail

namespace qcx::testing {
// The lock's wait bound per attempt, in milliseconds (5000 unless set).
void setLockWaitMilliseconds(int milliseconds);
// While true, primary ranks and interface configurations are refused (false, nothing changed).
void setRefuseRank(bool refuse);
void setRefuseInterfaceConfiguration(bool refuse);
}  // namespace qcx::testing
