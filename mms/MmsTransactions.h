#pragma once
// The four MMS operations that talk to the carrier's MMSC: a send (m-send-req out, m-send-conf
// back), a fetch (GET of a notified message, m-retrieve-conf back), an acknowledgement
// (m-acknowledge-ind out) and a notify response (m-notifyresp-ind out). The worker runs them
// through `perform`: 0 done, 1 failed for good, 2 try again when `canRetry`.
//
//   auto send = std::make_shared<MmsSendOperation>(message, controller->getMmsServer());
//   send->fMessageId = 12;
//   send->fWorker = worker;       // the controller (current server, charset) is reached through it
//   int result = send->perform(); // blocks for the MMSC exchange
//
// A connection lives only during `perform`.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "Platform/libhvutil/VemoPruvelAssertion.h"
#include "mms/MessageOperation.h"

class MmsServerConnection;

class MmsSendOperation : public MmsOperation {
 public:
  MmsSendOperation(std::shared_ptr<MmsMessage> message, std::shared_ptr<MmsServer> server);
  ~MmsSendOperation() override;

  const char* getName() const override { return "MmsSend"; }
  bool isOutgoing() const override { return true; }
  bool isDeferrable() const override { return true; }
  // It has a message type and, once completed, a transaction id.
  bool isValid() const override;
  std::pair<int64_t, int64_t> getConnectionTimeouts() const override { return {60, 180}; }
  int perform() override;
  void reportBytesSent(uint64_t bytes) override { reportProgress(bytes); }
  void reportProgress(uint64_t bytesSent);

  std::shared_ptr<MmsServerConnection> fConnection;
  uint32_t fTotalBytes = 0;
  uint32_t fLastProgress = 0;  // percent
  std::shared_ptr<hvu::VemoPruvelAssertion::Activity> fPowerActivity;

 private:
  int handleSendResponse();
};

class MmsFetchOperation : public MmsOperation {
 public:
  // `receivedTime`: when the notification came, seconds since 1970.
  MmsFetchOperation(std::shared_ptr<MmsMessage> notification, std::shared_ptr<MmsServer> server, int64_t receivedTime);
  ~MmsFetchOperation() override;

  const char* getName() const override { return "MmsFetch"; }
  bool isDeferrable() const override { return true; }
  bool isValid() const override;
  bool canRetry() const override { return fRetryCount < 10 && !isExpired(); }
  int perform() override;
  void reportBytesReceived(uint64_t bytes) override { reportProgress(bytes); }
  void reportProgress(uint64_t bytesReceived);
  bool isExpired() const;

  std::shared_ptr<MmsServerConnection> fConnection;
  uint32_t fExpectedSize = 0;
  uint32_t fLastProgress = 0;
  std::shared_ptr<hvu::VemoPruvelAssertion::Activity> fPowerActivity;
  int64_t fReceivedTime = 0;
  int64_t fExpiry = 0;  // seconds after fReceivedTime, 0 none
  std::string fRetrieveUrl;
  std::string fMmscUrl;

 private:
  int handleRetrieveResponse();
  int processRetrieveConf(const std::shared_ptr<MmsMessage>& response);
  void queueAcknowledge(const MmsMessage& response);
};

class MmsAckOperation : public MmsOperation {
 public:
  MmsAckOperation(const std::string& transactionId, std::shared_ptr<MmsServer> server);
  ~MmsAckOperation() override;

  const char* getName() const override { return "MmsAck"; }
  bool isValid() const override { return fMessage != nullptr && !fTransactionId.empty(); }
  int perform() override;

  std::string fTransactionId;
  std::shared_ptr<MmsServerConnection> fConnection;
};

class MmsNotifyResponseOperation : public MmsOperation {
 public:
  // `status`: "Retrieved", "Rejected" or "Unrecognized".
  MmsNotifyResponseOperation(const std::string& status, const std::string& transactionId,
                             std::shared_ptr<MmsServer> server);
  ~MmsNotifyResponseOperation() override;

  const char* getName() const override { return "MmsNotifyResp"; }
  bool isValid() const override { return fMessage != nullptr && !fTransactionId.empty(); }
  int perform() override;

  std::string fTransactionId;
  std::string fStatus;
  std::shared_ptr<MmsServerConnection> fConnection;
};
