#include "mms/MmsMessage.h"

#include <initializer_list>
#include <utility>

#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "mms/MmsContentType.h"

namespace {

constexpr const char* kMessageType = "X-Mms-Message-Type";
constexpr const char* kDashes = "-----------------------------";

std::unique_ptr<MmsEnumerationHeader> enumeration(std::initializer_list<std::pair<const char*, uint8_t>> values) {
  auto h = std::make_unique<MmsEnumerationHeader>();
  for (const auto& [name, code] : values) h->addValue(name, code);
  return h;
}

MmsHeaderRegistry* buildFieldRegistry() {
  auto* r = new MmsHeaderRegistry;  // lives for the process
  r->registerField(0x01, "Bcc", std::make_unique<MmsEncodedStringHeader>());
  r->registerField(0x02, "Cc", std::make_unique<MmsEncodedStringHeader>());
  r->registerField(0x03, "X-Mms-Content-Location", std::make_unique<MmsEncodedStringHeader>());
  r->registerSharedField(&mmsContentTypeEntry());
  r->registerField(0x05, "Date", std::make_unique<MmsIntegerHeader>());
  r->registerField(0x06, "X-Mms-Delivery-Report", std::make_unique<MmsYesNoHeader>());
  r->registerField(0x07, "X-Mms-Delivery-Time", std::make_unique<MmsExpiryHeader>());
  r->registerField(0x08, "X-Mms-Expiry", std::make_unique<MmsExpiryHeader>());
  r->registerField(0x09, "From", std::make_unique<MmsFromHeader>());
  r->registerField(0x0A, "X-Mms-Message-Class", std::make_unique<MmsMessageClassHeader>());
  r->registerField(0x0B, "Message-ID", std::make_unique<MmsTextStringHeader>());
  r->registerField(0x0C, kMessageType,
                   enumeration({{"M-send-req", 128},
                                {"M-send-conf", 129},
                                {"M-notification-ind", 130},
                                {"M-notifyresp-ind", 131},
                                {"M-retrieve-conf", 132},
                                {"M-acknowledge-ind", 133},
                                {"M-delivery-ind", 134}}));
  r->registerField(0x0D, "X-Mms-MMS-Version", std::make_unique<MmsVersionHeader>());
  r->registerField(0x0E, "X-Mms-Message-Size", std::make_unique<MmsIntegerHeader>());
  r->registerField(0x0F, "X-Mms-Priority", enumeration({{"Low", 128}, {"Medium", 129}, {"High", 130}}));
  r->registerField(0x10, "X-Mms-Read-Report", std::make_unique<MmsYesNoHeader>());
  r->registerField(0x11, "X-Mms-Report-Allowed", std::make_unique<MmsYesNoHeader>());
  r->registerField(0x12, "X-Mms-Response-Status",
                   enumeration({{"Ok", 128},
                                {"Error-message-format-corrupt", 131},
                                {"Error-transient-failure", 192},
                                {"Error-transient-sending-address-unresolved", 193},
                                {"Error-transient-message-not-found", 194},
                                {"Error-transient-network-problem", 195},
                                {"Error-transient-partial-success", 196},
                                {"Error-permanent-failure", 224},
                                {"Error-permanent-service-denied", 225},
                                {"Error-permanent-message-format-corrupt", 226}}));
  r->registerField(0x13, "X-Mms-Response-Text", std::make_unique<MmsEncodedStringHeader>());
  r->registerField(0x14, "X-Mms-Sender-Visibility", enumeration({{"Hide", 128}, {"Show", 129}}));
  r->registerField(0x15, "X-Mms-Status",
                   enumeration({{"Expired", 128},
                                {"Retrieved", 129},
                                {"Rejected", 130},
                                {"Deferred", 131},
                                {"Unrecognized", 132},
                                {"Indeterminate", 133},
                                {"Forwarded", 134}}));
  r->registerField(0x16, "Subject", std::make_unique<MmsSubjectHeader>());
  r->registerField(0x17, "To", std::make_unique<MmsEncodedStringHeader>());
  r->registerField(0x18, "X-Mms-Transaction-ID", std::make_unique<MmsTextStringHeader>());
  r->registerField(0x19, "X-Mms-Retrieve-Status",
                   enumeration({{"Ok", 128},
                                {"Error-transient-failure", 192},
                                {"Error-transient-message-not-found", 193},
                                {"Error-transient-network-problem", 194},
                                {"Error-permanent-failure", 224},
                                {"Error-permanent-service-denied", 225},
                                {"Error-permanent-message-not-found", 226},
                                {"Error-permanent-content-unsupported", 227}}));
  r->registerField(0x1A, "X-Mms-Retrieve-Text", std::make_unique<MmsEncodedStringHeader>());
  r->registerField(0x1B, "X-Mms-Read-Status", std::make_unique<MmsEnumerationHeader>());
  r->registerField(0x1C, "X-Mms-Reply-Charging", std::make_unique<MmsEnumerationHeader>());
  r->registerField(0x1E, "X-Mms-Reply-Charging-ID", std::make_unique<MmsTextStringHeader>());
  r->registerField(0x1F, "X-Mms-Reply-Charging-Size", std::make_unique<MmsIntegerHeader>());
  r->registerField(0x20, "X-Mms-Previously-Sent-By", std::make_unique<MmsIndexedEncodedStringHeader>());
  r->registerField(0x21, "X-Mms-Previously-Sent-Date", std::make_unique<MmsIndexedDateHeader>());
  r->registerField(0x22, "X-Mms-Store", std::make_unique<MmsEnumerationHeader>());
  r->registerField(0x23, "X-Mms-MM-State", std::make_unique<MmsEnumerationHeader>());
  r->registerField(0x24, "X-Mms-MM-Flags", std::make_unique<MmsMMFlagsHeader>());
  r->registerField(0x25, "X-Mms-Store-Status", std::make_unique<MmsEnumerationHeader>());
  r->registerField(0x26, "X-Mms-Store-Status-Text", std::make_unique<MmsTextStringHeader>());
  r->registerField(0x27, "X-Mms-Stored", std::make_unique<MmsEnumerationHeader>());
  r->registerField(0x28, "X-Mms-Attributes", std::make_unique<MmsEnumerationHeader>());
  r->registerField(0x29, "X-Mms-Totals", std::make_unique<MmsEnumerationHeader>());
  r->registerField(0x2B, "X-Mms-Quotas", std::make_unique<MmsEnumerationHeader>());
  r->registerField(0x2D, "X-Mms-Message-Count", std::make_unique<MmsIntegerHeader>());
  r->registerField(0x2F, "X-Mms-Start", std::make_unique<MmsIntegerHeader>());
  r->registerField(0x31, "X-Mms-Distribution-Indicator", std::make_unique<MmsYesNoHeader>());
  r->registerField(0x33, "X-Mms-Limit", std::make_unique<MmsIntegerHeader>());
  r->registerField(0x34, "X-Mms-Recommended-Retrieval-Mode", std::make_unique<MmsYesNoHeader>());
  r->registerField(0x35, "X-Mms-Recommended-Retrieval-Mode-Text", std::make_unique<MmsEncodedStringHeader>());
  r->registerField(0x36, "X-Mms-Status-Text", std::make_unique<MmsEncodedStringHeader>());
  r->registerField(0x37, "X-Mms-Applic-ID", std::make_unique<MmsTextStringHeader>());
  r->registerField(0x38, "X-Mms-Reply-Applic-ID", std::make_unique<MmsTextStringHeader>());
  r->registerField(0x39, "X-Mms-Aux-Applic-Info", std::make_unique<MmsTextStringHeader>());
  r->registerField(0x3A, "X-Mms-Content-Class", std::make_unique<MmsEnumerationHeader>());
  r->registerField(0x3B, "X-Mms-DRM-Content", std::make_unique<MmsYesNoHeader>());
  r->registerField(0x3C, "X-Mms-Adaptation-Allowed", std::make_unique<MmsYesNoHeader>());
  r->registerField(0x3D, "X-Mms-Replace-ID", std::make_unique<MmsTextStringHeader>());
  r->registerField(0x3E, "X-Mms-Cancel-ID", std::make_unique<MmsTextStringHeader>());
  r->registerField(0x3F, "X-Mms-Cancel-Status", std::make_unique<MmsEnumerationHeader>());
  return r;
}

}  // namespace

const MmsHeaderRegistry& mmsFieldRegistry() {
  static const MmsHeaderRegistry* const registry = buildFieldRegistry();
  return *registry;
}

const MmsHeaderRegistry& MmsMessage::getRegistry() const { return mmsFieldRegistry(); }

bool MmsMessage::addPart(std::unique_ptr<MmsMimePart>& part) {
  if (!part || part->getContentTypeHeader() == nullptr) return false;
  fParts.push_back(std::move(part));
  return true;
}

MmsMimePart* MmsMessage::createPart(const uint8_t* bytes, size_t length, const char* contentType) {
  auto part = std::make_unique<MmsMimePart>(bytes, length, contentType);
  MmsMimePart* made = part.get();
  return addPart(part) ? made : nullptr;
}

bool MmsMessage::addTo(const std::string& address, bool allowDuplicates) {
  addHeader("To", address.c_str(), allowDuplicates);
  return true;
}

bool MmsMessage::setFrom(const std::string& address) {
  addHeader("From", address.c_str(), false);
  return true;
}

bool MmsMessage::setSubject(const std::string& text) {
  addHeader("Subject", text.c_str(), false);
  return true;
}

bool MmsMessage::setMessageType(uint8_t type) {
  if ((type & 0x80) == 0 || type > 0x87) return false;
  if (auto* header = findOrCreateHeader<MmsEnumerationHeader>(kMessageType)) header->setByte(type);
  return true;
}

uint8_t MmsMessage::getMessageType() const { return getEnumValue(kMessageType); }

bool MmsMessage::isSendRequest() const { return getMessageType() == 0x80; }

bool MmsMessage::hasNoBody() const {
  if (fParts.empty()) return true;
  const MmsContentType* type = getContentType();
  if (type != nullptr && type->isMultipart()) return false;
  return fParts.front()->getDataLength() == 0;
}

bool MmsMessage::isTransientStatus(uint8_t status) { return (status & 0xF0) == 0xC0; }

bool MmsMessage::ensureContentType() {
  if (fParts.empty() || getContentTypeHeader() != nullptr) return true;
  const MmsMimePart* smil = nullptr;
  for (const auto& part : fParts) {
    const MmsContentType* type = part->getContentType();
    if (type != nullptr && (type->matches("application", "smil") || type->matches("application", "smil+xml"))) {
      smil = part.get();
      break;
    }
  }
  std::unique_ptr<MmsContentType> type;
  if (smil != nullptr) {
    type = MmsContentType::multipartRelated().clone();
    type->fParameters.addHeader("type", "application/smil", false);
    std::string start;
    if (smil->getHeaderValueString("Content-ID", start) && !start.empty()) {
      type->fParameters.addHeader("start", start.c_str(), false);
    }
  } else {
    type = MmsContentType::multipartMixed().clone();
  }
  setContentType(type);
  return true;
}

bool MmsMessage::prepareForSend() {
  ensureContentType();
  if (findHeader(kMessageType) == nullptr) return false;
  if (isSendRequest()) setFrom("<insert address>");
  if (findHeader("X-Mms-MMS-Version") == nullptr) addHeader("X-Mms-MMS-Version", "MMS 1.2", false);
  return findHeader("X-Mms-Transaction-ID") != nullptr;
}

void MmsMessage::dump(int level, bool withType) const {
  mmsLog(level, "%s", kDashes);
  dumpHeaders(level, withType);
  mmsLog(level, "%s", "");
  for (size_t i = 0; i < fParts.size(); ++i) {
    mmsLog(level, "Part %d (%u bytes):", static_cast<int>(i), static_cast<unsigned>(fParts[i]->getDataLength()));
    fParts[i]->dump(level, withType);
  }
  mmsLog(level, "%s", kDashes);
  mmsLog(level, "%s", "");
}
