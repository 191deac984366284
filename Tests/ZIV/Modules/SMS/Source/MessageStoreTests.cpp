// The message spool on real files under a temporary platform root.

#include "ZIV/Modules/SMS/Source/MessageStore.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/Files/Files.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/mms/MmsPduFixtures.h"
#include "Tests/mms/RecordingMessageCenter.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "mms/MessageOperation.h"
#include "mms/MmsMessage.h"
#include "mms/MmsPduDecoder.h"
#include "mms/MmsServer.h"

namespace {

namespace fs = std::filesystem;
using messaging::testing::MmsLogCapture;

constexpr const char* kSpool = "/var/mobile/spool";
const std::string kFull = "requestDumpState FSMessageStore full 0 0 false";

std::shared_ptr<SmsSendOperation> sms(uint32_t id) {
  auto op = std::make_shared<SmsSendOperation>("+15551234567", "hi", "", 0, 0);
  op->fMessageId = id;
  return op;
}

std::shared_ptr<MmsOperation> mms(uint32_t id, uint8_t type) {
  std::shared_ptr<MmsMessage> message;
  if (type == 0x82) {
    const mmstest::Bytes pdu = mmstest::notification();
    MmsPduDecoder d(pdu.data(), pdu.size());
    message = d.decodeMessage(true, true);
  } else {
    message = std::make_shared<MmsMessage>();
    message->setMessageType(type);
    message->addHeader("X-Mms-Transaction-ID", "T1", false);
    message->addHeader("X-Mms-MMS-Version", "MMS 1.2", false);
  }
  auto op = std::make_shared<MmsOperation>(message, std::make_shared<MmsServer>("mmsc/x"));
  op->fMessageId = id;
  return op;
}

std::string record(const MessageOperation& op) {
  std::string out;
  EXPECT_TRUE(op.encode(out, false));
  return out;
}

class MessageStoreTest : public ::testing::Test {
 protected:
  MessageStoreTest() : store(kSpool) { store.enable(); }
  ~MessageStoreTest() override { plat::files::testing::setBeforeRename(nullptr); }

  std::string host(const std::string& relative) const { return root(std::string(kSpool) + "/" + relative); }
  std::string read(const std::string& relative) const {
    std::ifstream in(host(relative), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void write(const std::string& relative, const std::string& bytes) const {
    std::ofstream(host(relative), std::ios::binary) << bytes;
  }
  bool exists(const std::string& relative) const { return fs::exists(host(relative)); }
  std::set<std::string> files(const char* folder) const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(host(folder))) out.insert(e.path().filename().string());
    return out;
  }

  wdtest::TempRoot root;
  FSMessageStore store;
};

TEST_F(MessageStoreTest, NamesFoldersAndRecords) {
  const auto pending = sms(12);
  ASSERT_TRUE(store.storePending(*pending));
  const auto received = mms(2147483651u, 0x84);
  ASSERT_TRUE(store.storeReceived(*received, false));
  EXPECT_EQ(files("MobileOriginated"), std::set<std::string>{"p.sms.12"});
  EXPECT_EQ(files("MobileTerminated"), std::set<std::string>{"r.mms.2147483651"});
  EXPECT_EQ(read("MobileOriginated/p.sms.12"), record(*pending));
  EXPECT_EQ(read("MobileTerminated/r.mms.2147483651"), record(*received));
  for (const char* path : {"MobileOriginated", "MobileTerminated", "MobileOriginated/p.sms.12"}) {
    struct stat st {};
    ASSERT_EQ(::stat(host(path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, fs::is_directory(host(path)) ? 0700u : 0600u) << path;
  }
  EXPECT_EQ(store.fFileCount, 2);
}

TEST_F(MessageStoreTest, FullSpoolRefusesAndReportsOnce) {
  auto& radio = wdtest::FakeRadioModule::installed();
  const size_t before = radio.record.count(kFull);
  for (uint32_t id = 1; id <= 101; ++id) ASSERT_TRUE(store.storePending(*sms(id))) << id;
  EXPECT_FALSE(store.storePending(*sms(102)));
  EXPECT_EQ(radio.record.count(kFull), before + 1);
  EXPECT_FALSE(store.storePending(*sms(103)));
  EXPECT_EQ(radio.record.count(kFull), before + 1);
  ASSERT_TRUE(store.removePending(1));
  EXPECT_TRUE(store.storePending(*sms(102)));
  EXPECT_EQ(radio.record.count(kFull), before + 1);
}

TEST_F(MessageStoreTest, CountsOnlyNewUnkeptFiles) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store.storePending(*sms(7)));  // the same file again
  EXPECT_EQ(store.fFileCount, 1);
  ASSERT_TRUE(store.storePending(*sms(8)));
  ASSERT_TRUE(store.markSent(8));
  ASSERT_TRUE(store.storePending(*sms(8)));
  ASSERT_TRUE(store.markSent(8));  // replaces s.sms.8
  EXPECT_EQ(store.fFileCount, 2);

  // 101 acknowledged and kept messages leave room, now and after a restart.
  for (uint32_t id = 100; id < 201; ++id) {
    ASSERT_TRUE(store.storePending(*sms(id)));
    ASSERT_TRUE(store.markSent(id));
    ASSERT_TRUE(store.markAcknowledged(id));
  }
  EXPECT_EQ(store.fFileCount, 2);
  EXPECT_TRUE(store.storePending(*sms(300)));

  mmstest::InstalledMessageCenter center;
  FSMessageStore restarted(kSpool);
  restarted.enable();
  uint32_t next = 0x80000000;
  ASSERT_TRUE(restarted.loadMessages(next));
  EXPECT_EQ(restarted.fFileCount, 3);  // p.sms.7, s.sms.8, p.sms.300
  EXPECT_TRUE(restarted.storePending(*sms(301)));
}

TEST_F(MessageStoreTest, MovesAndRemovals) {
  ASSERT_TRUE(store.storeReceived(*mms(5, 0x84), false));
  ASSERT_TRUE(store.storeReceived(*sms(5), false));
  ASSERT_TRUE(store.markAcknowledged(5));  // the SMS file first
  EXPECT_EQ(files("MobileTerminated"), (std::set<std::string>{"a.sms.5", "r.mms.5"}));

  ASSERT_TRUE(store.storePending(*sms(6)));
  ASSERT_TRUE(store.storeReceived(*mms(6, 0x84), false));
  ASSERT_TRUE(store.markSent(6));
  ASSERT_TRUE(store.markAcknowledged(6));  // s before r
  EXPECT_TRUE(exists("MobileOriginated/k.sms.6"));
  EXPECT_TRUE(exists("MobileTerminated/r.mms.6"));

  ASSERT_TRUE(store.storePending(*sms(9)));
  ASSERT_TRUE(store.markFailed(9));
  EXPECT_TRUE(store.removeSent(9));  // no s file: the f file
  EXPECT_FALSE(exists("MobileOriginated/f.sms.9"));
  EXPECT_FALSE(store.removeSent(9));
  EXPECT_FALSE(store.markSent(99));

  ASSERT_TRUE(store.storeNotification(*mms(10, 0x82)));
  EXPECT_TRUE(store.storeReceived(*mms(10, 0x84), true));
  EXPECT_FALSE(exists("MobileTerminated/n.mms.10"));
  EXPECT_FALSE(store.storeReceived(*mms(11, 0x84), true));  // no notification to remove
  EXPECT_TRUE(exists("MobileTerminated/r.mms.11"));
  EXPECT_TRUE(store.storeReceived(*sms(12), true));

  MmsLogCapture log;
  EXPECT_TRUE(store.removeReceived(11));
  EXPECT_TRUE(log.contains("removing received message 11"));
}

TEST_F(MessageStoreTest, FailedLoadEmptiesTheSpool) {
  ASSERT_TRUE(store.storePending(*sms(1)));
  ASSERT_TRUE(store.storeReceived(*sms(0x80000005), false));
  std::ofstream(root(std::string(kSpool) + "/loading")).close();
  MmsLogCapture log;
  uint32_t next = 0x80000000;
  EXPECT_FALSE(store.loadMessages(next));
  EXPECT_EQ(next, 0x80000000u);
  EXPECT_TRUE(log.contains(std::string(kSpool) + "/loading already exists, last load must have failed"));
  EXPECT_TRUE(files("MobileOriginated").empty());
  EXPECT_TRUE(files("MobileTerminated").empty());
  EXPECT_FALSE(exists("loading"));
  EXPECT_EQ(store.fFileCount, 0);
}

TEST_F(MessageStoreTest, LoadRestoresAndRaisesTheNextId) {
  mmstest::InstalledMessageCenter center;
  ASSERT_TRUE(store.storePending(*sms(0x80000100)));  // outgoing ids never move the counter
  ASSERT_TRUE(store.storeReceived(*sms(0x80000009), false));
  ASSERT_TRUE(store.storeReceived(*sms(0x80000010), false));
  ASSERT_TRUE(store.markAcknowledged(0x80000010));
  ASSERT_TRUE(store.storeNotification(*mms(0x80000003, 0x82)));
  ASSERT_TRUE(store.storeReceived(*mms(0x80000004, 0x84), false));
  ASSERT_TRUE(store.storePending(*mms(20, 0x80)));
  ASSERT_TRUE(store.markSent(20));
  write("MobileOriginated/s.mms.21", record(*mms(21, 0x84)));  // a sent MMS that is no send request
  write("MobileOriginated/.p.sms.22.0123456789ab", record(*sms(22)));  // a replace cut short

  uint32_t next = 0x80000000;
  FSMessageStore restarted(kSpool);
  restarted.enable();
  ASSERT_TRUE(restarted.loadMessages(next));
  EXPECT_EQ(next, 0x80000011u);
  std::vector<std::string> calls = center.model->fCalls;
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"fetchMms 2147483651", "mmsSent 20", "receiveSpooledMms 2147483652",
                                             "receiveSpooledSms 2147483657", "smsSendFailed 2147483904 0 0"}));
  EXPECT_FALSE(exists("MobileOriginated/s.mms.21"));  // refused by its restore: deleted
  EXPECT_FALSE(exists("MobileOriginated/.p.sms.22.0123456789ab"));
  EXPECT_FALSE(exists("loading"));
  EXPECT_EQ(restarted.fFileCount, 5);

  uint32_t higher = 0x90000000;
  FSMessageStore again(kSpool);
  ASSERT_TRUE(again.loadMessages(higher));
  EXPECT_EQ(higher, 0x90000000u);
}

TEST_F(MessageStoreTest, ListsOutgoingMessages) {
  for (uint32_t id : {1, 2, 3, 4}) ASSERT_TRUE(store.storePending(*sms(id)));
  ASSERT_TRUE(store.markFailed(1));
  ASSERT_TRUE(store.markSent(2));
  ASSERT_TRUE(store.markSent(4));
  ASSERT_TRUE(store.markAcknowledged(4));
  ASSERT_TRUE(store.storePending(*mms(5, 0x80)));
  MmsLogCapture log;
  std::vector<OutgoingMessageStatus> list;
  ASSERT_TRUE(store.listMobileOriginated(list));
  std::vector<std::vector<uint32_t>> rows;
  for (const auto& s : list) rows.push_back({s.messageId, s.messageType, s.sendStatus});
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::vector<uint32_t>>{{1, 1, 2}, {2, 1, 0}, {3, 1, 3}, {5, 2, 3}}));
  EXPECT_TRUE(log.contains("unknown send state k"));
  EXPECT_TRUE(log.contains("found failed message 1"));
  const auto* bytes = reinterpret_cast<const uint8_t*>(list.data());
  EXPECT_EQ(bytes[12 * 1 + 0], list[1].messageId & 0xFF);  // 12-byte records, little-endian

  NullMessageStore none;
  EXPECT_FALSE(none.listMobileOriginated(list));
  EXPECT_TRUE(none.isEnabled() && none.storePending(*sms(1)) && none.removeAll());
  EXPECT_EQ(none.readMessage(1, 'r'), nullptr);
}

TEST_F(MessageStoreTest, ACutRewriteKeepsTheOldFile) {
  const auto first = sms(3);
  ASSERT_TRUE(store.storePending(*first));
  const std::string old = read("MobileOriginated/p.sms.3");
  plat::files::testing::setBeforeRename([](const char*) { return false; });
  auto second = std::make_shared<SmsSendOperation>("+1999", "a longer text than before", "", 0, 0);
  second->fMessageId = 3;
  MmsLogCapture log;
  EXPECT_FALSE(store.storePending(*second));
  EXPECT_TRUE(log.contains("unable to write spool file"));
  EXPECT_EQ(read("MobileOriginated/p.sms.3"), old);
  plat::files::testing::setBeforeRename(nullptr);

  // As after a crash at that moment: the temporary is left, and the next load drops it.
  EXPECT_EQ(files("MobileOriginated").size(), 2u);
  mmstest::InstalledMessageCenter center;
  uint32_t next = 0x80000000;
  FSMessageStore restarted(kSpool);
  ASSERT_TRUE(restarted.loadMessages(next));
  EXPECT_EQ(files("MobileOriginated"), std::set<std::string>{"p.sms.3"});
  EXPECT_EQ(center.model->fCalls, std::vector<std::string>{"smsSendFailed 3 0 0"});
}

TEST_F(MessageStoreTest, ReadsAnMmsBack) {
  const auto op = mms(0x80000002, 0x84);
  ASSERT_TRUE(store.storeReceived(*op, false));
  auto back = store.readMessage(0x80000002, 'r');
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->fMessage->getMessageType(), 0x84);
  EXPECT_EQ(back->fSpoolState, 'r');
  MmsLogCapture log;
  EXPECT_EQ(store.readMessage(0x80000002, 'n'), nullptr);
  EXPECT_TRUE(log.contains("unable to stat"));
  EXPECT_EQ(store.readMessage(1, 'z'), nullptr);
  EXPECT_TRUE(log.contains("unknown message store state z"));
}

}  // namespace
