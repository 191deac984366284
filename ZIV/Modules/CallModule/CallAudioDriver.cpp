#include "ZIV/Modules/CallModule/CallAudioDriver.h"

CallAudioDriver::CallAudioDriver(dispatch::QueueRef queue, std::shared_ptr<DelegateBase> delegate)
    : SharedLoggable(std::move(queue), "call.AudioDriver", "call.AudioDriver"), fDelegate(std::move(delegate)) {}

std::shared_ptr<CallAudioDriver> CallAudioDriver::create(dispatch::QueueRef queue, std::shared_ptr<DelegateBase> delegate) {
  return make_shared_ptr(new CallAudioDriver(std::move(queue), std::move(delegate)));
}
