// The tethering rule, one child process per case: the build type and the one-time bypass answer
// are kept for a process's life.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "Platform/Tessaline/TsPreferences.h"
#include "Source/CarrierBundles/APNValidationBypass.h"
#include "Source/DaemonUtilities.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/Preferences/BuildTypes.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/APNStorage/APNStorageTestSupport.h"
#include "ZIV/Modules/Data/Source/APNStorage/APNTethering.h"

using wdtest::BuildKind;

namespace {

constexpr const char* kOverrideFile = "/var/mobile/Library/Preferences/com.vorlane.tethering_override.plist";

std::atomic<int> gBypassQuestions{0};
bool bypassYes() {
  ++gBypassQuestions;
  return true;
}

// Another process's change of the override domain: the file alone.
void writeOverrideFile(const wdtest::TempRoot& root, bool allow) {
  const std::string host = root(kOverrideFile);
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::ofstream(host) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      << "<key>AllowTethering</key>" << (allow ? "<true/>" : "<false/>") << "</dict></plist>\n";
}

struct Setting {
  BuildKind build = BuildKind::kCustomer;
  bool support = true;     // fCheckTetheringValidation
  bool voice = true;       // fSupportsVoice
  bool allowTethering = false;
  bool bypass = false;
  bool mandatory = false;
};

struct Case {
  const char* name;
  Setting setting;
  APNInfoSource source;
  uint32_t mask;
  uint32_t expected;
  const char* line;  // on "DATA:"; null: no line at all
};

int failed(const std::string& why) { return wdtest::childFailed(why.c_str()); }

void prepare(const wdtest::TempRoot& root, const Setting& s, apntest::CarrierValues& carrier) {
  wdtest::setBuildKind(root, s.build);
  build_type::testing::reset();
  ProductConfiguration& product = getProductConfiguration();
  product.fCheckTetheringValidation = s.support;
  product.fSupportsVoice = s.voice;
  if (s.allowTethering) writeOverrideFile(root, true);
  if (s.bypass) installAPNValidationBypassOverride(&bypassYes);
  wdtest::FakeBundleHandler::installed().setNames("Data.bundle", "Data.bundle");
  if (s.mandatory) carrier.set("com.vorlane.carrier.data", "MandatoryVerify", R"({"SIMs":["Other.bundle","Data.bundle"]})");
}

int runCase(const Case& c) {
  wdtest::TempRoot root;
  apntest::CarrierValues carrier;
  prepare(root, c.setting, carrier);
  wdtest::ScopedLogCapture log;
  auto apn = APNInfo::fromDictionary(c.source, apntest::dictFromJson("{\"type-mask\":" + std::to_string(c.mask) + "}"),
                                     0);
  restrictWirelessModemTypes(*apn);
  if (apn->fTypeMask != c.expected) return failed("type mask " + std::to_string(apn->fTypeMask));
  auto lines = log->linesOf("DATA:");
  if (!c.line) return lines.empty() ? 0 : failed("a line: " + lines.front().text);
  if (lines.size() != 1 || lines[0].text != c.line || lines[0].level != 40) {
    return failed(lines.empty() ? std::string("no line") : "line: " + lines[0].text);
  }
  return 0;
}

}  // namespace

TEST(TetheringRule, DecidesByOverrideSupportBypassVerificationAndSource) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Setting supported;
  const Setting unsupported{.support = false};
  const Setting overrideInternal{.build = BuildKind::kInternal, .support = false, .voice = false, .allowTethering = true};
  const Setting overrideCarrier{.build = BuildKind::kCarrier, .support = false, .voice = false, .allowTethering = true};
  const Setting overrideCustomer{.build = BuildKind::kCustomer, .support = false, .voice = false, .allowTethering = true};
  const Setting overrideWithVoice{.build = BuildKind::kInternal, .support = false, .voice = true, .allowTethering = true};
  const Setting bypass{.bypass = true};
  const Setting mandatory{.mandatory = true};
  const Case cases[] = {
      {"UI refused", supported, kAPNInfoSourceUI, 0x31, 0x01,
       "UI.10, Tethering alteration prohibited, so wireless modem is not allowed"},
      {"OMA unchanged", supported, kAPNInfoSourceOMA, 0x31, 0x31,
       "OMA.30, No tethering validation for OMA/VIRU APNs, so wireless modem allowed"},
      {"VIRU unchanged", supported, kAPNInfoSourceVIRU, 0x20, 0x20,
       "VIRU.20, No tethering validation for OMA/VIRU APNs, so wireless modem allowed"},
      {"CB allowed", supported, kAPNInfoSourceCB, 0x31, 0x31, "CB.40, wireless modem allowed"},
      {"EU-LBO allowed", supported, kAPNInfoSourceEULBO, 0x10, 0x10, "EU-LBO.0, wireless modem allowed"},
      {"Special refused silently", supported, kAPNInfoSourceSpecial, 0x31, 0x01, nullptr},
      {"no tethering bits, no line", supported, kAPNInfoSourceUI, 0x05, 0x05, nullptr},
      {"override, internal", overrideInternal, kAPNInfoSourceUI, 0x31, 0x31,
       "UI.10, Validation of wireless modem connection was not necessary because: tethering override is in place"},
      {"override, carrier", overrideCarrier, kAPNInfoSourceSpecial, 0x30, 0x30,
       "Special.50, Validation of wireless modem connection was not necessary because: tethering override is in place"},
      {"override ignored on a customer build", overrideCustomer, kAPNInfoSourceCB, 0x31, 0x01,
       "CB.40, Failed to validate wireless modem connection: it is not supported"},
      {"override ignored with voice", overrideWithVoice, kAPNInfoSourceCB, 0x31, 0x01,
       "CB.40, Failed to validate wireless modem connection: it is not supported"},
      {"bypass", bypass, kAPNInfoSourceUI, 0x31, 0x31,
       "UI.10, Validation of wireless modem connection ignored because: carrier settings override"},
      {"mandatory verification", mandatory, kAPNInfoSourceUI, 0x31, 0x31,
       "UI.10, Tethering editing supported, so wireless modem allowed"},
      {"no support, OMA", unsupported, kAPNInfoSourceOMA, 0x31, 0x01,
       "OMA.30, Failed to validate wireless modem connection: it is not supported"},
      {"no support, CB", unsupported, kAPNInfoSourceCB, 0x20, 0x00,
       "CB.40, Failed to validate wireless modem connection: it is not supported"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(exit(runCase(c)), ::testing::ExitedWithCode(0), "") << c.name;
  }
}

TEST(TetheringRule, TheBypassIsAskedOnceAlsoWhenThreadsRaceForTheFirstRecord) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto race = [] {
    wdtest::TempRoot root;
    apntest::CarrierValues carrier;
    prepare(root, Setting{.bypass = true}, carrier);
    wdtest::ScopedLogCapture log;
    std::vector<std::thread> threads;
    std::atomic<int> kept{0};
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        auto apn = APNInfo::fromDictionary(kAPNInfoSourceUI, apntest::dictFromJson(R"({"type-mask":49})"), 0);
        restrictWirelessModemTypes(*apn);
        kept += apn->fTypeMask == 49;
      });
    }
    for (auto& t : threads) t.join();
    if (gBypassQuestions != 1) return failed("asked " + std::to_string(gBypassQuestions.load()) + " times");
    if (kept != 8) return failed("refused for some");
    if (log->count("ignored because: carrier settings override") != 8) return failed("lines missing");
    return 0;
  };
  EXPECT_EXIT(exit(race()), ::testing::ExitedWithCode(0), "");
}

TEST(TetheringRule, ALaterOverrideByAnotherProcessIsSeen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto later = [] {
    wdtest::TempRoot root;
    apntest::CarrierValues carrier;
    prepare(root, Setting{.build = BuildKind::kInternal, .support = false, .voice = false}, carrier);
    auto apn = APNInfo::fromDictionary(kAPNInfoSourceCB, apntest::dictFromJson(R"({"type-mask":48})"), 0);
    if (isWirelessModemAllowed(*apn)) return failed("allowed without the override");
    writeOverrideFile(root, true);
    if (!isWirelessModemAllowed(*apn)) return failed("the override written later is not seen");
    writeOverrideFile(root, false);
    if (isWirelessModemAllowed(*apn)) return failed("the override removed later is still seen");
    return 0;
  };
  EXPECT_EXIT(exit(later()), ::testing::ExitedWithCode(0), "");
}

TEST(TetheringRule, ThisDeviceRefusesTheWirelessModemTypes) {
  EXPECT_FALSE(ProductConfiguration().supportsWirelessModem()) << "fCheckTetheringValidation is 0 on this device";
}
