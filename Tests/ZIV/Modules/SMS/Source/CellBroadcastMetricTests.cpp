// The cell broadcast configuration metric through the local metrics service: the configuration
// subscribes to its queries when it is first made (so the service is connected before), a set
// submits the switched-on types with trigger 0 and the service's query with trigger 2.
#include "ZIV/Modules/SMS/Source/CellBroadcastConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ProcessRoot.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

namespace {

namespace fs = std::filesystem;
using kmd::metrics::WendmireCellBroadcastConfig;
constexpr uint32_t kMetricId = 0x80042;

// "<trigger>|<type> <from>-<to>,...|<type> <category>/<language>,..."
std::string describe(const WendmireCellBroadcastConfig& m) {
  std::string out = std::to_string(m.trigger()) + "|";
  for (const auto& r : m.ranges_3gpp())
    out += r.alert_type() + " " + std::to_string(r.from_service_id()) + "-" + std::to_string(r.to_service_id()) + ",";
  out += "|";
  for (const auto& e : m.entries_3gpp2())
    out += e.alert_type() + " " + std::to_string(e.category()) + "/" + std::to_string(e.language()) + ",";
  return out;
}

std::vector<std::string> submitted() {
  kmd::LocalService::shared()->drain();
  std::vector<std::string> out;
  for (const auto& r : metrictest::recordsOf(kMetricId)) out.push_back(describe(metrictest::decode<WendmireCellBroadcastConfig>(r)));
  return out;
}

TEST(CellBroadcastMetric, ASetAndTheServicesQuerySubmitTheSwitchedOnTypes) {
  wdtest::useProcessRoot();
  wdtest::ScopedDefaultLogServer logs;
  fs::create_directories(wdtest::processRoot() + "/var/wireless/Library/Preferences");
  fs::create_directories(wdtest::processRoot() + "/bundles");
  wdtest::writeFile(
      wdtest::processRoot() + "/bundles/carrier.plist",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CellBroadcast</key><dict>"
      "<key>AlertTypes</key><dict>"
      "<key>presidential</key><dict><key>EnabledByDefault</key><true/></dict>"
      "<key>amber</key><dict><key>EnabledByDefault</key><false/></dict>"
      "</dict>"
      "<key>MessageIDParameters3GPP</key><array>"
      "<dict><key>AlertType</key><string>presidential</string><key>FromServiceID</key><integer>4370</integer>"
      "<key>ToServiceID</key><integer>4370</integer></dict>"
      "<dict><key>AlertType</key><string>amber</string><key>FromServiceID</key><integer>4379</integer>"
      "<key>ToServiceID</key><integer>4380</integer></dict>"
      "</array>"
      "<key>MessageIDParameters3GPP2</key><array>"
      "<dict><key>AlertType</key><string>amber</string><key>Category</key><integer>4098</integer>"
      "<key>Language</key><integer>1</integer></dict>"
      "</array></dict></dict></plist>\n");
  auto settings = CarrierSettings::instance();
  settings->loadPreferenceFile(kCarrierSettingsCarrierDomain, "/bundles/carrier.plist");
  settings->executeSync([] {});
  getProductConfiguration().fSupportsCellBroadcast = true;
  ZIVPersistentProperties::instance();

  kmd::metrics::initKmdMetrics(8);
  kmd::LocalService::shared()->setConfiguration(kmd::metrics::allMetricIds());
  kmd::LocalService::shared()->drain();
  auto config = CellBroadcastConfig::getInstance();
  EXPECT_TRUE(logs.has("sms", "Subscribed to queriable metric submission for cell broadcast"));
  EXPECT_TRUE(submitted().empty());

  ASSERT_TRUE(config->setCellBroadcastSetting(std::string("amber"), true));
  EXPECT_EQ(submitted(), std::vector<std::string>{"0|presidential 4370-4370,amber 4379-4380,|amber 4098/1,"});
  EXPECT_TRUE(logs.has("sms", "Submitting metric for cell broadcast configuration"));

  ASSERT_TRUE(config->setCellBroadcastSetting(std::string("presidential"), false));
  ASSERT_TRUE(kmd::LocalService::shared()->query(kMetricId));
  EXPECT_EQ(submitted(), (std::vector<std::string>{"0|presidential 4370-4370,amber 4379-4380,|amber 4098/1,",
                                                   "0|amber 4379-4380,|amber 4098/1,", "2|amber 4379-4380,|amber 4098/1,"}));
  EXPECT_TRUE(logs.has("sms", "Received call back to submit the metrics for Cell Broadcast configuration"));
  // An unknown type stores nothing and submits nothing.
  EXPECT_FALSE(config->setCellBroadcastSetting(std::string("unknown"), true));
  EXPECT_EQ(submitted().size(), 3u);
  getProductConfiguration().fSupportsCellBroadcast = false;
}

}  // namespace
