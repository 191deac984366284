// The entitlement events write what they carry in the vocabulary's own printers.

#include "Source/Events/EntitlementEvents.h"

#include <gtest/gtest.h>

#include <boost/optional.hpp>

#include "Source/HvLogServer.h"
#include "Tests/Support/LogCapture.h"
#include "entitlements/EntitlementTypes.h"

namespace {

using namespace entitlements;

TEST(EntitlementEvents, ChangedEventWritesSetsAndResults) {
  wdtest::ScopedLogCaptureOf<HvLogServer> log(HvLogServer::getInstance());
  EntitlementTypeSet queried;
  queried.add(kEntitlementVistacall).add(kEntitlementVoWiFi);
  EntitlementResults results;
  results.setResult(kEntitlementVistacall, kEntitlementResultAllowed);
  results.setResult(kEntitlementVoWiFi, kEntitlementResultForbidden);
  results.setResult(kEntitlementTethering, static_cast<EntitlementResult>(9));
  event::entitlement_changed(queried, {}, {}, results);
  EXPECT_EQ(log->textsOf("evt"),
            std::vector<std::string>{
                "Firing event 'entitlement_changed': with params= [VistacallOverCellular, VoWiFi, ], [], [], "
                "EntitlementResults(Phone Number:Unknown, SubscriptionAndUsageStatus:Unknown, "
                "VistacallOverCellular:Allowed, Tethering:???, Update Push Token:Unknown, Perform Auth-Only:Unknown, "
                "Agent:Unknown, VoWiFi:Forbidden, Keswold:Unknown, VVM:Unknown, Service1:Unknown, Service2:Unknown, "
                "UnsupportedService:Unknown, UnsupportedAction:Unknown, )"});
}

TEST(EntitlementEvents, AnswersCausesAndPushResults) {
  wdtest::ScopedLogCaptureOf<HvLogServer> log(HvLogServer::getInstance());
  event::authentication_response_data(boost::none);
  AuthenticationResponseData data;
  data.serviceTokens = std::vector<std::string>{"secret"};
  event::authentication_response_data_kw(data);
  EnablePushNotificationResult push{{{kEntitlementVoWiFi, std::nullopt, "push-secret"}},
                                    {{kEntitlementVoWiFi, kEntitlementResultAllowed}}};
  event::enable_push_notification_result(kComplete, push);
  EXPECT_EQ(log->textsOf("evt"),
            (std::vector<std::string>{
                "Firing event 'authentication_response_data': with params= < Not Present >",
                "Firing event 'authentication_response_data_kw': with params= [Sub ID: --, Service tokens : "
                "{********, }, Subscriber IDs: < Not Present >, Auth-type: --, MS Chap: --, Gateway: --, "
                "Cert Info: < Not Present >]",
                "Firing event 'enable_push_notification_result': with params= Complete, Request: {[[Entitlement "
                "type: VoWiFi, Old push token: --, New push token:  ********]}, Response: {[7 - Allowed]}"}));
}

}  // namespace
