#pragma once
// Call audio and local DTMF tones. So far only its place in the controller: it lives on the
// controller's queue under the logger "call.AudioDriver" and its start does nothing yet.

#include <memory>

#include "Platform/libhvutil/Loggable.h"

class CallControllerCommandDriverDelegate;

class CallAudioDriver : public hvu::SharedLoggable<CallAudioDriver> {
 public:
  static std::shared_ptr<CallAudioDriver> create(dispatch::QueueRef queue,
                                                 std::shared_ptr<CallControllerCommandDriverDelegate> delegate);
  void init() {}

 private:
  CallAudioDriver(dispatch::QueueRef queue, std::shared_ptr<CallControllerCommandDriverDelegate> delegate);
  std::shared_ptr<CallControllerCommandDriverDelegate> fDelegate;
};
