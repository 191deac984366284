#pragma once
// The MMSC settings of the current carrier, shared by the MMS controller, the operations and
// their connections, and the completion of an outgoing message for that MMSC.
//
//   auto server = std::make_shared<MmsServer>("mmsc.example.test:8002/mms");
//   server->fUrl;                       // "http://mmsc.example.test:8002/mms"
//   server->setProxy("proxy.example.test", 8080);
//   bool ok = server->prepareMessage(message, nullptr);   // transaction id, version, subject, To
//
// Read-mostly: the transaction counter changes in prepareMessage on the sending thread.

#include <cstdint>
#include <string>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsURL.h"

class MmsMessage;

class MmsServer {
 public:
  static constexpr uint32_t kDefaultMaxMmsSize = 2097152;

  MmsServer() = default;
  explicit MmsServer(const char* url) { setUrl(url); }

  // A null text changes nothing; "http://" is put in front of a text without it; the host name
  // is what follows "http://" up to the first ':' (all of it without one). The first URL set
  // also becomes the carrier's origin (isCarrierOrigin), which later ones never change.
  void setUrl(const char* text);
  // A null host: no proxy.
  void setProxy(const char* host, uint16_t port);
  // Completes `message` for this MMSC: the transaction id (`transactionId`, else a made one when
  // it has none), the MMS version, the carrier's subject limit and international dialing code.
  // The result of the message's own completion for sending.
  bool prepareMessage(MmsMessage& message, const char* transactionId);
  // One line per setting to the "mms.server" logger, level 40.
  void dump() const;

  // Whether `url` is an http(s) URL on the host and port of the carrier's MMSC: the first URL
  // this server (or the one it was copied from) was given. The subscriber's number goes only
  // there.
  bool isCarrierOrigin(const std::string& url) const;

  const std::string& getUrl() const { return fUrl; }
  const std::string& getHostName() const { return fHostName; }
  TsURLRef getUrlObject() const { return fUrlObject.get(); }

  std::string fUrl;
  hvu::ts::TsSharedRef<TsURLRef> fUrlObject;
  std::string fHostName;
  std::string fUaProfile;
  std::string fUserAgent;
  std::string fProxyHost;
  std::string fMmsVersion;
  uint16_t fProxyPort = 80;
  uint32_t fNextTransactionId = 0;
  uint32_t fMaxMmsSize = kDefaultMaxMmsSize;
  uint32_t fMaxSubjectLength = 0;  // bytes, 0 no limit
  bool fEnableNotifyResponse = true;
  bool fEnableAck = false;
  bool fAllowReports = false;
  bool fRejectIfTooLarge = false;
  bool fSendRejectNotificationIfTooLarge = false;
  bool fCanUseTransactionIdWithContentLocation = false;
  bool fAllowFetchFromMultipleMmscs = false;
  std::string fPhoneNumberHeaderName;
  std::string fInternationalDialingCode;
  bool fVerbose = false;
  int32_t fNumberPrefixRequiresInternationalSymbol = -1;

  // The carrier MMSC's origin: lower-case host and port (-1 until a URL parsed).
  std::string fCarrierHost;
  int32_t fCarrierPort = -1;

 private:
  void truncateSubject(MmsMessage& message) const;
  void applyDialingCode(MmsMessage& message) const;
};

// The lower-case host and the port (the scheme's default when none is given) of an http or
// https URL; false for anything else.
bool mmsUrlOrigin(const std::string& url, std::string& host, int32_t& port);
