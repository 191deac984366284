// The message-level operations of MmsPduEncoder: headers, body, multipart entries, the SMS spool
// record and the failed-PDU files.

#include <strings.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "mms/MmsCharsets.h"
#include "mms/MmsContentType.h"
#include "mms/MmsMessage.h"
#include "mms/MmsMimePart.h"
#include "mms/MmsPduEncoder.h"
#include "Platform/Files/Files.h"
#include "Source/DaemonUtilities.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "ZIV/Modules/SMS/Source/SmsCarrierSettings.h"

namespace {

constexpr const char* kLeadingHeaders[] = {"X-Mms-Message-Type", "X-Mms-Transaction-ID", "X-Mms-MMS-Version"};
constexpr const char* kLeadingFailures[] = {"unable to encode message type", "unable to encode transactionId",
                                            "unable to encode MMS version"};

bool isPure7Bit(const std::string& text) {
  for (char c : text) {
    if (c == '\0') break;
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool MmsPduEncoder::encodeHeaders(const MmsHeaderContainer& container) {
  for (size_t i = 0; i < std::size(kLeadingHeaders); ++i) {
    const MmsHeader* header = container.findHeader(kLeadingHeaders[i]);
    if (header != nullptr && !header->encode(*this)) {
      mmsLog(2, "%s", kLeadingFailures[i]);
      return false;
    }
  }
  for (size_t i = 0; i < container.getHeaderCount(); ++i) {
    const MmsHeader* header = container.getHeaderAt(i);
    const std::string& name = header->getName();
    if (name == "Content-Type" || name == kLeadingHeaders[0] || name == kLeadingHeaders[1] ||
        name == kLeadingHeaders[2]) {
      continue;
    }
    if (!header->encode(*this)) {
      mmsLog(2, "encoding failed for header '%s'\n", name.c_str());
      header->dump(2, true);
      return false;
    }
  }
  return true;
}

bool MmsPduEncoder::encodeMessage(MmsMessage& message) {
  message.ensureContentType();
  return encodeHeaders(message) && encodeBody(message);
}

bool MmsPduEncoder::encodeBody(MmsMessage& message) {
  if (message.hasNoBody()) {
    if (!message.isSendRequest()) return true;
    message.setContentType("*/*");
    const MmsContentTypeHeader* header = message.getContentTypeHeader();
    if (header == nullptr || !header->encode(*this)) {
      mmsLog(2, "unable to encode Content-Type");
      return false;
    }
    return true;
  }
  const MmsContentTypeHeader* header = message.getContentTypeHeader();
  if (header == nullptr || header->fContentType == nullptr || !header->encode(*this)) {
    mmsLog(2, "unable to encode Content-Type");
    return false;
  }
  if (header->fContentType->isMultipart()) {
    size_t total = fBytes.size();
    for (size_t i = 0; i < message.getPartCount(); ++i) total += message.getPart(i)->getDataLength() + 64;
    fBytes.reserve(total);  // large parts are appended without regrowing
    writeUintvar(static_cast<uint32_t>(message.getPartCount()));
    for (size_t i = 0; i < message.getPartCount(); ++i) {
      if (!encodeMultipartEntry(*message.getPart(i))) {
        mmsLog(2, "unable to encode part %u", static_cast<unsigned>(i));
        return false;
      }
    }
    return true;
  }
  const MmsMimePart* first = message.getPart(0);
  fBytes.insert(fBytes.end(), first->getData(), first->getData() + first->getDataLength());
  return true;
}

bool MmsPduEncoder::encodeMultipartEntry(const MmsMimePart& part) {
  const MmsContentType* type = part.getContentType();
  if (type == nullptr) {
    mmsLog(2, "part has no Content-Type");
    return false;
  }
  // Only a text part's data may change, so only a text part is copied.
  const uint8_t* bytes = part.getData();
  size_t length = part.getDataLength();
  std::string data;
  const MmsHeaderContainer* headers = &part;
  MmsMimePart changed;
  if (strcasecmp(type->getType().c_str(), "text") == 0) {
    data.assign(reinterpret_cast<const char*>(bytes), length);
    const uint32_t cs = type->fParameters.getCharset();
    uint32_t written = cs;
    bool newCharset = false;
    if (fCharset != 0 && fCharset != cs && cs != 0) {
      std::string converted = data;
      if (convertCharset(converted, cs, fCharset)) {
        data = std::move(converted);
        written = fCharset;
        newCharset = true;
      }
    }
    if (written == 106) {
      mmsLog(2, "About to encode the body public -> private");
      convertEmojiCodePoints(data, false);
    }
    if (fCharset == 106 && isPure7Bit(data)) {
      written = 3;
      newCharset = true;
    }
    if (newCharset) {
      changed.copyHeaders(part);  // the content type keeps its media only
      changed.getContentType()->fParameters.setCharset(written);
      if (auto* disposition =
              dynamic_cast<MmsContentDispositionHeader*>(changed.findHeader(kMmsHeaderNameContentDisposition))) {
        disposition->fParameters.setCharset(written);
      }
      headers = &changed;
    }
    bytes = reinterpret_cast<const uint8_t*>(data.data());
    length = data.size();
  }
  MmsPduEncoder block;
  block.fCharset = fCharset;
  if (!headers->getContentType()->encode(block) || !block.encodeHeaders(*headers)) return false;
  writeUintvar(static_cast<uint32_t>(block.fBytes.size()));
  writeUintvar(static_cast<uint32_t>(length));
  appendBytes(block);
  fBytes.insert(fBytes.end(), bytes, bytes + length);
  return true;
}

void MmsPduEncoder::encodeSmsRecord(uint32_t number, const char* text1, const char* text2, const char* text3,
                                    const char* text4) {
  writeIntegerValue(number);
  for (const char* text : {text1, text2, text3, text4}) writeString(text != nullptr ? text : "");
}

void MmsPduEncoder::dumpPduBytes(const char* name, const uint8_t* bytes, size_t length) {
  if (!_IsInternalBuild() || !_IsCarrierBuild()) return;
  const char* home = _GetWirelessUserDirectory();
  if (home == nullptr) return;
  const std::string path = std::string(home) + "/Library/Logs/Wreckfile/" + name + "_error_" +
                           std::to_string(static_cast<long long>(std::time(nullptr))) + ".mms";
  // No folder is made: where it is missing the diagnostic is simply not written.
  if (plat::files::replaceFile(plat::files::At::device(path),
                               std::string_view(reinterpret_cast<const char*>(bytes), length)) == 0) {
    mmsLog(2, "writing mms data to %s", path.c_str());
  }
}
