#include "Source/RadioModuleAccessor.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <string>

#include "Source/Events/RadioModuleEvents.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/RadioModuleFactory.h"
#include "Source/PlatformGlue.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

// Family words, searched in this order as substrings of the product type. The first three
// families have a kind per hardware model; the others one kind each.
struct FamilyRow {
  const char* word;
  bool kindByModel;
  uint32_t kind;
};
constexpr FamilyRow kFamilies[] = {
    {"Handrel", true, 0},
    {"Tablor", true, 0},
    {"Podlet", true, 0},
    {"Hubbin", false, kDeviceKindHub},
    {"Wristlet", false, kDeviceKindWearable},
    {"Simulator", false, kDeviceKindSimulator},
};

// The hardware models of the model-specific families, compared whole and in this order.
struct ModelRow {
  const char* model;
  uint32_t kind;
};
constexpr ModelRow kModels[] = {
    {"H39AP", 39}, {"H40AP", 40}, {"H41AP", 41}, {"H28AP", 28}, {"H30AP", 30},
    {"T13AP", 13}, {"T10AP", 10}, {"P05AP", 5},  {"P45AP", 45},
};

pthread_once_t gOnce = PTHREAD_ONCE_INIT;
ZIVRadioModule* gRadioModule = nullptr;  // owned for the whole run, never destroyed

void createRadioModuleOnce() {
  hvu::StaticLogger log = makeModuleLogger(0);  // "rm"
  const std::string model = getHardwareModel();
  const std::string machine = getProductType();
  HVU_LOG(log, 40, "machine = %s model = %s", machine.c_str(), model.c_str());

  const FamilyRow* family = nullptr;
  for (const FamilyRow& row : kFamilies) {
    if (machine.find(row.word) != std::string::npos) {
      family = &row;
      break;
    }
  }
  uint32_t kind = kDeviceKindUnknown;
  if (!family) {
    HVU_LOG(log, 40, "muxer app personality");
  } else {
    kind = family->kind;
    if (family->kindByModel) {
      const ModelRow* found = nullptr;
      for (const ModelRow& row : kModels) {
        if (model == row.model) {
          found = &row;
          break;
        }
      }
      if (!found) {
        HVU_LOG(log, 40, "unrecognized machine/model");
        return;
      }
      kind = found->kind;
    }
    gRadioModule = nullptr;
    if (RadioModuleMaker make = radioModuleMaker()) gRadioModule = make(getStoredBuildVersion());
  }
  HVU_LOG(log, 40, "Machine name: %s", machine.c_str());
  HVU_LOG(log, 40, "Model name: %s", model.c_str());
  if (gRadioModule) {
    gRadioModule->start(kind, model, machine);
  } else {
    HVU_LOG(log, 40, "ERROR: Not RadioModule loaded!");
  }
  event::moduleCreated();
}

}  // namespace

namespace {
ZIVRadioModule* gTestModule = nullptr;
ZIVRadioModule* makeTestModule(const std::string&) { return gTestModule; }
}  // namespace

void installRadioModuleForTesting(ZIVRadioModule* module) {
  gTestModule = module;
  bindRadioModuleMaker(&makeTestModule);
}

ZIVRadioModule* getRadioModule() {
  pthread_once(&gOnce, createRadioModuleOnce);
  return gRadioModule;
}

DataServiceInterface* getDataServiceInterface() {
  ZIVRadioModule* radio = getRadioModule();
  return radio ? radio->getDataServiceInterface() : nullptr;
}

bool isEntitlementQueryContextActive() {
  DataServiceInterface* data = getDataServiceInterface();
  return data && data->getActiveByMask(kEntitlementQueryConnectionMask);
}

void activateEntitlementQueryContext() {
  if (DataServiceInterface* data = getDataServiceInterface()) {
    data->setConnectionActive(kEntitlementQueryConnectionMask, true, kDataProtocolFamilyAny, "Carrier Entitlement Query");
  }
}

bool isEntitlementContextInMask(uint32_t mask) { return (mask & kEntitlementQueryConnectionMask) != 0; }

namespace {
std::atomic<bool> gRadioModuleLoaded{false};
}  // namespace

bool isRadioModuleLoaded() { return gRadioModuleLoaded.load(); }
void setRadioModuleLoaded(bool loaded) { gRadioModuleLoaded.store(loaded); }
