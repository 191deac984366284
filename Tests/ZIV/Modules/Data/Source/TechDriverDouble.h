/*
 * Lets a data context call its tech driver in any order without consequence: commands have empty
 * bodies and queries return constants, so no call affects a later one. The real interface base is
 * still constructed, with the caller's monitor as its parent. A callback or group handed to the
 * driver is dropped unused, so a test that waits for one has to override that method.
 */
#pragma once
// The tech driver as a data context sees it, for the data contexts' tests: every answer those
// tests leave alone, quiet and fixed. A suite's double derives from it and sets, or records, the
// rest.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZIV/Modules/Data/Includes/TechDataDriverInterface.h"

namespace wdtest::data {

class TechDriverDouble : public TechDataDriverInterface {
 public:
  explicit TechDriverDouble(const hvu::concurrency::Monitor& parent)
      : TechDataDriverInterface("DATA:FakeTechDriver", WirelessTechnologyList(1), parent) {}
  // The interface base is itself a monitor, so the driver hands out itself and not the parent it
  // was given. Code that keeps the reference must not outlive the double.
  hvu::concurrency::Monitor& getMonitor() override { return *this; }
  void refreshAllDataSettings(DataSettingsUpdateReason) override {}
  void iRatChanged(int32_t, DataContextType, int32_t) override {}
  void iWLanPolicyChanged(uint32_t, bool) override {}
  void handleCallActive() override {}
  void handleCallInactive() override {}
  void deactivateAllDataContexts(DataContextDeactivateReason) override {}
  int32_t countActiveContexts() override { return 0; }
  void shutDownDriver() override {}
  void releaseQos(int32_t) override {}
  void enterLowPower(std::function<void(bool)>) override {}
  void addiRatSubscription(const std::vector<int32_t>&) override {}
  void removeiRatSubscription(const std::vector<int32_t>&) override {}
  int32_t getHOPreferredMode() override { return 0; }
  void dump() override {}
  bool isReady() override { return true; }
  // Null for every index agrees with the active count of 0 above.
  DataContextInterface* getDataContext(int32_t) override { return nullptr; }
  uint32_t getDormancyMask() override { return 0; }
  int32_t handleOtaApnUpdate(int32_t) override { return 0; }
  int32_t handleTetheringSettingsChange(int32_t) override { return 0; }
  void basebandRequest() override {}
  int32_t basebandIndex() override { return -1; }
  uint64_t getWiServiceMask() override { return 0x40; }
  std::string getImpiUser() override { return "user"; }
  uint32_t getSupportedProtocolMask() override { return 3; }
  void reservedHook1() override {}
  void reservedHook2() override {}
  void reservedHook3() override {}
  void activate(WirelessTechnologyList, dispatch::GroupRef) override {}
  void deactivate(WirelessTechnologyList, dispatch::GroupRef) override {}
  void dumpState() override {}
};

}  // namespace wdtest::data
