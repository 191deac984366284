#include "ZIV/Modules/SMS/Source/Technology/SmsModel.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <optional>

#include "Platform/Tessaline/TsUnicode.h"
#include "Platform/libhvutil/TextConverter.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "ZIV/Modules/SMS/Source/SmsCarrierSettings.h"
#include "ZIV/Source/Common/AgentSmsPduEncoder.h"
#include "ZIV/Source/Common/SmsPduDecoder.h"
#include "ZIV/Source/Common/SmsPduEncoder.h"
#include "ZIV/Source/Common/ZIVAssert.h"

namespace sms {

namespace {

using hvu::TextConverter;

// Octets of user data in one SMS, and in each segment after the 8-bit concatenation header.
constexpr int kSingleBudget = 140;
constexpr int kSegmentBudget = 134;
// The concatenation element carries the total and the sequence in one octet each.
constexpr size_t kMaxSegments = 255;

// The TP message reference of the process (the next value to assign).
uint8_t gMessageReference = 0;

hvu::StaticLogger smsLog() { return makeModuleLogger(3); }

// The code point at `i` (advanced past it); a malformed byte is U+FFFD.
uint32_t nextCodePoint(std::string_view text, size_t& i) {
  uint32_t cp = 0;
  if (ts::unicode::decodeOne(text, i, cp)) return cp;
  ++i;
  return 0xFFFD;
}

int nationalOverhead(TextEncoding encoding) { return encoding == kISOLatin5 ? 3 : 0; }

uint16_t low16(int value) { return static_cast<uint16_t>(value); }

}  // namespace

Model::~Model() = default;

GSMModel::GSMModel(int32_t messageId) : Model(1), fMessageId(messageId) {}

std::shared_ptr<GSMModel> GSMModel::createOutgoing(int32_t messageId) {
  std::shared_ptr<GSMModel> model(new GSMModel(messageId));
  model->fIsMobileOriginated = true;
  return model;
}

GSMModel::GSMModel(int32_t messageId, std::shared_ptr<SmsPduDecoder> decoder, int32_t arrivalMode)
    : Model(1), fMessageId(messageId) {
  fBody = decoder->getBody();
  fSenderAddress = decoder->getOriginatingAddress().getDialString();
  fShortMessageType0 = decoder->isShortMessageType0();
  fCallReturnMessage = decoder->isCallReturnMessage();
  fReplaceType = decoder->getReplaceType();
  fSmscAddress = decoder->getSmscAddress();
  fReplyPath = decoder->hasReplyPath();
  fSourcePort = decoder->getSourcePort();
  fDestPort = decoder->getDestPort();
  fTimestamp = decoder->getTimestamp();
  fConcatenated = decoder->isConcatenated();
  fConcatReference = decoder->getConcatReference();
  fConcatSequence = decoder->getConcatSequence();
  fConcatTotal = decoder->getConcatTotal();
  fProtocolId = decoder->getProtocolId();
  switch (decoder->getMessageEncoding()) {
    case TextConverter::kEncodingGsm7: fEncoding = kGsm7; break;
    case TextConverter::kEncoding8Bit: fEncoding = kBinary; break;
    case TextConverter::kEncodingUcs2: fEncoding = kUcs2; break;
    case TextConverter::kEncodingKsc5601: fEncoding = kKsc5601; break;
    default: break;
  }
  fMessageClass = decoder->getMessageClass();
  if (arrivalMode == 1) {
    fTransport = 2;
    fSubTransport = 2;
    fMwiPresent = decoder->isMwiPresent();
    fMwiActive = decoder->isMwiActive();
    fVoicemailCountPresent = decoder->hasVoicemailCount();
    fVoicemailCount = static_cast<uint8_t>(decoder->getVoicemailCount());
  }
  dump();
}

void GSMModel::setDestAddress(const std::string& address) {
  fDestAddress = address;
  smsLog().log(40, "In GSMModel::setDestAddress with address %s", address.c_str());
  applyOutgoingSmsPrefix(fDestAddress);
  smsLog().log(40, "Final address was %s", fDestAddress.c_str());
}

void GSMModel::setBody(const std::string& text, TextEncoding encoding) {
  fBody = text;
  if (encoding != kBinary) {
    while (!fBody.empty() && std::isspace(static_cast<unsigned char>(fBody.back()))) fBody.pop_back();
  }
  fEncoding = encoding;
}

bool GSMModel::setPdu(const std::string& octets) {
  fPdu = octets;
  fHasPdu = true;
  return true;
}

void GSMModel::popPdu() {
  if (!fPdus.empty()) fPdus.pop_front();
}

std::vector<uint8_t> GSMModel::getPduBytes() {
  if (fPdus.empty()) return {};
  std::string octets = TextConverter::hexToOctets(fPdus.front().hex);
  return std::vector<uint8_t>(octets.begin(), octets.end());
}

int GSMModel::getMessageType() {
  if (fIsMobileOriginated) return 0;
  return fStatusFlag ? 2 : 1;
}

void GSMModel::setSenderAddress(const char* address) {
  if (!fIsMobileOriginated) fSenderAddress = address != nullptr ? address : "";
}

void GSMModel::setValidity(int minutes) {
  fValidity = minutes;
  fHasValidity = true;
}

bool GSMModel::getConcatenationInfo(int& reference, int& index, int& total) {
  if (!fConcatenated) return false;
  reference = fConcatReference;
  index = fConcatSequence - 1;
  total = fConcatTotal;
  return true;
}

void GSMModel::assignMessageReference() { fMessageReference = gMessageReference++; }

int GSMModel::getMessageReference() { return usesAgentEncoding() ? fMessageReference : 0; }

TextEncoding GSMModel::resolveEncoding(TextEncoding encoding, const std::string& text) {
  if (encoding != kKsc5601 && encoding != kISOLatin1 && encoding != kISOLatin5 && encoding != kISOLatinGreek &&
      encoding != kBestGuess) {
    return encoding;
  }
  if (!TextConverter::canConvertToGsm7(text, gsm7Table(encoding))) return encoding == kKsc5601 ? kKsc5601 : kUcs2;
  return encoding == kBestGuess || encoding == kKsc5601 ? kGsm7 : encoding;
}

int GSMModel::replyAddressOctets() const {
  size_t digits = fReplyAddress.size();
  if (!fReplyAddress.empty() && fReplyAddress[0] == '+') --digits;
  return static_cast<uint8_t>((digits + 1) / 2);
}

bool GSMModel::needsSplitGsm7(const std::string& text, int budget) const {
  ZIV_ASSERT(fEncoding == sms::TextEncoding::kGsm7 || fEncoding == sms::TextEncoding::kISOLatin1 ||
             fEncoding == sms::TextEncoding::kISOLatin5 || fEncoding == sms::TextEncoding::kISOLatinGreek);
  TextConverter::Ucs2ToGsm7Tables table = gsm7Table(fEncoding);
  long bits = 0;
  for (size_t i = 0; i < text.size();) {
    bits += TextConverter::getGsm7EncodedSize(nextCodePoint(text, i), table);
    if ((bits + 6) / 8 > budget) return true;
  }
  return false;
}

namespace {

// Cuts `text` before each character that would take its segment past the budget (`firstBudget`
// for the first segment): `units` is what a character costs, `octets` turns a segment's units
// into octets. The lengths are UTF-8 bytes of the text, or the segment's units with `countUnits`.
template <typename Units, typename Octets>
std::vector<size_t> cutText(const std::string& text, int firstBudget, int budget, Units units, Octets octets,
                            bool countUnits) {
  std::vector<size_t> lengths;
  long current = firstBudget;
  size_t start = 0;
  long used = 0;
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    long size = units(nextCodePoint(text, i));
    if (octets(used + size) > current) {
      lengths.push_back(countUnits ? static_cast<size_t>(used) : at - start);
      start = at;
      used = 0;
      current = budget;
    }
    used += size;
  }
  lengths.push_back(countUnits ? static_cast<size_t>(used) : text.size() - start);
  return lengths;
}

long sameOctets(long units) { return units; }

}  // namespace

std::vector<size_t> GSMModel::splitGsm7(const std::string& text, int budget, bool withReplyAddress) const {
  TextConverter::Ucs2ToGsm7Tables table = gsm7Table(fEncoding);
  return cutText(
      text, withReplyAddress ? budget - (replyAddressOctets() + 4) : budget, budget,
      [table](uint32_t cp) { return static_cast<long>(TextConverter::getGsm7EncodedSize(cp, table)); },
      [](long bits) { return (bits + 6) / 8; }, false);
}

std::vector<size_t> GSMModel::splitUcs2(const std::string& text, int budget, int unitSize, int firstOverhead) const {
  // A character outside the basic plane is a surrogate pair, never cut.
  return cutText(
      text, budget - firstOverhead, budget,
      [unitSize](uint32_t cp) { return static_cast<long>(cp > 0xFFFF ? 2 * unitSize : unitSize); }, sameOctets, false);
}

std::vector<size_t> GSMModel::splitKsc5601(const std::string& text, int budget, bool withReplyAddress) const {
  // Sized character by character in one pass; the lengths are octets of the converted body.
  return cutText(
      text, withReplyAddress ? budget - (replyAddressOctets() + 4) : budget, budget,
      [](uint32_t cp) { return static_cast<long>(TextConverter::ksc5601EncodedSize(cp)); }, sameOctets, true);
}

std::vector<size_t> GSMModel::splitBinary(const std::string& data, int budget, bool withReplyAddress) const {
  std::vector<size_t> lengths;
  const int overhead = withReplyAddress ? replyAddressOctets() + 4 : 0;
  size_t left = data.size();
  while (true) {
    if (left <= static_cast<size_t>(budget - overhead)) {
      lengths.push_back(left);
      break;
    }
    size_t take = static_cast<size_t>(budget - overhead - 1);
    lengths.push_back(take);
    left -= take;
  }
  return lengths;
}

std::unique_ptr<SmsPduEncoder> GSMModel::makeEncoder() {
  std::unique_ptr<SmsPduEncoder> encoder;
  if (usesAgentEncoding()) {
    smsLog().log(40, "encoder: AgentSmsPduEncoder");
    assignMessageReference();
    encoder = std::make_unique<AgentSmsPduEncoder>();
    encoder->setMessageReference(getMessageReference());
  } else {
    encoder = std::make_unique<SmsPduEncoder>();
  }
  encoder->setDestination(ZIVPhoneNumber(fDestAddress));
  if (fHasValidity) encoder->setValidity(fValidity);
  if (!fSmscAddress.getDigits().empty()) encoder->setSmscAddress(fSmscAddress);
  return encoder;
}

void GSMModel::queue(SmsPduEncoder& encoder) {
  QueuedPdu entry{0, {}};
  entry.hex = encoder.getPdu(entry.tpduLength);
  fPdus.push_back(std::move(entry));
}

ZIVError GSMModel::encodePdus(bool withReplyAddress) {
  if (fHasPdu) {
    if (usesAgentEncoding()) {
      assignMessageReference();
      AgentSmsPduEncoder encoder;
      encoder.setSmscAddress(fSmscAddress);
      encoder.encodeReadyTpduAsRpData(fPdu, static_cast<int>(fPdu.size()));
      queue(encoder);
    } else {
      SmsPduEncoder encoder;
      encoder.setSmscAddress(fSmscAddress);
      encoder.encodeReadyTpdu(fPdu);
      queue(encoder);
    }
    return kNoError;
  }

  fConversionFailed = false;
  fPdus.clear();
  fEncoding = resolveEncoding(fEncoding, fBody);
  const int r = withReplyAddress ? replyAddressOctets() + 5 : 0;
  const int firstOverhead = withReplyAddress ? replyAddressOctets() + 4 : 0;

  std::vector<size_t> segments;
  bool segmented = false;
  if (isGsm7Family(fEncoding)) {
    const int n = nationalOverhead(fEncoding);
    const int single = kSingleBudget - r - n - (fEncoding == kISOLatin5 && !withReplyAddress ? 1 : 0);
    segmented = needsSplitGsm7(fBody, single);
    if (segmented) segments = splitGsm7(fBody, kSegmentBudget - n, withReplyAddress);
    smsLog().log(40, "sending Gsm7 SMS of body (length %d) in %d segments", static_cast<int>(fBody.size()),
                 static_cast<int>(segments.size()));
  } else if (fEncoding == kUcs2) {
    convertEmojiCodePoints(fBody, false);
    segmented = TextConverter::countCharactersInUtf8Message(fBody) > static_cast<size_t>((kSingleBudget - r) / 2);
    if (segmented) segments = splitUcs2(fBody, kSegmentBudget, 2, firstOverhead);
    smsLog().log(40, "sending Ucs2 SMS of body (length %d) in %d segments", static_cast<int>(fBody.size()),
                 static_cast<int>(segments.size()));
  } else if (fEncoding == kKsc5601) {
    std::optional<std::string> converted = TextConverter::utf8ToKsc5601(fBody);
    if (!converted || converted->empty()) {
      fConversionFailed = true;
      smsLog().log(40, "error sending KSC-5601 SMS (conversion failed)");
      kmd::metrics::submitSmsSendEnd(kDataCodingSchemeNotSupported, 95);
      return kDataCodingSchemeNotSupported;
    }
    segmented = converted->size() > static_cast<size_t>(kSingleBudget - r);
    if (segmented) segments = splitKsc5601(fBody, kSegmentBudget, withReplyAddress);
    fBody = std::move(*converted);
    smsLog().log(40, "sending KSC-5601 SMS of body (length %d) in %d segments", static_cast<int>(fBody.size()),
                 static_cast<int>(segments.size()));
  } else if (fEncoding == kBinary) {
    segmented = fBody.size() > static_cast<size_t>(kSingleBudget - r);
    if (segmented) segments = splitBinary(fBody, kSegmentBudget, withReplyAddress);
  }
  fConcatenated = segmented;

  if (segments.size() > kMaxSegments) {
    smsLog().log(40, "refusing SMS of body (length %d): %d segments do not fit the concatenation element's %d",
                 static_cast<int>(fBody.size()), static_cast<int>(segments.size()), static_cast<int>(kMaxSegments));
    return kTpduNotSupported;
  }

  if (!segmented) {
    std::unique_ptr<SmsPduEncoder> encoder = makeEncoder();
    if (withReplyAddress) encoder->setReplyAddress(fReplyAddress);
    encoder->encode(fBody.data(), fBody.size(), fEncoding);
    queue(*encoder);
  } else {
    size_t offset = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
      std::unique_ptr<SmsPduEncoder> encoder = makeEncoder();
      encoder->setConcatenation(static_cast<int>(segments.size()), static_cast<int>(i + 1), fConcatReference);
      if (withReplyAddress && i == 0) encoder->setReplyAddress(fReplyAddress);
      size_t length = std::min(segments[i], fBody.size() - offset);
      encoder->encode(fBody.data() + offset, length, fEncoding);
      offset += length;
      queue(*encoder);
    }
  }
  kmd::metrics::submitSmsSendStart(low16(fPdus.front().tpduLength), low16(static_cast<int>(fPdus.size())));
  return kNoError;
}

void GSMModel::getSizeInEncodedCharactersAndSplitThreshold(size_t& size, size_t& threshold) {
  fEncoding = resolveEncoding(fEncoding, fBody);
  const long r = isSmsReplyAddressEnabled() ? replyAddressOctets() + 5 : 0;
  const long m = getSmsSizeInBytesSentAsMms();
  if (isGsm7Family(fEncoding)) {
    const long n = nationalOverhead(fEncoding);
    size = TextConverter::countSeptetsInMessage(fBody, gsm7Table(fEncoding));
    long limit = (kSingleBudget - r - n) / 7 * 8;
    if (m > 0) limit = std::min(limit, (m - r - n) * 8 / 7);
    threshold = static_cast<size_t>(std::max(limit, 0L));
  } else if (fEncoding == kUcs2) {
    size = TextConverter::countCharactersInUtf8Message(fBody);
    long limit = (kSingleBudget - r) / 2;
    if (m > 0) limit = std::min(limit, (m - r) / 2);
    threshold = static_cast<size_t>(std::max(limit, 0L));
  } else if (fEncoding == kKsc5601) {
    std::optional<std::string> converted = TextConverter::utf8ToKsc5601(fBody);
    size = converted ? converted->size() : 0;
    long limit = kSingleBudget - r;
    if (m > 0) limit = std::min(limit, m - r);
    threshold = static_cast<size_t>(std::max(limit, 0L));
  }
  if (size > static_cast<size_t>(INT_MAX)) size = 0;
  smsLog().log(40, "Message size: %d split threshold: %d for encoding: %d", static_cast<int>(size),
               static_cast<int>(threshold), static_cast<int>(fEncoding));
}

bool GSMModel::encodedBodyExceedsSizeInBytes(int limit) {
  const int r = isSmsReplyAddressEnabled() ? replyAddressOctets() + 5 : 0;
  fEncoding = resolveEncoding(fEncoding, fBody);
  if (fEncoding == kUcs2) {
    return 2 * static_cast<long>(TextConverter::countCharactersInUtf8Message(fBody)) > limit - r;
  }
  if (fEncoding == kKsc5601) {
    std::optional<std::string> converted = TextConverter::utf8ToKsc5601(fBody);
    return converted && static_cast<long>(converted->size()) > limit - r;
  }
  if (isGsm7Family(fEncoding)) return needsSplitGsm7(fBody, limit - r - nationalOverhead(fEncoding));
  return false;
}

void GSMModel::dump() {
  hvu::StaticLogger log = smsLog();
  if (!log.enabled(40)) return;
  log.log(40, "%s SMS Message details:", fIsMobileOriginated ? "MO" : "MT");
  if (fConcatenated) {
    log.log(40, "Message is concatenated");
    log.log(40, "Reference:\t\t%d", fConcatReference);
    log.log(40, "Sequence Num:\t%d", fConcatSequence);
    log.log(40, "Max Segments:\t%d", fConcatTotal);
  }
  if (!fIsMobileOriginated) {
    log.log(40, "Message ID:\t%d", getMessageReference());
    log.log(40, "Sender:\t\t%s", fSenderAddress.c_str());
    log.log(40, "MC Timestamp:\tY:%d M:%02d D:%02d @ %02d:%02d:%02d (Offset:%d, DST:%s)", fTimestamp.year,
            fTimestamp.month, fTimestamp.day, fTimestamp.hour, fTimestamp.minute, fTimestamp.second,
            fTimestamp.utcOffsetMinutes, fTimestamp.daylightSaving ? "yes" : "no");
    log.log(40, "MC Timestamp:\t%d", static_cast<int>(timeRecordToUtcSeconds(fTimestamp)));
    log.log(40, "Source Port:\t%d", fSourcePort);
    log.log(40, "Dest Port:\t\t%d", fDestPort);
  } else {
    log.log(40, "Destination:\t%s", fDestAddress.c_str());
    log.log(40, "Validity:\t\t%d", getValidity());
  }
  log.log(40, "Msg Encoding:\t%d (%s)", static_cast<int>(fEncoding), asString(fEncoding).c_str());
  log.log(40, "Body Length:\t%d", static_cast<int>(fBody.size()));
}

}  // namespace sms
