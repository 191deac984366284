// The recording relay transport delivers scripted batches on the consumer's queue and keeps what
// it was given.

#include <gtest/gtest.h>

#include <future>

#include "Platform/Tessaline/TsNumber.h"
#include "Tests/Support/RecordingSync.h"

namespace {

using hvu::ts::TsTypeSharedRef;

TEST(RecordingSync, DeliversOnTheStartQueueAndRecords) {
  wdtest::RecordingSync sync;
  EXPECT_FALSE(sync.deliver(nullptr, nullptr));
  dispatch::QueueRef queue = dispatch::createSerialQueue("consumer");
  std::promise<bool> onQueue;
  sync.startSync(queue, [&](const hvu::ts::TsDictionarySharedRef& records, const hvu::ts::TsArraySharedRef& keys) {
    onQueue.set_value(TsDictionaryGetCount(records.get()) == 1 && !keys && queue->isCurrent());
  });
  auto d = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  auto one = TsTypeSharedRef::adopt(TsNumberCreateInt32(1));
  TsDictionarySetValueForKey(d.get(), "secret.a", one.get());
  ASSERT_TRUE(sync.deliver(d.get(), nullptr));
  EXPECT_TRUE(onQueue.get_future().get());

  sync.update(TSSTR("secret.a"), one.get());
  sync.update(TSSTR("secret.b"), nullptr);
  sync.setBootstrapInformation(d.get());
  TsDictionarySetValueForKey(d.get(), "secret.c", one.get());  // the copy kept is unchanged
  ASSERT_EQ(sync.updates().size(), 2u);
  EXPECT_EQ(sync.updates()[1].key, "secret.b");
  EXPECT_FALSE(sync.updates()[1].value);
  ASSERT_EQ(sync.bootstraps().size(), 1u);
  EXPECT_EQ(TsDictionaryGetCount(sync.bootstraps()[0].get()), 1);
  EXPECT_EQ(sync.starts(), 1);

  // Every other slot is recorded too, in order.
  sync.updateComplete();
  sync.sendMessageToDevice(nullptr, TSSTR("message.x"), one.get());
  sync.forceCleanUp();
  sync.forceCompleteReverseUpdate();
  sync.dumpState();
  EXPECT_FALSE(TsTypeSharedRef::adopt(sync.copyWristelDeviceID()));
  sync.setWristelDeviceID("watch-1");
  auto id = TsTypeSharedRef::adopt(sync.copyWristelDeviceID());
  EXPECT_EQ(TsStringGetView(static_cast<TsStringRef>(id.get())), "watch-1");
  EXPECT_EQ(sync.calls(), (std::vector<std::string>{"startSync", "update secret.a", "update secret.b null",
                                                    "setBootstrapInformation", "updateComplete",
                                                    "sendMessageToDevice (null) message.x", "forceCleanUp",
                                                    "forceCompleteReverseUpdate", "dumpState", "copyWristelDeviceID",
                                                    "copyWristelDeviceID"}));
  ASSERT_EQ(sync.messages().size(), 1u);
  EXPECT_EQ(sync.messages()[0].name, "message.x");
}

}  // namespace
