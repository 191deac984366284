// The in-call supplementary-service strings, dialled through the dial road and its USSD service
// while calls exist, against real calls with recording machines and the recording IMS driver.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Tests/ZIV/Modules/CallModule/ControllerFixture.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "ZIV/Modules/CallModule/CallControllerDelegates.h"
#include "ZIV/Modules/CallModule/USSDService.h"

namespace {

using calltest::eventNames;

class InCallStringsTest : public calltest::ControllerFixture {
 public:
  void SetUp() override {
    ControllerFixture::SetUp();
    // The fixture without a driver leaves fIms null, and there is nothing to set up then.
    if (!fIms) return;
    fIms->fCanDial = true;
    fIms->fUSSDSupported = true;  // every dialled string goes through the USSD service
    fIms->setCapabilityForTesting(kMergeableKey, 1);
    fIms->setCapabilityForTesting(kHoldAllowedKey, 1);
  }
  // Dials `text`; an in-call string makes no call.
  void dial(const std::string& text) {
    // Each dial starts with an empty record, so orders() afterwards shows what this string alone
    // caused.
    fIms->fOrders.clear();
    EXPECT_FALSE(fController->dial(text, 3, "", kWdCallSourceModeNormal, false).hasValidUUID()) << text;
    fController->copyCallsForTesting();  // what the string posted ran
  }
  // The driver's orders but the dial road's own question.
  std::vector<std::string> orders() {
    std::vector<std::string> out = fIms->fOrders.orders();
    // The dial road asks canDial for the string itself; taking that out leaves the orders the
    // string's own action gave.
    out.erase(std::remove(out.begin(), out.end(), "canDial(0)"), out.end());
    return out;
  }
  bool delegateLine(const std::string& text, int level) {
    logged(text);
    for (const auto& line : fLines->linesOf("call")) {
      // Both the whole text and the level must match, so a line logged at another level does not
      // count.
      if (line.text == text && static_cast<int>(line.level) == level) return true;
    }
    return false;
  }
};

TEST_F(InCallStringsTest, OneReleasesTheActiveCallOrTogglesTheOnlyOne) {
  auto call = addCall("5551001");
  // With a single call "1" does not end it: the driver is asked to toggle hold, and the call's
  // machine gets no event.
  dial("1");
  EXPECT_TRUE(delegateLine("One call. Unhold active", 20));
  EXPECT_EQ(orders(), std::vector<std::string>{"holdUnHoldActiveCall"});
  EXPECT_TRUE(eventNames(call).empty()) << "the call is not ended";

  auto waiting = addCall("5551002", CallStatus::kWaiting);
  // The same string with a waiting call present takes the other branch. Both calls get the one
  // event, and each machine would decide by its own state what it means.
  dial("1");
  EXPECT_TRUE(delegateLine("More than one call. End active, answer waiting", 20));
  EXPECT_TRUE(hasLine("User wants to end calls and maybe retrieve other calls"));
  for (const auto& c : {call, waiting}) {
    // front() on an empty vector is undefined, so the test must leave here if no event came.
    ASSERT_FALSE(eventNames(c).empty());
    EXPECT_EQ(eventNames(c).front(), "ActiveCallEndedWaitingCallAccepted");
    EXPECT_EQ(c->getCallSourceMode(), kWdCallSourceModeNormal);
  }
}

TEST_F(InCallStringsTest, TwoHoldsTheActiveCallOrAnswersTheWaitingOne) {
  auto call = addCall("5551001");
  dial("2");
  // The driver's order is the same as for "1" with one call; only this line shows which of the two
  // was understood.
  EXPECT_TRUE(delegateLine("One call. Hold active", 20));
  EXPECT_EQ(orders(), std::vector<std::string>{"holdUnHoldActiveCall"});

  addCall("5551002", CallStatus::kWaiting);
  dial("2");
  EXPECT_TRUE(delegateLine("More than one call. Hold active, answer waiting", 20));
  EXPECT_EQ(orders(), std::vector<std::string>{"answerWaitingHoldOther"});
}

TEST_F(InCallStringsTest, AStringWithACallNumberActsOnThatCallOnly) {
  auto first = addCall("5551001");
  auto second = addCall("5551002");
  // The second digit of a two-digit string names a call by this id, so "22" is action 2 on call 2
  // and "12" is action 1 on call 2.
  second->getCallInfo().fCallId = 2;
  struct Case {
    const char* dial;
    std::vector<std::string> secondEvents;
    std::vector<std::string> orders;
  };
  // A recorder's events pile up over the rows and are never cleared, so "12", the one row that
  // adds an event, has to come last.
  const Case cases[] = {
      {"17", {}, {}},  // no call 7
      {"27", {}, {}},
      {"22", {}, {"makeCallPrivate"}},
      {"12", {"EndPressed"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dial);
    dial(c.dial);
    EXPECT_EQ(eventNames(second), c.secondEvents);
    EXPECT_EQ(orders(), c.orders);
  }
  // Call 1 was never named by a string, so none of the rows may have touched it.
  EXPECT_TRUE(eventNames(first).empty());
}

TEST_F(InCallStringsTest, ThreeMergesOnTheControllersQueueWithoutWaitingForIt) {
  addCall("5551001");
  addCall("5551002", CallStatus::kHeld);
  dial("3");  // a synchronous merge from the queue would never return
  EXPECT_EQ(orders(), std::vector<std::string>{"mergeCalls"});
  EXPECT_TRUE(hasLine("CD says you can merge calls"));
}

TEST_F(InCallStringsTest, ZeroFourAndFive) {
  addCall("5551001");
  addCall("5551002", CallStatus::kHeld);
  dial("0");
  EXPECT_EQ(orders(), std::vector<std::string>{"endHeldCall"});
  dial("4");
  EXPECT_TRUE(delegateLine("Call Control request for an explicit call transfer", 20));
  EXPECT_EQ(orders(), std::vector<std::string>{"explicitCallTransfer"});
  // Drops the lines of "0" and "4", so the count below covers "5" alone.
  fLines->clear();
  dial("5");
  EXPECT_TRUE(delegateLine("USSD:activeateCCBS - not implemented", 40));
  EXPECT_TRUE(orders().empty());
  EXPECT_EQ(fLines->textsOf("call").size(), 1u) << "only the line";
}

TEST_F(InCallStringsTest, AUssdStringGoesToTheDriverThatHasUssd) {
  addCall("5551001");
  // Which drivers are there for the row, and which of them must get the USSD string. With neither
  // able to take it, no driver is asked.
  struct Case {
    const char* name;
    bool imsUssd;
    bool csInSlot;
    bool toIms;
    bool toCs;
  };
  const Case cases[] = {{"IMS with USSD", true, false, true, false},
                        {"IMS without USSD, empty CS slot", false, false, false, false},
                        {"IMS without USSD, a CS driver", false, true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fIms->fUSSDEnabled = c.imsUssd;
    // Made anew for each row, and also when it is not put in the slot, so its count starts at zero
    // and can be checked in every row.
    auto cs = calltest::RecordingDriver::create(fController->getQueue(), "CSDriver", CallCommandDriverType::Zalmer);
    fController->setZalmerDriverForTesting(c.csInSlot ? cs : nullptr);
    dial("*123#");
    EXPECT_EQ(fIms->fOrders.count("sendUSSDProcedure"), c.toIms ? 1u : 0u);
    EXPECT_EQ(cs->fOrders.count("sendUSSDProcedure"), c.toCs ? 1u : 0u);
  }
}

// The service over the controller's own delegate, on the controller's queue, as the dial road
// makes it.
bool runString(CallController& controller, std::shared_ptr<CallControllerUSSDDelegate> delegate,
               const std::string& text) {
  // The service is created and run inside one synchronous block on the controller's queue, and its
  // handled-or-not result is carried back to the test.
  return controller.executeSync([&] { return USSDService::create(uint8_t{1}, delegate, text)->processMmiString(); });
}

class InCallStringsWithoutDriverTest : public InCallStringsTest {
 public:
  // Leaves fIms null, so the helpers that read the driver's orders cannot be used in this fixture.
  bool withDriver() const override { return false; }
};

TEST_F(InCallStringsWithoutDriverTest, WithoutADriverZeroAndFourDoNothing) {
  addCall("5551001");
  auto delegate = CallControllerUSSDDelegate::create(fController);
  // True means the string was handled, even though there is no driver to carry it out.
  EXPECT_TRUE(runString(*fController, delegate, "0"));
  EXPECT_TRUE(runString(*fController, delegate, "4"));
  EXPECT_TRUE(runString(*fController, delegate, "*123#"));
  // Logged, and nothing else happened (no driver to order).
  EXPECT_EQ(logged("Call Control request for an explicit call transfer"), 1u);
}

TEST_F(InCallStringsTest, AGoneControllerMakesEveryStringANoOp) {
  auto call = addCall("5551001");
  // The weak pointer is empty from the start. The live controller is used below only for its
  // queue, so anything that happened to its call or driver would have come through the delegate by
  // mistake.
  auto orphan = CallControllerUSSDDelegate::create(std::weak_ptr<CallController>());
  for (const char* text : {"0", "1", "12", "2", "22", "3", "4", "5", "*123#"}) {
    EXPECT_TRUE(runString(*fController, orphan, text)) << text;
  }
  // Lets work the strings may have posted run first; otherwise the empty results below could
  // merely be early.
  fController->copyCallsForTesting();
  EXPECT_TRUE(fIms->fOrders.orders().empty());
  EXPECT_TRUE(eventNames(call).empty());
  // Without a controller not even the line that "5" otherwise logs is written.
  EXPECT_EQ(logged("USSD:activeateCCBS - not implemented"), 0u);
}

}  // namespace
