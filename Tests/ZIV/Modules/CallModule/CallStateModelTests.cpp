#include "ZIV/Modules/CallModule/CallStateModel.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Source/Base/UpwardFacades.h"
#include "Source/Events/CallEvents.h"
#include "Tests/Support/LogCapture.h"

namespace {

using callList::model::CallState;

// The "active"/"inactive" firings, in order (fired on the model's queue).
class FiredEvents {
 public:
  FiredEvents() {
    fActive = event::active.connect([this] { add("active"); });
    fInactive = event::inactive.connect([this] { add("inactive"); });
  }
  ~FiredEvents() {
    fActive.disconnect();
    fInactive.disconnect();
  }
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> lock(fLock);
    return fNames;
  }

 private:
  void add(const char* name) {
    std::lock_guard<std::mutex> lock(fLock);
    fNames.push_back(name);
  }
  std::mutex fLock;
  std::vector<std::string> fNames;
  event::Connection fActive;
  event::Connection fInactive;
};

// One test: the model is one process-wide instance, so its first answers are read before
// anything writes it.
TEST(CallStateModel, StartsInactiveAndAnnouncesEveryChangeRepeatsIncluded) {
  auto model = hvu::concurrency::Singleton<CallState>::instance();
  EXPECT_EQ(model, hvu::concurrency::Singleton<CallState>::instance());
  EXPECT_EQ(model->getName(), "call::model::CallState");
  EXPECT_FALSE(model->isActive());
  EXPECT_FALSE(model->isVoIP());
  EXPECT_FALSE(callStateIsActive());

  wdtest::ScopedLogCapture log;
  FiredEvents fired;
  model->setState(CallState::kStateActive);
  model->setVoIP(true);
  EXPECT_TRUE(model->isActive());  // the reader waits behind the posted writes
  EXPECT_TRUE(model->isVoIP());
  EXPECT_TRUE(callStateIsActive());
  EXPECT_TRUE(callStateIsVoIP());

  model->setState(CallState::kStateActive);
  model->setState(CallState::kStateInactive);
  EXPECT_FALSE(model->isActive());
  EXPECT_EQ(fired.names(), (std::vector<std::string>{"active", "active", "inactive"}));
  EXPECT_EQ(log->textsOf("call::model::CallState:setState_sync"),
            (std::vector<std::string>{"Changing from kStateInactive to kStateActive",
                                      "Changing from kStateActive to kStateActive",
                                      "Changing from kStateActive to kStateInactive"}));
  model->setVoIP(false);
  EXPECT_FALSE(callStateIsVoIP());
}

TEST(CallStateModel, NamesOnlyItsTwoStates) {
  EXPECT_STREQ(callList::model::callStateName(0), "kStateInactive");
  EXPECT_STREQ(callList::model::callStateName(1), "kStateActive");
  EXPECT_EQ(callList::model::callStateName(2), nullptr);
}

}  // namespace
