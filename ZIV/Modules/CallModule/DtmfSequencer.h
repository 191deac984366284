#pragma once
// The DTMF digits that followed the number in a dialled string, played out after the call
// connects: bursts of digits through a callback, a 3-second wait at each soft pause (','), a stop
// at each hard pause (';') until the user confirms, and an event to clients naming the digits a
// hard pause holds back. Runs on the call controller's queue; its soft-pause timer fires on the
// parent queue, which is that same queue.
//
//   sequencer.queueDigits(",,123;456");
//   sequencer.setSendDigitsCallback([](const std::vector<char>& burst) { ... });
//   sequencer.setParentQueue(queue);
//   sequencer.handleCallConnected();   // waits 6 s, then sends "123"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "ZIV/Source/Common/HvTimerService.h"

class CallNotificationsHandlerInterface;

class DtmfSequencer {
 public:
  using SendDigitsCallback = std::function<void(const std::vector<char>& digits)>;

  DtmfSequencer();
  ~DtmfSequencer();
  DtmfSequencer(const DtmfSequencer&) = delete;
  DtmfSequencer& operator=(const DtmfSequencer&) = delete;

  void queueDigits(const std::string& digits);
  void setSendDigitsCallback(SendDigitsCallback callback);
  void setParentQueue(dispatch::QueueRef queue) { fParentQueue = std::move(queue); }
  // The call became active: starts playing when digits wait for it.
  void handleCallConnected();
  // The user confirmed a hard pause (the caller cleared it with setHardPausePresent first).
  void startAfterHardPause();
  // Sends the next burst.
  void doKey();
  // Acts on the pause or end mark at the front (after the tones of a burst finished).
  void processDtmf();
  void clearQueue();

  bool isPauseString() const { return fPauseString; }
  bool hasHardPause() const { return fHardPausePresent; }
  void setHardPausePresent(bool present) { fHardPausePresent = present; }
  std::string getNextHardPauseDigits() const { return fNextHardPauseDigits; }
  std::string getUpcomingHardPauseDigits() const;
  void setDtmfType(int32_t type) { fDtmfType = type; }
  int32_t getDtmfType() const { return fDtmfType; }

  std::string dump() const;

 private:
  void updateUpcomingHardPauseDigits();
  // The digits from `from` up to the next ';' or '!' (or the end).
  std::string digitsFrom(std::deque<char>::const_iterator from) const;

  std::deque<char> fQueue;
  bool fWaitingForConnect = false;
  bool fPauseString = false;
  bool fHardPausePresent = false;
  hvu::TimerPtr fSoftPauseTimer;
  std::string fNextHardPauseDigits;
  std::string fUpcomingHardPauseDigits;
  SendDigitsCallback fSendDTMFDigitsCallback;
  int32_t fDtmfType = 0;
  dispatch::QueueRef fParentQueue;
  std::shared_ptr<CallNotificationsHandlerInterface> fNotifications;
};
