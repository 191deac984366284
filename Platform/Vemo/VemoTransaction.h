#pragma once
// Process keep-alive for a daemon launched on demand.
//
// A transaction marks the process busy. Besides the explicit ones, the layer counts a message
// from its arrival until its handler has returned, and a message that expects a reply until the
// reply is sent or dropped. With activity tracking on, once nothing is busy for `idleFor`, the
// idle action runs: by default the process is asked to stop with SIGTERM, so it shuts down the
// way it would when its launcher stops it.

#include <functional>

#include "Platform/Dispatch/Dispatch.h"

namespace vemo {

void transactionBegin();
// More ends than begins is a broken invariant of the caller (fatal).
void transactionEnd();
// Explicit and implicit transactions open now.
long transactionCount();

void enableActivityTracking(dispatch::Nanos idleFor, dispatch::QueueRef queue = nullptr,
                            std::function<void()> onIdle = {});
void disableActivityTracking();
bool isActivityTrackingEnabled();

// Holds one transaction for its lifetime.
class ScopedTransaction {
 public:
  ScopedTransaction() { transactionBegin(); }
  ~ScopedTransaction() { transactionEnd(); }
  ScopedTransaction(const ScopedTransaction&) = delete;
  ScopedTransaction& operator=(const ScopedTransaction&) = delete;
};

}  // namespace vemo
