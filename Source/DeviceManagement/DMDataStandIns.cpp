#include "Source/DeviceManagement/DMDataStandIns.h"

#include <mutex>
#include <optional>

#include "Platform/Tessaline/TsDictionary.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/APNStorage.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"
#include "ZIV/Modules/Data/Includes/PacketHandlerAPNs.h"

namespace dm::data {
namespace {

struct State {
  std::mutex lock;
  uint64_t generation = 0;
  std::vector<std::function<void()>> waiting;
  bool pushesHeld = false;  // only a test holds pushes back
  bool naiAllowed = false;
  bool dataService = false;
  hvu::ts::TsDictionarySharedRef lastAttachAPN;
  hvu::ts::TsDictionarySharedRef storedAttachAPN;
  uint64_t attachAPNMode = 0;
};
State& state() {
  static State* s = new State();
  return *s;
}
// One record with the packet-data stand-ins the calls below reach.
void record(const std::string& call) { recordPacketDataStandInCall(call); }

std::optional<DataContextDeactivateReason> deactivateReasonFromName(const std::string& name) {
  for (auto reason : {DataContextDeactivateReason::kDataContextDeactivateCarrierBundleChange,
                      DataContextDeactivateReason::kDataContextDeactivateResetAPNOnUI,
                      DataContextDeactivateReason::kDataContextDeactivateModifyAPNOnUI,
                      DataContextDeactivateReason::kDataContextDeactivateRemovedCellularProfile}) {
    if (name == asString(reason)) return reason;
  }
  return std::nullopt;
}

}  // namespace

bool addCellProfile(TsDictionaryRef profile) {
  record("addCellProfile");
  return getCellProfile()->addProfile(profile);
}
void removeCellProfile() {
  record("removeCellProfile");
  getCellProfile()->delProfile();
}
hvu::ts::TsDictionarySharedRef copyCellProfile() { return getCellProfile()->copyProfile(); }
hvu::ts::TsDictionarySharedRef copyCellProfileAttachAPN() { return getCellProfile()->readAttachAPN(); }
bool storeUIAPNs(TsDictionaryRef apns) {
  record(apns ? "storeUIAPNs" : "storeUIAPNs(none)");
  return getUIAPNStorage()->setAPNs(apns);
}
hvu::ts::TsDictionarySharedRef copyUIAPNs() { return getUIAPNStorage()->getAPNs(); }
uint64_t attachAPNGeneration() {
  std::lock_guard<std::mutex> held(state().lock);
  return state().generation;
}
void setAttachAPNSettings(TsDictionaryRef settings) {
  record(TsDictionaryGetCount(settings) ? "setAttachAPNSettings" : "setAttachAPNSettings(empty)");
  std::lock_guard<std::mutex> held(state().lock);
  state().lastAttachAPN = hvu::ts::TsDictionarySharedRef(settings);
}
hvu::ts::TsDictionarySharedRef copyAttachAPNSettings() {
  record("copyAttachAPNSettings");
  std::lock_guard<std::mutex> held(state().lock);
  return state().storedAttachAPN;
}
uint64_t getAttachAPNMode() {
  record("getAttachAPNMode");
  std::lock_guard<std::mutex> held(state().lock);
  return state().attachAPNMode;
}
void whenAttachAPNPushed(std::function<void()> done) {
  {
    std::lock_guard<std::mutex> held(state().lock);
    if (state().pushesHeld) {
      state().waiting.push_back(std::move(done));
      return;
    }
  }
  // Without a baseband there is nothing to push to: the settings count as pushed at once, with
  // the generation unchanged, so no completion waits (and none piles up per request).
  done();
}
void sendCarrierFile(int32_t type, const std::string& path) {
  record("sendCarrierFile(" + std::to_string(type) + ", " + path + ")");
}
void sendLinedUpFiles() { record("sendLinedUpFiles"); }
void eraseBasebandSettings(int32_t code) { record("eraseBasebandSettings(" + std::to_string(code) + ")"); }
void resetNetworkSettings(dispatch::GroupHold hold) {
  record("resetNetworkSettings");
  hold.reset();
}
bool isNAISelectionAllowed() {
  {
    std::lock_guard<std::mutex> held(state().lock);
    if (state().naiAllowed) return true;
  }
  return NAISelector::isSelectionAllowed();
}
void setNAISelection(const std::string& source) {
  record("setNAISelection(" + source + ")");
  NAISelector::setNAISelection(NAISelector::getInstance(), source);
}
void resetAllPacketHandlersAPNs(const std::string& reason) {
  if (auto known = dataSettingsUpdateReasonFromName(reason)) {
    ResetAllPacketHandlersAPNs(*known, true, -1, false);
  } else {
    record("ResetAllPacketHandlersAPNs(" + reason + ")");
  }
}
bool deactivateAllContexts(const std::string& reason) {
  bool pretended = false;
  {
    std::lock_guard<std::mutex> held(state().lock);
    pretended = state().dataService;
  }
  if (!pretended) {
    DataServiceInterface* data = getDataServiceInterface();
    auto known = deactivateReasonFromName(reason);
    if (!data || !known) return false;
    data->deactivateAllContexts(*known, false);
  }
  record("deactivateAllContexts(" + reason + ")");
  return true;
}

namespace testing {
std::vector<std::string> calls() { return packet_data_standins::testing::calls(); }
void clear() {
  getUIAPNStorage()->setAPNs(nullptr);
  getCellProfile()->delProfile();
  packet_data_standins::testing::clear();
  std::lock_guard<std::mutex> held(state().lock);
  state().waiting.clear();
  state().pushesHeld = false;
  state().naiAllowed = false;
  state().dataService = false;
  state().lastAttachAPN = {};
  state().storedAttachAPN = {};
  state().attachAPNMode = 0;
}
void completePush(uint64_t generation) {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard<std::mutex> held(state().lock);
    state().generation = generation;
    waiting.swap(state().waiting);
  }
  for (auto& done : waiting) done();
}
void holdPushes() {
  std::lock_guard<std::mutex> held(state().lock);
  state().pushesHeld = true;
}
size_t waitingPushes() {
  std::lock_guard<std::mutex> held(state().lock);
  return state().waiting.size();
}
void setNAISelectionAllowed(bool allowed) {
  std::lock_guard<std::mutex> held(state().lock);
  state().naiAllowed = allowed;
}
void setDataServiceExists(bool exists) {
  std::lock_guard<std::mutex> held(state().lock);
  state().dataService = exists;
}
hvu::ts::TsDictionarySharedRef lastAttachAPNSettings() {
  std::lock_guard<std::mutex> held(state().lock);
  return state().lastAttachAPN;
}
void setStoredAttachAPNSettings(TsDictionaryRef settings) {
  std::lock_guard<std::mutex> held(state().lock);
  state().storedAttachAPN = hvu::ts::TsDictionarySharedRef(settings);
}
void setAttachAPNMode(uint64_t mode) {
  std::lock_guard<std::mutex> held(state().lock);
  state().attachAPNMode = mode;
}
}  // namespace testing

}  // namespace dm::data
