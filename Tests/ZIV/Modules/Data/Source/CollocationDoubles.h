#pragma once
// Doubles for the collocation tests: the data context of RecordingObserver.h, a data service that
// records what the collocation asks of it, and the radio module that hands that service out.

#include <string>
#include <vector>

#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/NoOpDataService.h"
#include "Tests/ZIV/Modules/Data/Source/RecordingObserver.h"

namespace wdtest::data {

// What the collocation asks of the data service.
class CollocationDataService : public wdtest::NoOpDataService {
 public:
  void setConnectionActive(uint32_t mask, bool active, DataProtocolFamily family, const std::string& reason) override {
    fCalls.push_back("setConnectionActive(" + std::to_string(mask) + ", " + asString(active) + ", " +
                     asString(family) + ", " + reason + ")");
  }
  uint32_t getBasebandDriverValue() override { return static_cast<uint32_t>(-1); }
  bool isCallActive() override { return fCallActive; }
  int32_t getHOPreferredMode_sync() override { return fPreferredMode; }

  bool fCallActive = false;
  int32_t fPreferredMode = 0;
  std::vector<std::string> fCalls;
};

class CollocationRadio : public wdtest::FakeRadioModule {
 public:
  DataServiceInterface* getDataServiceInterface() override { return fWithService ? &fService : nullptr; }
  CollocationDataService fService;
  bool fWithService = true;
};

// The process's radio module, with a fresh service record and the service handed out.
inline CollocationRadio& collocationRadio() {
  auto& radio = wdtest::FakeRadioModule::installedRadio<CollocationRadio>();
  return radio;
}

}  // namespace wdtest::data
