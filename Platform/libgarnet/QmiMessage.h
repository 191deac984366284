#pragma once
// A QMI message as the daemon's clients send and receive it: a message id and its TLVs. A TLV is
// one type byte, a 16-bit little-endian length, then that many value bytes.
//
//   qmi::Message request(41);
//   request.addTlv(0x01, {3, '1', '2', '3'});
//   std::vector<uint8_t> wire = request.tlvBytes();      // 01 04 00 03 31 32 33
//   qmi::Message in(44);
//   if (!in.parseTlvs(wire.data(), wire.size())) { /* framing broken: drop */ }
//   const qmi::Tlv* tone = in.find(0x11);

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qmi {

struct Tlv {
  uint8_t type = 0;
  std::vector<uint8_t> value;

  // Little-endian reads of the value's start; nullopt when the value is shorter.
  std::optional<uint8_t> u8(size_t offset = 0) const;
  std::optional<uint16_t> u16(size_t offset = 0) const;
};

class Message {
 public:
  explicit Message(uint16_t msgId = 0) : fMsgId(msgId) {}

  uint16_t msgId() const { return fMsgId; }
  const std::vector<Tlv>& tlvs() const { return fTlvs; }
  // The first TLV of `type`, or null.
  const Tlv* find(uint8_t type) const;

  void addTlv(uint8_t type, std::vector<uint8_t> value);
  // Every TLV in order, framed. A value longer than 65535 bytes is reported to the write-error
  // hook and left out.
  std::vector<uint8_t> tlvBytes() const;
  // Replaces the TLVs with those framed in `data`; false (TLVs left empty) when a header or a
  // value runs past the end.
  bool parseTlvs(const uint8_t* data, size_t size);

 private:
  uint16_t fMsgId;
  std::vector<Tlv> fTlvs;
};

}  // namespace qmi
