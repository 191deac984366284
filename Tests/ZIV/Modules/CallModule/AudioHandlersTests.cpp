// The voice-mute requests in-process: the model-mask bit that lets them act, the state a client
// reads back, and the notification queued for the clients.
#include "ZIV/Modules/CallModule/AudioHandlers.h"

#include <gtest/gtest.h>

#include <vector>

#include "Source/Base/UpwardFacades.h"
#include "Source/ModelMask.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"

namespace {

struct Queued {
  uint32_t event;
  std::vector<int32_t> args;
};
std::vector<Queued> gQueued;
void recordNotification(uint32_t event, uint32_t argCount, const int32_t* args, const uint8_t*, const char*,
                        const char*, const char*) {
  gQueued.push_back({event, std::vector<int32_t>(args, args + argCount)});
}

class VoiceMuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gQueued.clear();
    gVoiceMuteState = false;
    bindServerNotificationQueue(&recordNotification);
    installAudioHandlers(fRegistry);
  }
  void TearDown() override {
    bindServerNotificationQueue(nullptr);
    setModelMask(0);
    gVoiceMuteState = false;
  }
  bool muted() { return fRegistry.call("kAudioGetVoiceMute", vemo::dict()).getBool("kAudioMuteState", true); }
  void setMute(int64_t state) {
    vemo::dict request;
    request.set_value("kAudioMuteState", vemo::makeInt64(state));
    ASSERT_TRUE(fRegistry.send("kAudioSetVoiceMute", request));
  }

  wdtest::ScopedDefaultLogServer fLogs;
  const bool fStarted = (fLogs.server()->start(), true);
  wdtest::FakeRequestHandlerRegistry fRegistry;
};

TEST_F(VoiceMuteTest, BothRequestsNeedSpi) {
  fRegistry.expectInOrder({{"kAudioSetVoiceMute", false, kPermissionSpi}, {"kAudioGetVoiceMute", true, kPermissionSpi}});
}

TEST_F(VoiceMuteTest, WithoutTheAudioBitNothingChanges) {
  setModelMask(0x1040200);
  setMute(1);
  EXPECT_FALSE(muted());
  EXPECT_TRUE(gQueued.empty());
}

TEST_F(VoiceMuteTest, AnyNonZeroStateMutesAndIsQueuedForTheClients) {
  setModelMask(0x2);
  struct Case {
    int64_t sent;
    bool muted;
  };
  // Only the low 32 bits count: 1 << 32 is 0.
  const Case cases[] = {{2, true}, {0, false}, {-1, true}, {int64_t(1) << 32, false}};
  for (const Case& c : cases) {
    gQueued.clear();
    setMute(c.sent);
    EXPECT_EQ(muted(), c.muted) << c.sent;
    ASSERT_EQ(gQueued.size(), 1u) << c.sent;
    EXPECT_EQ(gQueued[0].event, static_cast<uint32_t>(kHvEventVoiceMuteStatusChange));
    EXPECT_EQ(gQueued[0].args, std::vector<int32_t>{c.muted ? 1 : 0}) << c.sent;
  }
  EXPECT_TRUE(fLogs.has("clm", "##### server_HvSetVoiceMute:mute=1 #####"));
  EXPECT_TRUE(fLogs.has("clm", "##### server_HvSetVoiceMute:mute=0 #####"));
}

}  // namespace
