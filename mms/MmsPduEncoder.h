#pragma once
// The primitive writers of the MMS codec (WSP value coding). Everything appends to fBytes; a
// value that needs a length prefix is built in a temporary encoder (charset unset) and appended.
//
//   MmsPduEncoder e;
//   e.writeValueLength(value.fBytes.size());
//   e.appendBytes(value);

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class MmsHeaderContainer;
class MmsMessage;
class MmsMimePart;

class MmsPduEncoder {
 public:
  void writeByte(uint8_t b) { fBytes.push_back(b); }
  void writeShortInteger(uint8_t v) { fBytes.push_back(static_cast<uint8_t>(v | 0x80)); }
  void writeLongInteger(uint32_t v);
  void writeIntegerValue(uint32_t v);
  void writeUintvar(uint32_t v);
  void writeValueLength(uint32_t n);
  // The bytes up to the first NUL of `s`, then a NUL.
  void writeString(std::string_view s);
  // A Quote (0x7F) first when the first byte is 0x80 or higher.
  void writeTextString(std::string_view s);
  // An Encoded-string-value; converted into fCharset first when that is set and differs.
  void writeEncodedString(const std::string& text, uint32_t charset);
  void appendBytes(const MmsPduEncoder& other) { fBytes.insert(fBytes.end(), other.fBytes.begin(), other.fBytes.end()); }
  // `value`'s bytes after their Value-length.
  void appendWithValueLength(const MmsPduEncoder& value) {
    writeValueLength(static_cast<uint32_t>(value.fBytes.size()));
    appendBytes(value);
  }

  // A whole PDU (a Content-Type is added first when the parts need one); on false the bytes are
  // incomplete and must be discarded.
  bool encodeMessage(MmsMessage& message);
  // X-Mms-Message-Type, X-Mms-Transaction-ID and X-Mms-MMS-Version first, then the others in
  // order; never the Content-Type header.
  bool encodeHeaders(const MmsHeaderContainer& container);
  // The Content-Type header and what follows it; an M-send-req without body gets "*/*".
  bool encodeBody(MmsMessage& message);
  // One multipart entry; a text part is written in fCharset where it converts, the part itself
  // left as it is.
  bool encodeMultipartEntry(const MmsMimePart& part);
  // The spool record of an SMS; a null text is written as an empty one.
  void encodeSmsRecord(uint32_t number, const char* text1, const char* text2, const char* text3, const char* text4);
  // On a build that is both internal and carrier, writes `bytes` to
  // "<wireless home>/Library/Logs/Wreckfile/<name>_error_<seconds>.mms"; elsewhere nothing.
  static void dumpPduBytes(const char* name, const uint8_t* bytes, size_t length);

  std::vector<uint8_t> fBytes;
  uint32_t fCharset = 0;  // 0: unset
};
