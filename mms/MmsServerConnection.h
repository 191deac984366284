#pragma once
// One HTTP exchange with the MMSC, run to its end on the calling thread: a POST of a PDU or a
// GET of a notified message, with an inactivity timer and a policy that keeps a slow upload
// alive while the socket's send buffer drains.
//
//   MmsServerConnection c(server, {60, 180});
//   c.addAcceptedContentType("application/vnd.wap.mms-message");
//   c.fDelegate = operation;                   // progress and power renewals (may be null)
//   if (c.sendMessage(message, &encoder, nullptr)) {
//     std::unique_ptr<MmsMessage> conf = c.receiveResponse(nullptr);   // blocks
//   }
//   c.fStatus;    // the HTTP status, or a transport code (kMmsConnection...)
//
// The exchange moves only inside waitForResult / receiveResponse (the stream is stepped there
// and nothing else of the thread runs meanwhile); under a dispatch TestClock its deadlines are
// virtual time.

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"

class MmsMessage;
class MmsPduDecoder;
class MmsPduEncoder;
class MmsServer;
class MmsServerConnectionDelegate;
namespace plat::http {
class TsReadStream;
}

// Transport codes of fStatus.
inline constexpr int kMmsConnectionTimedOut = -101;
inline constexpr int kMmsConnectionNotStarted = -102;
inline constexpr int kMmsConnectionStreamError = -103;
inline constexpr int kMmsConnectionNoResponseHeader = -201;
inline constexpr int kMmsConnectionUnexpectedContentType = -202;
inline constexpr int kMmsConnectionTooLarge = -203;

inline constexpr const char* kMmsContentType = "application/vnd.wap.mms-message";

// Decides, at each inactivity time-out, whether a stalled upload is still alive: a send buffer
// that keeps draining keeps it, one that stops lets the interval grow by the step up to the limit.
class MmsConnectionAlivePolicy {
 public:
  MmsConnectionAlivePolicy(int64_t step, int64_t limit) : fStep(step), fLimit(limit), fInterval(step) {}

  void update(int64_t pendingBytes);
  void reset();
  void invalidate() { fValid = false; }
  std::string stateText() const;

  int64_t fStep;
  int64_t fLimit;
  int64_t fInterval;  // seconds
  int64_t fPendingBytes = 0;
  int64_t fPreviousPendingBytes = 0;
  bool fTrickleMode = false;
  bool fAlive = true;
  bool fValid = true;
};

class MmsServerConnection {
 public:
  // `timeouts`: the alive policy's step and limit, seconds.
  MmsServerConnection(std::shared_ptr<MmsServer> server, std::pair<int64_t, int64_t> timeouts);
  ~MmsServerConnection();  // closes the stream without reading a response
  MmsServerConnection(const MmsServerConnection&) = delete;
  MmsServerConnection& operator=(const MmsServerConnection&) = delete;

  void addAcceptedContentType(const std::string& type) { fAcceptedContentTypes.push_back(type); }

  // Prepares the message for the server, encodes it (into `encoder` when given, which keeps the
  // bytes) and POSTs it.
  bool sendMessage(MmsMessage& message, MmsPduEncoder* encoder, const char* transactionId);
  bool postPdu(const uint8_t* bytes, size_t length);
  // A GET of `url`: only http and https URLs that parse.
  bool getMessage(const std::string& url);

  // Runs the exchange to its end; the status.
  int waitForResult();
  // The decoded response of a 2xx exchange, or null.
  std::unique_ptr<MmsMessage> receiveResponse(MmsPduDecoder* decoder);

  static bool isHttpSuccess(int status) { return status >= 200 && status <= 299; }
  static bool isRetryableFailure(int status) {
    return (status <= -100 && status != kMmsConnectionTooLarge) || (status >= 500 && status <= 599);
  }
  // How many connections exist now (none outlives its operation's run).
  static long liveCount();

  std::shared_ptr<MmsServer> fServer;
  std::unique_ptr<plat::http::TsReadStream> fStream;
  std::vector<uint8_t> fResponseBody;
  int fStatus = 0;
  std::string fStatusLine;
  int64_t fInterval;  // seconds
  MmsServerConnectionDelegate* fDelegate = nullptr;
  MmsConnectionAlivePolicy fPolicy;
  std::string fOwnNumber;
  std::vector<std::string> fAcceptedContentTypes;

 private:
  bool startRequest(std::unique_ptr<plat::http::TsReadStream> stream);
  bool runUntilFinished();
  void handleStreamEvent(unsigned event);
  void readAvailableData();
  void timerFired();
  void fail(int status);
  void close(bool readResponse);
  void readResponse();
  int64_t checkBytesWritten(int64_t previous);
  void armTimer() { fTimerDeadline = dispatch::Time::after(std::chrono::seconds(fInterval)); }
  void cancelTimer() { fTimerDeadline = dispatch::Time::forever(); }

  dispatch::Time fTimerDeadline = dispatch::Time::forever();
};
