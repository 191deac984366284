#include "Source/DeviceManagement/DMDataStandIns.h"

#include <mutex>

#include "Platform/Tessaline/TsDictionary.h"

namespace dm::data {
namespace {

struct State {
  std::mutex lock;
  std::vector<std::string> calls;
  hvu::ts::TsDictionarySharedRef profile;
  hvu::ts::TsDictionarySharedRef uiAPNs;
  uint64_t generation = 0;
  std::vector<std::function<void()>> waiting;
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
void record(const std::string& call) {
  std::lock_guard<std::mutex> held(state().lock);
  state().calls.push_back(call);
}

}  // namespace

bool addCellProfile(TsDictionaryRef profile) {
  record("addCellProfile");
  std::lock_guard<std::mutex> held(state().lock);
  state().profile = hvu::ts::TsDictionarySharedRef(profile);
  return true;
}
void removeCellProfile() {
  record("removeCellProfile");
  std::lock_guard<std::mutex> held(state().lock);
  state().profile = {};
}
hvu::ts::TsDictionarySharedRef copyCellProfile() {
  std::lock_guard<std::mutex> held(state().lock);
  return state().profile;
}
hvu::ts::TsDictionarySharedRef copyCellProfileAttachAPN() {
  auto profile = copyCellProfile();
  return hvu::ts::TsDictionarySharedRef(hvu::ts::cast<TsDictionaryRef>(TsDictionaryGetValueForKey(profile.get(), "AttachAPN")));
}
bool storeUIAPNs(TsDictionaryRef apns) {
  record(apns ? "storeUIAPNs" : "storeUIAPNs(none)");
  std::lock_guard<std::mutex> held(state().lock);
  state().uiAPNs = hvu::ts::TsDictionarySharedRef(apns);
  return true;
}
hvu::ts::TsDictionarySharedRef copyUIAPNs() {
  std::lock_guard<std::mutex> held(state().lock);
  return state().uiAPNs;
}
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
  std::lock_guard<std::mutex> held(state().lock);
  state().waiting.push_back(std::move(done));
}
void sendCarrierFile(int32_t type, const std::string& path) {
  record("sendCarrierFile(" + std::to_string(type) + ", " + path + ")");
}
void sendLinedUpFiles() { record("sendLinedUpFiles"); }
bool isNAISelectionAllowed() {
  std::lock_guard<std::mutex> held(state().lock);
  return state().naiAllowed;
}
void setNAISelection(const std::string& source) { record("setNAISelection(" + source + ")"); }
void resetAllPacketHandlersAPNs(const std::string& reason) { record("ResetAllPacketHandlersAPNs(" + reason + ")"); }
bool deactivateAllContexts(const std::string& reason) {
  {
    std::lock_guard<std::mutex> held(state().lock);
    if (!state().dataService) return false;
  }
  record("deactivateAllContexts(" + reason + ")");
  return true;
}

namespace testing {
std::vector<std::string> calls() {
  std::lock_guard<std::mutex> held(state().lock);
  return state().calls;
}
void clear() {
  std::lock_guard<std::mutex> held(state().lock);
  state().calls.clear();
  state().profile = {};
  state().uiAPNs = {};
  state().waiting.clear();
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
