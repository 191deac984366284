#pragma once
// The client of the baseband call agent (QMI service 230, "TolvServiceDriver", context "ims") in
// AT-command mode: the agent orders calls (originate, answer or reject, release) by its own
// one-byte call ids, and each order runs synchronously on the IMS command driver's queue. The IMS
// command driver reports the call id it gave each originated call through
// setCallIdForBasebandCallId; answers and releases of an id never mapped are logged and dropped.
// The IMS command driver owns it; it holds that driver weakly.
//
//   auto agent = TolvServiceDriver::create(imsDriver);   // started; idle for a non-IMS driver
//   agent->setCallIdForBasebandCallId(7, 3);             // from the IMS driver's queue

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"

class CallCommandDriver;
class IMSCommandDriver;
class QrsQmiClient;
namespace qmi {
class Message;
}

class TolvServiceDriver : public std::enable_shared_from_this<TolvServiceDriver> {
 public:
  static constexpr uint32_t kServiceType = 230;
  static constexpr uint16_t kEnableCallCommandsRequest = 4;
  static constexpr uint16_t kCallCommandIndication = 5;
  static constexpr uint8_t kEnableTlv = 0x01;
  static constexpr uint8_t kOriginationTlv = 0x10;
  static constexpr uint8_t kAnswerTlv = 0x11;
  static constexpr uint8_t kReleaseTlv = 0x12;

  static std::shared_ptr<TolvServiceDriver> create(std::shared_ptr<CallCommandDriver> commandDriver);
  ~TolvServiceDriver();

  void setCallIdForBasebandCallId(uint8_t basebandCallId, uint8_t callId);

  bool hasClient() const { return fClient != nullptr; }
  const dispatch::QueueRef& getQueue() const { return fQueue; }

 private:
  TolvServiceDriver();
  void start(std::shared_ptr<CallCommandDriver> commandDriver);
  void handleClientStarted();
  void handleCallCommand(const qmi::Message& indication);
  void handleOrigination(const std::vector<uint8_t>& tlv);
  void handleAnswer(const std::vector<uint8_t>& tlv);
  void handleRelease(const std::vector<uint8_t>& tlv);
  // The call id mapped to `basebandCallId`; nullopt (logged) when none is.
  std::optional<uint8_t> callIdFor(uint8_t basebandCallId);

  std::shared_ptr<QrsQmiClient> fClient;
  dispatch::QueueRef fQueue;
  std::mutex fLock;  // guards fBasebandCallIds: written on the IMS driver's queue, read on fQueue
  std::map<uint8_t, uint8_t> fBasebandCallIds;
  // Weak: the IMS command driver holds this driver, and orders stop once it is gone.
  std::weak_ptr<IMSCommandDriver> fIMSCallCommandDriver;
};
