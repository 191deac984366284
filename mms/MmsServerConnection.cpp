#include "mms/MmsServerConnection.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>

#include "Platform/Http/TsReadStream.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/ModelMask.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ZIV/Source/ZIVSettingsModel.h"
#include "mms/MmsMessage.h"
#include "mms/MmsPduDecoder.h"
#include "mms/MmsPduEncoder.h"
#include "mms/MmsServer.h"
#include "mms/MmsServerConnectionDelegate.h"
#include "mms/MmsUserAgent.h"

using plat::http::TsReadStream;

namespace {

// The subscriber's number is read from the radio's settings model on devices with this bit.
constexpr uint32_t kModelMaskOwnNumber = 0x4000;
constexpr unsigned kAllStreamEvents = plat::http::kStreamEventOpenCompleted | plat::http::kStreamEventHasBytesAvailable |
                                      plat::http::kStreamEventCanAcceptBytes | plat::http::kStreamEventErrorOccurred |
                                      plat::http::kStreamEventEndEncountered;
// A content type longer than this is not checked.
constexpr size_t kMaxContentTypeBytes = 1023;
constexpr size_t kMaxLoggedBodyBytes = 159;

std::atomic<long> gLiveConnections{0};

const char* yesNo(bool value) { return value ? "yes" : "no"; }

std::string digitsOf(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  }
  return digits;
}

}  // namespace

// --- MmsConnectionAlivePolicy --------------------------------------------------------------------

void MmsConnectionAlivePolicy::update(int64_t pendingBytes) {
  if (!fTrickleMode) {
    fTrickleMode = true;
    const int64_t next = fInterval + fStep;
    if (next < fLimit) {
      fPreviousPendingBytes = fPendingBytes;
      fPendingBytes = pendingBytes;
      fInterval = next;
    } else {
      fAlive = false;
    }
    return;
  }
  if (pendingBytes == fPendingBytes) {
    if (fInterval < fLimit) {
      fInterval += fStep;
    } else {
      fAlive = false;
    }
    return;
  }
  // Still draining: the interval stays.
  fPreviousPendingBytes = fPendingBytes;
  fPendingBytes = pendingBytes;
}

void MmsConnectionAlivePolicy::reset() {
  fInterval = fStep;
  fPendingBytes = 0;
  fPreviousPendingBytes = 0;
  fTrickleMode = false;
  fAlive = true;
  fValid = true;
}

std::string MmsConnectionAlivePolicy::stateText() const {
  return "Time out interval is: " + std::to_string(fInterval) +
         " Current bytes in socket buffer: " + std::to_string(fPendingBytes) +
         " Previous bytes in socket buffer: " + std::to_string(fPreviousPendingBytes) +
         " Connection in trickle mode: " + yesNo(fTrickleMode) + " Connection is alive: " + yesNo(fAlive) +
         " Policy valid: " + yesNo(fValid);
}

// --- MmsServerConnection -------------------------------------------------------------------------

MmsServerConnection::MmsServerConnection(std::shared_ptr<MmsServer> server, std::pair<int64_t, int64_t> timeouts)
    : fServer(std::move(server)), fInterval(timeouts.first), fPolicy(timeouts.first, timeouts.second) {
  ++gLiveConnections;
  if (modelMaskContains(kModelMaskOwnNumber)) {
    if (ZIVRadioModule* radio = getRadioModule()) {
      if (std::shared_ptr<ZIVSettingsModel> settings = radio->getSettingsModel()) {
        SettingsModelInterface::PhoneNumberEntry entry;
        if (settings->getPhoneNumber(0, entry) && entry.fFound) fOwnNumber = entry.fNumber.getDigits();
      }
    }
  }
}

MmsServerConnection::~MmsServerConnection() {
  close(false);
  --gLiveConnections;
}

long MmsServerConnection::liveCount() { return gLiveConnections.load(); }

bool MmsServerConnection::sendMessage(MmsMessage& message, MmsPduEncoder* encoder, const char* transactionId) {
  if (!fServer || !fServer->prepareMessage(message, transactionId)) return false;
  message.dump(1, true);
  MmsPduEncoder own;
  MmsPduEncoder& pdu = encoder != nullptr ? *encoder : own;
  if (!pdu.encodeMessage(message)) return false;
  return postPdu(pdu.fBytes.data(), pdu.fBytes.size());
}

bool MmsServerConnection::postPdu(const uint8_t* bytes, size_t length) {
  if (!fServer || !fServer->getUrlObject()) return false;
  auto stream = std::make_unique<TsReadStream>("POST", std::string(TsStringGetView(TsURLGetString(fServer->getUrlObject()))));
  stream->setHeader("Content-Type", kMmsContentType);
  stream->setBody(std::vector<uint8_t>(bytes, bytes + length));
  return startRequest(std::move(stream));
}

bool MmsServerConnection::getMessage(const std::string& url) {
  mmsLog(1, "Retrieving MMS from path: %s", url.c_str());
  // Network input: only a web URL that parses is fetched.
  std::string host;
  int32_t port = -1;
  if (!mmsUrlOrigin(url, host, port)) {
    mmsLog(2, "ERROR: Couldn't create url to retrieve message");
    return false;
  }
  return startRequest(std::make_unique<TsReadStream>("GET", url));
}

bool MmsServerConnection::startRequest(std::unique_ptr<TsReadStream> stream) {
  std::string profile = fServer->fUaProfile;
  if (profile.empty()) {
    profile = defaultMmsUaProfile();
    if (!profile.empty()) mmsLog(1, "MMS UAProf = %s", profile.c_str());
  }
  if (!profile.empty()) stream->setHeader("X-Wap-Profile", profile);
  stream->setHeader("Accept-Charset", "*");
  stream->setHeader("Accept", "*/*");
  std::string accepted;
  for (const std::string& type : fAcceptedContentTypes) accepted += (accepted.empty() ? "" : ",") + type;
  stream->setHeader("Accept", accepted.empty() ? "*" : accepted);
  stream->setHeader("Accept-Language", "*");
  stream->setHeader("Accept-Encoding", "identity");
  const std::string agent = fServer->fUserAgent.empty() ? defaultMmsUserAgent() : fServer->fUserAgent;
  stream->setHeader("User-Agent", agent);
  mmsLog(1, "Using user-agent: [%s]", agent.c_str());
  const std::string digits = digitsOf(fOwnNumber);
  // The subscriber's number goes only to the carrier's own MMSC, never to a host a notification names.
  if (!fServer->fPhoneNumberHeaderName.empty() && !digits.empty() && fServer->isCarrierOrigin(stream->url())) {
    stream->setHeader(fServer->fPhoneNumberHeaderName, digits);
    mmsLog(1, "Added header [%s|%s]", fServer->fPhoneNumberHeaderName.c_str(), digits.c_str());
  }

  bool proxied = false;
  if (!fServer->fProxyHost.empty()) {
    proxied = stream->setProxy(fServer->fProxyHost, fServer->fProxyPort);
    if (!proxied) {
      static const hvu::StaticLogger logger = makeNamedLogger("mms");
      logger.log(80, "unable to set proxy on stream");
    }
  }
  if (!stream->setClient(kAllStreamEvents)) {
    mmsLog(2, "TsReadStreamSetClient failed");
    fStatus = kMmsConnectionNotStarted;
    return false;
  }
  fStream = std::move(stream);
  const std::string& url = fStream->url().empty() ? std::string("<couldn't get URL from request object>") : fStream->url();
  if (proxied) {
    mmsLog(1, "Connecting to proxy %s:%d for MMSC %s", fServer->fProxyHost.c_str(), fServer->fProxyPort, url.c_str());
  } else {
    mmsLog(1, "Connecting to MMSC %s...", url.c_str());
  }
  armTimer();
  if (!fStream->open()) {
    fail(kMmsConnectionNotStarted);
    return false;
  }
  return true;
}

int MmsServerConnection::waitForResult() {
  if (fStatus == 0 && !runUntilFinished()) close(false);
  return fStatus;
}

std::unique_ptr<MmsMessage> MmsServerConnection::receiveResponse(MmsPduDecoder* decoder) {
  waitForResult();
  if (!isHttpSuccess(fStatus) || fResponseBody.empty()) return nullptr;
  mmsLog(1, "decoding %u byte response", static_cast<unsigned>(fResponseBody.size()));
  MmsPduDecoder own;
  MmsPduDecoder& d = decoder != nullptr ? *decoder : own;
  d.fData = fResponseBody.data();
  d.fLength = fResponseBody.size();
  d.fPosition = 0;
  std::unique_ptr<MmsMessage> message = d.decodeMessage(true, true);
  if (!message) MmsPduEncoder::dumpPduBytes("received_pdu", fResponseBody.data(), fResponseBody.size());
  return message;
}

bool MmsServerConnection::runUntilFinished() {
  int64_t written = 0;
  while (fStatus == 0 && fPolicy.fAlive && fStream) {
    const unsigned event = fStream->waitForEvent(fTimerDeadline);
    if (event == plat::http::kStreamEventNone) {
      if (!fTimerDeadline.isForever() && fTimerDeadline.remaining() <= 0) timerFired();
      continue;
    }
    handleStreamEvent(event);
    const int64_t now = checkBytesWritten(written);
    if (now != written && fPolicy.fTrickleMode) {
      mmsLog(0,
             "Coming out of the trickle mode because we read bytes using kTsStreamPropertyHTTPRequestBytesWrittenCount, "
             "policy state - %s\n",
             fPolicy.stateText().c_str());
      fPolicy.reset();
    }
    written = now;
  }
  close(false);
  if (fStatus == 0) fStatus = kMmsConnectionNotStarted;
  // The stream is stepped only here, so no source is left to drain once it is closed.
  return fStatus > 0;
}

void MmsServerConnection::handleStreamEvent(unsigned event) {
  cancelTimer();
  if (fPolicy.fTrickleMode) {
    mmsLog(0, "Coming out of the trickle mode because stream event %d got handled, policy state - %s\n",
           static_cast<int>(event), fPolicy.stateText().c_str());
    fPolicy.reset();
  }
  switch (event) {
    case plat::http::kStreamEventOpenCompleted:
      mmsLog(1, "open completed");
      break;
    case plat::http::kStreamEventHasBytesAvailable:
      if (fPolicy.fValid) {
        mmsLog(2, "Invalidating connection alive policy, we got response from the server\n");
        fPolicy.invalidate();
      }
      readAvailableData();
      break;
    case plat::http::kStreamEventErrorOccurred:
      fail(kMmsConnectionStreamError);
      break;
    case plat::http::kStreamEventEndEncountered:
      close(true);
      break;
    default:
      break;
  }
  armTimer();
}

void MmsServerConnection::readAvailableData() {
  uint8_t buffer[plat::http::kStreamChunkBytes];
  const long n = fStream->read(buffer, sizeof buffer);
  if (n < 0) {
    mmsLog(2, "error reading data");
    fail(kMmsConnectionStreamError);
  } else if (n == 0) {
    mmsLog(2, "Finished reading data");
    close(true);
  } else {
    fResponseBody.insert(fResponseBody.end(), buffer, buffer + n);
    const size_t limit = std::max<size_t>(fServer->fMaxMmsSize, MmsServer::kDefaultMaxMmsSize);
    if (fResponseBody.size() > limit) {
      mmsLog(2, "Aborting download of MMS PDU > max receive size (%d > %d bytes)", static_cast<int>(fResponseBody.size()),
             static_cast<int>(limit));
      fail(kMmsConnectionTooLarge);
    }
  }
  if (fDelegate != nullptr) {
    fDelegate->reportBytesReceived(fResponseBody.size());
    fDelegate->renewPowerAssertion(fPolicy.fInterval);
  }
}

void MmsServerConnection::timerFired() {
  cancelTimer();
  const char* reason = nullptr;
  std::optional<int> pending;
  if (!fPolicy.fValid) {
    reason = "Timing out, connection policy is not valid\n";
  } else if (!fStream) {
    reason = "Timing out, stream object is null\n";
  } else if (fStream->socket() < 0) {
    reason = "Timing out, failed to get native socket handle\n";
  } else if (!(pending = fStream->pendingSendBytes())) {
    reason = "Timing out, failed to get the pending bytes in the socket buffer\n";
  }
  if (reason == nullptr) {
    fPolicy.update(*pending);
    if (fPolicy.fAlive) {
      if (fDelegate != nullptr) {
        mmsLog(2, "Trickle mode, grabbing the power lock\n");
        fDelegate->renewPowerAssertion(fPolicy.fInterval);
      }
      mmsLog(0, "Timer callback, connection policy object state: %s\n", fPolicy.stateText().c_str());
      fInterval = fPolicy.fInterval;
      armTimer();
      return;
    }
    reason = "Timing out, connection is dead.\n";
  }
  mmsLog(2, "%s", reason);
  mmsLog(2, "MMSC connection timed out");
  fStatus = kMmsConnectionTimedOut;
  close(false);
}

void MmsServerConnection::fail(int status) {
  if (fStream && fStream->errorCode() != 0) {
    mmsLog(2, "Error occurred: (%s:%d) \"%s\"", fStream->errorDomain(), fStream->errorCode(),
           fStream->errorText().c_str());
  }
  close(false);
  fStatus = status;
}

void MmsServerConnection::close(bool withResponse) {
  if (fStream) {
    fStream->close();
    if (withResponse) readResponse();
    fStream.reset();
  }
  cancelTimer();
}

void MmsServerConnection::readResponse() {
  if (!fStream->hasResponseHeader()) {
    mmsLog(2, "no HTTP response header");
    fStatus = kMmsConnectionNoResponseHeader;
    return;
  }
  fStatus = static_cast<int>(fStream->statusCode());
  if (isHttpSuccess(fStatus)) {
    if (fAcceptedContentTypes.empty()) return;
    std::optional<std::string> type = fStream->headerValue("Content-Type");
    if (!type || type->size() > kMaxContentTypeBytes) return;
    std::string folded = *type;
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::find(fAcceptedContentTypes.begin(), fAcceptedContentTypes.end(), folded) == fAcceptedContentTypes.end()) {
      mmsLog(2, "Unexpected content type %s in HTTP response", type->c_str());
      fStatus = kMmsConnectionUnexpectedContentType;
    }
    return;
  }
  mmsLog(2, "MMSC response = %u", static_cast<unsigned>(fStatus));
  mmsLog(2, "responseStatusLine = %s", fStream->statusLine().c_str());
  fStatusLine = fStream->statusLine();
  // The body has no terminator: it is printed with its length.
  if (!fResponseBody.empty() && fResponseBody.size() <= kMaxLoggedBodyBytes) {
    mmsLog(1, "body = %.*s", static_cast<int>(fResponseBody.size()), reinterpret_cast<const char*>(fResponseBody.data()));
  }
}

int64_t MmsServerConnection::checkBytesWritten(int64_t previous) {
  // A closed stream has nothing more to tell.
  if (!fStream) return previous;
  const int64_t count = fStream->bytesWritten();
  if (count != previous) {
    if (fDelegate != nullptr) {
      fDelegate->reportBytesSent(static_cast<uint64_t>(count));
      fDelegate->renewPowerAssertion(fPolicy.fInterval);
    }
    armTimer();
  }
  return count;
}
