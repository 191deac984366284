// The command-driver base: the admission check of incoming calls with its inputs (carrier
// bundle, build type, product, model mask, the radio's settings model), the default bodies, the
// capability dump and the IMS stand-in's question to its delegate.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Quiddle/Quiddle.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/DaemonUtilities.h"
#include <chrono>
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/ZIV/Modules/CallModule/ControllerFixture.h"
#include "ims/IMSCallCommandDriver.h"

namespace {

using calltest::RecordingDriver;

// linesAt() keeps the lines of this logger alone, so what the controller and other modules log
// does not disturb the exact comparisons.
const std::string kDriverLogger = "call.CmdDriver.IMS";

// The radio's settings model with a scripted call-waiting setting; the class asked is kept.
class ScriptedCallWaiting final : public ZIVSettingsModel {
 public:
  explicit ScriptedCallWaiting(bool enabled) : fEnabled(enabled) {}
  void getCallWaitingEnabled(bool& enabled, int32_t serviceClass) override {
    fAskedClass = serviceClass;
    enabled = fEnabled;
  }
  bool fEnabled;
  // Stays empty until the setting is asked for, which lets a test tell "never asked" from any
  // class value.
  std::optional<int32_t> fAskedClass;
};

// The carrier key: absent, the boolean true, or a string.
enum class CarrierKey { kAbsent, kTrue, kString };

// Sets the inputs of isCallAllowed() one by one and reads back its answer and its log lines. The
// members are public because expectRow(), a free function, drives the fixture from outside.
class CallAdmissionTest : public calltest::ControllerFixture {
 public:
  void SetUp() override {
    // The build type and device facts are read once per process: each test's root decides.
    build_type::testing::reset();
    quiddle::testing::reset();
    ControllerFixture::SetUp();
  }
  void TearDown() override {
    // The radio module and the product configuration belong to the process, so whatever a test
    // changed is put back before the next fixture starts.
    wdtest::FakeRadioModule::installed().settings = std::make_shared<ZIVSettingsModel>();
    getProductConfiguration().fSupportsVoice = true;
    getProductConfiguration().fIsSecondaryDevice = false;
    ControllerFixture::TearDown();
    build_type::testing::reset();
    quiddle::testing::reset();
  }
  // An absent key still loads the domain, with an empty entry, so the value of an earlier row does
  // not linger. The string form checks that a key which is present but not a boolean does not
  // count as true.
  void loadCarrier(CarrierKey key) {
    std::string entry;
    if (key == CarrierKey::kTrue) entry = "<key>CarrierAllowsRingingMultipleDevices</key><true/>";
    if (key == CarrierKey::kString) entry = "<key>CarrierAllowsRingingMultipleDevices</key><string>yes</string>";
    loadBundleDomain(kCarrierSettingsCarrierDomain, entry);
  }
  // The question counter goes back to zero here, so the count read after one check belongs to that
  // check alone.
  void configure(bool dataOnly, bool secondary, bool voiceNow) {
    getProductConfiguration().fSupportsVoice = !dataOnly;
    getProductConfiguration().fIsSecondaryDevice = secondary;
    fIms->fVoiceAllowed = voiceNow;
    fIms->fVoiceQuestions = 0;
  }
  // The check runs on the controller's queue, where the driver is used.
  bool check(bool waiting) {
    return onQueue([&] { return fIms->isCallAllowed(waiting); });
  }
  // Pending lines are flushed before the clear. Without that, a line of the previous row could
  // arrive afterwards and be counted for the next one.
  void clearLines() {
    fLog->flush()->wait(std::chrono::seconds(10));
    fLines->clear();
  }
  // Matches the level exactly and not as a minimum: 20 gives the information lines without the
  // refusals at 80.
  std::vector<std::string> linesAt(hvu::LogLevel level) {
    std::vector<std::string> out;
    fLog->flush()->wait(std::chrono::seconds(10));
    for (const auto& l : fLines->linesOf(kDriverLogger))
      if (l.level == level) out.push_back(l.text);
    return out;
  }
};

// The device facts say "InternalBuild"; written before anything of the test reads them.
class InternalCallAdmissionTest : public CallAdmissionTest {
 public:
  void prepareRoot() override {
    std::filesystem::create_directories(std::filesystem::path(fRoot(quiddle::kDeviceDescriptionFile)).parent_path());
    wdtest::writeFile(fRoot(quiddle::kDeviceDescriptionFile),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>InternalBuild</key><true/><key>ProductType</key><string>Bench1,1</string>"
                      "</dict></plist>\n");
  }
};

// The first four fields are the inputs, the last two the expected outcome.
struct AdmissionRow {
  bool dataOnly;
  CarrierKey key;
  bool voiceNow;
  bool secondary;
  bool answer;
  const char* refusal;  // the level-80 line, or null
};

const char* const kVoiceLine = "This call cannot continue. Voice calls are not allowed right now.";
const char* const kDataOnlyLine =
    "This call cannot continue. This is a data only device that isn't Keswold capable on an external build!";
const char* const kDataOnlyExternal = "We are on an Data-Only device AND we are on an external build";
const char* const kCarrierTrue = "Carrier has CarrierAllowsRingingMultipleDevices set to true!";
const char* const kCarrierFalse =
    "Carrier has CarrierAllowsRingingMultipleDevices set to false or doesn't have that key defined";

// Runs one check and compares the answer, the refusals and the path the check took, as told by its
// information lines. The row index goes into the trace because all rows share these expectations.
void expectRow(CallAdmissionTest& t, const AdmissionRow& row, bool internal, size_t index) {
  SCOPED_TRACE("row " + std::to_string(index));
  t.clearLines();
  t.loadCarrier(row.key);
  t.configure(row.dataOnly, row.secondary, row.voiceNow);
  EXPECT_EQ(t.check(false), row.answer);
  // The voice question is asked exactly once in every row, even where the carrier's key settles
  // the answer.
  EXPECT_EQ(t.fIms->fVoiceQuestions.load(), 1);
  std::vector<std::string> refusals = t.linesAt(80);
  if (row.refusal) {
    EXPECT_EQ(refusals, std::vector<std::string>{row.refusal});
  } else {
    EXPECT_TRUE(refusals.empty());
  }
  std::vector<std::string> info = t.linesAt(20);
  // The carrier's key matters only for a data-only device on an external build. In other rows
  // neither carrier line may appear.
  const bool externalDataOnly = row.dataOnly && !internal;
  EXPECT_EQ(std::count(info.begin(), info.end(), kDataOnlyExternal), externalDataOnly ? 1 : 0);
  const bool carrierTrue = externalDataOnly && row.key == CarrierKey::kTrue;
  EXPECT_EQ(std::count(info.begin(), info.end(), kCarrierTrue), carrierTrue ? 1 : 0);
  EXPECT_EQ(std::count(info.begin(), info.end(), kCarrierFalse), externalDataOnly && !carrierTrue ? 1 : 0);
  // Counts the lines that begin with this prefix. A carrier that allows ringing on several devices
  // admits the call before the summary is logged, so that row expects none and the others one.
  size_t admission = 0;
  for (const auto& line : info) admission += line.rfind("isInternalBuild: ", 0) == 0;
  EXPECT_EQ(admission, carrierTrue ? 0u : 1u);
}

TEST_F(CallAdmissionTest, AnExternalBuildAdmitsByCarrierVoiceAndSecondaryCapability) {
  ASSERT_FALSE(_IsInternalBuild());
  // Row 0 is admitted by the carrier although voice is off. Row 1 passes by voice plus the
  // secondary capability. Row 2 has a string instead of a boolean and no secondary capability, so
  // it is refused as data-only. Row 3 is secondary but has no voice, and the voice line is the one
  // logged. Row 4 is a voice device and needs neither.
  const AdmissionRow rows[] = {
      {true, CarrierKey::kTrue, false, false, true, nullptr},
      {true, CarrierKey::kAbsent, true, true, true, nullptr},
      {true, CarrierKey::kString, true, false, false, kDataOnlyLine},
      {true, CarrierKey::kAbsent, false, true, false, kVoiceLine},
      {false, CarrierKey::kAbsent, true, false, true, nullptr},
  };
  for (size_t i = 0; i < std::size(rows); ++i) expectRow(*this, rows[i], false, i);
}

TEST_F(InternalCallAdmissionTest, AnInternalBuildNeverRefusesForBeingDataOnly) {
  ASSERT_TRUE(_IsInternalBuild());
  // Row 0 shows that the carrier's key does not help on an internal build: with voice off the call
  // is refused. Row 1 has neither the key nor the secondary capability and is still admitted.
  const AdmissionRow rows[] = {
      {true, CarrierKey::kTrue, false, false, false, kVoiceLine},
      {true, CarrierKey::kAbsent, true, false, true, nullptr},
  };
  for (size_t i = 0; i < std::size(rows); ++i) expectRow(*this, rows[i], true, i);
}

TEST_F(CallAdmissionTest, TheAdmissionLinePrintsBooleansAsDigitsAndTheSecondaryFlagInWords) {
  loadCarrier(CarrierKey::kAbsent);
  configure(true, true, true);
  EXPECT_TRUE(check(false));
  std::vector<std::string> info = linesAt(20);
  // The third value is 0 because the carrier key is absent. The call is admitted through voice and
  // the secondary capability.
  EXPECT_NE(std::find(info.begin(), info.end(),
                      "isInternalBuild: 0, voiceCallsAllowedRightNow (Mentrel): 1, "
                      "dataDeviceWithAllowsRingingMultipleDevices: 0, dataOnlyDevice: 1, Keswold Secondar device: true"),
            info.end());
}

TEST_F(CallAdmissionTest, AWaitingCallAsksTheSettingsModelOnlyWithTheCapabilityBit) {
  loadCarrier(CarrierKey::kAbsent);
  configure(true, true, true);
  auto& radio = wdtest::FakeRadioModule::installed();
  const char* const kWaitingLine = "CallWaiting is not enabled. Cannot allow this Waiting call through.";

  auto off = std::make_shared<ScriptedCallWaiting>(false);
  radio.settings = off;
  // Without the bit the model is not asked, so the call passes although the model would say that
  // call waiting is off.
  setModelMask(0);
  EXPECT_TRUE(check(true));
  EXPECT_FALSE(off->fAskedClass);

  // With the bit set but no settings model there is nobody to ask, and the call passes.
  setModelMask(0x4000);
  radio.settings = nullptr;
  EXPECT_TRUE(check(true));

  radio.settings = off;
  clearLines();
  // Bit and model are both there now: the setting is asked for class 1, its false refuses the
  // call, and one line at level 80 says why.
  EXPECT_FALSE(check(true));
  EXPECT_EQ(off->fAskedClass, 1);
  EXPECT_EQ(linesAt(80), std::vector<std::string>{kWaitingLine});

  auto on = std::make_shared<ScriptedCallWaiting>(true);
  radio.settings = on;
  EXPECT_TRUE(check(true));
  EXPECT_EQ(on->fAskedClass, 1);

  // The base model leaves the flag alone: call waiting counts as enabled.
  radio.settings = std::make_shared<ZIVSettingsModel>();
  EXPECT_TRUE(check(true));
}

using CommandDriverBaseTest = CallAdmissionTest;

TEST_F(CommandDriverBaseTest, OtaspIsRefusedWithItsLine) {
  clearLines();
  EXPECT_FALSE(onQueue([&] { return fIms->startOtasp(); }));
  // The helper hands back the block's value, so a block around a void call returns a dummy 0.
  onQueue([&] {
    fIms->stopOtasp();
    return 0;
  });
  EXPECT_EQ(linesAt(80), (std::vector<std::string>{"OTASP not suppored", "OTASP not suppored"}));
}

TEST_F(CommandDriverBaseTest, TheDumpListsCapabilitiesInTheirOwnOrder) {
  auto driver = RecordingDriver::create(fController->getQueue(), "X");
  EXPECT_EQ(driver->dumpState(), "Command Driver Name: X\nCall Capabilities: \n");
  EXPECT_EQ(driver->getMaxSupportedCallCount(), 0);
  // Set in the opposite order to the one the dump prints, which shows that the dump does not
  // follow insertion. The count of 0 before this is what a driver without the capability reports.
  driver->setCapability(kAddCallAllowedKey, 0, 1);
  driver->setCapability(kMaxSupportedCallCountKey, 0, 6);
  EXPECT_EQ(driver->dumpState(),
            "Command Driver Name: X\nCall Capabilities: \n\tkMaxSupportedCallCountKey = 6\n\tkAddCallAllowedKey = 1\n");
  EXPECT_EQ(driver->getMaxSupportedCallCount(), 6);
}

TEST_F(CommandDriverBaseTest, TheImsStandInAsksItsDelegateWhetherVoiceCallsAreAllowed) {
  std::shared_ptr<CallControllerCommandDriverDelegate> delegate;
  {
    // The record of the last driver made is shared, so it is read under its lock and the delegate
    // is copied out before the lock goes.
    std::lock_guard<std::mutex> held(calltest::makerLock());
    delegate = calltest::lastMade().delegate;
  }
  ASSERT_TRUE(delegate);
  auto withController = IMSCallCommandDriver::make(fController->getQueue(), "IMSCallCommandDriver", delegate);
  EXPECT_TRUE(onQueue([&] { return withController->voiceCallsAllowedRightNow(); }));
  // Without a delegate there is nobody to ask, and the answer is no.
  auto alone = IMSCallCommandDriver::make(fController->getQueue(), "IMSCallCommandDriver", nullptr);
  EXPECT_FALSE(onQueue([&] { return alone->voiceCallsAllowedRightNow(); }));
  // Asked once per check, through the delegate, also on the stand-in.
  auto* ims = static_cast<IMSCallCommandDriver*>(withController.get());
  EXPECT_TRUE(onQueue([&] { return ims->isCallAllowed(false); }));
  auto orders = ims->recorded();
  // One question came from the direct call above, the other from isCallAllowed().
  EXPECT_EQ(std::count(orders.begin(), orders.end(), "voiceCallsAllowedRightNow"), 2);
}

}  // namespace
