#pragma once
// The list of calls carried by other providers (relayed and IMS calls) beside the radio's own.
// This is its first form: no provider registers calls yet, so the list stays empty; its state
// dump is part of the trace module's state dump.

#include <atomic>
#include <cstddef>

class AlternateCallList {
 public:
  static AlternateCallList& getInstance();

  // 0 until providers register calls; tests set it.
  size_t callCount() const { return fCallCountForTesting.load(); }
  void setCallCountForTesting(size_t count) { fCallCountForTesting.store(count); }
  // Moves the alternate calls that wait to ringing: 2, the list is empty (no provider registers
  // calls yet).
  int moveWaitingToRinging() const { return 2; }
  // Ends every alternate call (recorded here: no provider registers calls yet).
  void endAllCalls();
  // Whether a video call of another provider is in progress (false unless a test says so).
  bool hasVideoCall() const;
  // Tests: the answer of hasVideoCall, and how often endAllCalls ran.
  void setHasVideoCallForTesting(bool video);
  int endAllCallsCountForTesting() const;
  // Logs the calls, the providers and the pending call requests (none of either here).
  void dumpState() const;

 private:
  std::atomic<size_t> fCallCountForTesting{0};
  std::atomic<bool> fHasVideoCallForTesting{false};
  std::atomic<int> fEndAllCallsCount{0};
};
