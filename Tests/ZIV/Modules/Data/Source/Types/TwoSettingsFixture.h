#pragma once
// A connection type (its Open<> form) with cellular settings on context 1 and Wi-Fi settings on
// context 0 that record, as "BB <call>" and "Tech <call>", what the connection asks of them:
//
//   class EmergencyTest : public TwoSettingsTest<Open<DataConnectionEm>> { ... : TwoSettingsTest("Em", "sos") };
//   give(true, false);   // only the cellular settings, idle; the record and the log cleared

#include <memory>

#include "Tests/ZIV/Modules/Data/Source/Switching/SwitchingFixture.h"
#include "Tests/ZIV/Modules/Data/Source/Types/TypesFixture.h"

namespace wdtest::types {

template <typename Connection>
class TwoSettingsTest : public TypesTest {
 public:
  TwoSettingsTest(const char* kind, const char* apn)
      : fBB(std::make_shared<wdtest::switching::RecordingSettings>(fCellularContext, kind, kDataContextBB, apn,
                                                                   fRecord, "BB")),
        fTech(std::make_shared<wdtest::switching::RecordingSettings>(fWifiContext, kind, kDataContextTech, apn,
                                                                     fRecord, "Tech")) {}
  void TearDown() override {
    give(false, false);
    TypesTest::TearDown();
  }
  // The connection has the settings asked for and `current` as its current type.
  void give(bool cellular, bool wifi, DataContextType current = kDataContextUnknown) {
    run([&] {
      bool changed = false;
      fConnection.setDataSettings(kDataContextBB, cellular ? fBB : nullptr, changed);
      fConnection.setDataSettings(kDataContextTech, wifi ? fTech : nullptr, changed);
      fConnection.fCurrentDataContextType = current;
    });
    fRecord.clear();
    fLog->clear();
  }

  wdtest::switching::Record fRecord;
  wdtest::data::TestContext fCellularContext{1};
  wdtest::data::TestContext fWifiContext{0};
  std::shared_ptr<wdtest::switching::RecordingSettings> fBB;
  std::shared_ptr<wdtest::switching::RecordingSettings> fTech;
  Connection fConnection{fObserver};
};

}  // namespace wdtest::types
