// The bundle handler with the real bundle server and manager on the sample bundles under a
// temporary root, the real mobile helper making the links: the start with links, and the
// default match that fails verification without a signature scheme and changes nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/CarrierBundles/BundleDictionary.h"
#include "Source/CarrierBundles/BundleFile.h"
#include "Source/CarrierBundles/CarrierBundleHandler.h"
#include "Source/CarrierBundles/CarrierBundleServer.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Tests/Source/CarrierBundles/Server/BundleRootFixture.h"
#include "Tests/Support/Files.h"

namespace wdtest {
namespace {

namespace fs = std::filesystem;

class HandlerWithServerTest : public BundleRootTest {
 protected:
  void SetUp() override {
    BundleRootTest::SetUp();
    for (const char* name : {"310410", "Default.bundle"})
      fs::copy(std::string(WD_SOURCE_DIR) + "/Tools/carrier-bundles/" + name, fRoot(std::string(kSystemBundles) + "/" + name),
               fs::copy_options::recursive);
    startHelper();
    // Links as an earlier run left them: made by a server of their own with every bundle taken
    // as verified.
    auto linker = CarrierBundleServer::create();
    setBundleValidationVerdictForTesting(true);
    for (const auto& [type, c] : {std::pair{BundleType::kDefault,
                                            bundleCriteria({{"InternationalMobileSubscriberIdentity", "Default.bundle"}})},
                                  std::pair{BundleType::kCarrier, simCriteria()}}) {
      vemo::dict r;
      r.set_value(kBundleCommandKey, vemo::makeString("kMatchBundle"));
      r.set_value(kBundleTypeKey, vemo::makeInt64(static_cast<int64_t>(type)));
      r.set_value(kMatchingCriteriaKey, hvu::ts_to_vemo(c.get()));
      r.set_value(kWirelessTechnologyKey, vemo::makeInt64(4));
      ASSERT_EQ(vemo::dict(linker->handleCommand(r)).getInt64(kBundleMatchResultKey), kBundleChangeTypeInitialSetUp)
          << asString(type);
    }
    setBundleValidationVerdictForTesting(std::nullopt);  // no signature scheme from here on
    fDefaultLink = linkOf(BundleType::kDefault);
    ASSERT_FALSE(fDefaultLink.empty());
    fConnection = event::default_bundle_setup.connect([this](BundleChangeType c) {
      std::lock_guard<std::mutex> lock(fLock);
      fDefaultChanges.push_back(c);
    });
  }
  void TearDown() override {
    fConnection.disconnect();
    fHandler.reset();
    BundleRootTest::TearDown();
  }

  std::shared_ptr<CarrierBundleHandler> fHandler;
  std::string fDefaultLink;
  event::Connection fConnection;
  std::mutex fLock;
  std::vector<BundleChangeType> fDefaultChanges;
};

TEST_F(HandlerWithServerTest, StartLogsTheLinkedBundlesLoadsThemAndKeepsTheDefaultLink) {
  const auto before = snapshot();
  fHandler = CarrierBundleHandler::create();  // the process's server
  fHandler->executeSync([] {});
  const auto lines = fLogs.texts("cb.client");
  const std::vector<std::string> starts = {"Initializing Carrier Bundle Interface Client", "Carrier bundle: ",
                                           "Operator bundle: ", "Bootstrap bundle: ", "Default bundle: "};
  size_t at = 0;
  for (const auto& line : lines)
    if (at < starts.size() && line.rfind(starts[at], 0) == 0) ++at;
  EXPECT_EQ(at, starts.size()) << ::testing::PrintToString(lines);
  auto carrier = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Carrier bundle: ", 0) == 0; });
  ASSERT_NE(carrier, lines.end());
  EXPECT_NE(carrier->find("Name: 310410, ID: com.vorlane.carrier.sample-one"), std::string::npos) << *carrier;
  EXPECT_NE(carrier->find(", Version: 2.1, Linking: /var/mobile/Library/Carrier Bundle.bundle"), std::string::npos)
      << *carrier;

  // Each domain loaded from its carrier file.
  auto name = CarrierSettings::instance()->copyValueFromDomain("com.vorlane.carrier", "CarrierName", nullptr, false);
  EXPECT_EQ(vemo::toJson(hvu::ts_to_vemo(name.get())), "\"Sample One\"");
  auto apn = CarrierSettings::instance()->copyValueFromDomain("com.vorlane.carrier.default", "AttachAPN", nullptr, false);
  EXPECT_EQ(vemo::toJson(hvu::ts_to_vemo(apn.get())), "\"default.apn\"");

  // The default match fails verification (5), is announced as the first announcement, tells no
  // client, and leaves every bundle and link where it was.
  {
    std::lock_guard<std::mutex> lock(fLock);
    EXPECT_THAT(fDefaultChanges, ::testing::ElementsAre(kBundleChangeTypeSetupError));
  }
  EXPECT_TRUE(fLogs.has("cb.client", "Not sending default bundle change as there is no carrier info"));
  EXPECT_EQ(linkOf(BundleType::kDefault), fDefaultLink);
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace wdtest
