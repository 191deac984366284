#pragma once
// The read cursor of the MMS codec over WSP-coded bytes (WAP-230 8.4 basic rules, as the MMS
// encapsulation adopts them) and its primitive readers. A value object: copy it freely; the
// caller keeps the bytes alive while it decodes.
//
//   MmsPduDecoder d(bytes, length);
//   uint32_t n = 0;
//   if (!d.readUintvar(n)) return false;
//
// Every reader returns false on failure and never reads past fLength; unless said otherwise a
// failing reader may have consumed bytes. Decoded texts are converted into fTargetCharset.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MmsHeader;
class MmsHeaderContainer;
class MmsHeaderRegistry;
class MmsMessage;
class MmsMimePart;

class MmsPduDecoder {
 public:
  MmsPduDecoder() = default;
  MmsPduDecoder(const uint8_t* data, size_t length) : fData(data), fLength(length) {}

  // Over the parent's remaining bytes, at most `maxLength` of them, with its settings; the parent
  // does not advance.
  static MmsPduDecoder subDecoder(const MmsPduDecoder& parent, size_t maxLength);
  // New bytes, the settings kept, the position back to 0.
  void reset(const uint8_t* data, size_t length);

  size_t remaining() const { return fLength - fPosition; }
  bool atEnd() const { return fPosition >= fLength; }

  bool peekByte(uint8_t& out) const;
  bool readByte(uint8_t& out);
  void skipByte();
  void skip(size_t n);  // at most to the end

  // Up to the first NUL, which is consumed and not kept.
  bool readString(std::string& out);
  // n = 0: nothing, true. Otherwise needs n bytes and keeps the first n - 1 (the last is taken
  // as the terminator, unexamined). Every failure leaves `out` empty.
  bool readString(std::string& out, size_t n);
  bool readTextString(std::string& out);  // a leading Quote (0x7F) is dropped
  bool readTokenText(std::string& out);
  bool readUintvar(uint32_t& out);
  bool readValueLength(uint32_t& out);
  bool readShortInteger(uint8_t& out);  // the low seven bits
  bool readLongInteger(uint32_t& out);
  bool readIntegerValue(uint32_t& out);
  // An Encoded-string-value: `charset` is what the text is in afterwards (fTargetCharset once
  // converted); `pduCharset`, when given, the one the PDU stated.
  bool readEncodedString(std::string& text, uint32_t& charset, uint32_t* pduCharset = nullptr);

  // One header at the position, made from `registry` (a binary code or a textual name); null
  // when it cannot be read, logged.
  std::unique_ptr<MmsHeader> decodeHeader(const MmsHeaderRegistry& registry);

  // Headers into `container` (its registry, duplicates allowed) until the data ends or a
  // Content-Type header has been taken; false at the first header that cannot be read.
  bool decodeHeaders(MmsHeaderContainer& container);
  // The body after the message headers: one part for a single content, the entries of a
  // multipart body (only the best one of multipart/alternative).
  bool decodeBody(MmsMessage& message);
  bool decodeMultipartEntries(std::vector<std::unique_ptr<MmsMimePart>>& out);
  std::unique_ptr<MmsMimePart> decodeMultipartEntry(uint32_t index);
  // A whole PDU; null when it cannot be read (or, with `requireAllConsumed`, bytes are left).
  // `dropRepeatedSubject` empties a Subject that only repeats the start of the text part.
  std::unique_ptr<MmsMessage> decodeMessage(bool requireAllConsumed, bool dropRepeatedSubject);
  // A WSP connectionless push carrying an M-Notification.ind. `status`: 0 decoded, 1 a push of
  // another content type, -1 undecodable (null in both of the latter cases).
  std::unique_ptr<MmsMessage> decodeWapPush(int& status);
  // The spool record of an SMS: an Integer-value and four texts.
  bool decodeSmsRecord(uint32_t& number, std::string& text1, std::string& text2, std::string& text3,
                       std::string& text4);
  // The whole PDU to a failed-PDU file named after `name` (see MmsPduEncoder::dumpPduBytes).
  void dumpPdu(const char* name) const;

  // Appends the bytes [from, to) as lower-case hex pairs separated by blanks.
  static void hexDump(const uint8_t* from, const uint8_t* to, std::string& out);

  const uint8_t* fData = nullptr;
  size_t fLength = 0;
  size_t fPosition = 0;
  uint32_t fTargetCharset = 106;
  uint32_t fDefaultTextCharset = 106;  // for a text part that names no charset
  // How many multipart/alternative parts enclose the entries being read; deeper ones are kept
  // as data, so hostile nesting cannot exhaust the stack.
  int fAlternativeDepth = 0;

 private:
  // Converts a text part's data into fTargetCharset and the public emoji form.
  void applyTextBodyRule(MmsMimePart& part) const;
};
