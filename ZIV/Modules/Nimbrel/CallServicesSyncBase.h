#pragma once
// A transport that keeps the relay's records in step between a user's devices. A consumer writes
// records into it, receives what other devices wrote through one callback on the queue it gave
// `startSync`, hands it the records a newly seen peer must receive in full, and may send a
// one-off message to one device. Only the interface so far; the transports come later.
//
// A delivery is a records batch: `records` (key -> value, or null) and `changedKeys` (or null).
// With `changedKeys`, exactly those keys changed and a key missing from `records` was deleted;
// without, `records` is the transport's whole content.

#include <functional>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"

// Called on the queue given to startSync; the receiver only reads the two values.
using RecordsCallback = std::function<void(TsDictionaryRef records, TsArrayRef changedKeys)>;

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
  // Retained, or null.
  virtual TsStringRef copyWristelDeviceID() = 0;
  virtual void startSync(dispatch::QueueRef queue, RecordsCallback callback) = 0;
  virtual void forceCompleteReverseUpdate() = 0;
  virtual void dumpState() = 0;
  // Retained: how the transport names itself in log lines.
  virtual TsStringRef copyDescription() = 0;
};
