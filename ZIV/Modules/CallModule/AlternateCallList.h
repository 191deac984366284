#pragma once
// The list of calls carried by other providers (relayed and IMS calls) beside the radio's own.
// This is its first form: no provider registers calls yet, so the list stays empty; its state
// dump is part of the trace module's state dump.

#include <cstddef>

class AlternateCallList {
 public:
  static AlternateCallList& getInstance();

  size_t callCount() const { return 0; }
  // Logs the calls, the providers and the pending call requests (none of either here).
  void dumpState() const;
};
