/*
 * Reads, writes and compares media types with their parameters, in text form and in the compact
 * binary form of WSP. A type is held either as a code into the well-known table or as two
 * lower-case strings, and both kinds keep their parameters in a container that has its own
 * registry. Creation from text prefers a code, while decoding keeps the form found in the bytes.
 * Encoding writes a bare code or string when there are no parameters, and otherwise a length
 * followed by the media and the parameters. The header classes wrap such a type, or a bare media
 * name, as a field value, and the container functions at the end find or set the Content-Type
 * header of a message or part.
 */
#include "mms/MmsContentType.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "mms/MmsPduDecoder.h"
#include "mms/MmsPduEncoder.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"

namespace {

// WAP-230 Appendix A, in code order.
const char* const kWellKnownContentTypes[] = {
    "*/*",                                       // 0x00
    "text/*",                                    // 0x01
    "text/html",                                 // 0x02
    "text/plain",                                // 0x03
    "text/x-hdml",                               // 0x04
    "text/x-ttml",                               // 0x05
    "text/x-vCalendar",                          // 0x06
    "text/x-vCard",                              // 0x07
    "text/vnd.wap.wml",                          // 0x08
    "text/vnd.wap.wmlscript",                    // 0x09
    "text/vnd.wap.wta-event",                    // 0x0A
    "multipart/*",                               // 0x0B
    "multipart/mixed",                           // 0x0C
    "multipart/form-data",                       // 0x0D
    "multipart/byteranges",                      // 0x0E
    "multipart/alternative",                     // 0x0F
    "application/*",                             // 0x10
    "application/java-vm",                       // 0x11
    "application/x-www-form-urlencoded",         // 0x12
    "application/x-hdmlc",                       // 0x13
    "application/vnd.wap.wmlc",                  // 0x14
    "application/vnd.wap.wmlscriptc",            // 0x15
    "application/vnd.wap.wta-eventc",            // 0x16
    "application/vnd.wap.uaprof",                // 0x17
    "application/vnd.wap.wtls-ca-certificate",   // 0x18
    "application/vnd.wap.wtls-user-certificate", // 0x19
    "application/x-x509-ca-cert",                // 0x1A
    "application/x-x509-user-cert",              // 0x1B
    "image/*",                                   // 0x1C
    "image/gif",                                 // 0x1D
    "image/jpeg",                                // 0x1E
    "image/tiff",                                // 0x1F
    "image/png",                                 // 0x20
    "image/vnd.wap.wbmp",                        // 0x21
    "application/vnd.wap.multipart.*",           // 0x22
    "application/vnd.wap.multipart.mixed",       // 0x23
    "application/vnd.wap.multipart.form-data",   // 0x24
    "application/vnd.wap.multipart.byteranges",  // 0x25
    "application/vnd.wap.multipart.alternative", // 0x26
    "application/xml",                           // 0x27
    "text/xml",                                  // 0x28
    "application/vnd.wap.wbxml",                 // 0x29
    "application/x-x968-cross-cert",             // 0x2A
    "application/x-x968-ca-cert",                // 0x2B
    "application/x-x968-user-cert",              // 0x2C
    "text/vnd.wap.si",                           // 0x2D
    "application/vnd.wap.sic",                   // 0x2E
    "text/vnd.wap.sl",                           // 0x2F
    "application/vnd.wap.slc",                   // 0x30
    "text/vnd.wap.co",                           // 0x31
    "application/vnd.wap.coc",                   // 0x32
    "application/vnd.wap.multipart.related",     // 0x33
    "application/vnd.wap.sia",                   // 0x34
    "text/vnd.wap.connectivity-xml",             // 0x35
    "application/vnd.wap.connectivity-wbxml",    // 0x36
    "application/pkcs7-mime",                    // 0x37
    "application/vnd.wap.hashed-certificate",    // 0x38
    "application/vnd.wap.signed-certificate",    // 0x39
    "application/vnd.wap.cert-response",         // 0x3A
    "application/xhtml+xml",                     // 0x3B
    "application/wml+xml",                       // 0x3C
    "text/css",                                  // 0x3D
    "application/vnd.wap.mms-message",           // 0x3E
    "application/vnd.wap.rollover-certificate",  // 0x3F
    "application/vnd.wap.locc+wbxml",            // 0x40
    "application/vnd.wap.loc+xml",               // 0x41
    "application/vnd.syncml.dm+wbxml",           // 0x42
    "application/vnd.syncml.dm+xml",             // 0x43
    "application/vnd.syncml.notification",       // 0x44
    "application/vnd.wap.xhtml+xml",             // 0x45
    "application/vnd.wv.csp.cir",                // 0x46
    "application/vnd.oma.dd+xml",                // 0x47
    "application/vnd.oma.drm.message",           // 0x48
    "application/vnd.oma.drm.content",           // 0x49
    "application/vnd.oma.drm.rights+xml",        // 0x4A
    "application/vnd.oma.drm.rights+wbxml",      // 0x4B
};
// The code is the row's index, so a row can only be added at the end, together with this number;
// the assertion catches a missing or surplus row but not a swapped one.
constexpr uint8_t kLastWellKnownCode = 0x4B;
static_assert(sizeof kWellKnownContentTypes / sizeof kWellKnownContentTypes[0] == kLastWellKnownCode + 1u);

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char above 0x7F can have.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The part of the well-known text before ('/' excluded) or after the slash.
std::string halfOf(uint8_t code, bool type) {
  // Each row contains a slash, so the search succeeds. Code 0x33 splits into "application" and
  // "vnd.wap.multipart.related".
  std::string_view text = kWellKnownContentTypes[code];
  const size_t slash = text.find('/');
  return std::string(type ? text.substr(0, slash) : text.substr(slash + 1));
}

std::unique_ptr<MmsContentType> generalFromMedia(std::string_view media) {
  const size_t slash = media.find('/');
  if (slash == std::string_view::npos) return nullptr;
  return std::make_unique<MmsGeneralContentType>(media.substr(0, slash), media.substr(slash + 1));
}

// One registry serves all parameter containers. The codes stand here without the top bit that
// marks them on the wire, so charset, 0x01, travels as 0x81. The header class given with a code
// decides how the value is read and written, so changing it changes the wire format.
const MmsHeaderRegistry& parameterRegistry() {
  static const MmsHeaderRegistry* const registry = [] {
    auto* r = new MmsHeaderRegistry;  // lives for the process
    r->registerField(0x01, "charset", std::make_unique<MmsCharsetHeader>());
    r->registerField(0x03, "type", std::make_unique<MmsTextStringHeader>());  // by code only: 0x09 takes the name
    r->registerField(0x05, "name", std::make_unique<MmsTextStringHeader>());
    r->registerField(0x06, "filename", std::make_unique<MmsTextStringHeader>());
    r->registerField(0x08, "padding", std::make_unique<MmsIntegerHeader>());
    r->registerField(0x09, "type", std::make_unique<MmsConstrainedHeader>());
    r->registerField(0x0A, "start", std::make_unique<MmsTextStringHeader>());
    r->registerField(0x0B, "start-info", std::make_unique<MmsTextStringHeader>());
    r->registerField(0x0C, "comment", std::make_unique<MmsTextStringHeader>());
    r->registerField(0x0D, "domain", std::make_unique<MmsTextStringHeader>());
    r->registerField(0x0E, "max-age", std::make_unique<MmsIntegerHeader>());
    r->registerField(0x0F, "path", std::make_unique<MmsTextStringHeader>());
    r->registerField(0x10, "secure", std::make_unique<MmsEmptyHeader>());
    r->registerField(0x11, "SEC", std::make_unique<MmsIntegerHeader>());
    r->registerField(0x12, "MAC", std::make_unique<MmsTextStringHeader>());
    r->registerField(0x13, "Creation-date", std::make_unique<MmsDateHeader>());
    r->registerField(0x14, "Modification-date", std::make_unique<MmsDateHeader>());
    r->registerField(0x15, "Read-date", std::make_unique<MmsDateHeader>());
    r->registerField(0x16, "Size", std::make_unique<MmsIntegerHeader>());
    r->registerField(0x17, "Name", std::make_unique<MmsTextStringHeader>());
    r->registerField(0x18, "Filename", std::make_unique<MmsTextStringHeader>());
    r->registerField(0x19, "Start", std::make_unique<MmsTextStringHeader>());
    r->registerField(0x1A, "Start-info", std::make_unique<MmsTextStringHeader>());
    r->registerField(0x1B, "Comment", std::make_unique<MmsTextStringHeader>());
    r->registerField(0x1C, "Domain", std::make_unique<MmsTextStringHeader>());
    r->registerField(0x1D, "Path", std::make_unique<MmsTextStringHeader>());
    return r;
  }();
  return *registry;
}

}  // namespace

// Takes the wire form, with the top bit set: 0x83 gives "text/plain". 0x03 and 0xCC are refused,
// the first for lacking the bit, the second for lying past the table, and `out` is then left
// alone.
bool stringForWellKnownCode(uint8_t byte, std::string& out) {
  if ((byte & 0x80) == 0 || (byte & 0x7F) > kLastWellKnownCode) return false;
  out = kWellKnownContentTypes[byte & 0x7F];
  return true;
}

uint8_t wellKnownCodeForString(std::string_view text) {
  static const auto* const codes = [] {
    // The keys are views of string literals and never dangle. The map is not freed, so it remains
    // usable while other static objects are destroyed.
    auto* m = new std::unordered_map<std::string_view, uint8_t>;
    for (uint8_t code = 0; code <= kLastWellKnownCode; ++code) (*m)[kWellKnownContentTypes[code]] = code;
    return m;
  }();
  auto it = codes->find(text);
  return it == codes->end() ? 0 : static_cast<uint8_t>(it->second | 0x80);
}

// --- MmsParameterContainer -----------------------------------------------------------------------

const MmsHeaderRegistry& MmsParameterContainer::getRegistry() const { return parameterRegistry(); }

uint32_t MmsParameterContainer::getCharset() const { return getIntegerValue("charset"); }

void MmsParameterContainer::setCharset(uint32_t mibEnum) {
  // The lookup asks for an integer header, so the class registered for "charset" has to be usable
  // as one; when no such header is returned, nothing is set.
  if (auto* header = findOrCreateHeader<MmsIntegerHeader>("charset")) header->setInteger(mibEnum);
}

// Splits at semicolons, then at the first '=' of a piece: "type=a=b" gives the name "type" and the
// value "a=b". Empty pieces, as in ";;", are skipped, and the result is true for any input.
bool MmsParameterContainer::parseParameters(const char* text) {
  if (text == nullptr) return true;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t semicolon = rest.find(';');
    // Without a further semicolon the position is npos, and substr then takes all that is left.
    std::string_view piece = rest.substr(0, semicolon);
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    if (piece.empty()) continue;
    const size_t equals = piece.find('=');
    const std::string name(piece.substr(0, equals));
    std::unique_ptr<MmsHeader> parameter = getRegistry().createHeader(name);
    // The copy supplies the terminating NUL that a view into the middle of the text lacks. A piece
    // without '=' adds the parameter with no value set.
    if (equals != std::string_view::npos) parameter->setValue(std::string(piece.substr(equals + 1)).c_str());
    insertHeader(std::move(parameter), false);
  }
  return true;
}

// Appends to `out` in the form that parseParameters reads, such as ";name=a.txt". A parameter that
// yields no value string still appears, as ";name=".
void MmsParameterContainer::appendParameterString(std::string& out) const {
  for (const auto& p : fHeaders) {
    std::string value;
    if (!p->getValueString(value)) value.clear();
    out += ';';
    out += p->getName();
    out += '=';
    out += value;
  }
}

bool MmsParameterContainer::encodeParameters(MmsPduEncoder& encoder) const { return encoder.encodeHeaders(*this); }

// Reads until the decoder ends, so it has to be given one that covers the parameters alone; with
// the whole PDU it would take the following headers for parameters.
bool MmsParameterContainer::decodeParameters(MmsPduDecoder& decoder) {
  while (!decoder.atEnd()) {
    std::unique_ptr<MmsHeader> parameter = decoder.decodeHeader(getRegistry());
    if (!parameter) return false;
    insertHeader(std::move(parameter), true);
  }
  return true;
}

// --- MmsContentType ------------------------------------------------------------------------------

std::unique_ptr<MmsContentType> MmsContentType::createFromString(const char* text) {
  std::string_view all = text != nullptr ? text : "";
  const size_t semicolon = all.find(';');
  const std::string_view media = all.substr(0, semicolon);
  std::unique_ptr<MmsContentType> type;
  // Only an exact table match gives the coded form. "image/png" becomes code 0x20, while
  // "image/PNG" becomes a general type that is lowered to "image/png" and is later encoded as
  // text.
  if (const uint8_t code = wellKnownCodeForString(media); code != 0) {
    type = std::make_unique<MmsEncodedContentType>(code & 0x7F);
  } else {
    type = generalFromMedia(media);
    if (!type) type = std::make_unique<MmsGeneralContentType>("*", "*");
  }
  if (semicolon != std::string_view::npos && semicolon + 1 < all.size()) {
    type->fParameters.parseParameters(std::string(all.substr(semicolon + 1)).c_str());
  }
  return type;
}

// The first byte selects one of three forms: top bit set is a lone code, 0 to 31 starts a length
// with media and parameters, and anything else is a plain string. The first and last carry no
// parameters. Null reports a failure.
std::unique_ptr<MmsContentType> MmsContentType::decode(MmsPduDecoder& decoder) {
  uint8_t first = 0;
  if (!decoder.peekByte(first)) return nullptr;
  // The whole value is this one byte: 0xA3 is code 0x23, "application/vnd.wap.multipart.mixed".
  if (first & 0x80) {
    decoder.skipByte();
    return std::make_unique<MmsEncodedContentType>(first & 0x7F);
  }
  if (first <= 31) {
    uint32_t length = 0;
    if (!decoder.readValueLength(length)) return nullptr;
    // The length counts from here, after the length field itself. In 03 83 81 EA the value is the
    // last three bytes: 83 is text/plain, and 81 EA is the charset parameter with 106, UTF-8.
    const size_t valueStart = decoder.fPosition;
    std::unique_ptr<MmsContentType> type;
    uint32_t code = 0;
    if (decoder.readIntegerValue(code)) {
      type = std::make_unique<MmsEncodedContentType>(code & 0x7F);
    } else {
      // The media was not an integer, so the string has to be read from the start of the value,
      // wherever the failed attempt left the position.
      decoder.fPosition = valueStart;
      std::string media;
      if (!decoder.readString(media)) return nullptr;
      type = generalFromMedia(media);
      if (!type) {
        mmsLog(2, "%s is not a valid content type", media.c_str());
        return nullptr;
      }
    }
    const size_t used = decoder.fPosition - valueStart;
    // This has to come before the subtraction below, which is unsigned and would wrap to a huge
    // parameter length.
    if (used > length) return nullptr;  // the media ran past the value
    // The sub-decoder confines the parameters to this value. In the example above, one of the 3
    // bytes is used, leaving 2. One bad parameter fails the whole content type.
    MmsPduDecoder parameters = MmsPduDecoder::subDecoder(decoder, length - used);
    if (!type->fParameters.decodeParameters(parameters)) return nullptr;
    // The position follows from the declared length, not from what the parameters consumed, so the
    // next header is read from the right place. A length reaching past the data is cut to its end.
    decoder.fPosition = std::min(decoder.fLength, valueStart + length);
    return type;
  }
  std::string media;
  if (!decoder.readString(media)) {
    mmsLog(2, "couldn't decode contentType");
    return nullptr;
  }
  // A string stays a general type here even when the table has a code for it, so encoding it again
  // writes the string.
  return generalFromMedia(media);
}

// The shared object belongs to this function and is never freed; a caller that needs one to own or
// change has to clone it.
const MmsContentType& MmsContentType::multipartMixed() {
  static const MmsContentType* const shared =
      createFromString("application/vnd.wap.multipart.mixed").release();  // lives for the process
  return *shared;
}

const MmsContentType& MmsContentType::multipartRelated() {
  static const MmsContentType* const shared = createFromString("application/vnd.wap.multipart.related").release();
  return *shared;
}

// Ignores case and parameters. The sizes are compared first because strncasecmp is limited to the
// stored length: without that, "plain" would match "plainer", and a shorter view could be read
// past its end.
bool MmsContentType::matches(std::string_view type, std::string_view subtype) const {
  const std::string t = getType();
  const std::string s = getSubtype();
  return t.size() == type.size() && s.size() == subtype.size() &&
         ::strncasecmp(t.data(), type.data(), t.size()) == 0 && ::strncasecmp(s.data(), subtype.data(), s.size()) == 0;
}

// Only the three WAP forms count. "multipart/mixed" and "application/vnd.wap.multipart.form-data"
// give false.
bool MmsContentType::isMultipart() const {
  return matches("application", "vnd.wap.multipart.mixed") || matches("application", "vnd.wap.multipart.related") ||
         isMultipartAlternative();
}

bool MmsContentType::isMultipartAlternative() const {
  return matches("application", "vnd.wap.multipart.alternative");
}

// `media` already holds the encoded code or string. The parameters are added to it first because
// the length that goes in front covers both. On failure nothing has been written to `encoder`.
bool MmsContentType::encodeParametersAfter(MmsPduEncoder& media, MmsPduEncoder& encoder) const {
  if (!fParameters.encodeParameters(media)) return false;
  encoder.appendWithValueLength(media);
  return true;
}

// Replaces `out`, then appends the parameters, giving text such as "text/plain;name=a.txt" that
// createFromString can parse.
void MmsContentType::toString(std::string& out) const {
  out = getType() + "/" + getSubtype();
  fParameters.appendParameterString(out);
}

std::string MmsEncodedContentType::getType() const { return halfOf(fCode, true); }
std::string MmsEncodedContentType::getSubtype() const { return halfOf(fCode, false); }

// Mirrors the forms that decode reads. Code 0x03 alone is the single byte 0x83; with a UTF-8
// charset parameter it becomes 03 83 81 EA.
bool MmsEncodedContentType::encode(MmsPduEncoder& encoder) const {
  if (fParameters.getHeaderCount() == 0) {
    encoder.writeShortInteger(fCode);
    return true;
  }
  MmsPduEncoder value;
  value.writeIntegerValue(fCode);
  return encodeParametersAfter(value, encoder);
}

// Lowering both halves here means that encode and toString produce lower case whatever the input
// was.
MmsGeneralContentType::MmsGeneralContentType(std::string_view type, std::string_view subtype)
    : fType(lower(type)), fSubtype(lower(subtype)) {}

// The media is written as text even if it equals a table entry; only the coded class writes codes.
bool MmsGeneralContentType::encode(MmsPduEncoder& encoder) const {
  const std::string media = fType + "/" + fSubtype;
  if (fParameters.getHeaderCount() == 0) {
    encoder.writeString(media);
    return true;
  }
  MmsPduEncoder value;
  value.writeString(media);
  return encodeParametersAfter(value, encoder);
}

// --- MmsConstrainedHeader -------------------------------------------------------------------------

bool MmsConstrainedHeader::setValue(const char* text) {
  // Null keeps the present value and still counts as success.
  if (text == nullptr) return true;
  if (const uint8_t code = wellKnownCodeForString(text); code != 0) {
    // fCode keeps the top bit, so 0 is free to mean that the value is in fText. The other methods
    // of this class rely on that.
    fCode = code;
    fText.clear();
  } else {
    fCode = 0;
    fText = text;
  }
  return true;
}

bool MmsConstrainedHeader::decode(MmsPduDecoder& decoder) {
  uint8_t first = 0;
  if (!decoder.peekByte(first)) return false;
  if (first & 0x80) {
    uint8_t code = 0;
    if (!decoder.readShortInteger(code)) return false;
    fCode = static_cast<uint8_t>(code | 0x80);
    return true;
  }
  fCode = 0;
  return decoder.readString(fText);
}

bool MmsConstrainedHeader::encodeValue(MmsPduEncoder& encoder) const {
  if (fCode != 0) {
    // The stored byte already has its top bit set and is the wire form as it stands.
    encoder.writeByte(fCode);
  } else {
    encoder.writeString(fText);
  }
  return true;
}

bool MmsConstrainedHeader::getValueString(std::string& out) const {
  // A code the table does not know, such as 0xCC, falls through to fText, although encodeValue
  // still writes the code.
  if (fCode != 0 && stringForWellKnownCode(fCode, out)) return true;
  out = fText;
  return true;
}

// Copies the field but no value and not the prototype mark, so the result is an empty header ready
// for decode or setValue.
std::unique_ptr<MmsBinaryHeader> MmsConstrainedHeader::newInstance() const {
  auto h = std::make_unique<MmsConstrainedHeader>();
  h->fField = fField;
  return h;
}

// --- MmsContentTypeHeader -------------------------------------------------------------------------

MmsContentTypeHeader::MmsContentTypeHeader(const MmsContentTypeHeader& other)
    : MmsBinaryHeader(other), fContentType(other.fContentType ? other.fContentType->clone() : nullptr) {}

bool MmsContentTypeHeader::setValue(const char* text) {
  fContentType = MmsContentType::createFromString(text);
  return fContentType != nullptr;
}

bool MmsContentTypeHeader::decode(MmsPduDecoder& decoder) {
  // The earlier type is replaced even when decoding fails, which leaves the header without one.
  fContentType = MmsContentType::decode(decoder);
  return fContentType != nullptr;
}

bool MmsContentTypeHeader::encodeValue(MmsPduEncoder& encoder) const {
  return fContentType != nullptr && fContentType->encode(encoder);
}

bool MmsContentTypeHeader::getValueString(std::string& out) const {
  if (fContentType == nullptr) {
    out = "*/*";
  } else {
    fContentType->toString(out);
  }
  return true;
}

std::unique_ptr<MmsBinaryHeader> MmsContentTypeHeader::newInstance() const {
  auto h = std::make_unique<MmsContentTypeHeader>();
  h->fField = fField;
  return h;
}

// The entry owns its prototype and the prototype points back at the entry, so both have to live
// equally long; neither is ever freed. Headers built in setContentType point here too. Code 0x04
// is 0x84 on the wire in MMS headers.
const MmsFieldInfo& mmsContentTypeEntry() {
  static const MmsFieldInfo* const entry = [] {
    auto* e = new MmsFieldInfo;  // lives for the process
    e->fCode = 0x04;
    e->fName = "Content-Type";
    e->fPrototype = std::make_unique<MmsContentTypeHeader>();
    e->fPrototype->fField = e;
    e->fPrototype->fIsPrototype = true;
    return e;
  }();
  return *entry;
}

// --- the content type of any container ------------------------------------------------------------

MmsContentTypeHeader* MmsHeaderContainer::getContentTypeHeader() const {
  // The result is null both when the header is absent and when the header of that name is of
  // another class.
  return dynamic_cast<MmsContentTypeHeader*>(findHeader("Content-Type"));
}

// The container's header keeps ownership, so the pointer is good only until that header is removed
// or gets another type.
MmsContentType* MmsHeaderContainer::getContentType() const {
  MmsContentTypeHeader* header = getContentTypeHeader();
  return header != nullptr ? header->fContentType.get() : nullptr;
}

bool MmsHeaderContainer::setContentType(const char* text) {
  std::unique_ptr<MmsContentType> value = MmsContentType::createFromString(text);
  return setContentType(value);
}

// Takes the type out of `value` on success, leaving the caller's pointer null. A null `value`
// gives false and leaves the container as it was.
bool MmsHeaderContainer::setContentType(std::unique_ptr<MmsContentType>& value) {
  if (!value) return false;
  auto header = std::make_unique<MmsContentTypeHeader>();
  // The header is built directly and not from a registry, so its field has to be set by hand; that
  // is where its code and name come from.
  header->fField = &mmsContentTypeEntry();
  header->fContentType = std::move(value);
  insertHeader(std::move(header), false);
  return true;
}
