#pragma once
// The network configuration store's dynamic part: one in-process table of keys to property lists
// that every store session of the process shares, with change notification.
//
//   QcxDynamicStoreRef store = QcxDynamicStoreCreate("com.example:watch", &changed, context);
//   QcxDynamicStoreSetNotificationKeys(store, keys, patterns);  // changed(store, changedKeys, context)
//   auto source = QcxDynamicStoreCreateRunLoopSource(store);      // or QcxDynamicStoreSetDispatchQueue
//   ts::RunLoop::main()->addSource(source);
//   QcxDynamicStoreSetMultiple(store, toSet, toRemove, toNotify); // one step under the store's lock
//   auto v = TsTypeSharedRef::adopt(QcxDynamicStoreCopyValue(nullptr, key));
//   QcxDynamicStoreRelease(store);
//
// Keys: "<domain>/Network/Service/<service ID>/<entity>" and
// "<domain>/Network/Interface/<interface name>/<entity>", domains "State:" and "Setup:" (the key
// builders below). Values are kept as immutable deep copies, so what a caller changes after a set
// never reaches the store. A null session reads and writes without watching.
//
// Notification: a session watches keys (exact) and patterns (POSIX extended regular expressions
// matched against the whole key). Each step that changes watched keys (a value set that is not
// TsEqual to the one stored, a removal of a present key, a notify) gives the session one callback
// with all its changed keys of that step, delivered through its run-loop source or on its
// dispatch queue, never inside the set. Steps that come before the delivery runs are merged into
// it. A released session hears nothing more.
//
// Restart: `confluxa::testing::simulateRestart()` empties the table as a restart of the store's
// daemon would, then calls every session's disconnect callback once, through its source or queue;
// the sessions stay valid.
//
// Sessions and their callbacks: a session is released on the thread (or queue) it delivers on, or
// once it delivers nowhere; its callbacks never run after that.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"

struct QcxDynamicStore;
using QcxDynamicStoreRef = QcxDynamicStore*;

using QcxDynamicStoreCallBack = void (*)(QcxDynamicStoreRef store, TsArrayRef changedKeys, void* info);
using QcxDynamicStoreDisconnectCallBack = void (*)(QcxDynamicStoreRef store, void* info);

// Domains, the pattern of any one key component, and the entities and properties this system
// publishes.
extern const TsStringRef kQcxDynamicStoreDomainState;  // "State:"
extern const TsStringRef kQcxDynamicStoreDomainSetup;  // "Setup:"
extern const TsStringRef kQcxDynamicStoreAnyRegex;     // "[^/]+"

extern const TsStringRef kQcxEntNetIPv4;       // "IPv4"
extern const TsStringRef kQcxEntNetIPv6;       // "IPv6"
extern const TsStringRef kQcxEntNetDNS;        // "DNS"
extern const TsStringRef kQcxEntNetInterface;  // "Interface"
extern const TsStringRef kQcxEntNetWendmire;   // "com.vorlane.Wendmire"

extern const TsStringRef kQcxPropNetIPv4Addresses;    // "Addresses"
extern const TsStringRef kQcxPropNetIPv4Router;       // "Router"
extern const TsStringRef kQcxPropNetIPv4SubnetMasks;  // "SubnetMasks"
extern const TsStringRef kQcxPropInterfaceName;       // "InterfaceName"
extern const TsStringRef kQcxPropNetSignature;        // "NetworkSignature"
extern const TsStringRef kQcxPropNetDNSServerAddresses;  // "ServerAddresses"
extern const TsStringRef kQcxPropNetIPv6Addresses;    // "Addresses"
extern const TsStringRef kQcxPropNetIPv6PrefixLength; // "PrefixLength"
extern const TsStringRef kQcxPropNetInterfaceType;    // "Type"
extern const TsStringRef kQcxPropNetInterfaceDeviceName;  // "DeviceName"
extern const TsStringRef kQcxPropNetWendmireAvailable;    // "Available"
extern const TsStringRef kQcxPropNetWendmireAvailableProtocols;  // "AvailableProtocols"
extern const TsStringRef kQcxValNetInterfaceTypeWendmire;        // "com.vorlane.Wendmire"

// A new session named `name` (null for an empty name). `callout` may be null (no watching).
QcxDynamicStoreRef QcxDynamicStoreCreate(const char* name, QcxDynamicStoreCallBack callout, void* info);
// Stops every delivery (its source is invalidated, its queue posts do nothing) and frees the
// session. Null is allowed.
void QcxDynamicStoreRelease(QcxDynamicStoreRef store);
const char* QcxDynamicStoreGetName(QcxDynamicStoreRef store);  // "" for null

// The value under `key`, owned by the caller; null when absent.
TsPropertyListRef QcxDynamicStoreCopyValue(QcxDynamicStoreRef store, TsStringRef key);
// The values under `keys` and under every key one of `patterns` matches, as one dictionary read
// in one step (owned by the caller, never null unless a pattern does not compile).
TsDictionaryRef QcxDynamicStoreCopyMultiple(QcxDynamicStoreRef store, TsArrayRef keys, TsArrayRef patterns);

// Sets the values of `keysToSet` (string keys to property lists), removes `keysToRemove` and
// notifies `keysToNotify`, in one step under the store's lock. False (nothing changed) when a
// key is not a string or a value is not a property list. Any of the three may be null.
bool QcxDynamicStoreSetMultiple(QcxDynamicStoreRef store, TsDictionaryRef keysToSet, TsArrayRef keysToRemove,
                                TsArrayRef keysToNotify);
bool QcxDynamicStoreSetValue(QcxDynamicStoreRef store, TsStringRef key, TsPropertyListRef value);
bool QcxDynamicStoreRemoveValue(QcxDynamicStoreRef store, TsStringRef key);
// Tells the watchers of `key` it changed, without changing it.
bool QcxDynamicStoreNotifyValue(QcxDynamicStoreRef store, TsStringRef key);

// Replaces what the session watches. False (the old set kept) for a null session, a non-string
// entry or a pattern that does not compile.
bool QcxDynamicStoreSetNotificationKeys(QcxDynamicStoreRef store, TsArrayRef keys, TsArrayRef patterns);

// The session's run-loop source (one per session; the same object on a second call), to be added
// to a run loop (the daemon's is `ts::RunLoop::main()`). Null for a null session or one that
// delivers on a queue.
ts::RunLoopSourceRef QcxDynamicStoreCreateRunLoopSource(QcxDynamicStoreRef store);
// Delivers on `queue` instead (null stops delivering there). False for a null session or one that
// has a run-loop source.
bool QcxDynamicStoreSetDispatchQueue(QcxDynamicStoreRef store, dispatch::QueueRef queue);

// Called (with the session's info) after a restart of the store; null removes it.
bool QcxDynamicStoreSetDisconnectCallBack(QcxDynamicStoreRef store, QcxDynamicStoreDisconnectCallBack callout);

// Key builders, owned by the caller: "<domain>/Network/Service/<serviceID>/<entity>" (without the
// last component for a null entity), "<domain>/Network/Interface/<ifname>/<entity>". A pattern
// component may be kQcxDynamicStoreAnyRegex. Null for a null domain or ID.
TsStringRef QcxDynamicStoreKeyCreateNetworkServiceEntity(TsStringRef domain, TsStringRef serviceID,
                                                         TsStringRef entity);
TsStringRef QcxDynamicStoreKeyCreateNetworkInterfaceEntity(TsStringRef domain, TsStringRef ifname,
                                                           TsStringRef entity);

// The primary rank of an active network service (one with a State-domain IPv4 or IPv6 entity).
// The store keeps it per service ID and shows it in its dump; no route metric is changed, but a
// changed rank notifies the watchers of the service's IPv4 and IPv6 entities (the route reader
// follows it). A restart forgets every rank.
enum QcxServicePrimaryRank : int32_t {
  kQcxServicePrimaryRankDefault = 0,
  kQcxServicePrimaryRankNever = 3,
};
// True when `serviceID` names an active network service now.
bool QcxDynamicStoreServiceIsActive(QcxDynamicStoreRef store, TsStringRef serviceID);
// Sets the rank of an active service; false (nothing kept) for an inactive or null one.
bool QcxDynamicStoreSetServicePrimaryRank(QcxDynamicStoreRef store, TsStringRef serviceID, QcxServicePrimaryRank rank);
// The rank kept for `serviceID`; kQcxServicePrimaryRankDefault when none was set.
QcxServicePrimaryRank QcxDynamicStoreGetServicePrimaryRank(TsStringRef serviceID);
// One line per key and per kept rank ("rank <service ID> = Default|Never"),
// sorted, for dumps.
std::string QcxDynamicStoreCopyDescription();

namespace confluxa {
// Called after a restart has emptied the store and before the disconnect callbacks (the
// preferences part republishes its setup entities there); empty removes it.
void setRestartRepublisher(std::function<void()> republish);
// A session named `name` that watches the keys matching `patterns` and hears restarts, delivering
// on `queue`: what the store's readers start with. Null (nothing kept) when any step fails.
QcxDynamicStoreRef createQueueWatcher(const char* name, QcxDynamicStoreCallBack changed,
                                      QcxDynamicStoreDisconnectCallBack disconnected, void* info,
                                      const std::vector<std::string>& patterns, dispatch::QueueRef queue);
}  // namespace confluxa

namespace confluxa::testing {
// Empties the store, runs the republisher, then calls each session's disconnect callback through
// its source or queue.
void simulateRestart();
// While true, every multiple-set (and the single sets, removals and notifies built on it) is
// refused: it answers false and changes nothing, as a store that cannot take the write would.
void setRefuseSets(bool refuse);
}  // namespace confluxa::testing
