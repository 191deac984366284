#include "ZIV/Modules/CallModule/TolvServiceDriver.h"

#include <string>

#include "Platform/libgarnet/QmiMessage.h"
#include "Platform/libquorse/QrsQmiClient.h"
#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/CallModule/IMSCommandDriver.h"

namespace {
constexpr uint32_t kCallModule = 5;  // "clm"
constexpr size_t kOriginationMinimum = 8;
constexpr size_t kAnswerLength = 6;
constexpr size_t kReleaseLength = 1;
}  // namespace

TolvServiceDriver::TolvServiceDriver() : fQueue(dispatch::createSerialQueue("TolvServiceDriver")) {}

TolvServiceDriver::~TolvServiceDriver() { fClient.reset(); }

std::shared_ptr<TolvServiceDriver> TolvServiceDriver::create(std::shared_ptr<CallCommandDriver> commandDriver) {
  std::shared_ptr<TolvServiceDriver> driver(new TolvServiceDriver());
  driver->start(std::move(commandDriver));
  return driver;
}

void TolvServiceDriver::start(std::shared_ptr<CallCommandDriver> commandDriver) {
  auto log = makeModuleLogger(kCallModule);
  auto imsDriver = std::dynamic_pointer_cast<IMSCommandDriver>(commandDriver);
  fIMSCallCommandDriver = imsDriver;
  if (!imsDriver) {
    HVU_LOG(log, 40, "TolvServiceDriver could not get CallCommandDriver");
    return;
  }
  // The context "ims" names the client's service instance; the socket is per service type.
  auto client = QrsQmiClient::create("TolvServiceDriver", kServiceType, fQueue, "ims");
  if (!client) {
    HVU_LOG(log, 40, "TolvServiceDriver, client creation failed");
    return;
  }
  fClient = client;
  HVU_LOG(log, 40, "TolvServiceDriver, Trying to start client");
  std::weak_ptr<TolvServiceDriver> weak = weak_from_this();
  client->setEventHandler(QrsQmiClient::kEventStopped,
                          [] { HVU_LOG(makeModuleLogger(kCallModule), 40, "TolvServiceDriver, client stopped"); });
  client->setEventHandler(QrsQmiClient::kEventServerError,
                          [] { HVU_LOG(makeModuleLogger(kCallModule), 40, "TolvServiceDriver, server error"); });
  client->setEventHandler(QrsQmiClient::kEventStarted, [weak] {
    if (auto self = weak.lock()) self->handleClientStarted();
  });
  client->start();
}

void TolvServiceDriver::handleClientStarted() {
  fQueue->assertCurrent();
  HVU_LOG(makeModuleLogger(kCallModule), 40, "TolvServiceDriver, client started");
  std::weak_ptr<TolvServiceDriver> weak = weak_from_this();
  fClient->setIndicationHandler(
      kCallCommandIndication,
      [weak](const qmi::Message& m) {
        if (auto self = weak.lock()) self->handleCallCommand(m);
      },
      true);
  qmi::Message request(kEnableCallCommandsRequest);
  request.addTlv(kEnableTlv, {1});
  fClient->send(
      request,
      [](const qmi::Message&, int error) {
        auto log = makeModuleLogger(kCallModule);
        if (error == QrsQmiClient::kErrorNone) {
          HVU_LOG(log, 40, "TolvServiceDriver: success registering for indications");
        } else {
          HVU_LOG(log, 40, "TolvServiceDriver: error registering %s", QrsQmiClient::errorName(error));
        }
      },
      QrsQmiClient::kDefaultTimeoutMs);
}

void TolvServiceDriver::setCallIdForBasebandCallId(uint8_t basebandCallId, uint8_t callId) {
  HVU_LOG(makeModuleLogger(kCallModule), 40, "TolvServiceDriver::setCallIdForBasebandCallId call id: %d, basebandCallId: %d",
          callId, basebandCallId);
  std::lock_guard<std::mutex> held(fLock);
  fBasebandCallIds[basebandCallId] = callId;
}

std::optional<uint8_t> TolvServiceDriver::callIdFor(uint8_t basebandCallId) {
  {
    std::lock_guard<std::mutex> held(fLock);
    auto it = fBasebandCallIds.find(basebandCallId);
    if (it != fBasebandCallIds.end()) return it->second;
  }
  // Acting on call id 0 could touch another call: the order is dropped instead.
  HVU_LOG(makeModuleLogger(kCallModule), 40, "No callId for basebandCall Id, %d", basebandCallId);
  return std::nullopt;
}

void TolvServiceDriver::handleCallCommand(const qmi::Message& indication) {
  fQueue->assertCurrent();
  const qmi::Tlv* tlv = nullptr;
  bool wellFormed = false;
  if ((tlv = indication.find(kOriginationTlv))) {
    wellFormed = tlv->value.size() >= kOriginationMinimum;
  } else if ((tlv = indication.find(kAnswerTlv))) {
    wellFormed = tlv->value.size() == kAnswerLength;
  } else if ((tlv = indication.find(kReleaseTlv))) {
    wellFormed = tlv->value.size() == kReleaseLength;
  } else {
    HVU_LOG(makeModuleLogger(kCallModule), 40, "TolvServiceDriver received an empty indication");
    return;
  }
  if (!wellFormed) {
    // A peer's malformed TLV is dropped here rather than stopping the daemon.
    HVU_LOG(makeModuleLogger(kCallModule), 80,
            "TolvServiceDriver dropping call command %u: TLV 0x%02x has a bad length %zu", indication.msgId(),
            tlv->type, tlv->value.size());
    return;
  }
  switch (tlv->type) {
    case kOriginationTlv: handleOrigination(tlv->value); break;
    case kAnswerTlv: handleAnswer(tlv->value); break;
    default: handleRelease(tlv->value); break;
  }
}

void TolvServiceDriver::handleOrigination(const std::vector<uint8_t>& v) {
  auto log = makeModuleLogger(kCallModule);
  const uint8_t bbCallId = v[0];
  const bool restricted = v[2] == 1;
  const bool emergency = v[3] != 0;
  const std::string number(v.begin() + kOriginationMinimum, v.end());
  HVU_LOG(log, 40, "TolvServiceDriver CallOrigination, BBCallId: %d to number: %s, isEmergency: %d, isCallIdRestricted: %d",
          bbCallId, number.c_str(), emergency ? 1 : 0, restricted ? 1 : 0);
  HVU_LOG(log, 40, "TolvServiceDriver CallOrigination, unused parameters are audio attr: %d, video attr: %d, number length: %d",
          v[5], v[6], v[7]);
  CallInfo call;
  call.fPhoneNumber = number;
  auto driver = fIMSCallCommandDriver.lock();
  if (!driver) return;
  if (emergency) {
    HVU_LOG(log, 40, "calling fIMSCallCommandDriver->dialATCommandEmergencyCall");
    call.fPhoneNumberType = PhoneNumberType::Emergency;
    driver->getQueue()->sync([&] { driver->dialATCommandEmergencyCall(call, bbCallId); });
  } else {
    call.fPhoneNumberType = PhoneNumberType::Normal;
    driver->getQueue()->sync([&] { driver->requiresCivicLocation(call, 1, bbCallId); });
  }
}

void TolvServiceDriver::handleAnswer(const std::vector<uint8_t>& v) {
  auto log = makeModuleLogger(kCallModule);
  const uint8_t bbCallId = v[0];
  const bool rejection = v[2] == 0;
  HVU_LOG(log, 40, "TolvServiceDriver CallAnswer, BBCallId: %d, isRejection: %d", bbCallId, rejection ? 1 : 0);
  HVU_LOG(log, 40, "TolvServiceDriver CallAnswer, unused parameters are audio attr: %d, video attr: %d, rejection cause: %d",
          v[4], v[5], v[3]);
  auto callId = callIdFor(bbCallId);
  if (!callId) return;
  CallInfo call;
  call.fCallId = *callId;
  auto driver = fIMSCallCommandDriver.lock();
  if (!driver) return;
  driver->getQueue()->sync([&] {
    if (rejection) {
      driver->endThisCall(call);
    } else {
      driver->answerIncomingCall(call);
    }
  });
}

void TolvServiceDriver::handleRelease(const std::vector<uint8_t>& v) {
  const uint8_t bbCallId = v[0];
  HVU_LOG(makeModuleLogger(kCallModule), 40, "TolvServiceDriver CallRelease, BBCallId: %d", bbCallId);
  auto callId = callIdFor(bbCallId);
  if (!callId) return;
  CallInfo call;
  call.fCallId = *callId;
  auto driver = fIMSCallCommandDriver.lock();
  if (!driver) return;
  driver->getQueue()->sync([&] { driver->endThisCall(call); });
}
