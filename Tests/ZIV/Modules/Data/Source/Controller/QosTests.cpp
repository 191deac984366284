// The controller's QoS flow table and packet controls, over recording connections and drivers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "Source/Handlers/Halvessa.h"
#include "Tests/ZIV/Modules/Data/Source/Controller/ControllerTestSupport.h"

namespace {

using ::testing::ElementsAre;
using wdtest::controller::journal;
using wdtest::controller::RecordingDriver;

// A connection mask carries one bit per type, at the position of the type's number.
constexpr uint32_t kMMSMask = 1u << kDataConnectionMMS;

// The rate only marks the dictionary, so the journal shows which family's parameters reached the
// connection.
vemo::dict parameters(int64_t rate) {
  vemo::dict d;
  d.set_value("rate", vemo::makeInt64(rate));
  return d;
}

// A request for `flow` with IPv4 parameters (rate 4) and, when asked, IPv6 ones (rate 6).
vemo::dict qosRequest(const char* flow = kHvQualityOfServiceFlowAudio, bool v4 = true, bool v6 = false) {
  vemo::dict d;
  // A null flow leaves the key out altogether, which is the request with a missing flow type.
  if (flow) d.set_value(kHvQaulityOfServiceFlowType, vemo::makeString(flow));
  if (v4) d.set_value(kHvQualityOfServiceFamilyIPv4, parameters(4));
  if (v6) d.set_value(kHvQualityOfServiceFamilyIPv6, parameters(6));
  return d;
}

class Qos : public wdtest::controller::ControllerTest {
 protected:
  // Returns the index the controller answered, or -1 for a refusal, which is still reported as
  // kNoError. Without an owner the request counts as the daemon's own. The drain lets the
  // forwarded call finish, along with the freeing of a flow that no context keeps, before the
  // caller looks at logs, journal or table.
  int32_t request(const vemo::dict& d = qosRequest(), uint32_t mask = kMMSMask,
                  const vemo::object& owner = vemo::object()) {
    // Neither a refusal nor the first free index, so an answer that was never written does not
    // pass for -1 or 0.
    int32_t index = 7;
    EXPECT_EQ(fData->requestQos(mask, d, index, owner), kNoError);
    drain();
    return index;
  }
  std::shared_ptr<RecordingDriver> addBaseband() {
    auto driver = std::make_shared<RecordingDriver>("QMI", fData->techDataDriverForTesting()->getMonitor());
    // The driver is swapped on the controller's queue, in order with the work already posted
    // there.
    onQueue([&] { fData->setBasebandDriverForTesting(driver); });
    return driver;
  }
};

// Each case must fail before a connection is asked, and log exactly the listed lines; the empty
// string is the line written on entry.
TEST_F(Qos, RefusedRequestsAnswerMinusOneWithTheirReason) {
  vemo::dict wrongFamily = qosRequest(kHvQualityOfServiceFlowVideo, false);
  wrongFamily.set_value(kHvQualityOfServiceFamilyIPv4, vemo::makeString("not a dictionary"));
  vemo::dict typeNotString = qosRequest();
  typeNotString.set_value(kHvQaulityOfServiceFlowType, vemo::makeInt64(0));
  struct Case {
    const char* name;
    vemo::dict request;
    std::vector<std::string> lines;
  } cases[] = {
      {"no dict", vemo::dict::nullDict(), {"", "no dict", "bad index"}},
      {"no flow type", qosRequest(nullptr), {"", "required kHvQaulityOfServiceFlowType parameter is missing"}},
      {"flow type not a string", typeNotString, {"", "required kHvQaulityOfServiceFlowType parameter is missing"}},
      {"unknown flow type", qosRequest("kHvQualityOfServiceFlowText"), {"", "Wrong flow type kHvQualityOfServiceFlowText"}},
      {"no family", qosRequest(kHvQualityOfServiceFlowAudio, false),
       {"", "required kHvQualityOfServiceFamilyIPv4/v6 parameter is missing"}},
      {"family not a dictionary", wrongFamily, {"", "required kHvQualityOfServiceFamilyIPv4/v6 parameter is missing"}},
  };
  for (const auto& c : cases) {
    // Logs and journal are compared per case, so nothing of the case before may remain.
    fLogs.capture().clear();
    journal().clear();
    // As an unsigned 32-bit value, -1 is 4294967295.
    EXPECT_EQ(static_cast<uint32_t>(request(c.request)), 4294967295u) << c.name;
    EXPECT_EQ(texts("requestQos"), c.lines) << c.name;
    EXPECT_TRUE(journal().starting("MMS.requestQos").empty()) << c.name;
  }
  EXPECT_EQ(request(), 0);  // nothing was taken by the refusals
}

TEST_F(Qos, FamiliesAndFlowTypesReachTheConnectionOfTheMasksLowestBit) {
  // Bit 9 lies above the MMS bit, so MMS is chosen and Internet sees nothing of this request. With
  // both families present, only the IPv4 parameters (rate 4) are passed on.
  EXPECT_EQ(request(qosRequest(kHvQualityOfServiceFlowVideo, true, true), kMMSMask | (1u << 9)), 0);
  // The index is 1 although this is another connection: all connections draw from one flow table.
  EXPECT_EQ(request(qosRequest(kHvQualityOfServiceFlowAudio, false, true), 0), 1);  // no bit: Internet
  EXPECT_THAT(journal().starting("MMS.requestQos"),
              ElementsAre("MMS.requestQos(kDataProtocolFamilyIPv4, kDataQosFlowTypeVideo, {\"rate\": 4}, 0)"));
  EXPECT_THAT(journal().starting("Internet.requestQos"),
              ElementsAre("Internet.requestQos(kDataProtocolFamilyIPv6, kDataQosFlowTypeAudio, {\"rate\": 6}, 1)"));
  EXPECT_THAT(texts("requestQos"), ElementsAre("", "Both v4 and v6 values are present in request, ignoring v6",
                                               "looking for Index", "", "looking for Index"));
}

// The table has ten entries, 0 to 9. Once it is full, freeing entry 3 makes 3 the only index that
// can be given out, and the request after that is refused again.
TEST_F(Qos, TheLowestFreeIndexIsTakenAndTheEleventhIsRefused) {
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(request(), i);
  fLogs.capture().clear();
  EXPECT_EQ(request(), -1);
  EXPECT_THAT(texts("requestQos"), ElementsAre("", "looking for Index", "bad index"));
  fData->QosReleased(3);
  EXPECT_THAT(texts("QosReleased"), ElementsAre("releasing index 3"));
  EXPECT_EQ(request(), 3);
  EXPECT_EQ(request(), -1);
}

// Two threads that picked the same free entry would leave fewer than ten values in the set. The
// vector has its full size before the threads start, and each thread writes only its own element.
TEST_F(Qos, TenThreadsAtOnceGetTenDifferentIndexes) {
  std::vector<int32_t> got(10, -1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] { fData->requestQos(kMMSMask, qosRequest(), got[i]); });
  }
  for (auto& t : threads) t.join();
  drain();
  EXPECT_EQ(std::set<int32_t>(got.begin(), got.end()), (std::set<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// The connection answers with the context type that took the flow. The entry is kept only if that
// type has a driver behind it; otherwise it is freed at once and status 3 is logged, since nothing
// would ever report the flow as released.
TEST_F(Qos, AFlowNoContextCanKeepIsFreedAndReportedAsStatus3) {
  struct Case {
    const char* name;
    int32_t answer;
    bool baseband;
    bool freed;
  } cases[] = {
      {"no context", kDataContextUnknown, false, true},
      {"baseband without a baseband driver", kDataContextBB, false, true},
      {"out of range", 9, false, true},
      {"baseband with its driver", kDataContextBB, true, false},
      {"Wi-Fi", kDataContextTech, false, false},
  };
  // Each case gives back the indexes it took, so the next one starts with an empty table.
  for (const auto& c : cases) {
    fLogs.capture().clear();
    if (c.baseband) addBaseband();
    connectionOf(kDataConnectionMMS).fQosAnswer = c.answer;
    const int32_t index = request();
    ASSERT_GE(index, 0) << c.name;
    if (c.freed) {
      EXPECT_THAT(texts("requestQos"), ElementsAre("", "looking for Index",
                                                   "qos status ----- { flowIndex=" + std::to_string(index) + " status=3 }"))
          << c.name;
      EXPECT_THAT(texts("QosReleased"), ElementsAre("releasing index " + std::to_string(index))) << c.name;
      // The second request probes the table through another connection, whose answer the case did
      // not change. Getting the same index back shows that the entry was free; index + 1, as in
      // the other branch, shows that it was still held.
      EXPECT_EQ(request(qosRequest(), 1u << kDataConnectionIM), index) << c.name;  // taken again at once
      fData->QosReleased(index);
    } else {
      EXPECT_TRUE(texts("QosReleased").empty()) << c.name;
      EXPECT_EQ(request(qosRequest(), 1u << kDataConnectionIM), index + 1) << c.name;
      fData->QosReleased(index + 1);
      fData->QosReleased(index);
    }
    // Removes the driver that a case may have added, so the next case starts without one.
    onQueue([&] { fData->setBasebandDriverForTesting(nullptr); });
  }
}

TEST_F(Qos, ReleaseGoesToTheDriverThatTookTheFlow) {
  auto baseband = addBaseband();
  connectionOf(kDataConnectionMMS).fQosAnswer = kDataContextTech;
  EXPECT_EQ(request(), 0);
  connectionOf(kDataConnectionMMS).fQosAnswer = kDataContextBB;
  EXPECT_EQ(request(), 1);
  connectionOf(kDataConnectionMMS).fQosAnswer = kDataContextUnknown;
  EXPECT_EQ(request(), 2);  // freed again at once
  journal().clear();
  // Covers both sides of the range (10 and -1), a Wi-Fi flow (0), a baseband flow (1), a freed
  // entry (2) and an unused one (5).
  for (int32_t index : {10, -1, 0, 1, 2, 5}) fData->releaseQos(index);
  drain();
  EXPECT_THAT(journal().starting("TechDataDriver::releaseQos"), ElementsAre("TechDataDriver::releaseQos(0)"));
  EXPECT_THAT(journal().starting("QMI.releaseQos"), ElementsAre("QMI.releaseQos(1)"));
  // Neither the index no context took nor one never used (entries start without a type) has a driver.
  EXPECT_THAT(texts("releaseQos"), ElementsAre("wrong QosId 10", "wrong QosId -1", "ERR: Wrong context type",
                                               "ERR: Wrong context type"));
  // The release leaves the entry to QosReleased.
  connectionOf(kDataConnectionMMS).fQosAnswer = kDataContextTech;
  // Entries 0 and 1 are still taken although their release was sent to the drivers, so the lowest
  // free index is 2 and then 3.
  EXPECT_EQ(request(), 2);
  EXPECT_EQ(request(), 3);
}

TEST_F(Qos, AStrayReleasedIndexChangesNothing) {
  // With the table full, any entry freed by mistake would let the last request succeed.
  for (int32_t i = 0; i < 10; ++i) ASSERT_EQ(request(), i);
  for (int32_t index : {10, -1, 1000000}) fData->QosReleased(index);
  EXPECT_THAT(texts("QosReleased"), ElementsAre("wrong QosId 10", "wrong QosId -1", "wrong QosId 1000000"));
  EXPECT_EQ(request(), -1);
}

TEST_F(Qos, OneOwnerHoldsAtMostFourFlows) {
  // Both owners are empty dictionaries, yet they count separately: owners are told apart by
  // identity, not by content.
  const vemo::object first = vemo::dict();  // stands for a client connection here
  const vemo::object second = vemo::dict();
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(request(qosRequest(), kMMSMask, first), i);
  fLogs.capture().clear();
  // Six entries are still free, so this refusal comes from the owner's bound and not from a full
  // table.
  EXPECT_EQ(request(qosRequest(), kMMSMask, first), -1);
  EXPECT_THAT(texts("requestQos"),
              ElementsAre("", "looking for Index", "client (nullptr) already holds 4 flows, refusing"));
  EXPECT_EQ(request(qosRequest(), kMMSMask, second), 4);
  EXPECT_EQ(request(), 5);  // the daemon's own requests count for nobody
  // Index 2 belonged to the first owner, whose count drops from four to three, so it may take one
  // more and gets that same lowest free index.
  fData->QosReleased(2);
  EXPECT_EQ(request(qosRequest(), kMMSMask, first), 2);
}

// A client releases only a flow it holds: another client's, the daemon's own and a free index
// stay as they are, each with a line; its own goes to the driver.
TEST_F(Qos, AClientReleasesOnlyItsOwnFlows) {
  const vemo::object owner = vemo::dict();  // stands for a client connection here
  const vemo::object other = vemo::dict();
  connectionOf(kDataConnectionMMS).fQosAnswer = kDataContextTech;
  EXPECT_EQ(request(qosRequest(), kMMSMask, owner), 0);
  EXPECT_EQ(request(), 1);  // the daemon's own
  journal().clear();
  fLogs.capture().clear();
  // The range is checked before the ownership, so index 10 is logged as wrong and not as held by
  // somebody else.
  fData->releaseQos(10, other);
  for (int32_t index : {0, 1, 2}) fData->releaseQos(index, other);
  drain();
  EXPECT_TRUE(journal().starting("TechDataDriver::releaseQos").empty());
  EXPECT_THAT(texts("releaseQos"), ElementsAre("wrong QosId 10",
                                               "client (nullptr) does not hold QosId 0, not releasing it",
                                               "client (nullptr) does not hold QosId 1, not releasing it",
                                               "client (nullptr) does not hold QosId 2, not releasing it"));
  fData->releaseQos(0, owner);
  drain();
  EXPECT_THAT(journal().starting("TechDataDriver::releaseQos"), ElementsAre("TechDataDriver::releaseQos(0)"));
}

TEST_F(Qos, PacketControlsLogAndReachTheConnection) {
  vemo::array packets;
  packets.append(vemo::makeInt64(5));
  // The extra bit 12 is above the MMS bit and is ignored: these controls also go only to the
  // connection of the lowest bit.
  fData->setPacketNotificationFilter(kMMSMask | (1u << 12), true, parameters(1));
  fData->dropIPPackets(kMMSMask, packets);
  fData->setQuality(kMMSMask, false, kDataProtocolFamilyIPv6);
  drain();
  EXPECT_THAT(texts("setPacketNotificationFilter"), ElementsAre("type=kDataConnectionMMS, enable=true userInfo"));
  EXPECT_THAT(texts("dropIPPackets"), ElementsAre("type=kDataConnectionMMS, userInfo"));
  EXPECT_THAT(texts("setQuality"), ElementsAre("type=kDataConnectionMMS, userInfo"));
  // The journal shows the family as a number, so kDataProtocolFamilyIPv6 appears as 2.
  EXPECT_THAT(journal().starting("MMS."), ElementsAre("MMS.setPacketNotificationFilter(true, {\"rate\": 1})",
                                                      "MMS.dropIPPackets([5])", "MMS.setQuality(false, 2)"));
}

TEST_F(Qos, AfterTheShutdownBeganRequestsAllocateButNothingIsForwarded) {
  onQueue([&] { fData->setShuttingDownForTesting(); });
  journal().clear();
  // The index is still reserved, but the request is not passed to the connection. No context
  // answers, so nothing frees the entry and the next request gets 1.
  EXPECT_EQ(request(), 0);
  EXPECT_EQ(request(), 1);  // the first was not freed
  fData->releaseQos(0);
  fData->setPacketNotificationFilter(kMMSMask, true, parameters(1));
  fData->dropIPPackets(kMMSMask, vemo::array());
  fData->setQuality(kMMSMask, true, kDataProtocolFamilyIPv4);
  drain();
  EXPECT_TRUE(journal().starting("MMS.").empty());
  EXPECT_TRUE(journal().starting("TechDataDriver::releaseQos").empty());
}

}  // namespace
