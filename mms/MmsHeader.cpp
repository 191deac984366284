#include "mms/MmsHeader.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "mms/MmsCharsets.h"
#include "mms/MmsPduDecoder.h"
#include "mms/MmsPduEncoder.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "ZIV/Modules/SMS/Source/SmsCarrierSettings.h"

namespace {

const std::string kUnknownName = "<unknown>";
constexpr const char* kInsertAddress = "<insert address>";
constexpr const char* kDateFormat = "%a %b %d %T %Y\n";

// A header made from an entry: same class, same entry (and enumeration table), default value.
template <class T>
std::unique_ptr<MmsBinaryHeader> freshFrom(const MmsBinaryHeader& prototype) {
  auto h = std::make_unique<T>();
  h->fField = prototype.fField;
  return h;
}

uint32_t parseNumber(const char* text) {
  return text == nullptr ? 0 : static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
}

bool hasHighByte(const std::string& text) {
  for (char c : text) {
    if (static_cast<uint8_t>(c) >= 0x80) return true;
  }
  return false;
}

// The hex of the byte before `at` and of at most 30 bytes after it, and how many those are.
int hexAround(const MmsPduDecoder& d, size_t at, std::string& out) {
  const size_t left = at <= d.fLength ? d.fLength - at : 0;
  const int n = static_cast<int>(std::min<size_t>(left, 30));
  const uint8_t* from = d.fData + (at > 0 ? at - 1 : 0);
  MmsPduDecoder::hexDump(from, d.fData + at + n, out);
  return n;
}

}  // namespace

// --- MmsHeader ------------------------------------------------------------------------------

void MmsHeader::dump(int level, bool withType) const {
  std::string value;
  if (!getValueString(value)) value.clear();
  if (withType) {
    mmsLog(level, "%s: [%s] %s", getName().c_str(), getTypeName(), value.c_str());
  } else {
    mmsLog(level, "%s: %s", getName().c_str(), value.c_str());
  }
}

bool MmsHeader::encode(MmsPduEncoder& encoder) const { return encodeName(encoder) && encodeValue(encoder); }

bool MmsBinaryHeader::encodeName(MmsPduEncoder& encoder) const {
  if (fField == nullptr) return false;
  encoder.writeShortInteger(fField->fCode);
  return true;
}

const std::string& MmsBinaryHeader::getName() const { return fField != nullptr ? fField->fName : kUnknownName; }

// --- MmsHeaderRegistry ------------------------------------------------------------------------

const MmsFieldInfo* MmsHeaderRegistry::registerField(uint8_t code, std::string name,
                                                     std::unique_ptr<MmsBinaryHeader> prototype) {
  auto entry = std::make_unique<MmsFieldInfo>();
  entry->fCode = code;
  entry->fName = std::move(name);
  entry->fPrototype = std::move(prototype);
  entry->fPrototype->fField = entry.get();
  entry->fPrototype->fIsPrototype = true;
  const MmsFieldInfo* registered = entry.get();
  fOwned.push_back(std::move(entry));
  index(registered);
  return registered;
}

void MmsHeaderRegistry::registerSharedField(const MmsFieldInfo* entry) { index(entry); }

void MmsHeaderRegistry::aliasName(const std::string& name, uint8_t code) {
  if (const MmsFieldInfo* entry = findByCode(code)) fByName[name] = entry;
}

void MmsHeaderRegistry::index(const MmsFieldInfo* entry) {
  if (fByCode.size() <= entry->fCode) fByCode.resize(entry->fCode + 1u, nullptr);
  fByCode[entry->fCode] = entry;
  fByName[entry->fName] = entry;
}

const MmsFieldInfo* MmsHeaderRegistry::findByCode(uint8_t code) const {
  return code < fByCode.size() ? fByCode[code] : nullptr;
}

const MmsFieldInfo* MmsHeaderRegistry::findByName(const std::string& name) const {
  auto it = fByName.find(name);
  return it == fByName.end() ? nullptr : it->second;
}

std::unique_ptr<MmsHeader> MmsHeaderRegistry::createHeader(const std::string& name) const {
  if (const MmsFieldInfo* entry = findByName(name)) return entry->fPrototype->newInstance();
  return std::make_unique<MmsSimpleHeader>(name);
}

// --- MmsHeaderContainer -------------------------------------------------------------------------

MmsHeaderContainer::~MmsHeaderContainer() = default;

void MmsHeaderContainer::insertHeader(std::unique_ptr<MmsHeader> header, bool allowDuplicates) {
  if (!header) return;
  const std::string name = header->getName();
  MmsHeader* inserted = header.get();
  bool replaced = false;
  if (!allowDuplicates) {
    for (auto& existing : fHeaders) {
      if (existing->getName() == name) {
        existing = std::move(header);
        replaced = true;
        break;
      }
    }
  }
  if (!replaced) fHeaders.push_back(std::move(header));
  fHeaderIndex[name] = inserted;
}

MmsHeader* MmsHeaderContainer::addHeader(const std::string& name, const char* text, bool allowDuplicates) {
  std::unique_ptr<MmsHeader> header = getRegistry().createHeader(name);
  if (!header || !header->setValue(text)) return nullptr;
  MmsHeader* added = header.get();
  insertHeader(std::move(header), allowDuplicates);
  return added;
}

void MmsHeaderContainer::removeHeader(const std::string& name) {
  for (auto it = fHeaders.begin(); it != fHeaders.end(); ++it) {
    if ((*it)->getName() == name) {
      fHeaders.erase(it);
      break;
    }
  }
  fHeaderIndex.erase(name);
}

MmsHeader* MmsHeaderContainer::findHeader(const std::string& name) const {
  auto it = fHeaderIndex.find(name);
  return it == fHeaderIndex.end() ? nullptr : it->second;
}

void MmsHeaderContainer::findHeaders(const std::string& name, std::vector<MmsHeader*>& out) const {
  out.clear();
  for (const auto& h : fHeaders) {
    if (h->getName() == name) out.push_back(h.get());
  }
}

bool MmsHeaderContainer::getHeaderValueString(const std::string& name, std::string& out) const {
  const MmsHeader* h = findHeader(name);
  return h != nullptr && h->getValueString(out);
}

const std::string* MmsHeaderContainer::getStringValue(const std::string& name) const {
  const auto* h = dynamic_cast<const MmsStringHeader*>(findHeader(name));
  return h != nullptr ? &h->getText() : nullptr;
}

uint8_t MmsHeaderContainer::getEnumValue(const std::string& name) const {
  const auto* h = dynamic_cast<const MmsEnumerationHeader*>(findHeader(name));
  return h != nullptr ? h->getValue() : 0;
}

uint32_t MmsHeaderContainer::getIntegerValue(const std::string& name) const {
  const auto* h = dynamic_cast<const MmsIntegerHeader*>(findHeader(name));
  return h != nullptr ? h->getValue() : 0;
}

void MmsHeaderContainer::dumpHeaders(int level, bool withType) const {
  for (const auto& h : fHeaders) h->dump(level, withType);
}

void MmsHeaderContainer::copyHeaders(const MmsHeaderContainer& other) {
  for (const auto& h : other.fHeaders) insertHeader(h->clone(), true);
}

// --- enumerations -------------------------------------------------------------------------------

void MmsEnumerationHeader::addValue(const std::string& name, uint8_t code) {
  if (!fOwnedTable) {
    fOwnedTable = fTable != nullptr ? std::make_unique<Table>(*fTable) : std::make_unique<Table>();
    fTable = fOwnedTable.get();
  }
  fOwnedTable->emplace_back(name, code);
}

bool MmsEnumerationHeader::codeForName(const char* text, uint8_t& out) const {
  if (fTable == nullptr || text == nullptr) return false;
  for (const auto& [name, code] : *fTable) {
    if (name == text) {
      out = code;
      return true;
    }
  }
  return false;
}

bool MmsEnumerationHeader::setValue(const char* text) {
  if (!codeForName(text, fValue)) fValue = static_cast<uint8_t>(parseNumber(text));
  return true;
}

bool MmsEnumerationHeader::decode(MmsPduDecoder& decoder) { return decoder.readByte(fValue); }

bool MmsEnumerationHeader::encodeValue(MmsPduEncoder& encoder) const {
  encoder.writeByte(fValue);
  return true;
}

bool MmsEnumerationHeader::getValueString(std::string& out) const {
  if (fTable != nullptr) {
    for (const auto& [name, code] : *fTable) {
      if (code == fValue) {
        out = name;
        return true;
      }
    }
  }
  out = std::to_string(fValue);
  return true;
}

std::unique_ptr<MmsBinaryHeader> MmsEnumerationHeader::newInstance() const {
  auto h = std::make_unique<MmsEnumerationHeader>(*this);
  h->fValue = 0;
  return h;
}

namespace {
const MmsEnumerationHeader::Table& yesNoTable() {
  static const MmsEnumerationHeader::Table table = {{"Yes", 128}, {"No", 129}};
  return table;
}
const MmsEnumerationHeader::Table& messageClassTable() {
  static const MmsEnumerationHeader::Table table = {
      {"Personal", 128}, {"Advertisement", 129}, {"Informational", 130}, {"Auto", 131}};
  return table;
}
}  // namespace

MmsYesNoHeader::MmsYesNoHeader() : MmsEnumerationHeader(&yesNoTable()) {}

std::unique_ptr<MmsBinaryHeader> MmsYesNoHeader::newInstance() const {
  auto h = std::make_unique<MmsYesNoHeader>(*this);
  h->fValue = 0;
  return h;
}

MmsMessageClassHeader::MmsMessageClassHeader() : MmsEnumerationHeader(&messageClassTable()) {}

bool MmsMessageClassHeader::setValue(const char* text) {
  if (text != nullptr && !codeForName(text, fValue)) fText = text;
  return true;
}

bool MmsMessageClassHeader::decode(MmsPduDecoder& decoder) {
  uint8_t first = 0;
  if (!decoder.peekByte(first)) return false;
  if (first >= 0x80) return decoder.readByte(fValue);
  return decoder.readTokenText(fText);
}

bool MmsMessageClassHeader::encodeValue(MmsPduEncoder& encoder) const {
  if (fValue >= 0x80) {
    encoder.writeByte(fValue);
  } else {
    encoder.writeString(fText);
  }
  return true;
}

bool MmsMessageClassHeader::getValueString(std::string& out) const {
  if (fValue >= 0x80) return MmsEnumerationHeader::getValueString(out);
  out = fText;
  return true;
}

std::unique_ptr<MmsBinaryHeader> MmsMessageClassHeader::newInstance() const {
  auto h = std::make_unique<MmsMessageClassHeader>(*this);
  h->fValue = 0;
  h->fText.clear();
  return h;
}

// --- integers -------------------------------------------------------------------------------------

bool MmsIntegerHeader::setValue(const char* text) {
  fValue = parseNumber(text);
  return true;
}

bool MmsIntegerHeader::decode(MmsPduDecoder& decoder) { return decoder.readIntegerValue(fValue); }

bool MmsIntegerHeader::encodeValue(MmsPduEncoder& encoder) const {
  encoder.writeIntegerValue(fValue);
  return true;
}

bool MmsIntegerHeader::getValueString(std::string& out) const {
  out = std::to_string(fValue);
  return true;
}

std::unique_ptr<MmsBinaryHeader> MmsIntegerHeader::newInstance() const { return freshFrom<MmsIntegerHeader>(*this); }

bool MmsVersionHeader::setValue(const char* text) {
  static const char* const kNames[] = {"MMS 1.0", "MMS 1.1", "MMS 1.2"};
  fValue = 19;
  for (uint32_t i = 0; text != nullptr && i < 3; ++i) {
    if (std::strcmp(text, kNames[i]) == 0) fValue = 16 + i;
  }
  return true;
}

bool MmsVersionHeader::getValueString(std::string& out) const {
  static const char* const kNames[] = {"MMS 1.0", "MMS 1.1", "MMS 1.2", "MMS 1.3"};
  out = fValue >= 16 && fValue <= 19 ? kNames[fValue - 16] : "Unknown";
  return true;
}

std::unique_ptr<MmsBinaryHeader> MmsVersionHeader::newInstance() const { return freshFrom<MmsVersionHeader>(*this); }

bool MmsDateHeader::setValue(const char* text) {
  if (text == nullptr) return false;
  struct tm parts = {};
  const char* end = ::strptime(text, kDateFormat, &parts);
  if (end == nullptr) return false;
  const time_t seconds = ::timegm(&parts);
  if (seconds < 0 || seconds > static_cast<time_t>(UINT32_MAX)) return false;
  fValue = static_cast<uint32_t>(seconds);
  return true;
}

bool MmsDateHeader::getValueString(std::string& out) const {
  const time_t seconds = fValue;
  struct tm parts = {};
  if (::gmtime_r(&seconds, &parts) == nullptr) return false;
  char buffer[26];  // the 25 characters with their line feed, and the terminator
  const size_t n = std::strftime(buffer, sizeof buffer, kDateFormat, &parts);
  if (n == 0) return false;
  out.assign(buffer, n);
  return true;
}

std::unique_ptr<MmsBinaryHeader> MmsDateHeader::newInstance() const { return freshFrom<MmsDateHeader>(*this); }

bool MmsCharsetHeader::setValue(const char* text) {
  fValue = mmsCharsetFromName(text != nullptr ? text : "");
  return fValue != 0;
}

bool MmsCharsetHeader::getValueString(std::string& out) const {
  out = mmsCharsetName(fValue);
  return true;
}

std::unique_ptr<MmsBinaryHeader> MmsCharsetHeader::newInstance() const { return freshFrom<MmsCharsetHeader>(*this); }

// --- strings ----------------------------------------------------------------------------------------

bool MmsStringHeader::setValue(const char* text) {
  if (text != nullptr) fText = text;
  return true;
}

bool MmsStringHeader::getValueString(std::string& out) const {
  out = fText;
  return true;
}

bool MmsTextStringHeader::decode(MmsPduDecoder& decoder) { return decoder.readTextString(fText); }

bool MmsTextStringHeader::encodeValue(MmsPduEncoder& encoder) const {
  encoder.writeTextString(fText);
  return true;
}

std::unique_ptr<MmsBinaryHeader> MmsTextStringHeader::newInstance() const {
  return freshFrom<MmsTextStringHeader>(*this);
}

bool MmsQuotedStringHeader::decode(MmsPduDecoder& decoder) {
  decoder.skipByte();  // the opening quote, whatever it is
  return decoder.readString(fText);
}

bool MmsQuotedStringHeader::encodeValue(MmsPduEncoder& encoder) const {
  encoder.writeByte('"');
  encoder.writeString(fText);
  return true;
}

std::unique_ptr<MmsBinaryHeader> MmsQuotedStringHeader::newInstance() const {
  return freshFrom<MmsQuotedStringHeader>(*this);
}

bool MmsEncodedStringHeader::setValue(const char* text) {
  MmsStringHeader::setValue(text);
  fCharset = hasHighByte(fText) ? 106 : 3;
  return true;
}

bool MmsEncodedStringHeader::decode(MmsPduDecoder& decoder) { return decoder.readEncodedString(fText, fCharset); }

bool MmsEncodedStringHeader::encodeValue(MmsPduEncoder& encoder) const {
  encoder.writeEncodedString(fText, fCharset);
  return true;
}

std::unique_ptr<MmsBinaryHeader> MmsEncodedStringHeader::newInstance() const {
  return freshFrom<MmsEncodedStringHeader>(*this);
}

bool MmsSubjectHeader::decode(MmsPduDecoder& decoder) {
  if (!MmsEncodedStringHeader::decode(decoder)) {
    mmsLog(1, "Could not decode subject header value!\n");
    return false;
  }
  mmsLog(2, "About to decode the subject private -> public");
  convertEmojiCodePoints(fText, true);
  return true;
}

bool MmsSubjectHeader::encodeValue(MmsPduEncoder& encoder) const {
  mmsLog(2, "About to encode the subject public -> private");
  std::string wire = fText;
  convertEmojiCodePoints(wire, false);
  encoder.writeEncodedString(wire, fCharset);
  return true;
}

std::unique_ptr<MmsBinaryHeader> MmsSubjectHeader::newInstance() const { return freshFrom<MmsSubjectHeader>(*this); }

bool MmsIndexedEncodedStringHeader::decode(MmsPduDecoder& decoder) {
  uint32_t length = 0;
  return decoder.readValueLength(length) && decoder.readIntegerValue(fIndex) &&
         decoder.readEncodedString(fText, fCharset);
}

bool MmsIndexedEncodedStringHeader::encodeValue(MmsPduEncoder& encoder) const {
  MmsPduEncoder value;
  value.writeIntegerValue(fIndex);
  value.writeEncodedString(fText, fCharset);
  encoder.appendWithValueLength(value);
  return true;
}

std::unique_ptr<MmsBinaryHeader> MmsIndexedEncodedStringHeader::newInstance() const {
  return freshFrom<MmsIndexedEncodedStringHeader>(*this);
}

bool MmsFromHeader::setValue(const char* text) {
  if (text == nullptr) return true;
  if (std::strcmp(text, kInsertAddress) == 0) {
    fText.clear();
  } else {
    fText = text;
  }
  return true;
}

bool MmsFromHeader::getValueString(std::string& out) const {
  out = fText.empty() ? kInsertAddress : fText;
  return true;
}

bool MmsFromHeader::decode(MmsPduDecoder& decoder) {
  if (decoder.atEnd()) return false;
  uint32_t length = 0;
  if (!decoder.readValueLength(length)) {
    mmsLog(2, "unable to decode value length\n");
    return false;
  }
  if (length > decoder.remaining()) {
    mmsLog(2, "value length > remaining buffer\n");
    return false;
  }
  uint8_t token = 0;
  if (!decoder.readByte(token)) return false;
  if (token == 0x81) {
    fText.clear();
    return true;
  }
  if (token == 0x80) return decoder.readEncodedString(fText, fCharset);
  mmsLog(2, "unknown token in From header: %.2x\n", token);
  return false;
}

bool MmsFromHeader::encodeValue(MmsPduEncoder& encoder) const {
  if (fText.empty()) {
    encoder.writeByte(0x01);
    encoder.writeByte(0x81);
    return true;
  }
  MmsPduEncoder value;
  value.writeByte(0x80);
  value.writeEncodedString(fText, fCharset);
  encoder.appendWithValueLength(value);
  return true;
}

std::unique_ptr<MmsBinaryHeader> MmsFromHeader::newInstance() const { return freshFrom<MmsFromHeader>(*this); }

std::unique_ptr<MmsBinaryHeader> MmsEmptyHeader::newInstance() const { return freshFrom<MmsEmptyHeader>(*this); }

// --- MM-Flags, expiry, indexed date -------------------------------------------------------------

bool MmsMMFlagsHeader::setValue(const char* text) {
  if (text == nullptr) return false;
  const char* blank = std::strchr(text, ' ');
  if (blank == nullptr) return false;
  if (std::strncmp(text, "add", 3) == 0) {
    fToken = 128;
  } else if (std::strncmp(text, "remove", 6) == 0) {
    fToken = 129;
  } else if (std::strncmp(text, "filter", 6) == 0) {
    fToken = 130;
  }
  fText = blank + 1;
  return true;
}

bool MmsMMFlagsHeader::decode(MmsPduDecoder& decoder) {
  uint32_t length = 0;
  return decoder.readValueLength(length) && decoder.readByte(fToken) && decoder.readEncodedString(fText, fCharset);
}

bool MmsMMFlagsHeader::encodeValue(MmsPduEncoder& encoder) const {
  MmsPduEncoder value;
  value.writeByte(fToken);
  value.writeEncodedString(fText, fCharset);
  encoder.appendWithValueLength(value);
  return true;
}

bool MmsMMFlagsHeader::getValueString(std::string& out) const {
  switch (fToken) {
    case 128: out = "add " + fText; return true;
    case 129: out = "remove " + fText; return true;
    case 130: out = "filter " + fText; return true;
    default: return false;
  }
}

std::unique_ptr<MmsBinaryHeader> MmsMMFlagsHeader::newInstance() const { return freshFrom<MmsMMFlagsHeader>(*this); }

bool MmsExpiryHeader::decode(MmsPduDecoder& decoder) {
  uint32_t length = 0;
  if (!decoder.readValueLength(length) || length > decoder.remaining()) return false;
  if (!decoder.readByte(fToken)) return false;
  if (fToken == 0x80 || fToken == 0x81) return decoder.readLongInteger(fValue);
  mmsLog(2, "unknown date type 0x%.2x for field %s\n", fToken, getName().c_str());
  return false;
}

bool MmsExpiryHeader::encodeValue(MmsPduEncoder& encoder) const {
  MmsPduEncoder value;
  value.writeByte(fToken);
  value.writeLongInteger(fValue);
  encoder.appendWithValueLength(value);
  return true;
}

bool MmsExpiryHeader::getValueString(std::string& out) const {
  out = std::to_string(fValue) + ", " + (fToken == 0x80 ? "Absolute" : "Relative");
  return true;
}

int64_t MmsExpiryHeader::getSecondsFrom(uint32_t now) const {
  return fToken == 0x80 ? static_cast<int64_t>(fValue) - static_cast<int64_t>(now) : static_cast<int64_t>(fValue);
}

std::unique_ptr<MmsBinaryHeader> MmsExpiryHeader::newInstance() const { return freshFrom<MmsExpiryHeader>(*this); }

bool MmsIndexedDateHeader::decode(MmsPduDecoder& decoder) {
  uint32_t length = 0;
  return decoder.readValueLength(length) && decoder.readIntegerValue(fIndex) && decoder.readLongInteger(fDate);
}

bool MmsIndexedDateHeader::encodeValue(MmsPduEncoder& encoder) const {
  MmsPduEncoder value;
  value.writeIntegerValue(fIndex);
  value.writeLongInteger(fDate);
  encoder.appendWithValueLength(value);
  return true;
}

bool MmsIndexedDateHeader::getValueString(std::string& out) const {
  out = std::to_string(fDate);
  return true;
}

std::unique_ptr<MmsBinaryHeader> MmsIndexedDateHeader::newInstance() const {
  return freshFrom<MmsIndexedDateHeader>(*this);
}

// --- MmsSimpleHeader ------------------------------------------------------------------------------

bool MmsSimpleHeader::setValue(const char* text) {
  fValue = text != nullptr ? text : "";
  return true;
}

bool MmsSimpleHeader::decodeName(MmsPduDecoder& decoder) { return decoder.readTokenText(fName) && !fName.empty(); }

bool MmsSimpleHeader::decode(MmsPduDecoder& decoder) { return decoder.readTextString(fValue); }

bool MmsSimpleHeader::encodeName(MmsPduEncoder& encoder) const {
  if (fName.empty()) return false;
  encoder.writeString(fName);
  return true;
}

bool MmsSimpleHeader::encodeValue(MmsPduEncoder& encoder) const {
  encoder.writeTextString(fValue);
  return true;
}

bool MmsSimpleHeader::getValueString(std::string& out) const {
  out = fValue;
  return true;
}

// --- one header from the bytes -------------------------------------------------------------------

std::unique_ptr<MmsHeader> MmsPduDecoder::decodeHeader(const MmsHeaderRegistry& registry) {
  uint8_t first = 0;
  if (!peekByte(first)) return nullptr;
  if (first & 0x80) {
    ++fPosition;
    const size_t afterCode = fPosition;
    const uint8_t code = first & 0x7F;
    const MmsFieldInfo* entry = registry.findByCode(code);
    if (entry == nullptr) {
      std::string hex;
      const int n = hexAround(*this, afterCode, hex);
      mmsLog(2, "unknown header encoding 0x%.2x at byte %u: next %d bytes %s\n", code,
             static_cast<unsigned>(afterCode), n, hex.c_str());
      return nullptr;
    }
    std::unique_ptr<MmsBinaryHeader> header = entry->fPrototype->newInstance();
    if (header->decode(*this)) return header;
    std::string hex;
    const int n = hexAround(*this, std::min(fPosition, fLength), hex);
    mmsLog(2, "unable to decode encoded header '%s': next %d bytes: %s\n", entry->fName.c_str(), n, hex.c_str());
    fPosition = afterCode;
    return nullptr;
  }
  auto simple = std::make_unique<MmsSimpleHeader>();
  if (!simple->decodeName(*this)) {
    mmsLog(2, "failed to decode simple header name");
    return nullptr;
  }
  const size_t afterName = fPosition;
  if (!simple->decode(*this)) {
    mmsLog(2, "unable to decode header '%s'", simple->getName().c_str());
    fPosition = afterName;
    return nullptr;
  }
  const MmsFieldInfo* entry = registry.findByName(simple->getName());
  if (entry == nullptr) return simple;
  std::unique_ptr<MmsBinaryHeader> typed = entry->fPrototype->newInstance();
  std::string value;
  simple->getValueString(value);
  if (!typed->setValue(value.c_str())) {
    mmsLog(2, "couldn't replace simple header '%s' with encoded version", simple->getName().c_str());
    return nullptr;
  }
  return typed;
}
