#pragma once
// The QMI message library's error hooks. A message whose TLV cannot be parsed, or that cannot be
// serialised into its buffer, is reported to the installed handler (the daemon's assertion hook,
// which stops the process). Without a handler, a parse error makes the parse fail (false) and a
// write error is ignored.

#include <cstddef>
#include <cstdint>

namespace qmi {

// The output buffer of a serialisation.
struct WriteBuffer {
  uint8_t* data;
  uint32_t size;
};

class MessageBase {
 public:
  // (message id, TLV id, TLV bytes, TLV length) -> whether parsing may go on.
  using ParsingErrorHandler = bool (*)(uint16_t msgId, uint8_t tlvId, const uint8_t* tlv,
                                       uint32_t tlvLength);
  static void setParsingErrorHandler(ParsingErrorHandler handler);
  static ParsingErrorHandler getParsingErrorHandler();
  // Called by the parsers.
  static bool reportParsingError(uint16_t msgId, uint8_t tlvId, const uint8_t* tlv, uint32_t tlvLength);
};

class MutableMessageBase : public MessageBase {
 public:
  // (message id, output buffer, bytes written before the failure)
  using WriteErrorHandler = void (*)(uint16_t msgId, const WriteBuffer& buffer, ptrdiff_t written);
  static void setWriteErrorHandler(WriteErrorHandler handler);
  static WriteErrorHandler getWriteErrorHandler();
  // Called by the serialisers.
  static void reportWriteError(uint16_t msgId, const WriteBuffer& buffer, ptrdiff_t written);
};

}  // namespace qmi
