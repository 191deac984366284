// The battery measurement requests called in-process through a fake registry, with the model
// mask set and a radio double whose battery model records and answers what a test sets.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Vemo/VemoJson.h"
#include "Source/Handlers/BatteryMeasurementHandlers.h"
#include "Source/ModelMask.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"

namespace {

class FakeBattery final : public BatteryMeasurementModel {
 public:
  wdtest::CallRecord record;
  int64_t capacity = 0;
  bool low = false;
  bool temperatureKnown = false;
  int32_t filtered = 0;
  int32_t raw = 0;
  void reset() {
    record.clear();
    capacity = 0;
    low = temperatureKnown = false;
    filtered = raw = 0;
  }

  int64_t getBatteryCapacity() override { return capacity; }
  bool isBatteryLow() override { return low; }
  bool getTemperature(int32_t sensor, int32_t& f, int32_t& r) override {
    record.add("getTemperature " + std::to_string(sensor));
    if (!temperatureKnown) {
      f = 99;  // what a failed read leaves is not used
      r = 98;
      return false;
    }
    f = filtered;
    r = raw;
    return true;
  }
  void setTemperatureFilter(int64_t sensor, int32_t decay) override {
    record.add("setTemperatureFilter " + std::to_string(sensor) + " " + std::to_string(decay));
  }
  void setMaxTemperature(int32_t limit) override { record.add("setMaxTemperature " + std::to_string(limit)); }
  void setPeriodicTemperatureUpdate(int32_t seconds) override {
    record.add("setPeriodicTemperatureUpdate " + std::to_string(seconds));
  }
};

class BatteryRadio final : public wdtest::FakeRadioModule {
 public:
  FakeBattery model;
  BatteryMeasurementModel* getBatteryMeasurementModel() override { return withBatteryModel ? &model : nullptr; }
};

class BatteryInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    fRadio.reset();
    fRadio.model.reset();
    installBatteryMeasurementHandlers(fRegistry);
  }
  void TearDown() override { setModelMask(0); }
  std::string get(const std::string& json) {
    return vemo::toJson(fRegistry.call("kBatteryMeasurementModelGetProperty", vemo::dict(vemo::fromJson(json))));
  }
  void set(const std::string& json) {
    ASSERT_TRUE(fRegistry.send("kBatteryMeasurementModelSetProperty", vemo::dict(vemo::fromJson(json))));
  }

  BatteryRadio& fRadio = wdtest::FakeRadioModule::installedRadio<BatteryRadio>();
  wdtest::FakeRequestHandlerRegistry fRegistry;
  wdtest::ScopedLogCapture fLog;
};

constexpr const char* kBoth =
    R"({"kBatteryMeasurementModelBatteryCapacity":true,"kBatteryMeasurementModelTemperature":true,"kBatteryMeasurementModelTemperatureSensor":2})";
constexpr const char* kAllSettings =
    R"({"kBatteryMeasurementModelTemperatureUpdate":true,"kBatteryMeasurementModelMaxTemperature":true,"kBatteryMeasurementModelTemperatureFilter":true,)"
    R"("kBatteryMeasurementModelTemperatureSensor":7,"kBatteryMeasurementModelTemperatureDecay":3,"kBatteryMeasurementModelTemperatureMax":45,"kBatteryMeasurementModelTemperatureUpdateSeconds":60})";

TEST_F(BatteryInProcess, RegistersItsTwoRequests) {
  EXPECT_EQ(fRegistry.expectInOrder({{"kBatteryMeasurementModelGetProperty", true, kPermissionSpi},
                                     {"kBatteryMeasurementModelSetProperty", false, kPermissionSpi}}),
            1u);
}

TEST_F(BatteryInProcess, WithoutTheBatteryBitTheFallbacksAnswerAndTheModelIsNotAsked) {
  fRadio.model.capacity = 80;
  fRadio.model.low = true;
  fRadio.model.temperatureKnown = true;
  for (uint32_t mask : {0u, 0x1040200u}) {
    setModelMask(mask);
    EXPECT_EQ(get(R"({"kBatteryMeasurementModelBatteryCapacity":1})"),
              R"({"kBatteryMeasurementModelBatteryCapacityValue":null,"kBatteryMeasurementModelBatteryLow":false})");
    EXPECT_EQ(get(R"({"kBatteryMeasurementModelTemperature":1})"),
              R"({"kBatteryMeasurementModelValid":false,"kBatteryMeasurementModelTemperatureFiltered":0,"kBatteryMeasurementModelTemperatureRaw":0})");
    EXPECT_EQ(get(kBoth),
              R"({"kBatteryMeasurementModelBatteryCapacityValue":null,"kBatteryMeasurementModelBatteryLow":false,)"
              R"("kBatteryMeasurementModelValid":false,"kBatteryMeasurementModelTemperatureFiltered":0,"kBatteryMeasurementModelTemperatureRaw":0})");
    EXPECT_EQ(get("{}"), "{}");
    set(kAllSettings);
  }
  EXPECT_TRUE(fRadio.model.record.calls().empty()) << ::testing::PrintToString(fRadio.model.record.calls());
  EXPECT_EQ(fLog->textsOf("reg"),
            (std::vector<std::string>{
                " ## server_HvGetBatteryCapacity", " ## server_HvGetTemperature", " ## server_HvGetBatteryCapacity",
                " ## server_HvGetTemperature", "## server_HvSetTemperatureFilter", "## server_HvSetMaxTemperature",
                "## server_HvSetPeriodicTemperatureUpdate", " ## server_HvGetBatteryCapacity",
                " ## server_HvGetTemperature", " ## server_HvGetBatteryCapacity", " ## server_HvGetTemperature",
                "## server_HvSetTemperatureFilter", "## server_HvSetMaxTemperature",
                "## server_HvSetPeriodicTemperatureUpdate"}));
}

TEST_F(BatteryInProcess, WithTheModelAReadOverwritesTheFallbacksOnlyWhenItSucceeds) {
  setModelMask(0x4);
  fRadio.model.capacity = 80;
  fRadio.model.low = true;
  fRadio.model.filtered = 31;
  fRadio.model.raw = -5;
  // A failed read keeps false, 0 and 0, whatever it left in its outputs.
  EXPECT_EQ(get(kBoth),
            R"({"kBatteryMeasurementModelBatteryCapacityValue":80,"kBatteryMeasurementModelBatteryLow":true,)"
            R"("kBatteryMeasurementModelValid":false,"kBatteryMeasurementModelTemperatureFiltered":0,"kBatteryMeasurementModelTemperatureRaw":0})");
  fRadio.model.temperatureKnown = true;
  EXPECT_EQ(get(kBoth),
            R"({"kBatteryMeasurementModelBatteryCapacityValue":80,"kBatteryMeasurementModelBatteryLow":true,)"
            R"("kBatteryMeasurementModelValid":true,"kBatteryMeasurementModelTemperatureFiltered":31,"kBatteryMeasurementModelTemperatureRaw":-5})");
  EXPECT_EQ(get(R"({"kBatteryMeasurementModelTemperature":true})"),
            R"({"kBatteryMeasurementModelValid":true,"kBatteryMeasurementModelTemperatureFiltered":31,"kBatteryMeasurementModelTemperatureRaw":-5})");
  EXPECT_EQ(fRadio.model.record.calls(),
            (std::vector<std::string>{"getTemperature 2", "getTemperature 2", "getTemperature 0"}));

  // The radio without a model answers as a radio without the bit.
  fRadio.withBatteryModel = false;
  EXPECT_EQ(get(R"({"kBatteryMeasurementModelBatteryCapacity":true})"),
            R"({"kBatteryMeasurementModelBatteryCapacityValue":null,"kBatteryMeasurementModelBatteryLow":false})");
}

TEST_F(BatteryInProcess, OneSetRequestAppliesTheFilterTheLimitAndThePeriodInThatOrder) {
  setModelMask(0x4);
  set(kAllSettings);
  // Absent numbers are 0; keys not asked for change nothing.
  set(R"({"kBatteryMeasurementModelTemperatureFilter":true,"kBatteryMeasurementModelMaxTemperature":false})");
  set(R"({"kBatteryMeasurementModelTemperatureUpdate":true,"kBatteryMeasurementModelTemperatureMax":50})");
  EXPECT_EQ(fRadio.model.record.calls(),
            (std::vector<std::string>{"setTemperatureFilter 7 3", "setMaxTemperature 45", "setPeriodicTemperatureUpdate 60",
                                      "setTemperatureFilter 0 0", "setMaxTemperature 0", "setPeriodicTemperatureUpdate 0"}));
}

}  // namespace
