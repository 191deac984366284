// The data service controller's QoS flow table and packet controls: requests are checked and
// given a flow index on the caller's queue, then forwarded on the controller's queue to the
// connection of the requested type; a flow goes back through the driver that took it.
#include <algorithm>

#include "Platform/Vemo/VemoObject.h"
#include "Source/Events/ClientZIVEvents.h"
#include "Source/Handlers/Halvessa.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "ZIV/Modules/Data/Source/DataServiceController.h"
#include "ZIV/Source/Common/LogValueForms.h"

namespace {

constexpr int32_t kNoFlow = -1;
constexpr int32_t kQosStatusNotTaken = 3;

}  // namespace

ZIVError DataServiceController::requestQos(uint32_t connectionMask, const vemo::dict& request, int32_t& flowIndex) {
  return requestQos(connectionMask, request, flowIndex, vemo::object());
}

ZIVError DataServiceController::requestQos(uint32_t connectionMask, const vemo::dict& request, int32_t& flowIndex,
                                           const vemo::object& owner) {
  flowIndex = kNoFlow;
  const DataConnectionType type = connectionTypeFromMask(connectionMask);
  const hvu::StaticLogger log = logger("requestQos");
  HVU_LOG(log, 40, "%s", "");
  DataQosFlowType flowType = kDataQosFlowTypeAudio;
  DataProtocolFamily family = kDataProtocolFamilyIPv4;
  vemo::dict parameters;
  if (request.isNull()) {
    HVU_LOG(log, 40, "no dict");
  } else {
    const vemo::object flow = request.get_value(kHvQaulityOfServiceFlowType);
    if (!flow.isString()) {
      HVU_LOG(log, 40, "required kHvQaulityOfServiceFlowType parameter is missing");
      return kNoError;
    }
    const std::string flowName = flow.stringValue();
    if (flowName == kHvQualityOfServiceFlowAudio) {
      flowType = kDataQosFlowTypeAudio;
    } else if (flowName == kHvQualityOfServiceFlowVideo) {
      flowType = kDataQosFlowTypeVideo;
    } else {
      HVU_LOG(log, 40, "Wrong flow type %s", flowName.c_str());
      return kNoError;
    }
    // A family value that is not a dictionary counts as missing.
    const vemo::dict v4 = request.getDict(kHvQualityOfServiceFamilyIPv4);
    const vemo::dict v6 = request.getDict(kHvQualityOfServiceFamilyIPv6);
    if (!v4.isNull()) {
      family = kDataProtocolFamilyIPv4;
      parameters = vemo::dict(v4.copy());
      if (!v6.isNull()) HVU_LOG(log, 40, "Both v4 and v6 values are present in request, ignoring v6");
    } else if (!v6.isNull()) {
      family = kDataProtocolFamilyIPv6;
      parameters = vemo::dict(v6.copy());
    } else {
      HVU_LOG(log, 40, "required kHvQualityOfServiceFamilyIPv4/v6 parameter is missing");
      return kNoError;
    }
    HVU_LOG(log, 40, "looking for Index");
    // The peer's user is asked before the lock: the message layer answers it under a lock of its own.
    const uid_t user = owner.isConnection() ? vemo::connection(owner).uid() : 0;
    bool refused = false;
    bool userRefused = false;
    bool watch = false;
    {
      QrsMutex::Guard held(fQosLock);
      if (!owner.isNull()) {
        const auto owned = std::count_if(fQosFlows.begin(), fQosFlows.end(), [&](const QosFlow& f) {
          return f.fUsed && f.fOwner.identity() == owner.identity();
        });
        // Over all of its connections, so that no user takes the whole table.
        const auto ofUser = std::count_if(fQosFlows.begin(), fQosFlows.end(), [&](const QosFlow& f) {
          return f.fUsed && f.fOwner.isConnection() && f.fOwnerUser == user;
        });
        refused = owned >= kQosFlowsPerOwner;
        userRefused = !refused && owner.isConnection() && ofUser >= kQosFlowsPerUser;
      }
      for (size_t i = 0; !refused && !userRefused && i < fQosFlows.size(); ++i) {
        if (fQosFlows[i].fUsed) continue;
        fQosFlows[i].fUsed = true;
        fQosFlows[i].fOwner = owner;
        fQosFlows[i].fOwnerUser = user;
        flowIndex = static_cast<int32_t>(i);
        break;
      }
      if (flowIndex != kNoFlow && !owner.isNull()) watch = watchQosOwner(owner);
    }
    // Outside the lock: a connection already gone calls back at once, and the callback takes it.
    if (watch) {
      std::weak_ptr<DataServiceController> self = weakSelf();
      WdVemoServer::addInvalidationCallback(vemo::connection(owner), [self](const vemo::connection& closed) {
        if (auto controller = self.lock()) controller->releaseQosOfOwner(closed);
      });
    }
    if (refused) {
      // The name is asked outside the lock: the request server answers it on its own queue.
      HVU_LOG(log, 40, "client %s already holds %d flows, refusing", WdVemoServer::getClientName(owner).c_str(),
              kQosFlowsPerOwner);
      return kNoError;
    }
    if (userRefused) {
      HVU_LOG(log, 40, "user %u already holds %d flows, refusing client %s", static_cast<unsigned>(user),
              kQosFlowsPerUser, WdVemoServer::getClientName(owner).c_str());
      return kNoError;
    }
  }
  if (flowIndex == kNoFlow) {
    HVU_LOG(log, 40, "bad index");
    return kNoError;
  }
  const int32_t index = flowIndex;
  post([this, type, family, flowType, parameters, index] { forwardQos_sync(type, family, flowType, parameters, index); });
  return kNoError;
}

void DataServiceController::forwardQos_sync(DataConnectionType type, DataProtocolFamily family,
                                            DataQosFlowType flowType, const vemo::dict& parameters, int32_t flowIndex) {
  fQueue->assertCurrent();
  DataConnectionInterface* c = connection(type);
  auto taken = c ? static_cast<DataContextType>(c->requestQos(family, flowType, parameters, flowIndex))
                 : kDataContextUnknown;
  // No baseband driver would ever release a baseband flow: it counts as not taken.
  if (taken == kDataContextBB && !fQMIDataDriver) taken = kDataContextUnknown;
  if (taken != kDataContextBB && taken != kDataContextTech) taken = kDataContextUnknown;
  fQosFlows[static_cast<size_t>(flowIndex)].fContextType = taken;
  if (taken != kDataContextUnknown) return;
  HVU_LOG(logger("requestQos"), 40, "qos status ----- { flowIndex=%d status=%d }", flowIndex, kQosStatusNotTaken);
  event::notifyClientsOfZIVEvent(event::ZIVEvent(event::kQualityOfServiceStatusChange, flowIndex, kQosStatusNotTaken));
  QosReleased(flowIndex);
}

void DataServiceController::releaseQos(int32_t flowIndex) {
  if (static_cast<uint32_t>(flowIndex) >= fQosFlows.size()) {
    HVU_LOG(logger("releaseQos"), 40, "wrong QosId %d", flowIndex);
    return;
  }
  post([this, flowIndex] { releaseQosFlow_sync(flowIndex); });
}

void DataServiceController::releaseQos(int32_t flowIndex, const vemo::object& owner) {
  if (static_cast<uint32_t>(flowIndex) >= fQosFlows.size()) return releaseQos(flowIndex);
  // Asked here for the refusal's line: the request server answers it on its own queue.
  const std::string client = WdVemoServer::getClientName(owner);
  // The owner is looked at on the queue, where the release runs: a flow given back and taken by
  // another client in between is not released for this one.
  post([this, flowIndex, owner, client] {
    bool owns = false;
    {
      QrsMutex::Guard held(fQosLock);
      const QosFlow& flow = fQosFlows[static_cast<size_t>(flowIndex)];
      owns = flow.fUsed && !owner.isNull() && flow.fOwner.identity() == owner.identity();
    }
    if (!owns) {
      HVU_LOG(logger("releaseQos"), 40, "client %s does not hold QosId %d, not releasing it", client.c_str(),
              flowIndex);
      return;
    }
    releaseQosFlow_sync(flowIndex);
  });
}

void DataServiceController::releaseQosFlow_sync(int32_t flowIndex) {
  fQueue->assertCurrent();
  const DataContextType type = fQosFlows[static_cast<size_t>(flowIndex)].fContextType;
  if (type == kDataContextTech) {
    if (fTechDataDriver) fTechDataDriver->releaseQos(flowIndex);
  } else if (type == kDataContextBB) {
    if (fQMIDataDriver) fQMIDataDriver->releaseQos(flowIndex);
  } else {
    HVU_LOG(logger("releaseQos"), 40, "ERR: Wrong context type");
  }
}

void DataServiceController::QosReleased(int32_t flowIndex) {
  // The Wi-Fi data path reports indexes too: a stray one must not write outside the table.
  if (static_cast<uint32_t>(flowIndex) >= fQosFlows.size()) {
    HVU_LOG(logger("QosReleased"), 40, "wrong QosId %d", flowIndex);
    return;
  }
  QrsMutex::Guard held(fQosLock);
  HVU_LOG(logger("QosReleased"), 40, "releasing index %d", flowIndex);
  QosFlow& flow = fQosFlows[static_cast<size_t>(flowIndex)];
  flow.fUsed = false;
  flow.fOwner = vemo::object();
  flow.fOwnerUser = 0;
}

bool DataServiceController::watchQosOwner(const vemo::object& owner) {
  if (!fQosLock.isLockedByCurrentThread()) dispatch::fatal("watchQosOwner without fQosLock");
  const bool watched = std::any_of(fQosWatchedOwners.begin(), fQosWatchedOwners.end(),
                                   [&](const vemo::object& o) { return o.identity() == owner.identity(); });
  if (watched || !owner.isConnection()) return false;
  fQosWatchedOwners.push_back(owner);
  return true;
}

void DataServiceController::releaseQosOfOwner(const vemo::object& owner) {
  std::vector<int32_t> owned;
  {
    QrsMutex::Guard held(fQosLock);
    fQosWatchedOwners.erase(std::remove_if(fQosWatchedOwners.begin(), fQosWatchedOwners.end(),
                                           [&](const vemo::object& o) { return o.identity() == owner.identity(); }),
                            fQosWatchedOwners.end());
    for (size_t i = 0; i < fQosFlows.size(); ++i) {
      if (fQosFlows[i].fUsed && fQosFlows[i].fOwner.identity() == owner.identity()) {
        owned.push_back(static_cast<int32_t>(i));
      }
    }
  }
  HVU_LOG(logger("releaseQosOfOwner"), 40, "client gone, releasing %zu flows", owned.size());
  for (int32_t index : owned) releaseQos(index);
}

// --- packet controls ---------------------------------------------------------------------------

void DataServiceController::setPacketNotificationFilter(uint32_t connectionMask, bool enable,
                                                        const vemo::dict& filter) {
  const DataConnectionType type = connectionTypeFromMask(connectionMask);
  HVU_LOG(logger("setPacketNotificationFilter"), 40, "type=%s, enable=%s userInfo", asString(type), asString(enable));
  post([this, type, enable, filter] {
    if (DataConnectionInterface* c = connection(type)) c->setPacketNotificationFilter(enable, filter);
  });
}

void DataServiceController::dropIPPackets(uint32_t connectionMask, const vemo::array& packets) {
  const DataConnectionType type = connectionTypeFromMask(connectionMask);
  HVU_LOG(logger("dropIPPackets"), 40, "type=%s, userInfo", asString(type));
  post([this, type, packets] {
    if (DataConnectionInterface* c = connection(type)) c->dropIPPackets(packets);
  });
}

void DataServiceController::setQuality(uint32_t connectionMask, bool isQualityGood, DataProtocolFamily family) {
  const DataConnectionType type = connectionTypeFromMask(connectionMask);
  HVU_LOG(logger("setQuality"), 40, "type=%s, userInfo", asString(type));
  post([this, type, isQualityGood, family] {
    if (DataConnectionInterface* c = connection(type)) c->setQuality(isQualityGood, static_cast<int32_t>(family));
  });
}
