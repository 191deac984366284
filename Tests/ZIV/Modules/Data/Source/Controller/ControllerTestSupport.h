#pragma once
// The real data service controller over the recording connections and collocations of
// ControllerFakes.h, made fresh for each test.
//
//   ControllerTest: fData (the controller), connectionOf(kDataConnectionMMS).fCode = 5,
//   collocation(0).setActive(true), moduleCreated(), onQueue([&] { ... }), journal().

#include <gtest/gtest.h>

#include "Tests/Support/LogCapture.h"
#include "Tests/ZIV/Modules/Data/Source/Controller/ControllerFakes.h"

namespace wdtest::controller {

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    getProductConfiguration().fPdpContextCount = 2;
    getProductConfiguration().fHasBaseband = false;  // the wearable
    getRadioModule();  // its first use fires "moduleCreated": before the controller exists
    journal().clear();
    madeConnections().fill(nullptr);
    packet_data_standins::testing::clear();
    packet_data_standins::testing::setObserver([](const std::string& call) { journal().add(call); });
    bindDataConnectionFactory(connectionFactory());
    madeCollocations().fill(nullptr);
    data_collocations::testing::reset(
        [](int32_t id, const hvu::concurrency::Monitor& parent) -> std::unique_ptr<DataCollocationCommon> {
          auto c = std::make_unique<FakeCollocation>(id, parent);
          if (id < 2) madeCollocations()[static_cast<size_t>(id)] = c.get();
          return c;
        });
    fData = dynamic_cast<DataServiceController*>(DataServiceInterface::createWithParameters(ModuleParameters{}));
    ASSERT_NE(fData, nullptr);
  }
  void TearDown() override {
    drain();
    bindDataConnectionFactory(nullptr);
    data_collocations::testing::reset();
    pdp_manager_registry::testing::reset();
    bindPDPManagerMaker(nullptr);
    packet_data_standins::testing::setObserver(nullptr);
    missingConnections().clear();
  }

  // Public: table cases act on the fixture.
 public:
  // Waits until what the controller's queue was given so far has run.
  void drain() { fData->getQueue()->sync([] {}); }
  void onQueue(const std::function<void()>& work) { fData->getQueue()->sync(work); }
  // The radio module announced itself and the forced first recalculation ran.
  void moduleCreated() {
    event::moduleCreated();
    drain();
    drain();
  }
  bool recalculate(const std::string& reason, bool force = false) {
    bool result = false;
    onQueue([&] { result = fData->recalculateConnectionAvailability(force, reason); });
    return result;
  }
  RecordingConnection& connectionOf(DataConnectionType type) { return *madeConnections()[type]; }
  FakeCollocation& collocation(int32_t index) { return *madeCollocations()[static_cast<size_t>(index)]; }
  std::vector<std::string> texts(const std::string& operation) {
    return fLogs.texts("DATA:ServiceController:" + operation);
  }

 protected:
  // The connections the controller makes: recording ones, unless a fixture makes some real.
  virtual DataConnectionFactory connectionFactory() { return &makeRecordingConnection; }

  wdtest::ScopedDefaultLogServer fLogs;
  DataServiceController* fData = nullptr;
};

}  // namespace wdtest::controller
