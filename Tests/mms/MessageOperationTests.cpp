// Message operations: retry timing, spool records, start-up recovery of spooled SMS and MMS, the
// SMS send, the held message and what reaches the worker and the message center model.

#include "mms/MessageOperation.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Tests/mms/MmsPduFixtures.h"
#include "Tests/mms/RecordingMessageCenter.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "ZIV/Modules/SMS/Source/SmsController.h"
#include "ZIV/Modules/SMS/Source/SmsOperationModel.h"
#include "mms/MmsController.h"
#include "mms/MmsMessage.h"
#include "mms/MmsPduDecoder.h"
#include "mms/MmsPduEncoder.h"
#include "mms/MmsServer.h"
#include "mms/OperationWorker.h"
#include "Tests/mms/RecordingController.h"
#include "Tests/Support/LogCapture.h"

namespace {

using messaging::testing::MmsLogCapture;
using mmstest::Bytes;

// The test clock and `fReadyTime` count nanoseconds. Dividing a difference by this gives whole
// seconds, cut toward zero.
constexpr int64_t kSecond = 1'000'000'000;

// The returned pointer owns the decoded message and can be null, so a caller asserts on it before
// using it.
std::shared_ptr<MmsMessage> decodePdu(const Bytes& pdu) {
  MmsPduDecoder d(pdu.data(), pdu.size());
  return std::shared_ptr<MmsMessage>(d.decodeMessage(true, true));
}

// The default id means that two messages built without naming one carry equal transaction ids. A
// test that needs different messages has to pass its own, such as "T2".
std::shared_ptr<MmsMessage> messageOfType(uint8_t type, const std::string& transaction = "T1") {
  auto m = std::make_shared<MmsMessage>();
  m->setMessageType(type);
  m->addHeader("X-Mms-Transaction-ID", transaction.c_str(), false);
  m->addHeader("X-Mms-MMS-Version", "MMS 1.2", false);
  return m;
}

// The spool record of an MMS: URL, NUL, the PDU's length, the PDU, then `tail`.
Bytes mmsRecord(const std::shared_ptr<MmsMessage>& message, const Bytes& tail = {}) {
  // `encode` with false writes the whole record. With true it would leave out the URL and the
  // length, and `restoreSpooledMessage` needs both. `tail` then stands for whatever follows the
  // PDU, such as a received time.
  MmsOperation op(message, std::make_shared<MmsServer>("mmsc/x"));
  std::string out;
  EXPECT_TRUE(op.encode(out, false));
  Bytes record(out.begin(), out.end());
  mmstest::append(record, tail);
  return record;
}

// Builds the record straight from the encoder, not through `SmsOperation`, so it ends after the
// text fields with no trailing value. A test adds that value through `tail`. The null last field
// reads back as an empty `fFourth`.
Bytes smsRecord(uint32_t number, const Bytes& tail = {}) {
  MmsPduEncoder e;
  e.encodeSmsRecord(number, "+15551234567", "hi", "third", nullptr);
  Bytes record = e.fBytes;
  mmstest::append(record, tail);
  return record;
}

// Lets one test give otherwise equal operations different kinds, since `isSameAs` takes the name
// into account. The name is kept as a bare pointer, so it has to outlive the object; string
// literals do.
class OperationKind : public MmsOperation {
 public:
  OperationKind(std::shared_ptr<MmsMessage> m, const char* name) : MmsOperation(std::move(m), nullptr), fName(name) {}
  const char* getName() const override { return fName; }
  const char* fName;
};

// Stands in for the SMS controller. It answers with `fAccept` and copies the model's value at the
// moment of the call, so later changes to the model don't alter what was seen.
class RecordingFacade : public sms::Controller {
 public:
  void simulateSmsReceived(const std::string&) override {}
  bool sendMessage(SmsSendOperationModel* model, uint32_t id) override {
    fSendValue = model->fSendValue;
    fId = id;
    return fAccept;
  }
  bool fAccept = true;
  int32_t fSendValue = 0;
  uint32_t fId = 0;
};

// Ties the installed controller to a scope. Without the reset in the destructor, a following case
// that expects no controller would still find this one.
struct InstalledFacade {
  InstalledFacade() : facade(std::make_shared<RecordingFacade>()) { sms::Controller::setInstanceForTesting(facade); }
  ~InstalledFacade() { sms::Controller::setInstanceForTesting(nullptr); }
  std::shared_ptr<RecordingFacade> facade;
};

// --- timing --------------------------------------------------------------------------------------

TEST(MessageOperationTiming, RetriesDoubleUpToTheHour) {
  // The exact delays below depend on the clock standing still between `scheduleRetry` and the
  // subtraction.
  auto clock = dispatch::TestClock::install();
  MmsOperation op(nullptr, nullptr);
  std::vector<int64_t> delays;
  for (int i = 0; i < 10; ++i) {
    op.scheduleRetry();
    // Each delay counts from now, not from the previous ready time. The sixth is 60 * 32 = 1920
    // seconds; the seventh would be 3840 and is held at 3600.
    delays.push_back((op.fReadyTime - clock->monotonicNanos()) / kSecond);
  }
  EXPECT_EQ(delays, (std::vector<int64_t>{60, 120, 240, 480, 960, 1920, 3600, 3600, 3600, 3600}));
  EXPECT_EQ(op.fRetryCount, 10u);
  // With 70 retries in all, a plain shift of 60 by the count would exceed 64 bits, so the limit
  // has to hold before the shift can overflow.
  for (int i = 0; i < 60; ++i) op.scheduleRetry();  // far past the width of the shift
  EXPECT_EQ((op.fReadyTime - clock->monotonicNanos()) / kSecond, 3600);
}

TEST(MessageOperationTiming, SecondsUntilReadyTruncate) {
  auto clock = dispatch::TestClock::install();
  MmsOperation op(nullptr, nullptr);
  struct Case {
    int64_t offset;
    int64_t seconds;
    bool ready;
  };
  // 0.9 seconds ahead truncates to 0 and already counts as ready, while 1.5 gives 1 and does not.
  // 1.5 seconds in the past gives -1, not -2, because the division rounds toward zero.
  const Case cases[] = {{kSecond * 9 / 10, 0, true}, {kSecond * 3 / 2, 1, false}, {-kSecond * 3 / 2, -1, true}};
  for (const Case& c : cases) {
    op.fReadyTime = clock->monotonicNanos() + c.offset;
    EXPECT_EQ(op.getSecondsUntilReady(), c.seconds) << c.offset;
    EXPECT_EQ(op.isReady(), c.ready) << c.offset;
  }
  // The limit is compared with the retries already scheduled: none so far allows one, and after
  // that one the answer is no.
  op.fRetryLimit = 1;
  EXPECT_TRUE(op.canRetry());
  op.scheduleRetry();
  EXPECT_FALSE(op.canRetry());
}

// --- records -------------------------------------------------------------------------------------

// A message whose PDU is exactly `size` bytes (the transaction id takes up the rest).
std::shared_ptr<MmsMessage> messageOfPduSize(size_t size) {
  // Lengthens the id one character at a time until the encoded size matches. The id alone takes at
  // least n bytes, so trying lengths below `size` is enough. If no length gives the exact size the
  // result is null, which callers assert against.
  for (size_t n = 1; n < size; ++n) {
    auto m = messageOfType(0x84, std::string(n, 'x'));
    MmsPduEncoder e;
    e.encodeMessage(*m);
    if (e.fBytes.size() == size) return m;
  }
  return nullptr;
}

TEST(MessageOperationRecord, MmsRecordForms) {
  auto small = messageOfPduSize(36);
  ASSERT_NE(small, nullptr);
  MmsOperation op(small, std::make_shared<MmsServer>("http://mmsc/x"));
  std::string record;
  ASSERT_TRUE(op.encode(record, false));
  // 13 URL characters and their NUL make 14, then one length byte, then 36 bytes of PDU. A length
  // this small fits one byte with the high bit set: 36 is 0x24, written as 0xA4.
  ASSERT_EQ(record.size(), 14 + 1 + 36u);
  EXPECT_EQ(record.substr(0, 14), std::string("http://mmsc/x\0", 14));
  EXPECT_EQ(static_cast<uint8_t>(record[14]), 0xA4);
  std::string payload;
  ASSERT_TRUE(op.encode(payload, true));
  // The payload form starts after the URL and the length, at offset 14 + 1.
  EXPECT_EQ(payload, record.substr(15));

  auto large = messageOfPduSize(300);
  ASSERT_NE(large, nullptr);
  MmsOperation noServer(large, nullptr);
  record.clear();
  ASSERT_TRUE(noServer.encode(record, false));
  // Without a server the URL is empty, leaving just its NUL. 300 doesn't fit the one-byte form, so
  // a count of 2 comes first, then 0x01 0x2C, high byte first.
  EXPECT_EQ(record.substr(0, 4), std::string("\0\x02\x01\x2C", 4));

  MmsOperation invalid(nullptr, nullptr);
  // A failed encode has to leave the caller's string as it was; the old content shows whether it
  // did.
  record = "kept";
  EXPECT_FALSE(invalid.encode(record, false));
  EXPECT_EQ(record, "kept");
}

TEST(MessageOperationRecord, SmsRecord) {
  SmsOperation op("+1555", "hi", "t", 7);
  op.fSpoolFlag = 300;
  std::string record;
  ASSERT_TRUE(op.encode(record, false));
  // The number 7 becomes 0x87, and address, text and third field each end in NUL. The extra NUL is
  // the empty fourth field, and 300 follows as 02 01 2C. The explicit length of 16 keeps the
  // embedded NULs in the expected string.
  EXPECT_EQ(record, std::string("\x87+1555\0hi\0t\0\0\x02\x01\x2C", 16));
  EXPECT_TRUE(op.isValid());
  EXPECT_FALSE(SmsOperation("", "hi", "", 0).isValid());
  EXPECT_FALSE(SmsOperation("+1", "", "", 0).isValid());
}

// --- restoring spooled messages ------------------------------------------------------------------

struct RestoreCase {
  const char* name;
  uint32_t id;
  char state;
  Bytes record;
  bool result;
  // Compared whole, so order and arguments count, and an empty list demands that the model was not
  // called.
  std::vector<std::string> calls;
  const char* line;  // null: none to look for
};

// Each record through `restore` with a recording model installed: the result, the model's calls
// and the log line.
template <typename Restore>
void checkRestores(const std::vector<RestoreCase>& cases, Restore restore,
                   const std::function<void(const RestoreCase&, const mmstest::RecordingMessageCenter&)>& more = {}) {
  // Model and log capture are new for each record, so calls and lines from one case can't satisfy
  // the next. `more` runs while the model is still installed.
  for (const RestoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    mmstest::InstalledMessageCenter center;
    MmsLogCapture log;
    MmsPduDecoder record(c.record.data(), c.record.size());
    EXPECT_EQ(restore(record, c.id, c.state), c.result);
    EXPECT_EQ(center.model->fCalls, c.calls);
    if (c.line != nullptr) {
      EXPECT_TRUE(log.contains(c.line));
    }
    if (more) more(c, *center.model);
  }
}

TEST(MmsOperationRestore, ByState) {
  auto clock = dispatch::TestClock::install();
  const auto notification = decodePdu(mmstest::notification());
  ASSERT_NE(notification, nullptr);
  auto retrieve = messageOfType(0x84);
  retrieve->createPart(reinterpret_cast<const uint8_t*>("x"), 1, "text/plain");
  const auto send = messageOfType(0x80);
  // The length still promises the full PDU, so dropping one byte must make the restore fail rather
  // than read past the record.
  Bytes cut = mmsRecord(send);
  cut.pop_back();  // the PDU runs past the record
  // The state selects the model call, and the message type has to suit it: 130 for 'n', 132 for
  // 'r', 128 for 's'. A mismatch is discarded without a call. 'f' succeeds on an empty record
  // because it needs just the id.
  checkRestores(
      {
          {"failed", 9, 'f', {}, true, {"mmsSendFailed 9"}, "found failed MMS 9"},
          {"notification with time", 9, 'n', mmsRecord(notification, {0x04, 0x5F, 0x00, 0x00, 0x01}), true,
           {"fetchMms 9"}, "found MMS notification 9, fetching"},
          {"notification of another type", 9, 'n', mmsRecord(send), false, {},
           "loaded MmsFetch operation with message type 128, discarding"},
          {"pending", 9, 'p', mmsRecord(send), true, {"mmsSendFailed 9"}, "found pending send MMS 9, failing"},
          {"received", 9, 'r', mmsRecord(retrieve), true, {"receiveSpooledMms 9"},
           "found received MMS 9, re-receiving"},
          {"received of another type", 9, 'r', mmsRecord(notification), false, {},
           "loaded received MMS with mms type 130, discarding"},
          {"sent", 9, 's', mmsRecord(send), true, {"mmsSent 9"}, "found sent MMS 9, sending notification"},
          {"sent retrieve", 9, 's', mmsRecord(retrieve), false, {}, "loaded sent MMS with mms type 132, discarding"},
          {"no state", 9, 'x', mmsRecord(send), false, {}, nullptr},
          {"undecodable", 9, 'r', {'u', 0, 0x83, 0x8C, 0x84, 0x9D}, false, {},
           "Unable to decode spooled MMS 9, state = r"},
          {"cut", 9, 's', cut, false, {}, "Unable to decode spooled MMS 9, state = s"},
      },
      MmsOperation::restoreSpooledMessage,
      [](const RestoreCase& c, const mmstest::RecordingMessageCenter& model) {
        // The time after the PDU is a length of 4 and then four bytes, high byte first: 5F 00 00
        // 01 gives 0x5F000001.
        if (c.state == 'n' && c.result) {
          EXPECT_EQ(model.fReceivedTime, 0x5F000001);
        }
      });
  {
    // The inner scope removes the model at its end, which the check after it depends on.
    mmstest::InstalledMessageCenter center;
    const Bytes last = mmsRecord(notification);  // the PDU ends the record: received now
    MmsPduDecoder record(last.data(), last.size());
    ASSERT_TRUE(MmsOperation::restoreSpooledMessage(record, 9, 'n'));
    // With no time in the record, the wall clock in whole seconds takes its place.
    EXPECT_EQ(center.model->fReceivedTime, clock->wallNanos() / kSecond);
  }
  MmsLogCapture log;
  const Bytes any = mmsRecord(send);
  MmsPduDecoder record(any.data(), any.size());
  // The record itself is good; the restore fails because there is no model to hand it to.
  EXPECT_FALSE(MmsOperation::restoreSpooledMessage(record, 9, 's'));
  EXPECT_TRUE(log.contains("Message center model is null"));
}

TEST(SmsOperationRestore, ByState) {
  // Id 0x40000000, 1073741824 in the log, marks a registration message: when sent, it is removed
  // instead of reported. The two zeros after a failed id are the error codes, which a restored
  // message doesn't have. The undecodable record has a string without its NUL.
  checkRestores(
      {
          {"failed", 5, 'f', {}, true, {"smsSendFailed 5 0 0"}, "Found failed SMS 5"},
          {"sent", 5, 's', smsRecord(1), true, {"smsSent 5"}, "found sent SMS 5, sending notification"},
          {"registration", 0x40000000, 's', smsRecord(1), true, {"removeSentMessage 1073741824"},
           "found old phone number registration SMS 1073741824, cleaning up!"},
          {"received", 5, 'r', smsRecord(1, {0x85}), true, {"receiveSpooledSms 5"}, nullptr},
          {"pending", 5, 'p', smsRecord(1), true, {"smsSendFailed 5 0 0"}, "found pending send SMS 5, failing"},
          {"no state", 5, 'x', smsRecord(1), false, {}, "unable to decode SMS 5 in invalid state x"},
          {"undecodable", 5, 'r', {0x81, 'a'}, false, {}, "Unable to decode spooled SMS 5, state = r"},
      },
      SmsOperation::restoreSpooledMessage);
  // The trailing value: 0x80, none at all, or 5.
  for (const auto& [tail, flag] : std::vector<std::pair<Bytes, uint32_t>>{{{0x80}, 0}, {{}, 0}, {{0x85}, 5}}) {
    mmstest::InstalledMessageCenter center;
    const Bytes bytes = smsRecord(7, tail);
    MmsPduDecoder record(bytes.data(), bytes.size());
    ASSERT_TRUE(SmsOperation::restoreSpooledMessage(record, 8, 'r'));
    ASSERT_EQ(center.model->fSms.size(), 1u);
    const auto& op = *center.model->fSms[0];
    EXPECT_EQ(op.fSpoolFlag, flag);
    // The id comes from the `restoreSpooledMessage` argument. The 7 inside the record goes to the
    // model's `fNumber` instead.
    EXPECT_EQ(op.fMessageId, 8u);
    EXPECT_EQ(op.fModel->fAddress, "+15551234567");
    EXPECT_EQ(op.fModel->fText, "hi");
    EXPECT_EQ(op.fModel->fThird, "third");
    EXPECT_EQ(op.fModel->fNumber, 7);
    EXPECT_TRUE(op.fModel->fFourth.empty());
  }
}

// --- the SMS send --------------------------------------------------------------------------------

TEST(SmsSendOperationPerform, FacadeAnswers) {
  SmsSendOperation op("+1555", "hi", "", 0, 1);
  // Distinct codes, so the expected "smsSendFailed 12 4 5" shows both that they are passed on and
  // in which order.
  op.fErrorCode = 4;
  op.fModemErrorCode = 5;
  auto* model = dynamic_cast<SmsSendOperationModel*>(op.fModel.get());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->fSendValue, -1);
  EXPECT_EQ(model->fDefaultEncoding, 9);
  EXPECT_EQ(model->fSendFlag, 1);
  struct Case {
    uint32_t id;
    bool facade;
    bool accept;
    int result;
    int32_t sendValue;
    std::vector<std::string> calls;
  };
  // An accepted send returns 0 and reports nothing yet. A refusal and a missing controller both
  // return 1 and report the failure. For the registration id, the value reaches the controller as
  // 30 instead of the default -1.
  const Case cases[] = {
      {12, true, true, 0, -1, {}},
      {0x40000000, true, true, 0, 30, {}},
      {12, true, false, 1, -1, {"smsSendFailed 12 4 5"}},
      {13, false, false, 1, -1, {"smsSendFailed 13 4 5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    mmstest::InstalledMessageCenter center;
    // One operation serves every row, so the 30 from the registration row must not carry over into
    // the next.
    model->fSendValue = -1;
    op.fMessageId = c.id;
    // Lives for one pass of the loop, so the last row really runs without a controller.
    std::unique_ptr<InstalledFacade> facade = c.facade ? std::make_unique<InstalledFacade>() : nullptr;
    if (facade) facade->facade->fAccept = c.accept;
    EXPECT_EQ(op.perform(), c.result);
    EXPECT_EQ(center.model->fCalls, c.calls);
    if (facade) {
      EXPECT_EQ(facade->facade->fSendValue, c.sendValue);
      EXPECT_EQ(facade->facade->fId, c.id);
    }
  }
}

// --- the held message, the worker and the controller ---------------------------------------------

TEST(MmsOperationMessage, ReleasedAndReadBack) {
  mmstest::InstalledMessageCenter center;
  auto message = messageOfType(0x84);
  MmsOperation op(message, nullptr);
  // The high bit is set to show that the id is handled as unsigned: it has to appear as
  // 2147483649, not as a negative number.
  op.fMessageId = 0x80000001;
  op.fSpoolState = 'r';
  op.releaseSpooledMessage();
  EXPECT_EQ(op.fMessage, nullptr);
  // Releasing dropped the operation's own reference, so `getMessage` has to ask the model, passing
  // the id and the spool state.
  center.model->fStored = std::make_shared<MmsOperation>(message, nullptr);
  EXPECT_EQ(op.getMessage(), message);
  EXPECT_EQ(center.model->fCalls, (std::vector<std::string>{"readStoredMessage 2147483649 r"}));

  auto other = messageOfType(0x84, "T2");
  // A newly set message has no spooled copy to read back, so releasing must keep it. The call
  // count staying at 1 shows that the model wasn't asked again.
  op.setMessage(other);
  EXPECT_FALSE(op.fSpooled);
  op.releaseSpooledMessage();
  EXPECT_EQ(op.getMessage(), other);
  EXPECT_EQ(center.model->fCalls.size(), 1u);
}

TEST(MmsOperationWorker, ServerChargeAndPowerAssertion) {
  wdtest::ScopedDefaultLogServer logs;
  auto controller = mmstest::RecordingController::make();
  controller->fMmsServer = std::make_shared<MmsServer>("mmsc:80/x");
  controller->fDefaultCharset = 4;
  MmsOperation op(nullptr, nullptr);
  op.fWorker = mms::OperationWorker::create(controller);
  EXPECT_EQ(op.getCurrentServer(), controller->fMmsServer);
  // The server adds the missing scheme to the URL, while the host name leaves out the port and the
  // path.
  EXPECT_EQ(op.getCurrentServer()->fUrl, "http://mmsc:80/x");
  EXPECT_EQ(op.getCurrentServer()->fHostName, "mmsc");
  EXPECT_EQ(op.getDefaultCharset(), 4u);

  MmsServerConnectionDelegate& delegate = op;
  delegate.renewPowerAssertion(90);
  EXPECT_TRUE(logs.capture().waitForLine("mms.OperationWorker", "Renew assertion: Mms update notification.Time period: 90"));

  // The worker doesn't keep the controller alive, so an operation can outlast it and must then get
  // a null server.
  controller.reset();
  EXPECT_EQ(op.getCurrentServer(), nullptr);
}

TEST(MessageOperationFail, OnlyOutgoingReports) {
  mmstest::InstalledMessageCenter center;
  MmsLogCapture log;
  SmsSendOperation outgoing("+1", "hi", "", 0, 0);
  outgoing.fMessageId = 3;
  // `fail` stores both codes and, for an outgoing operation, tells the model. The fetch below
  // stores its code too but adds no call, which the single entry at the end confirms.
  outgoing.fail(7, 8);
  EXPECT_EQ(outgoing.fErrorCode, 7);
  EXPECT_EQ(outgoing.fModemErrorCode, 8);
  EXPECT_TRUE(log.contains("failing message 3"));
  MmsOperation fetch(nullptr, nullptr);
  fetch.fMessageId = 4;
  fetch.fail(1, 2);
  EXPECT_EQ(fetch.fErrorCode, 1);
  EXPECT_EQ(center.model->fCalls, (std::vector<std::string>{"mmsSendFailed 3"}));
}

TEST(MmsOperationSameAs, Table) {
  auto m1 = messageOfType(0x82, "T1");
  // A separate object with the same id, so a match has to come from comparing ids, not pointers.
  auto m1again = messageOfType(0x82, "T1");
  auto m2 = messageOfType(0x82, "T2");
  auto noId = std::make_shared<MmsMessage>();
  struct Case {
    const char* name;
    OperationKind a;
    OperationKind b;
    bool same;
  };
  // Two operations match when their kinds and transaction ids agree. A missing id or a missing
  // message matches nothing else, so unrelated operations aren't taken for duplicates.
  const Case cases[] = {
      {"same message", {m1, "MmsFetch"}, {m1, "MmsFetch"}, true},
      {"equal ids", {m1, "MmsFetch"}, {m1again, "MmsFetch"}, true},
      {"other ids", {m1, "MmsFetch"}, {m2, "MmsFetch"}, false},
      {"other kinds", {m1, "MmsFetch"}, {m1again, "MmsNotifyResp"}, false},
      {"a missing id", {noId, "MmsFetch"}, {m1, "MmsFetch"}, false},
      {"no message", {nullptr, "MmsFetch"}, {m1, "MmsFetch"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a.isSameAs(c.b), c.same) << c.name;
  OperationKind self(noId, "MmsAck");
  // An operation equals itself even without an id, so identity has to be settled before the ids
  // are compared.
  EXPECT_TRUE(self.isSameAs(self));
}

}  // namespace
