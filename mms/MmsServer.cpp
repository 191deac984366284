#include "mms/MmsServer.h"

#include <cctype>
#include <string_view>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsUnicode.h"
#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "mms/MmsMessage.h"

namespace {

constexpr std::string_view kScheme = "http://";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// UTF-8 to UTF-16 code units; false for bytes that are no UTF-8.
bool toUtf16(std::string_view text, std::vector<uint16_t>& out) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    size_t n = 0;
    if (b < 0x80) {
      cp = b, n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F, n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F, n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07, n = 4;
    } else {
      return false;
    }
    if (i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(cp));
    }
    i += n;
  }
  return true;
}

// The first `count` units as UTF-8; false when that cuts a surrogate pair.
bool toUtf8(const std::vector<uint16_t>& units, size_t count, std::string& out) {
  out.clear();
  for (size_t i = 0; i < count; ++i) {
    uint32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    ts::unicode::append(out, cp);
  }
  return true;
}

const char* yesNo(bool value) { return value ? "true" : "false"; }

}  // namespace

bool mmsUrlOrigin(const std::string& url, std::string& host, int32_t& port) {
  auto parsed = hvu::ts::TsSharedRef<TsURLRef>::adopt(TsURLCreateWithString(url));
  if (!parsed) return false;
  auto scheme = hvu::ts::TsStringSharedRef::adopt(TsURLCopyScheme(parsed.get()));
  auto name = hvu::ts::TsStringSharedRef::adopt(TsURLCopyHostName(parsed.get()));
  if (!scheme || !name) return false;
  const std::string s = lower(TsStringGetView(scheme.get()));
  if (s != "http" && s != "https") return false;
  host = lower(TsStringGetView(name.get()));
  port = TsURLGetPort(parsed.get());
  if (port < 0) port = s == "https" ? 443 : 80;
  return !host.empty();
}

void MmsServer::setUrl(const char* text) {
  if (text == nullptr) return;
  std::string_view rest = text;
  if (rest.substr(0, kScheme.size()) == kScheme) {
    fUrl = text;
    rest.remove_prefix(kScheme.size());
  } else {
    fUrl = std::string(kScheme) + text;
  }
  fHostName = std::string(rest.substr(0, rest.find(':')));
  fUrlObject = hvu::ts::TsSharedRef<TsURLRef>::adopt(TsURLCreateWithString(fUrl));
  if (fCarrierPort < 0 && fUrlObject && !mmsUrlOrigin(fUrl, fCarrierHost, fCarrierPort)) {
    fCarrierHost.clear();
    fCarrierPort = -1;
  }
}

void MmsServer::setProxy(const char* host, uint16_t port) {
  fProxyHost = host != nullptr ? host : "";
  fProxyPort = port;
}

bool MmsServer::isCarrierOrigin(const std::string& url) const {
  std::string host;
  int32_t port = -1;
  return fCarrierPort >= 0 && mmsUrlOrigin(url, host, port) && host == fCarrierHost && port == fCarrierPort;
}

bool MmsServer::prepareMessage(MmsMessage& message, const char* transactionId) {
  if (transactionId != nullptr) {
    message.addHeader("X-Mms-Transaction-ID", transactionId, false);
  } else if (message.findHeader("X-Mms-Transaction-ID") == nullptr) {
    const int64_t seconds = dispatch::Time::wallNow().nanos() / 1'000'000'000;
    const std::string made = std::to_string(seconds) + "-" + std::to_string(fNextTransactionId++);
    message.addHeader("X-Mms-Transaction-ID", made.c_str(), false);
  }
  if (!fMmsVersion.empty() && message.findHeader("X-Mms-MMS-Version") == nullptr) {
    message.addHeader("X-Mms-MMS-Version", fMmsVersion.c_str(), false);
  }
  if (fMaxSubjectLength > 0) truncateSubject(message);
  if (!fInternationalDialingCode.empty()) applyDialingCode(message);
  return message.prepareForSend();
}

void MmsServer::truncateSubject(MmsMessage& message) const {
  if (message.findHeader("Subject") == nullptr) return;
  std::string subject;
  std::vector<uint16_t> units;
  if (!message.getHeaderValueString("Subject", subject) || !toUtf16(subject, units)) {
    mmsLog(2, "Error accessing MMS subject for truncation detection");
    return;
  }
  if (subject.size() <= fMaxSubjectLength || units.empty()) return;
  size_t keep = std::min<size_t>(fMaxSubjectLength, units.size() - 1);
  std::string cut;
  while (!toUtf8(units, keep, cut) || cut.size() > fMaxSubjectLength) {
    mmsLog(0, "MMS subject truncation to %d characters failed (partial code-point); trying again...",
           static_cast<int>(keep));
    if (keep == 0) return;
    --keep;
  }
  mmsLog(1, "MMS subject truncated from %d bytes to %d bytes (%d characters) due to carrier setting",
         static_cast<int>(subject.size()), static_cast<int>(cut.size()), static_cast<int>(keep));
  message.setSubject(cut);
}

void MmsServer::applyDialingCode(MmsMessage& message) const {
  std::vector<MmsHeader*> found;
  message.findHeaders("To", found);
  std::vector<std::string> addresses;
  for (MmsHeader* header : found) {
    std::string value;
    if (header->getValueString(value)) addresses.push_back(value);
  }
  for (size_t n = 0; n < found.size(); ++n) message.removeHeader("To");
  const std::string& code = fInternationalDialingCode;
  for (std::string address : addresses) {
    const std::string folded = lower(address);
    if (folded.size() > 1 && folded[0] == '+' && folded[1] != '1' && folded.find('@') == std::string::npos &&
        folded.find("/type=plmn") != std::string::npos) {
      if (address.compare(1, 3, code) == 0) {
        address.erase(0, 1);
      } else {
        address.replace(0, 1, code);
      }
    }
    message.addTo(address, true);
  }
}

void MmsServer::dump() const {
  static const hvu::StaticLogger logger = makeNamedLogger("mms.server");
  auto line = [](const char* label, const std::string& value) { logger.log(40, "%s%s", label, value.c_str()); };
  auto number = [&](const char* label, long long value) { line(label, std::to_string(value)); };
  auto flag = [&](const char* label, bool value) { line(label, yesNo(value)); };
  line("Base URL: ", fUrl);
  line("Host name: ", fHostName);
  line("UA prof: ", fUaProfile);
  line("User agent: ", fUserAgent);
  line("Proxy host: ", fProxyHost);
  line("Mms version: ", fMmsVersion);
  number("Proxy port: ", fProxyPort);
  number("Next transaction id: ", fNextTransactionId);
  number("Max mms size: ", fMaxMmsSize);
  number("Max mms subject len: ", fMaxSubjectLength);
  flag("Enable notify response: ", fEnableNotifyResponse);
  flag("Enable ack: ", fEnableAck);
  flag("Allow reports: ", fAllowReports);
  flag("Enable reject mms if too large: ", fRejectIfTooLarge);
  flag("Send reject notification if mmms too large: ", fSendRejectNotificationIfTooLarge);
  flag("Can use transaction id with content location: ", fCanUseTransactionIdWithContentLocation);
  flag("Allow fetch from multiple mmscs: ", fAllowFetchFromMultipleMmscs);
  line("Carrier require phone number header name: ", fPhoneNumberHeaderName);
  line("Explicit Internation dialing code: ", fInternationalDialingCode);
  flag("Verbose: ", fVerbose);
  number("Number prefix requires international symbol: ", fNumberPrefixRequiresInternationalSymbol);
}
