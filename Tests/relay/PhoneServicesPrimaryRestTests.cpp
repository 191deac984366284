// The phone's subscriber identity as the data service publishes it, set by a real restctl through
// the daemon's REST server and observed by the phone's phone-services object.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/ProductConfiguration.h"
#include "Source/Rest/RestTags.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/ChildProcess.h"
#include "relay/PhoneServicesPrimary.h"
#include "relay/PhoneServicesStorage.h"

namespace {

using namespace std::chrono_literals;

class PrimarySubscriberRest : public wdtest::RestFixture {
 protected:
  void SetUp() override {
    RestFixture::SetUp();
    // The REST server is one per process: an earlier test's identity would still be published.
    wdtest::setNode(rest::subscriber_data_id_state::kPath, vemo::object());
    getProductConfiguration().fIsPrimaryDevice = true;
    // Only the subscriber identity matters here: the controls are left out.
    fPrimary = PhoneServicesControl::makeStarted<PhoneServicesPrimary>("Phone14,2",
                                                                       PhoneServicesPrimary::WithoutControls{});
    fPrimary->executeSync([] {});
  }
  void TearDown() override {
    fPrimary->executeSync([] {});
    fPrimary.reset();
    getProductConfiguration().fIsPrimaryDevice = false;
    RestFixture::TearDown();
  }
  void set(const std::string& effective) {
    const std::string value = R"({"effective":{"subscriberId":")" + effective +
                              R"("},"real":{"subscriberId":"234150000000002"}})";
    wdtest::ChildProcess child({restctl(), "set", "/wd/props/subscriber_data_id_state", value});
    ASSERT_EQ(child.wait(40s), 0) << child.output();
  }
  // What the handler stored, once the handler that logged has finished.
  std::optional<std::string> storedSubscriber() {
    fPrimary->executeSync([] {});
    auto v = hvu::ts::TsTypeSharedRef::adopt(PhoneServicesStorage::getInstance()->copyValue(TSSTR("subscriber.id")));
    if (!v || TsGetTypeID(v.get()) != kTsTypeIDString) return std::nullopt;
    return hvu::ts::asStdString(v.get());
  }

  std::shared_ptr<PhoneServicesPrimary> fPrimary;
};

TEST_F(PrimarySubscriberRest, PublishedIdentitiesAreFollowedAndKept) {
  set("310410000000001");
  ASSERT_TRUE(fLines->waitFor("Subscriber has been changed - reset and refresh", 1, 60s));
  // The property was not published before: that first delivery was no identity.
  EXPECT_EQ(logged("eid:"), 1u);
  EXPECT_EQ(logged("eid:'310410000000001', fSubscriberId:''"), 1u);
  EXPECT_EQ(storedSubscriber(), "310410000000001");

  // The same identity again: logged, nothing more.
  set("310410000000001");
  ASSERT_TRUE(fLines->waitFor("eid:'310410000000001', fSubscriberId:'310410000000001'", 1, 60s));
  EXPECT_EQ(logged("Subscriber has been changed"), 1u);

  // No SIM: the last identity stays stored.
  set("");
  ASSERT_TRUE(fLines->waitFor("No SIM detected", 1, 60s));
  EXPECT_EQ(storedSubscriber(), "310410000000001");
  fPrimary->executeSync([&] { EXPECT_EQ(fPrimary->subscriberId_sync(), "310410000000001"); });

  // A new one replaces it.
  set("310410000000009");
  ASSERT_TRUE(fLines->waitFor("Subscriber has been changed - reset and refresh", 2, 60s));
  EXPECT_EQ(storedSubscriber(), "310410000000009");
}

}  // namespace
