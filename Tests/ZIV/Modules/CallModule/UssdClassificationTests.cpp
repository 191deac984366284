// What a short dialled string is, after 3GPP TS 22.030: an in-call control string, a carrier
// dial string, a USSD procedure, or an exception the operator bundle lists for the country.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Source/CarrierSettings/CarrierSettings.h"
#include "Tests/Support/Files.h"
#include "Tests/ZIV/Modules/CallModule/ControllerFixture.h"
#include "ZIV/Modules/CallModule/USSDService.h"

namespace {

class UssdClassificationTest : public calltest::ControllerFixture {
 public:
  void TearDown() override {
    wdtest::FakeRadioModule::installed().registration->mobileCountryCode = RegistrationInterface::kUnknownCode;
    ControllerFixture::TearDown();
  }
  void loadOperator(const std::string& entries) { loadBundleDomain(kCarrierSettingsOperatorDomain, entries); }
  std::shared_ptr<USSDService> service(const std::string& dial) {
    return USSDService::create(uint8_t{0}, std::shared_ptr<CallControllerUSSDDelegate>(), dial);
  }
  bool hasUssdLine(const std::string& text) {
    fLog->flush()->wait(std::chrono::seconds(10));
    for (const auto& l : fLines->linesOf("call.USSD"))
      if (l.text == text) return true;
    return false;
  }
};

TEST_F(UssdClassificationTest, ShortStringsAreClassifiedByTheirCharacters) {
  struct Row {
    const char* dial;
    bool control;
    bool carrier;
    bool procedure;  // with no exceptions in the bundle
  };
  const Row rows[] = {
      {"0", true, true, false},   {"1", true, false, true},   {"3", true, false, true},
      {"5", true, false, true},   {"6", false, false, true},  {"9", false, false, true},
      {"10", true, false, false}, {"11", true, false, false}, {"19", true, false, false},
      {"1a", false, false, false}, {"20", true, false, true}, {"22", true, false, true},
      {"29", true, false, true},  {"2*", false, false, true}, {"30", false, false, true},
      {"00", false, true, false}, {"01", false, false, true}, {"*3", false, true, false},
      {"#7", false, true, false}, {"**", false, true, false}, {"", false, false, true},
      {"123", false, false, true},
  };
  loadOperator("");
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("dial \"") + row.dial + "\"");
    auto s = service(row.dial);
    EXPECT_EQ(s->isCallControlString(), row.control);
    EXPECT_EQ(s->isCarrierDialString(), row.carrier);
    EXPECT_EQ(s->isUssdProcedure(), row.procedure);
  }
  EXPECT_TRUE(hasUssdLine("22 is a Call Control String"));
  EXPECT_TRUE(hasUssdLine("Checking if 22 is a Call Control String"));
  EXPECT_TRUE(hasUssdLine("00 is a Cingular Dial String"));
  EXPECT_TRUE(hasUssdLine("11 isn't a USSD procedure"));
  EXPECT_TRUE(hasUssdLine("6 isn't a Cingular Dial String"));
}

TEST_F(UssdClassificationTest, TheOperatorBundleExemptsStringsForTheCurrentCountryOnly) {
  struct Row {
    const char* what;
    std::string bundle;
    uint32_t mcc;
    const char* dial;
    bool exception;
    const char* line;
  };
  const std::string listed = "<key>USSDExceptions</key><dict><key>301</key><array><string>3</string>"
                             "<integer>4</integer></array><key>001</key><array><string>7</string></array></dict>";
  const Row rows[] = {
      {"listed", listed, 301, "3", true, "3 is a USSD exception"},
      {"not listed", listed, 301, "6", false, "6 is not a USSD exception"},
      {"a number is no string", listed, 301, "4", false, "4 is not a USSD exception"},
      {"another country", listed, 302, "3", false, "No USSD Exceptions found in operator bundle for the MCC"},
      {"three digits", listed, 1, "7", true, "Checking for USSD Exceptions for MCC: 001"},
      {"no key", "", 301, "3", false, "No USSD Exceptions found in operator bundle"},
      {"an array", "<key>USSDExceptions</key><array><string>3</string></array>", 301, "3", false,
       "No USSD Exceptions found in operator bundle"},
      {"a string for the MCC", "<key>USSDExceptions</key><dict><key>301</key><string>3</string></dict>", 301, "3",
       false, "No USSD Exceptions found in operator bundle for the MCC"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    loadOperator(row.bundle);
    wdtest::FakeRadioModule::installed().registration->mobileCountryCode = row.mcc;
    fLog->flush()->wait(std::chrono::seconds(10));
    fLines->clear();
    auto s = service(row.dial);
    EXPECT_EQ(s->isUssdException(), row.exception);
    EXPECT_TRUE(hasUssdLine(row.line));
    // An exception is no USSD procedure; anything else short and not "1X" is.
    EXPECT_EQ(s->isUssdProcedure(), !row.exception);
  }
}

}  // namespace
