#pragma once
// Message operations: one unit of work on one SMS or MMS that is queued, run, retried, spooled
// and restored. `perform` answers 0 done, 1 failed (already reported), 2 try again later.
//
//   auto op = std::make_shared<SmsSendOperation>("+15551234567", "hi", "", 0, 0);
//   op->fMessageId = 12;
//   std::string record;
//   op->encode(record, false);     // the spool record

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "mms/MmsServerConnectionDelegate.h"

class MmsMessage;
class MmsPduDecoder;
class MmsServer;
class MmsServerConnection;
class SmsOperationModel;
namespace mms {
class OperationWorker;
}

class MessageOperation {
 public:
  static constexpr uint32_t kNoMessageId = 0xFFFFFFFF;

  MessageOperation(int32_t messageType, uint32_t messageId) : fMessageType(messageType), fMessageId(messageId) {}
  virtual ~MessageOperation() = default;

  virtual bool isValid() const = 0;
  virtual int perform() = 0;
  virtual const char* getName() const = 0;
  // The spool record; `payloadOnly` leaves out what only the spool needs.
  virtual bool encode(std::string& out, bool payloadOnly) const = 0;
  virtual bool isOutgoing() const { return false; }
  virtual bool isDeferrable() const { return false; }
  // Records the error pair; an outgoing operation also reports the MMS send failure.
  virtual void fail(int32_t errorCode, int32_t modemErrorCode);
  virtual void releaseSpooledMessage() {}
  virtual bool canRetry() const { return fRetryCount < fRetryLimit; }

  // The next ready time: the base delay doubled per retry so far, at most the maximum.
  void scheduleRetry();
  bool isReady() const { return getSecondsUntilReady() <= 0; }
  int64_t getSecondsUntilReady() const;  // truncated toward zero

  int32_t fMessageType;  // 1 SMS, 2 MMS
  uint32_t fMessageId;
  uint32_t fRetryCount = 0;
  uint32_t fRetryLimit = 0;
  int32_t fConnectionType = 2;
  std::shared_ptr<mms::OperationWorker> fWorker;
  int64_t fDataWaitLimit = 0x7FFFFFFF;  // seconds
  int64_t fReadyTime = 0;               // timer-service nanoseconds
  int64_t fRetryBaseDelay = 60;         // seconds
  int64_t fRetryMaxDelay = 3600;
  int32_t fErrorCode = 0;
  int32_t fModemErrorCode = 0;
};

class MmsOperation : public MessageOperation, public MmsServerConnectionDelegate {
 public:
  MmsOperation(std::shared_ptr<MmsMessage> message, std::shared_ptr<MmsServer> server);

  bool isValid() const override { return fMessage != nullptr; }
  int perform() override { return 0; }
  const char* getName() const override { return "Mms"; }
  // The MMSC URL and a NUL, the PDU's length as an Integer-value, the PDU; only the PDU with
  // `payloadOnly`.
  bool encode(std::string& out, bool payloadOnly) const override;
  void releaseSpooledMessage() override;
  // The same kind of operation on the same message (or one with the same transaction id).
  virtual bool isSameAs(const MmsOperation& other) const;
  // The step and the limit of the MMSC connection's alive policy, seconds.
  virtual std::pair<int64_t, int64_t> getConnectionTimeouts() const { return {60, 60}; }
  virtual void renewPowerAssertion(int64_t seconds) override;

  void setMessage(std::shared_ptr<MmsMessage> message);
  // The held message, read back from the spool when it was released.
  std::shared_ptr<MmsMessage> getMessage();
  std::shared_ptr<MmsServer> getCurrentServer() const;
  uint32_t getDefaultCharset() const;

  // The end of an MMSC exchange: the decoded response of the expected type (0 any), the result
  // (0 done, 1 failed, 2 try again) and the connection's status (0 without a connection).
  struct Response {
    std::shared_ptr<MmsMessage> fMessage;
    int fResult = 2;
    int fStatus = 0;
  };
  Response awaitResponse(MmsServerConnection* connection, uint8_t expectedType);

  // The operation of a spool record (the PDU after the URL and its length); null with a log.
  static std::shared_ptr<MmsOperation> decodeSpooledMessage(MmsPduDecoder& record, uint32_t id, char state);
  // Start-up recovery of one spooled MMS; false: the store deletes the file.
  static bool restoreSpooledMessage(MmsPduDecoder& record, uint32_t id, char state);

  std::shared_ptr<MmsMessage> fMessage;
  bool fSpooled = true;
  char fSpoolState = 'u';
  std::shared_ptr<MmsServer> fServer;
};

class SmsOperation : public MessageOperation {
 public:
  SmsOperation(const std::string& address, const std::string& text, const std::string& third, int32_t number);
  ~SmsOperation() override;

  bool isValid() const override;
  int perform() override { return 0; }
  const char* getName() const override { return "Sms"; }
  // The number and the four strings as an SMS record, then fSpoolFlag as an Integer-value.
  bool encode(std::string& out, bool payloadOnly) const override;

  // Start-up recovery of one spooled SMS; false: the store deletes the file.
  static bool restoreSpooledMessage(MmsPduDecoder& record, uint32_t id, char state);

  std::unique_ptr<SmsOperationModel> fModel;
  uint32_t fSpoolFlag = 0;
};

class SmsSendOperation : public SmsOperation {
 public:
  SmsSendOperation(const std::string& address, const std::string& text, const std::string& third, int32_t number,
                   uint8_t sendFlag);

  const char* getName() const override { return "SmsSend"; }
  bool isOutgoing() const override { return true; }
  // Hands the message to the SMS facade; a refusal, or no facade, is reported as a failed send.
  int perform() override;
};
