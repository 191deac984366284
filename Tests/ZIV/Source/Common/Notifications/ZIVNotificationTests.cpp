// ZIV notifications: the sender, the bindings to named events in both directions, the blocked
// echo, the name tables and the numbered client events.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Source/Events/CallEvents.h"
#include "Source/Events/ClientZIVEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/HvLogServer.h"
#include "Tests/Support/LogCapture.h"
#include "ZIV/Source/Common/EventSenderAdapter.h"
#include "ZIV/Source/Common/ZIVEventAdapters.h"
#include "ZIV/Source/Common/ZIVNotificationSender.h"

namespace {

using N = ZIVNotificationHandler;
using Seen = std::tuple<int, int, int, void*>;

class Receiver : public ZIVNotificationHandler {
 public:
  void handleNotification(NotificationType type, int first, int second, void* pointer) override {
    seen.emplace_back(type, first, second, pointer);
  }
  std::vector<Seen> seen;
};

class ZIVNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    bindZIVNotificationsToEvents();  // once per process; later calls do nothing
    fSender.connectReceiver(fA);
    fSender.connectReceiver(fB);
  }

  ZIVNotificationSender fSender;
  std::shared_ptr<Receiver> fA = std::make_shared<Receiver>();
  std::shared_ptr<Receiver> fB = std::make_shared<Receiver>();
};

TEST_F(ZIVNotifications, DumpStateReachesEachReceiverOnceAndFiresTheEvent) {
  wdtest::ScopedLogCaptureOf<HvLogServer> log(HvLogServer::getInstance());
  int dumps = 0;
  auto c = event::dumpState.connect([&] { ++dumps; });
  fSender.sendNotification(N::kEventDumpState, 0, 0, nullptr);
  c.disconnect();

  EXPECT_EQ(dumps, 1);
  EXPECT_EQ(fA->seen, (std::vector<Seen>{{21, 0, 0, nullptr}}));  // the event's echo is blocked
  EXPECT_EQ(fB->seen, (std::vector<Seen>{{21, 0, 0, nullptr}}));
  char pointerText[32];
  std::snprintf(pointerText, sizeof pointerText, "%p", static_cast<void*>(nullptr));
  EXPECT_EQ(log->textsOf("evt"),
            (std::vector<std::string>{
                std::string("Sending internal notification kEventDumpState (21) params={0, 0, ") +
                    pointerText + "}",
                "Firing event 'dumpState'"}));
}

TEST_F(ZIVNotifications, FiringABoundEventSendsItsNotificationToTheReceivers) {
  event::RATChanged(kRatLTE);
  EXPECT_EQ(fA->seen, (std::vector<Seen>{{40, 7, 0, nullptr}}));
  event::active();
  EXPECT_EQ(fB->seen, (std::vector<Seen>{{40, 7, 0, nullptr}, {0, 0, 0, nullptr}}));
}

TEST_F(ZIVNotifications, ForwardingResumesAfterASend) {
  fSender.sendNotification(N::kEventDataAttached, 0, 0, nullptr);
  event::dataNotAttached();
  EXPECT_EQ(fA->seen, (std::vector<Seen>{{33, 0, 0, nullptr}, {34, 0, 0, nullptr}}));
}

TEST_F(ZIVNotifications, BindersMakeTheEventArgumentsFromTheIntegers) {
  std::vector<std::pair<DataMode, DataMode>> modes;
  std::vector<bool> ecbm;
  std::vector<WirelessTechnology> registered;
  auto c1 = event::dataModeChanged.connect([&](DataMode a, DataMode b) { modes.emplace_back(a, b); });
  auto c2 = event::emergencyCallbackModeChanged.connect([&](bool on) { ecbm.push_back(on); });
  auto c3 = event::registered.connect([&](WirelessTechnology t) { registered.push_back(t); });
  fSender.sendNotification(N::kEventDataMode, 14, 3, nullptr);
  fSender.sendNotification(N::kEventECBMChanged, 7, 0, nullptr);
  fSender.sendNotification(N::kEventECBMChanged, 0, 9, nullptr);
  fSender.sendNotification(N::kEventRegistered, 32, 0, nullptr);
  c1.disconnect();
  c2.disconnect();
  c3.disconnect();
  EXPECT_EQ(modes, (std::vector<std::pair<DataMode, DataMode>>{{kLTE, kWCDMA}}));
  EXPECT_EQ(ecbm, (std::vector<bool>{true, false}));
  EXPECT_EQ(registered, std::vector<WirelessTechnology>{kWirelessTechnologyLte});
  // Each reached the receivers once, with the integers as sent.
  EXPECT_EQ(fA->seen, (std::vector<Seen>{{36, 14, 3, nullptr}, {45, 7, 0, nullptr},
                                          {45, 0, 9, nullptr}, {2, 32, 0, nullptr}}));
}

TEST_F(ZIVNotifications, UnboundAndOutOfRangeNumbersOnlyReachTheReceivers) {
  wdtest::ScopedLogCaptureOf<HvLogServer> log(HvLogServer::getInstance());
  int pointee = 0;
  fSender.sendNotification(N::kEventNewCell, 1, 2, &pointee);
  fSender.sendNotification(static_cast<N::NotificationType>(77), 0, 0, nullptr);
  EXPECT_EQ(fA->seen, (std::vector<Seen>{{5, 1, 2, &pointee}, {77, 0, 0, nullptr}}));
  auto texts = log->textsOf("evt");
  ASSERT_EQ(texts.size(), 2u);  // no firing lines
  EXPECT_EQ(texts[1].rfind("Sending internal notification ??? (77) params={0, 0, ", 0), 0u);
}

TEST_F(ZIVNotifications, AnExpiredReceiverIsDropped) {
  fA.reset();
  fSender.sendNotification(N::kEventRadioOn, 0, 0, nullptr);
  EXPECT_EQ(fB->seen, (std::vector<Seen>{{8, 0, 0, nullptr}}));
}

TEST(ZIVNames, NotificationNamesCoverZeroToFifty) {
  std::set<std::string> names;
  for (int i = 0; i <= 50; ++i) names.insert(zivNotificationName(static_cast<N::NotificationType>(i)));
  EXPECT_EQ(names.size(), 51u);
  EXPECT_EQ(names.count("???"), 0u);
  const std::pair<int, const char*> cases[] = {
      {0, "kEventCallActive"}, {21, "kEventDumpState"}, {31, "kEventReserved31"},
      {32, "kEventReserved32"}, {46, "kEventEmergencyNumbersAvailbale"},
      {50, "kEventCellularDataStatusAvailable"}, {-1, "???"}, {51, "???"}};
  for (const auto& [n, name] : cases)
    EXPECT_STREQ(zivNotificationName(static_cast<N::NotificationType>(n)), name) << n;
}

TEST(ZIVNames, ZIVEventNamesCoverZeroTo213) {
  std::set<std::string> names;
  for (int i = 0; i <= 213; ++i) names.insert(zivEventTypeName(i));
  EXPECT_EQ(names.size(), 214u);
  EXPECT_EQ(names.count("???"), 0u);
  const std::pair<int, const char*> cases[] = {
      {0, "kNoEvent"}, {150, "kEmergencyCallStatusChanged"}, {175, "kFileTransferError"},
      {176, "kReserved176"}, {177, "kCarrierActivationInfoAvailable"},
      {213, "kPassThroughThisEvent"}, {-1, "???"}, {214, "???"}};
  for (const auto& [n, name] : cases) EXPECT_STREQ(zivEventTypeName(n), name) << n;
}

std::string printed(const event::ZIVEvent& e) {
  std::ostringstream out;
  out << e;
  return out.str();
}

TEST(ZIVEvents, PrinterWritesTypeNameAndParameters) {
  const int32_t one[] = {1};
  const int32_t many[] = {5, -6, 44};
  EXPECT_EQ(printed(event::ZIVEvent(150, one, 1)), "150 (kEmergencyCallStatusChanged), 1");
  EXPECT_EQ(printed(event::ZIVEvent(event::kNoEvent)), "0 (kNoEvent)");
  EXPECT_EQ(printed(event::ZIVEvent(213, many, 3)), "213 (kPassThroughThisEvent), 5, -6, 44");
  EXPECT_EQ(printed(event::ZIVEvent(300, 1, 2)), "300 (?\?\?), 1, 2");
}

class RecordingSender : public ZIVEventSender {
 public:
  void sendEvent(int32_t code, int32_t count, const int32_t* arguments) override {
    codes.push_back(code);
    args.emplace_back(arguments, arguments + count);
  }
  std::vector<int32_t> codes;
  std::vector<std::vector<int32_t>> args;
};

TEST(ZIVEvents, NotifyClientsHandsTypeAndParametersToTheSenderOnTheFiringThread) {
  wdtest::ScopedLogCaptureOf<HvLogServer> log(HvLogServer::getInstance());
  RecordingSender sender;
  auto c = event::notifyClientsOfZIVEvent.connect(EventSenderAdapter(&sender));
  event::notifyClientsOfZIVEvent(event::ZIVEvent(event::kCallControlError, 3, 38));
  event::notifyClientsOfZIVEvent(event::ZIVEvent(event::kNewServingNetworkNotifyObservers));
  c.disconnect();
  EXPECT_EQ(sender.codes, (std::vector<int32_t>{9, 152}));
  EXPECT_EQ(sender.args, (std::vector<std::vector<int32_t>>{{3, 38}, {}}));
  EXPECT_EQ(log->textsOf("evt")[0],
            "Firing event 'notifyClientsOfZIVEvent': with params= 9 (kCallControlError), 3, 38");
}

}  // namespace
