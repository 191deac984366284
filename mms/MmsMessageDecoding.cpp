// The message-level operations of MmsPduDecoder: headers, body, multipart entries, the text body
// rule, whole messages, WAP pushes and the SMS spool record.

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "mms/MmsCharsets.h"
#include "mms/MmsContentType.h"
#include "mms/MmsMessage.h"
#include "mms/MmsMimePart.h"
#include "mms/MmsPduDecoder.h"
#include "mms/MmsPduEncoder.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "ZIV/Modules/SMS/Source/SmsCarrierSettings.h"

namespace {

// Nested alternatives beyond this many levels keep their bytes as data.
constexpr int kMaxAlternativeDepth = 3;

int entryScore(const MmsMimePart& part) {
  const MmsContentType* type = part.getContentType();
  if (type == nullptr) return 100;
  return type->matches("text", "plain") ? 0 : 1;
}

// The entry multipart/alternative keeps: text/plain before any other type, a typed entry before
// an untyped one, the earlier on a tie. Null for an empty list.
std::unique_ptr<MmsMimePart> takeBestEntry(std::vector<std::unique_ptr<MmsMimePart>>& entries) {
  size_t best = entries.size();
  int bestScore = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const int score = entryScore(*entries[i]);
    if (best == entries.size() || score < bestScore) {
      best = i;
      bestScore = score;
    }
  }
  if (best == entries.size()) return nullptr;
  return std::move(entries[best]);
}

bool isTextPart(const MmsMimePart& part) {
  const MmsContentType* type = part.getContentType();
  return type != nullptr && strcasecmp(type->getType().c_str(), "text") == 0;
}

bool isValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<uint8_t>(text[i]);
    const size_t follow = b < 0x80 ? 0 : (b >= 0xC2 && b < 0xE0) ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b >= 0xF0 && b < 0xF5) ? 3 : 9;
    if (follow == 9 || follow >= text.size() - i) {
      if (follow != 0) return false;
    }
    for (size_t k = 1; k <= follow; ++k) {
      if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += follow + 1;
  }
  return true;
}

// Whether `text` already is text of `charset`: the "conversion" of a charset into itself.
bool isValidIn(const std::string& text, uint32_t charset) {
  if (charset == 106) return isValidUtf8(text);
  if (charset == 3) return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
  std::string copy = text;
  return !text.empty() && convertCharset(copy, charset, 106);
}

}  // namespace

bool MmsPduDecoder::decodeHeaders(MmsHeaderContainer& container) {
  const MmsHeaderRegistry& registry = container.getRegistry();
  while (!atEnd()) {
    std::unique_ptr<MmsHeader> header = decodeHeader(registry);
    if (!header) return false;
    const bool isContentType = header->getName() == "Content-Type";
    container.insertHeader(std::move(header), true);
    if (isContentType) break;
  }
  return true;
}

bool MmsPduDecoder::decodeBody(MmsMessage& message) {
  if (atEnd()) return true;
  const MmsContentType* type = message.getContentType();
  if (type == nullptr) {
    mmsLog(2, "no Content-Type header, how can I decode the body?");
    return false;
  }
  if (type->isMultipart()) {
    std::vector<std::unique_ptr<MmsMimePart>> entries;
    if (!decodeMultipartEntries(entries)) return false;
    if (type->isMultipartAlternative()) {
      std::unique_ptr<MmsMimePart> best = takeBestEntry(entries);
      if (best) {
        message.addPart(best);
      } else {
        mmsLog(2, "couldn't find a best part for multipart/alternative message");
      }
    } else {
      for (auto& entry : entries) message.addPart(entry);
    }
    return true;
  }
  std::string media;
  type->toString(media);
  mmsLog(0, "contentType is %s, not multipart", media.c_str());
  auto part = std::make_unique<MmsMimePart>(fData + fPosition, remaining(), nullptr);
  std::unique_ptr<MmsContentType> mediaOnly = type->clone();
  part->setContentType(mediaOnly);
  message.addPart(part);
  fPosition = fLength;
  return true;
}

bool MmsPduDecoder::decodeMultipartEntries(std::vector<std::unique_ptr<MmsMimePart>>& out) {
  uint32_t nEntries = 0;
  if (!readUintvar(nEntries)) {
    mmsLog(2, "unable to decode nEntries for multipart message");
    return false;
  }
  // The count only bounds the loop: every entry needs its own bytes, so a large one fails fast.
  uint32_t index = 0;
  for (; index < nEntries; ++index) {
    std::unique_ptr<MmsMimePart> part = decodeMultipartEntry(index);
    if (!part) return false;
    out.push_back(std::move(part));
  }
  bool foundMore = false;
  while (!atEnd()) {
    const size_t before = fPosition;
    std::unique_ptr<MmsMimePart> part = decodeMultipartEntry(nEntries);
    if (!part) {
      fPosition = before;
      return true;
    }
    out.push_back(std::move(part));
    foundMore = true;
  }
  if (foundMore) {
    mmsLog(1, "found %u actual entries with nEntries = %u", static_cast<unsigned>(out.size()),
           static_cast<unsigned>(nEntries));
  }
  return true;
}

std::unique_ptr<MmsMimePart> MmsPduDecoder::decodeMultipartEntry(uint32_t index) {
  uint32_t headersLen = 0;
  uint32_t dataLen = 0;
  if (!readUintvar(headersLen)) {
    mmsLog(2, "Couldn't decode headersLen for part %u", index);
    return nullptr;
  }
  if (!readUintvar(dataLen)) {
    mmsLog(2, "Couldn't decode dataLen for part %u", index);
    return nullptr;
  }
  if (atEnd()) {
    mmsLog(2, "out of buffer before Content-Type for part %u", index);
    return nullptr;
  }
  auto contentType = mmsContentTypeEntry().fPrototype->newInstance();
  const size_t typeStart = fPosition;
  if (!contentType->decode(*this)) {
    mmsLog(2, "Couldn't decode Content-Type for part %u", index);
    dumpPdu("bad_part_content_type");
    return nullptr;
  }
  const size_t typeLength = fPosition - typeStart;
  if (typeLength > headersLen) {
    // The content type ran past the headers it belongs to: the rest cannot be placed.
    mmsLog(2, "Content-Type of part %u used %u bytes of HeadersLen %u", index, static_cast<unsigned>(typeLength),
           headersLen);
    dumpPdu("bad_part_headers_len");
    return nullptr;
  }
  const size_t rest = headersLen - typeLength;
  if (rest > remaining()) {
    mmsLog(2, "HeadersLen %u > remaining %u", headersLen, static_cast<unsigned>(remaining()));
    dumpPdu("bad_part_headers_len");
    return nullptr;
  }
  auto part = std::make_unique<MmsMimePart>();
  part->insertHeader(std::move(contentType), false);
  if (rest != 0) {
    MmsPduDecoder headers = subDecoder(*this, rest);
    if (!headers.decodeHeaders(*part)) {
      mmsLog(2, "error decoding headers for part %u", index);
      dumpPdu("bad_part_headers");
    }
    skip(rest);
  }
  if (dataLen > remaining()) {
    mmsLog(2, "DataLen %u > remaining %u", dataLen, static_cast<unsigned>(remaining()));
    dumpPdu("bad_part_data_len");
    return nullptr;
  }
  const MmsContentType* type = part->getContentType();
  bool decoded = false;
  if (type != nullptr && type->isMultipartAlternative()) {
    std::unique_ptr<MmsMimePart> best;
    if (fAlternativeDepth < kMaxAlternativeDepth) {
      MmsPduDecoder nested = subDecoder(*this, dataLen);
      ++nested.fAlternativeDepth;
      std::vector<std::unique_ptr<MmsMimePart>> entries;
      if (nested.decodeMultipartEntries(entries)) {
        best = takeBestEntry(entries);
      } else {
        mmsLog(2, "unable to decode multipart/alternative part %u", index);
      }
    }
    if (best) {
      part = std::move(best);
      decoded = true;
    } else {
      mmsLog(2, "couldn't find best subpart for multipart/alternative part %u", index);
    }
  }
  if (!decoded) part->setData(fData + fPosition, dataLen);
  skip(dataLen);
  if (isTextPart(*part)) applyTextBodyRule(*part);
  return part;
}

void MmsPduDecoder::applyTextBodyRule(MmsMimePart& part) const {
  MmsContentType* type = part.getContentType();
  if (type == nullptr) return;
  uint32_t cs = type->fParameters.getCharset();
  if (cs == 0) {
    cs = fDefaultTextCharset;
    type->fParameters.setCharset(cs);
  }
  if (cs != fTargetCharset) {
    std::string text(reinterpret_cast<const char*>(part.getData()), part.getDataLength());
    std::string converted = text;
    bool ok = convertCharset(converted, cs, fTargetCharset);
    if (!ok) {
      converted = text;
      ok = isValidIn(converted, fTargetCharset);
    }
    if (!ok) {
      converted = text;
      ok = convertCharset(converted, 3, fTargetCharset);
    }
    if (ok) {
      part.setData(reinterpret_cast<const uint8_t*>(converted.data()), converted.size());
      type->fParameters.setCharset(fTargetCharset);
      if (auto* disposition = dynamic_cast<MmsContentDispositionHeader*>(part.findHeader(kMmsHeaderNameContentDisposition))) {
        disposition->fParameters.setCharset(fTargetCharset);
      }
    }
  }
  if (type->fParameters.getCharset() == 106) {
    mmsLog(2, "About to decode the body private -> public");
    std::string text(reinterpret_cast<const char*>(part.getData()), part.getDataLength());
    convertEmojiCodePoints(text, true);
    part.setData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
}

std::unique_ptr<MmsMessage> MmsPduDecoder::decodeMessage(bool requireAllConsumed, bool dropRepeatedSubject) {
  auto message = std::make_unique<MmsMessage>();
  bool ok = decodeHeaders(*message) && decodeBody(*message);
  if (ok && requireAllConsumed && !atEnd()) {
    mmsLog(2, "MmsPduDecoder: after decoding message, still have %d bytes remaining.", static_cast<int>(remaining()));
    ok = false;
  }
  if (!ok) {
    if (!atEnd()) {
      std::string next;
      for (size_t i = fPosition; i < fLength && i < fPosition + 16; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%.2x ", fData[i]);
        next += pair;
      }
      mmsLog(2, "Next few bytes: %s", next.c_str());
    }
    mmsLog(2, "Message so far:");
    message->dump(2, true);
    return nullptr;
  }
  if (dropRepeatedSubject) {
    if (const std::string* subject = message->getStringValue("Subject")) {
      for (size_t i = 0; i < message->getPartCount(); ++i) {
        const MmsMimePart* part = message->getPart(i);
        const MmsContentType* type = part->getContentType();
        if (type == nullptr || !type->matches("text", "plain")) continue;
        const char* text = reinterpret_cast<const char*>(part->getData());
        if (std::strncmp(text, subject->c_str(), subject->size()) == 0) {
          message->setSubject("");
          break;
        }
      }
    }
  }
  return message;
}

std::unique_ptr<MmsMessage> MmsPduDecoder::decodeWapPush(int& status) {
  status = -1;
  if (remaining() < 3) {
    mmsLog(2, "unable to decode wap push: bodylen = %u", static_cast<unsigned>(fLength));
    return nullptr;
  }
  skipByte();
  uint8_t pduType = 0;
  readByte(pduType);
  if (pduType != 6) {
    mmsLog(2, "unable to decode wap push: unknown PDU type %u", pduType);
    return nullptr;
  }
  uint32_t headersLen = 0;
  if (!readUintvar(headersLen) || headersLen > remaining()) {
    mmsLog(2, "unable to decode wap push: bad wspHeaderLen %u", headersLen);
    return nullptr;
  }
  MmsPduDecoder headers = subDecoder(*this, headersLen);
  std::unique_ptr<MmsContentType> type = MmsContentType::decode(headers);
  if (!type) {
    mmsLog(2, "unable to decode wap push: bad content type starting with %x", headersLen > 0 ? fData[fPosition] : 0u);
    return nullptr;
  }
  std::string text;
  type->toString(text);
  static constexpr char kMmsMessage[] = "application/vnd.wap.mms-message";
  if (text.compare(0, sizeof kMmsMessage - 1, kMmsMessage) != 0) {
    mmsLog(2, "Ignoring WAP push with content type [%s]", text.c_str());
    status = 1;
    return nullptr;
  }
  skip(headersLen);
  std::unique_ptr<MmsMessage> message = decodeMessage(true, true);
  if (!message) {
    mmsLog(2, "unable to decode mms notification");
    return nullptr;
  }
  mmsLog(1, "received mms notification");
  message->dump(1, true);
  status = 0;
  return message;
}

bool MmsPduDecoder::decodeSmsRecord(uint32_t& number, std::string& text1, std::string& text2, std::string& text3,
                                    std::string& text4) {
  return readIntegerValue(number) && readString(text1) && readString(text2) && readString(text3) &&
         readString(text4);
}

void MmsPduDecoder::dumpPdu(const char* name) const { MmsPduEncoder::dumpPduBytes(name, fData, fLength); }
