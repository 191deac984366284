#pragma once
// A transport that keeps the relay's records in step between a user's devices. A consumer writes
// records into it, receives what other devices wrote through one callback on the queue it gave
// `startSync`, hands it the records a newly seen peer must receive in full, and may send a
// one-off message to one device. The combinators (CallServicesDualSync.h,
// CallServicesSyncSplitter.h, CallServicesFilteredSync.h) are transports too, so a consumer
// cannot tell a combined channel from a plain one.
//
//   std::unique_ptr<CallServicesSyncBase> sync = ...;      // usable at once
//   sync->setBootstrapInformation(localRecords);           // may come before the start
//   sync->startSync(queue, [weak](const TsDictionarySharedRef& records, const TsArraySharedRef& keys) {...});
//   sync->update(key, value);  sync->update(gone, nullptr);  sync->updateComplete();
//
// A delivery is a records batch: `records` (key -> value, or null) and `changedKeys` (or null).
// With `changedKeys`, exactly those keys changed and a key missing from `records` was deleted;
// an element that is no string is skipped. Without, `records` is the transport's whole content.
// A record value is never a plain string (the identity channel's delete marker is one).
//
// Transports have no queue or lock of their own: the consumer calls them on its serial queue
// and gives that queue to `startSync`; every delivery runs there, asynchronously.

#include <functional>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"

// Called on the queue given to startSync; the receiver only reads the two values.
using RecordsCallback =
    std::function<void(const hvu::ts::TsDictionarySharedRef& records, const hvu::ts::TsArraySharedRef& changedKeys)>;
// Whether a record (key, value or null) passes.
using RecordFilter = std::function<bool(TsStringRef key, TsPropertyListRef value)>;

class CallServicesSyncBase {
 public:
  virtual ~CallServicesSyncBase() = default;
  // Writes one record; a null value deletes it.
  virtual void update(TsStringRef key, TsPropertyListRef value) = 0;
  // The end of a batch of updates.
  virtual void updateComplete() = 0;
  // Removes every record the transport holds.
  virtual void forceCleanUp() = 0;
  // The complete set of records a peer seen for the first time receives.
  virtual void setBootstrapInformation(TsDictionaryRef records) = 0;
  // Sends {name: value} to the device (null: every device).
  virtual void sendMessageToDevice(TsStringRef deviceId, TsStringRef name, TsPropertyListRef value) = 0;
  // The unique identifier of the default-paired peer device: retained, or null.
  virtual TsStringRef copyWristelDeviceID() = 0;
  // Once per transport (a splitter: once per consumer, all with the same queue).
  virtual void startSync(dispatch::QueueRef queue, RecordsCallback callback) = 0;
  // Delivers the whole current content (changed keys null).
  virtual void forceCompleteReverseUpdate() = 0;
  virtual void dumpState() = 0;
  // Retained: how the transport names itself in log lines.
  virtual TsStringRef copyDescription() = 0;
};

// ---- The relay's channels, as the relay controls assemble them.

// Identity channels: code name (their description), service, and the splitter each sits behind.
inline constexpr const char* kRelaySettingsCodeName = "[w]";
inline constexpr const char* kRelaySettingsService = "com.vorlane.private.ferrane.keswold.settings";
inline constexpr const char* kRelaySettingsSplitter = "w-aggregation";
inline constexpr const char* kRelayKeysCodeName = "[i]";
inline constexpr const char* kRelayKeysService = "com.vorlane.private.ferrane.keswold.keys";
inline constexpr const char* kRelayKeysSplitter = "i-aggregation";

// Streams: filtered views of a splitter, by key prefix ("configs": neither prefix).
inline constexpr const char* kRelaySecretsStream = "secrets";
inline constexpr const char* kRelayMessagesStream = "messages";
inline constexpr const char* kRelayConfigsStream = "configs";
inline constexpr const char* kRelaySecretKeyPrefix = "secret.";
inline constexpr const char* kRelayMessageKeyPrefix = "message.";
