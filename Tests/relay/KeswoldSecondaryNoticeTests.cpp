// The relay secondary's one-time notice and the relayed emergency numbers, on a temporary root
// with the real phone-services storage and crypto service, the secondary phone-services object as
// owner and the process-wide emergency-number store of the secondary device.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTransaction.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/LocalizationHandler.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Platform/Tessaline/TsTestSupport.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ProcessRoot.h"
#include "Tests/Support/RecordingSync.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ZIV/Modules/CallModule/EmergencyNumbers.h"
#include "Tests/relay/SecondaryControlFixture.h"
#include "relay/KeswoldSecondaryControl.h"
#include "relay/PhoneServicesStandIn.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "relay/NimbrelCryptoService.h"
#include "relay/PhoneServicesSecondary.h"
#include "relay/PhoneServicesStorage.h"

namespace {

using namespace relaytest;


// ---- the notice

TEST_F(SecondaryTest, TheNoticeIsShownOnceUntilTheServiceWasActive) {
  make();
  const std::string shown = "Showing UI popup";
  struct Row {
    const char* name;
    // The first three values are passed to showPopupIfNeeded as arguments, the other three are put
    // into the object's own state before the call.
    bool switchOn, paired, inUse, active, pending, inProgress;
    bool shows;
  };
  // The first row meets every condition and each later row changes exactly one input from it, so a
  // failing row name points at the condition that was not honoured.
  const std::vector<Row> rows = {
      {"all hold", true, true, true, false, false, false, true},
      {"switch off", false, true, true, false, false, false, false},
      {"not paired", true, false, true, false, false, false, false},
      {"not in use", true, true, false, false, false, false, false},
      {"active", true, true, true, true, false, false, false},
      {"request pending", true, true, true, false, true, false, false},
      {"account status in progress", true, true, true, false, false, true, false},
  };
  tstest::LogCapture platform;
  for (const Row& r : rows) {
    // Both captures are emptied for each row, because the counts below are expected to be exactly
    // 0 or 1 for that row alone.
    fLog.capture().clear();
    platform.clear();
    on([&](TestSecondary& m) {
      m.setService(r.active ? kServiceStatusActive : kServiceStatusDisabled, nullptr);
      m.setAwaiting(r.pending, false);
      m.setEntitlementResult(r.inProgress ? entitlements::kEntitlementResultProvisioning
                                          : entitlements::kEntitlementResultForbidden);
      // Two failing passes show it once.
      m.showPopupIfNeeded(r.switchOn, r.paired, r.inUse);
      // The inputs are the same as in the first pass, so only the shown flag can hold back a
      // second notice.
      m.showPopupIfNeeded(r.switchOn, r.paired, r.inUse);
      EXPECT_EQ(m.provisioningFailedAlertShown_sync(), r.shows) << r.name;
    });
    EXPECT_EQ(fLog.capture().count(shown), r.shows ? 1u : 0u) << r.name;
    size_t notices = 0;
    // The platform log is checked as well as the object's own log line, which proves that a
    // notification with the right text really went out, and only one.
    for (const std::string& line : platform.lines()) {
      if (line.find("User notification:") == std::string::npos) continue;
      ++notices;
      EXPECT_NE(line.find("header \"Cannot Activate Wi-Fi Calling\", message \"To enable Wi-Fi Calls on this "
                          "account, contact your primary device carrier\", buttons \"OK\""),
                std::string::npos)
          << line;
    }
    EXPECT_EQ(notices, r.shows ? 1u : 0u) << r.name;
    // A pass with the switch on and the service not active keeps the flag; an off or active pass clears it.
    on([&](TestSecondary& m) {
      // The flag is read before the extra passes because its expected value depends on the row:
      // true after "all hold", false after the others.
      const bool before = m.provisioningFailedAlertShown_sync();
      // A pending request stops this pass from showing a notice. Without it, the "switch off" row
      // would now meet all conditions, set the flag itself and fail the next check.
      m.setAwaiting(true, false);
      m.showPopupIfNeeded(true, true, true);
      EXPECT_EQ(m.provisioningFailedAlertShown_sync(), before && !r.active) << r.name;
      // The active pass clears the flag even though a request is still pending, and so the next
      // row starts with a clear flag.
      m.setService(kServiceStatusActive, nullptr);
      m.showPopupIfNeeded(true, true, true);
      EXPECT_FALSE(m.provisioningFailedAlertShown_sync()) << r.name;
      // The sequence after the loop does not set the pending state itself, so a request left
      // pending here would suppress both of its notices.
      m.setAwaiting(false, false);
    });
  }
  // After an active pass the next failure shows it again.
  fLog.capture().clear();
  on([&](TestSecondary& m) {
    // The last row left the result at provisioning, which blocks the notice, so it has to be set
    // back to forbidden.
    m.setEntitlementResult(entitlements::kEntitlementResultForbidden);
    m.setService(kServiceStatusDisabled, nullptr);
    m.showPopupIfNeeded(true, true, true);
    m.setService(kServiceStatusActive, nullptr);
    m.showPopupIfNeeded(true, true, true);
    m.setService(kServiceStatusDisabled, nullptr);
    m.showPopupIfNeeded(true, true, true);
  });
  // The disabled passes show one notice each, and the active pass between them clears the flag.
  // Without that clearing the count would be 1.
  EXPECT_EQ(fLog.capture().count(shown), 2u);
}

TEST_F(SecondaryTest, TheNoticeNamesTheRelayedCarrier) {
  make();
  auto standIn = std::make_shared<PhoneServicesStandIn>();
  PhoneServicesInterface::bind(standIn);
  struct Row {
    const char* name;
    TsDictionarySharedRef imsConfig;
    const char* carrier;
  };
  // A carrier name that is present but not a string is treated like a missing configuration: both
  // fall back to the plain word "carrier".
  const std::vector<Row> rows = {
      {"named", dict({{"CarrierName", str("Acme Mobile")}}), "Acme Mobile"},
      {"not a string", dict({{"CarrierName", num(5)}}), "carrier"},
      {"no configuration", {}, "carrier"},
  };
  // The message of the carrier bundle's table, with the placeholder and a second format.
  const std::string folder = fRoot->path() + CarrierBundleInterface::getDefaultBundlePath();
  for (const char* localization : {"en.lproj", "Base.lproj"}) {
    std::filesystem::create_directories(folder + "/" + localization);
    std::ofstream(folder + "/" + localization + "/AlertDialog.strings")
        << "\"CONTACT_CARRIER_TO_ENABLE_WIFI_CALLS_FORMAT\" = \"100%s %d\";\n";
  }
  // The localization handler is process-wide and keeps a table once read (an earlier test's,
  // without this file): a bundle change makes it read them again.
  auto reloadTables = [] {
    event::default_bundle_setup(kBundleChangeTypeUpdate);
    LocalizationHandler::instance()->getDeviceLanguage();  // runs after the reload on its queue
  };
  // The reload has to come after the files are written, otherwise the notice would still use the
  // table read before.
  reloadTables();
  tstest::LogCapture platform;
  for (const Row& r : rows) {
    platform.clear();
    standIn->setIMSConfig(r.imsConfig.get());
    on([&](TestSecondary& m) {
      m.setEntitlementResult(entitlements::kEntitlementResultForbidden);
      // The flag is still set from the previous row's notice. Without an active pass first, the
      // second and third rows would show nothing.
      m.setService(kServiceStatusActive, nullptr);
      m.showPopupIfNeeded(true, true, true);  // clears the shown flag
      m.setService(kServiceStatusDisabled, nullptr);
      m.showPopupIfNeeded(true, true, true);
    });
    // For the first row the message is "100Acme Mobile %d": the name replaces only the %s, and the
    // %d, which has no argument, must come through as plain text.
    EXPECT_TRUE(platform.contains("message \"100" + std::string(r.carrier) + " %d\"")) << r.name;
  }
  PhoneServicesInterface::bind(nullptr);
  // Without the table again for the tests after this one.
  std::filesystem::remove_all(folder);
  // This must follow the removal of the folder, or the process-wide handler would keep the test's
  // message.
  reloadTables();
}

// ---- the emergency numbers

TEST_F(SecondaryTest, RelayedEmergencyNumbersFollowTheService) {
  make();
  auto numbers = EmergencyNumbers::instance();
  ASSERT_TRUE(numbers);
  const std::string log = "ps.kws:nimbrelEmergencyNumbersRefresh";
  // A type absent from the map gives an empty list, so the checks need not tell a missing list
  // from an empty one.
  auto list = [&](EmergencyNumbersListType type) {
    auto all = numbers->getAllEmergencyNumbers();
    auto it = all.find(type);
    return it == all.end() ? std::vector<std::string>() : it->second;
  };
  // The record is stored under the account's name, so a refresh finds it only when the object has
  // that same account set.
  auto publish = [&](TsTypeSharedRef ver, TsTypeSharedRef emergency) {
    store("phone.services." + std::string(kAccount),
          sealed(dict({{"ver", ver}, {"emergencyNumbers", emergency}})));
  };
  // The number store is shared by the whole process, so lists left by earlier tests are dropped
  // before sizes are compared.
  numbers->clearEmergencyNumbers(EmergencyNumbersListType::kNimbrel);
  numbers->clearEmergencyNumbers(EmergencyNumbersListType::kTest);

  // 112 stands in categories 1 and 2 but is taken once, which leaves 911 and 112 as relay numbers.
  // Category 7 goes to the test list.
  publish(str("3.3"), val(dict({{"1", arr({str("911"), str("112")})}, {"2", arr({str("112")})},
                               {"7", arr({str("933")})}})));
  on([&](TestSecondary& m) {
    m.setAccount(kAccount);
    m.nimbrelEmergencyNumbersRefresh(true);
  });
  EXPECT_TRUE(fLog.has(log, "Setting 1 test and 2 Nimbrel emergency number(s)"));
  // The published record has no such key. This is logged, yet the emergency numbers are still set.
  EXPECT_TRUE(fLog.has(log, "LocalShortCodeNumbers missing!!!"));
  const auto relay = list(EmergencyNumbersListType::kNimbrel);
  const auto test = list(EmergencyNumbersListType::kTest);
  ASSERT_EQ(relay.size(), 2u);
  // rfind with position 0 is a prefix test. The comma ends the number, so a longer one starting
  // with 911 would not pass.
  EXPECT_EQ(relay[0].rfind("911,", 0), 0u) << relay[0];
  EXPECT_EQ(relay[1].rfind("112,", 0), 0u) << relay[1];
  ASSERT_EQ(test.size(), 1u);
  EXPECT_EQ(test[0].rfind("933,", 0), 0u) << test[0];

  // Categories in byte order ("10" before "2"); "07" is the test category.
  fLog.capture().clear();
  // Byte order visits "07", "10", "2", "3". Category "10" gives 000 and 118, then "2" adds 999
  // while its 000 is a repeat, so the list is 000, 118, 999. Category "3" holds a number instead
  // of an array and adds nothing.
  publish(str("3.3"), val(dict({{"2", arr({str("999"), str("000")})}, {"10", arr({str("000"), str("118")})},
                               {"07", arr({str("944"), str("944")})}, {"3", num(4)}})));
  on([&](TestSecondary& m) { m.nimbrelEmergencyNumbersRefresh(true); });
  EXPECT_TRUE(fLog.has(log, "Setting 2 test and 3 Nimbrel emergency number(s)"));
  const auto ordered = list(EmergencyNumbersListType::kNimbrel);
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0].rfind("000,", 0), 0u);
  EXPECT_EQ(ordered[1].rfind("118,", 0), 0u);
  EXPECT_EQ(ordered[2].rfind("999,", 0), 0u);
  // Repeats are dropped only from the relay list: 944 was sent twice and both entries stay in the
  // test list.
  EXPECT_EQ(list(EmergencyNumbersListType::kTest).size(), 2u);

  // No version, or a rejected one: nothing changes.
  for (TsTypeSharedRef ver : {TsTypeSharedRef(), str("9.0")}) {
    fLog.capture().clear();
    publish(ver, val(dict({{"1", arr({str("555")})}})));
    on([&](TestSecondary& m) { m.nimbrelEmergencyNumbersRefresh(true); });
    EXPECT_TRUE(fLog.texts(log).empty());
    // Had the record been accepted, 555 would have replaced the three numbers of the previous
    // refresh.
    EXPECT_EQ(list(EmergencyNumbersListType::kNimbrel), ordered);
  }

  // Off: the relay list goes, the test list stays.
  on([&](TestSecondary& m) { m.nimbrelEmergencyNumbersRefresh(false); });
  EXPECT_TRUE(fLog.has(log, "Nimbrel emergency number(s) removed"));
  EXPECT_TRUE(list(EmergencyNumbersListType::kNimbrel).empty());
  // These are still the two 944 entries, since the refreshes with a missing or rejected version
  // left them alone too.
  EXPECT_EQ(list(EmergencyNumbersListType::kTest).size(), 2u);
}

}  // namespace
