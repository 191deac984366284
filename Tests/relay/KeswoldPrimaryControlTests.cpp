// The relay control of the primary on a temporary root, over recording transports: start-up and
// what it restores, the phone number, the subscriptions, the channels it composes and their
// filters, the refresh while the owner shuts down, the switch metric and the dump.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/Events/PhoneNumberEvents.h"
#include "Source/Events/ProvisioningEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/PreferenceHelpers.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/entitlements/RecordingCommandDriver.h"
#include "Tests/relay/PrimaryControlFixture.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/Vemo/VemoJson.h"
#include "ZIV/Modules/SystemObserver/SystemObserver.h"
#include "entitlements/CarrierEntitlementsConfig.h"
#include "entitlements/CarrierEntitlementsController.h"

namespace {

using namespace primarytest;
using hvu::ts::TsArraySharedRef;

constexpr const char* kNumber = "+15551234567";
// SHA-1 of kNumber's bytes, worked out apart from the product.
constexpr const char* kNumberAccount = "1861e395c5cdad6abd2fee461b24c97f109aa5e0";

TsArraySharedRef keys(std::initializer_list<const char*> ks) {
  auto a = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  for (const char* k : ks) TsArrayAppendValue(a.get(), str(k).get());
  return TsArraySharedRef(a.get());
}

std::string description(CallServicesSyncBase* sync) {
  auto d = hvu::ts::TsStringSharedRef::adopt(sync->copyDescription());
  return std::string(TsStringGetView(d.get()));
}

// Where each needle first appears among every captured line (-1: nowhere).
std::vector<long> positions(const wdtest::LogCapture& capture, const std::vector<std::string>& needles) {
  const std::vector<std::string> all = capture.texts();
  std::vector<long> out;
  for (const auto& n : needles) {
    long at = -1;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].find(n) != std::string::npos) {
        at = static_cast<long>(i);
        break;
      }
    }
    out.push_back(at);
  }
  return out;
}

// ---- start-up

TEST_F(PrimaryTest, StartRestoresTheStoreNumberEntitlementAndForcedInvalidationInOrder) {
  // The cellular controller's cache holds a type-8 result, as an earlier run left it.
  for (int i = 0; i < 3; ++i) SystemObserver::instance()->getQueue()->sync([] {});
  wdtest::FakeCarrierSettings carrier;
  bindCarrierSettings(&carrier);
  carrier.set("CarrierEntitlements",
              vemo::bridge(vemo::fromJson(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":256})")));
  entitlements::CarrierEntitlementsController::setDriverMakerForTesting(
      [](int source, int instance) -> std::shared_ptr<entitlements::BaseCommandDriver> {
    return entitlementstest::RecordingCommandDriver::create(source, entitlements::getCarrierBundleDomain(instance));
  });
  auto cache = vemo::bridge(vemo::fromJson(R"({"kHvCarrierEntitlementKeyKeswold":"kHvCarrierEntitlementResultAllowed"})"));
  auto cached = hvu::ts::TsTypeSharedRef::adopt(cache);
  std::string error;
  auto bytes = hvu::ts::TsDataSharedRef::adopt(
      TsPropertyListCreateData(cached.get(), kTsPropertyListBinaryFormat, &error));
  auto empty = hvu::ts::TsDataSharedRef::adopt(TsDataCreate(nullptr, 0));
  ASSERT_TRUE(writeKeychainCache(TSSTR("kEntitlementCacheKey"), bytes.get(), empty.get()));
  auto controller = entitlements::CarrierEntitlementsControllerCell::getInstance();
  ASSERT_TRUE(fLog.capture().waitFor("Retrieved cached entitlements ALL: dictPresent=true"));
  for (int i = 0; i < 3; ++i) controller->getQueue()->sync([] {});
  ASSERT_EQ(controller->getEntitlementResults().results.getResult(entitlements::kEntitlementKeswold),
            entitlements::kEntitlementResultAllowed);

  store("last.nimbrel.ver", num(41));
  store("assignments.other", data(Bytes(4, 2)));
  ASSERT_TRUE(ZIVPersistentProperties::instance()->setPersistentHexByte("kAccountInvalidationForced", 1));
  fSettings->number = kNumber;
  const size_t before[] = {event::PhoneNumberAvailable.numSlots(), event::authentication_response_data.numSlots(),
                           event::get_provisioning_update.numSlots(), event::set_keswold_provisioning_update.numSlots(),
                           event::omadmComplete.numSlots()};
  fLog.capture().clear();
  TestPrimary& c = make();

  const std::vector<std::string> order = {"Local store has 2 records",
                                          "Restored fLastNimbrelVer 41",
                                          "Using both Nimbrel and Vyr for Keswold settings sync!",
                                          std::string("phone number is: ") + kNumber + ", set account id: " + kNumberAccount,
                                          "fAccountInvalidationForced is true at bootup!",
                                          "Created, status:Allowed"};
  const std::vector<long> at = positions(fLog.capture(), order);
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_GE(at[i], 0) << order[i];
    if (i > 0) {
      EXPECT_LT(at[i - 1], at[i]) << order[i];
    }
  }
  EXPECT_TRUE(has("ps.kwp:init_sync", "Created, status:Allowed"));
  EXPECT_TRUE(has("nmbr", std::string("set ") + kNumberAccount + " as active secret"));
  on([&](TestPrimary& p) {
    EXPECT_EQ(p.account(), kNumberAccount);
    EXPECT_EQ(p.phoneNumber(), kNumber);
    EXPECT_EQ(p.lastNimbrelVer(), 41u);
    EXPECT_TRUE(p.invalidationForced());
    EXPECT_EQ(p.entitlementResult(), entitlements::kEntitlementResultAllowed);
    EXPECT_EQ(p.deviceStatus(), kDeviceStatusDefault);
  });
  const size_t after[] = {event::PhoneNumberAvailable.numSlots(), event::authentication_response_data.numSlots(),
                          event::get_provisioning_update.numSlots(), event::set_keswold_provisioning_update.numSlots(),
                          event::omadmComplete.numSlots()};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(after[i], before[i] + 1) << i;
  // The new account's secret went out on the secrets stream, to both identity channels.
  for (wdtest::RecordingSync* channel : {c.keys, c.settings}) {
    const std::vector<std::string> calls = channel->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), std::string("update secret.") + kNumberAccount), calls.end());
  }
  controller->getQueue()->sync([] {});
  entitlements::CarrierEntitlementsController::setDriverMakerForTesting(nullptr);
  bindCarrierSettings(nullptr);
}

TEST_F(PrimaryTest, StoredVersionsOutsideTheCounterAreNotRestored) {
  struct Case {
    const char* what;
    TsTypeSharedRef stored;
    uint32_t restored;
    const char* line;  // on "ps.kwp:restoreLastNimbrelVersion", or none
  };
  const Case cases[] = {
      {"a counter", num(4294467296), 4294467296u, "Restored fLastNimbrelVer 4294467296"},
      {"nothing stored", {}, 0, nullptr},
      {"a text", str("41"), 0, nullptr},
      {"below zero", num(-1), 0, "Ignored stored fLastNimbrelVer -1"},
      {"past 32 bits", num(int64_t(1) << 32), 0, "Ignored stored fLastNimbrelVer 4294967296"},
  };
  for (const Case& k : cases) {
    store("last.nimbrel.ver", k.stored);
    fLog.capture().clear();
    make(false);
    on([&](TestPrimary& p) {
      p.restoreLastNimbrelVersion();
      EXPECT_EQ(p.lastNimbrelVer(), k.restored) << k.what;
    });
    const auto got = lines("ps.kwp:restoreLastNimbrelVersion");
    EXPECT_EQ(got, k.line ? std::vector<std::string>{k.line} : std::vector<std::string>{}) << k.what;
    drop();
  }
}

TEST_F(PrimaryTest, WithoutANumberTheAccountWaitsForPhoneNumberAvailable) {
  make();
  on([](TestPrimary& p) { EXPECT_EQ(p.account(), ""); });
  EXPECT_EQ(fLog.capture().count("phone number is: "), 0u);

  event::PhoneNumberAvailable(nullptr);
  on([](TestPrimary&) {});
  EXPECT_TRUE(has("ps.kwp:handlePhoneNumberAvailable", "phone number is NOT PROVIDED!"));
  on([](TestPrimary& p) { EXPECT_EQ(p.account(), ""); });

  event::PhoneNumberAvailable(std::make_shared<ZIVPhoneNumber>(kNumber));
  on([](TestPrimary&) {});
  EXPECT_TRUE(has("ps.kwp:handlePhoneNumberAvailable",
                  std::string("phone number is: ") + kNumber + ", set account id: " + kNumberAccount));
  EXPECT_TRUE(has("nmbr", std::string("set ") + kNumberAccount + " as active secret"));
  on([](TestPrimary& p) {
    EXPECT_EQ(p.account(), kNumberAccount);
    EXPECT_EQ(p.phoneNumber(), kNumber);
  });
}

TEST_F(PrimaryTest, EachEventReachesItsHandlerOnTheQueueUntilTheControlIsGone) {
  struct Case {
    const char* what;
    std::function<void()> fire;
    const char* logger;
    const char* line;
    std::vector<std::string> refreshes = {};
  };
  const Case cases[] = {
      {"authentication", [] { event::authentication_response_data(boost::none); },
       "ps.kwp:handleAuthenticationResponse",
       "================================ Evaluating Authentication Response ================================"},
      {"get provisioning", [] { event::get_provisioning_update(entitlements::kRequestCanceled, nullptr); },
       "ps.kwp:handleGetProvisioning", "================================ Evaluating Get Provisiong Data Update ==(cause:",
       {"userAction = false, reprovisioning = false"}},
      {"set provisioning", [] { event::set_keswold_provisioning_update(entitlements::kRequestCanceled, nullptr); },
       "ps.kwp:handleSetProvisioning", "================================ Evaluating Set Provisiong Data Update ==(cause:",
       {"userAction = false, reprovisioning = false"}},
      {"OMA-DM, its flag ignored", [] { event::omadmComplete(false); }, "ps.kwp:handleOmadmComplete",
       "do Keswold reprovisioning since OMADM update", {"userAction = false, reprovisioning = true"}},
      {"phone number", [] { event::PhoneNumberAvailable(nullptr); }, "ps.kwp:handlePhoneNumberAvailable",
       "phone number is NOT PROVIDED!"},
  };
  make();
  for (const Case& k : cases) {
    fLog.capture().clear();
    k.fire();
    on([](TestPrimary&) {});
    const auto got = lines(k.logger);
    ASSERT_FALSE(got.empty()) << k.what;
    EXPECT_EQ(got[0].rfind(k.line, 0), 0u) << k.what << ": " << got[0];
    EXPECT_EQ(lines("ps.kwp:serviceRefresh"), k.refreshes) << k.what;
  }

  drop();
  fLog.capture().clear();
  for (const Case& k : cases) k.fire();
  fOwner->executeSync([] {});
  for (const Case& k : cases) EXPECT_TRUE(lines(k.logger).empty()) << k.what;
}

// ---- the refresh while the owner shuts down

TEST_F(PrimaryTest, TheRefreshLogsOnlyWhileTheOwnerRuns) {
  make();
  fLog.capture().clear();
  fOwner->executeSync([&] {
    fOwner->serviceRefresh(true, false);
    fOwner->setShuttingDown(true);
    fOwner->serviceRefresh(false, true);
    fControl->serviceRefresh(false, true);
  });
  EXPECT_EQ(lines("ps.kwp:serviceRefresh"), std::vector<std::string>{"userAction = true, reprovisioning = false"});
}

// ---- the channels

TEST_F(PrimaryTest, TheChannelsAreComposedWithTheKeysChannelFirstWhereItTakesPart) {
  make(false);
  KeswoldPrimaryControl::Channels channels;
  on([&](TestPrimary& p) { channels = KeswoldPrimaryControl::makeChannels(p.weak_from_this(), p.makeTransports()); });
  EXPECT_EQ(description(channels.records.get()), "Dual(KVS+splitter(w-aggregation)->[w](filtered:configs))");
  EXPECT_EQ(description(channels.secrets.get()),
            "Dual(splitter(i-aggregation)->[i](filtered:secrets)+splitter(w-aggregation)->[w](filtered:secrets))");
  EXPECT_EQ(description(channels.messages.get()),
            "Dual(splitter(i-aggregation)->[i](filtered:messages)+splitter(w-aggregation)->[w](filtered:messages))");
  on([&](TestPrimary&) { channels = {}; });
}

// What reaches the three streams, and what is copied between the transports, while the control
// lives and once it is gone.
TEST_F(PrimaryTest, TheFiltersRouteByPrefixAndPassNothingOnceTheControlIsGone) {
  make(false);
  KeswoldPrimaryControl::Channels channels;
  wdtest::RecordingSync* cloud = nullptr;
  wdtest::RecordingSync* w = nullptr;
  wdtest::RecordingSync* i = nullptr;
  std::vector<std::string> got;
  dispatch::QueueRef queue = fControl->getQueue();
  on([&](TestPrimary& p) {
    channels = KeswoldPrimaryControl::makeChannels(p.weak_from_this(), p.makeTransports());
    cloud = p.cloud;
    w = p.settings;
    i = p.keys;
    auto into = [&](const char* stream) {
      return [&got, stream](const TsDictionarySharedRef&, const TsArraySharedRef& changed) {
        std::string k;
        TsArrayApply(changed.get(), [&](TsTypeRef v) { k += std::string(TsStringGetView(static_cast<TsStringRef>(v))); });
        got.push_back(std::string(stream) + " " + k);
      };
    };
    channels.secrets->startSync(queue, into("secrets"));
    channels.records->startSync(queue, into("records"));
    channels.messages->startSync(queue, into("messages"));
  });
  auto deliver = [&](wdtest::RecordingSync* source, const char* key) {
    got.clear();
    cloud->clearCalls();
    w->clearCalls();
    i->clearCalls();
    ASSERT_TRUE(source->deliver(dict({{key, data(Bytes(4, 7))}}).get(), keys({key}).get()));
    queue->sync([] {});
  };
  struct Case {
    const char* what;
    wdtest::RecordingSync** source;
    const char* key;
    std::vector<std::string> alive;  // the streams' deliveries while the control lives
  };
  const Case cases[] = {
      {"a secret on [w]", &w, "secret.a", {"secrets secret.a"}},
      {"a secret on [i]", &i, "secret.b", {"secrets secret.b"}},
      {"a message on [i]", &i, "message.", {"messages message."}},
      {"a message on [w]", &w, "message.", {"messages message."}},
      {"a record on [w]", &w, "device.x", {"records device.x"}},
      {"a record on [i]", &i, "device.y", {}},
      {"a record in the cloud", &cloud, "phone.services.acc", {"records phone.services.acc"}},
  };
  for (const Case& k : cases) {
    deliver(*k.source, k.key);
    EXPECT_EQ(got, k.alive) << k.what;
  }
  // A new record is copied into the other transport of the records channel; secrets and
  // messages are never copied.
  deliver(cloud, "phone.services.new");
  EXPECT_EQ(w->calls(), (std::vector<std::string>{"update phone.services.new", "updateComplete"}));
  deliver(w, "device.new");
  EXPECT_EQ(cloud->calls(), (std::vector<std::string>{"update device.new", "updateComplete"}));
  deliver(w, "secret.c");
  EXPECT_TRUE(i->calls().empty());
  deliver(i, "message.");
  EXPECT_TRUE(w->calls().empty());

  drop();
  for (const Case& k : cases) {
    deliver(*k.source, k.key);
    const std::vector<std::string> expected =
        *k.source == cloud ? std::vector<std::string>{std::string("records ") + k.key} : std::vector<std::string>{};
    // The records channel hands on what the cloud delivers; no view passes anything.
    EXPECT_EQ(got, expected) << k.what;
  }
  deliver(cloud, "phone.services.later");
  EXPECT_TRUE(w->calls().empty());
  deliver(w, "device.later");
  EXPECT_TRUE(cloud->calls().empty());
  queue->sync([&] { channels = {}; });
}

// ---- the switch metric

TEST_F(PrimaryTest, TheSwitchMetricTellsTheStateWhenAllowedAndTwoOtherwise) {
  kmd::metrics::initKmdMetrics(8);
  kmd::LocalService::shared()->setConfiguration(kmd::metrics::allMetricIds());
  kmd::LocalService::shared()->drain();
  make();
  struct Case {
    const char* what;
    entitlements::EntitlementResult result;
    PSServiceStatus status;
    uint32_t state;
  };
  const Case cases[] = {
      {"forbidden", entitlements::kEntitlementResultForbidden, kServiceStatusActive, 2},
      {"unknown", entitlements::kEntitlementResultUnknown, kServiceStatusDisabled, 2},
      {"allowed and active", entitlements::kEntitlementResultAllowed, kServiceStatusActive, 1},
      {"allowed, not active", entitlements::kEntitlementResultAllowed, kServiceStatusDisabled, 0},
  };
  for (const Case& k : cases) {
    on([&](TestPrimary& p) {
      p.setEntitlementResult(k.result);
      p.setServiceStatus(k.status);
    });
    const size_t before = metrictest::recordsOf(KeswoldPrimaryControl::kSwitchMetricId).size();
    // As the metrics service asks it: its queue, then the control's, then its queue again.
    ASSERT_TRUE(kmd::LocalService::shared()->query(KeswoldPrimaryControl::kSwitchMetricId));
    kmd::LocalService::shared()->drain();
    fControl->executeSync([] {});
    kmd::LocalService::shared()->drain();
    auto records = metrictest::recordsOf(KeswoldPrimaryControl::kSwitchMetricId);
    ASSERT_EQ(records.size(), before + 1) << k.what;
    auto metric = metrictest::decode<kmd::metrics::WendmireKeswoldSwitch>(records.back());
    EXPECT_TRUE(metric.has_switch_state()) << k.what;
    EXPECT_EQ(metric.switch_state(), k.state) << k.what;
  }
  EXPECT_EQ(kmd::metrics::metricNameForId(KeswoldPrimaryControl::kSwitchMetricId), "WendmireKeswoldSwitch");

  // Not wanted: nothing.
  kmd::LocalService::shared()->setConfiguration({PhoneServicesControl::kAccountMetricId});
  kmd::LocalService::shared()->drain();
  const size_t before = metrictest::recordsOf(KeswoldPrimaryControl::kSwitchMetricId).size();
  on([](TestPrimary& p) { p.submitSwitchMetric(); });
  kmd::LocalService::shared()->drain();
  EXPECT_EQ(metrictest::recordsOf(KeswoldPrimaryControl::kSwitchMetricId).size(), before);
}

// ---- the dump

TEST_F(PrimaryTest, TheDumpShowsTheStateMasksTheResponseAndAsksTheSecondaryLast) {
  make();
  entitlements::AuthenticationResponseData response;
  response.serviceTokens = std::vector<std::string>{"tok-one-secret", "tok-two-secret"};
  response.subscriberIds = std::vector<std::string>{"sub-1"};
  response.msChap = std::vector<entitlements::MSChapCredentials>{{std::string("user"), std::string("pw-secret")}};
  on([&](TestPrimary& p) {
    p.setAuthenticationResponse(response);
    p.setAwaiting(true, false);
    p.setEntitlementResult(entitlements::kEntitlementResultAllowed);
    p.setServiceStatus(kServiceStatusActive);
  });
  fControl->keys->setWristelDeviceID("W1");
  fLog.capture().clear();
  fControl->keys->clearCalls();
  fControl->settings->clearCalls();
  event::dumpState();
  fOwner->executeSync([] {});

  const std::string log = "ps.kwp:dumpState";
  const auto got = lines(log);
  ASSERT_EQ(got.size(), 3u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0], "fDeviceStatus: Default, fServiceStatus: Active, fEntitlementResultForKeswold: Allowed");
  EXPECT_EQ(got[1].rfind("fAwaitingGetProvisioning: true, fAwaitingSetProvisioning: false, fAuthenticationResponse: [", 0),
            0u)
      << got[1];
  EXPECT_NE(got[1].find("********"), std::string::npos) << got[1];
  EXPECT_EQ(got[2], "fReprovisioningRequested: false, fAccountInvalidationNeeded: true, fAccountInvalidationForced: false");
  const auto base = lines("ps.kdm:dumpState");
  ASSERT_FALSE(base.empty());
  EXPECT_EQ(base[0].rfind("fDevType: Primary, ", 0), 0u) << base[0];
  for (const char* secret : {"tok-one-secret", "tok-two-secret", "pw-secret"}) {
    EXPECT_EQ(fLog.capture().count(secret), 0u) << secret;
  }
  // The secondary is asked for its own dump on both identity channels.
  for (wdtest::RecordingSync* channel : {fControl->keys, fControl->settings}) {
    const auto messages = channel->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].deviceId, "W1");
    EXPECT_EQ(messages[0].name, "message.");
    auto message = static_cast<TsDictionaryRef>(messages[0].value.get());
    EXPECT_EQ(text(TsDictionaryGetValueForKey(message, "cmd")), "dumpState");
    EXPECT_EQ(text(TsDictionaryGetValueForKey(message, "reason")), "Triggered by primary device");
  }
}

// ---- no metrics service

TEST_F(PrimaryTest, WithoutTheMetricsConnectionNothingIsRegisteredOrSubmitted) {
  if (kmd::metrics::connectionIfAny()) GTEST_SKIP() << "another test of this process made the connection";
  make();
  on([](TestPrimary& p) {
    p.setEntitlementResult(entitlements::kEntitlementResultAllowed);
    p.submitSwitchMetric();
  });
  EXPECT_TRUE(metrictest::recordsOf(KeswoldPrimaryControl::kSwitchMetricId).empty());
}

}  // namespace
