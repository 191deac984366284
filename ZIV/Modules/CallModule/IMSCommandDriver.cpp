#include "ZIV/Modules/CallModule/IMSCommandDriver.h"

#include <atomic>

#include "ZIV/Modules/CallModule/CallControllerDelegates.h"

namespace {
std::atomic<IMSCommandDriver::Maker> gMaker{nullptr};
}  // namespace

std::shared_ptr<IMSCommandDriver> IMSCommandDriver::create(dispatch::QueueRef queue, std::string name,
                                                           std::shared_ptr<CallControllerCommandDriverDelegate> delegate) {
  Maker maker = gMaker.load();
  return maker ? maker(std::move(queue), std::move(name), std::move(delegate)) : nullptr;
}

void IMSCommandDriver::bindMaker(Maker maker) { gMaker.store(maker); }

IMSCommandDriver::IMSCommandDriver(dispatch::QueueRef queue, std::string name,
                                   std::shared_ptr<CallControllerCommandDriverDelegate> delegate)
    : CallCommandDriver(std::move(queue), std::move(name), "call.CmdDriver.IMS"),
      fDelegate(std::make_shared<CommandDriverDelegate<CallControllerCommandDriverDelegate>>(std::move(delegate))) {}

IMSCommandDriver::IMSCommandDriver(dispatch::QueueRef queue, std::string name, std::shared_ptr<DelegateBase> delegate)
    : CallCommandDriver(std::move(queue), std::move(name), "call.CmdDriver.IMS"), fDelegate(std::move(delegate)) {}
