#include "mms/MmsMimePart.h"

#include <cstdio>
#include <mutex>

#include "mms/MmsPduDecoder.h"
#include "mms/MmsPduEncoder.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"

namespace {

const MmsEnumerationHeader::Table& dispositionTable() {
  static const MmsEnumerationHeader::Table table = {
      {"Form-data", 128}, {"Attachment", 129}, {"Inline", 130}, {"inline", 130}};
  return table;
}

std::atomic<uint8_t> gDispositionCode{0x2E};
std::atomic<const MmsHeaderRegistry*> gPartRegistry{nullptr};

// The version text and the building of registries; lookups never take it.
std::mutex& versionLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}
std::string& versionText() {
  static std::string* const text = new std::string("MMS 1.2");
  return *text;
}

// Under versionLock. Replaced registries are never destroyed: headers made from them keep
// pointing at their entries.
const MmsHeaderRegistry* buildPartRegistry(const std::string& version) {
  double number = 0;
  if (std::sscanf(version.c_str(), "%*s %lf", &number) != 1) number = 0;
  auto* r = new MmsHeaderRegistry;
  r->registerField(0x01, "Accept-Charset", std::make_unique<MmsIntegerHeader>());
  r->registerField(0x0E, "Content-Location", std::make_unique<MmsTextStringHeader>());
  r->registerField(0x12, "Date", std::make_unique<MmsIntegerHeader>());
  r->registerField(0x1C, "Location", std::make_unique<MmsTextStringHeader>());
  r->registerField(0x2E, kMmsHeaderNameContentDisposition, std::make_unique<MmsContentDispositionHeader>(false));
  r->registerField(0x30, "X-Wap-Content-URI", std::make_unique<MmsEncodedStringHeader>());
  r->registerField(0x40, "Content-ID", std::make_unique<MmsQuotedStringHeader>());
  r->registerField(0x45, kMmsHeaderNameContentDisposition, std::make_unique<MmsContentDispositionHeader>(true));
  const uint8_t code = number < 1.4 ? 0x2E : 0x45;
  r->aliasName(kMmsHeaderNameContentDisposition, code);
  mmsLog(1, code == 0x2E ? "Using 0x2E for kMmsHeaderNameContentDisposition"
                         : "Using 0x45 for kMmsHeaderNameContentDisposition");
  gDispositionCode.store(code);
  static auto* const kept = new std::vector<const MmsHeaderRegistry*>;
  kept->push_back(r);
  return r;
}

}  // namespace

const MmsHeaderRegistry& mmsPartHeaderRegistry() {
  const MmsHeaderRegistry* current = gPartRegistry.load(std::memory_order_acquire);
  if (current != nullptr) return *current;
  std::lock_guard<std::mutex> held(versionLock());
  current = gPartRegistry.load(std::memory_order_acquire);
  if (current == nullptr) {
    current = buildPartRegistry(versionText());
    gPartRegistry.store(current, std::memory_order_release);
  }
  return *current;
}

uint8_t mmsContentDispositionCode() {
  mmsPartHeaderRegistry();  // the selection is made with the first registry
  return gDispositionCode.load();
}

void setMmsVersion(const std::string& version) {
  mmsPartHeaderRegistry();
  std::lock_guard<std::mutex> held(versionLock());
  if (version == versionText()) return;
  mmsLog(1, "Old Version: [%s], new version: [%s]", versionText().c_str(), version.c_str());
  versionText() = version;
  mmsLog(1, "Version now: [%s]", versionText().c_str());
  gPartRegistry.store(buildPartRegistry(version), std::memory_order_release);
}

// --- MmsContentDispositionHeader ------------------------------------------------------------------

MmsContentDispositionHeader::MmsContentDispositionHeader(bool usesNewCode)
    : MmsEnumerationHeader(&dispositionTable()), fUsesNewCode(usesNewCode) {}

MmsContentDispositionHeader::MmsContentDispositionHeader(const MmsContentDispositionHeader& other) = default;

bool MmsContentDispositionHeader::setValue(const char* text) {
  std::string all = text != nullptr ? text : "";
  const size_t semicolon = all.find(';');
  MmsEnumerationHeader::setValue(all.substr(0, semicolon).c_str());
  if (semicolon != std::string::npos && semicolon + 1 < all.size()) {
    fParameters.parseParameters(all.c_str() + semicolon + 1);
  }
  return true;
}

bool MmsContentDispositionHeader::decode(MmsPduDecoder& decoder) {
  uint8_t first = 0;
  if (!decoder.peekByte(first)) return false;
  // Either code may carry the binary form (what this codec writes and an MMSC sends); only the
  // new one has a text form besides.
  if (fUsesNewCode && first >= 32) {
    std::string text;
    return decoder.readString(text) && setValue(text.c_str());
  }
  uint32_t length = 0;
  if (!decoder.readValueLength(length) || length == 0 || length > decoder.remaining()) return false;
  const size_t valueStart = decoder.fPosition;
  if (!decoder.readByte(fValue)) return false;
  MmsPduDecoder parameters = MmsPduDecoder::subDecoder(decoder, length - 1);
  if (!fParameters.decodeParameters(parameters)) return false;
  decoder.fPosition = valueStart + length;
  return true;
}

bool MmsContentDispositionHeader::encodeName(MmsPduEncoder& encoder) const {
  if (fField == nullptr) return false;
  encoder.writeShortInteger(mmsContentDispositionCode());
  return true;
}

bool MmsContentDispositionHeader::encodeValue(MmsPduEncoder& encoder) const {
  MmsPduEncoder value;
  value.writeByte(fValue);
  if (!fParameters.encodeParameters(value)) return false;
  encoder.appendWithValueLength(value);
  return true;
}

bool MmsContentDispositionHeader::getValueString(std::string& out) const {
  MmsEnumerationHeader::getValueString(out);
  fParameters.appendParameterString(out);
  return true;
}

std::unique_ptr<MmsBinaryHeader> MmsContentDispositionHeader::newInstance() const {
  auto h = std::make_unique<MmsContentDispositionHeader>(fUsesNewCode);
  h->fField = fField;
  return h;
}

// --- MmsMimePart ------------------------------------------------------------------------------------

MmsMimePart::MmsMimePart(const uint8_t* bytes, size_t length, const char* contentType) {
  setData(bytes, length);
  if (contentType != nullptr) setContentType(contentType);
}

const MmsHeaderRegistry& MmsMimePart::getRegistry() const { return mmsPartHeaderRegistry(); }

void MmsMimePart::setData(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr) length = 0;
  std::vector<uint8_t> data;
  data.reserve(length + 1);  // one allocation and one copy, however large the part
  data.assign(bytes, bytes + length);
  data.push_back(0);
  fData.swap(data);
  fDataLength = length;
}

void MmsMimePart::dump(int level, bool withType) const {
  dumpHeaders(level, withType);
  const MmsContentType* type = getContentType();
  if (type == nullptr) {
    mmsLog(level, "\t** no Content-Type header");
    return;
  }
  const uint32_t charset = type->fParameters.getCharset();
  if (fDataLength <= 159 && type->getType() == "text" && (charset == 0 || charset == 3 || charset == 106)) {
    mmsLog(level, "\tBody: %s", reinterpret_cast<const char*>(fData.data()));
  }
}
