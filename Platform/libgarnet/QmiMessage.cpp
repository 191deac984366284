#include "Platform/libgarnet/QmiMessage.h"

#include "Platform/libgarnet/QmiMessageBase.h"

namespace qmi {

std::optional<uint8_t> Tlv::u8(size_t offset) const {
  if (value.size() < offset + 1) return std::nullopt;
  return value[offset];
}

std::optional<uint16_t> Tlv::u16(size_t offset) const {
  if (value.size() < offset + 2) return std::nullopt;
  return static_cast<uint16_t>(value[offset] | (value[offset + 1] << 8));
}

const Tlv* Message::find(uint8_t type) const {
  for (const Tlv& t : fTlvs) {
    if (t.type == type) return &t;
  }
  return nullptr;
}

void Message::addTlv(uint8_t type, std::vector<uint8_t> value) { fTlvs.push_back(Tlv{type, std::move(value)}); }

std::vector<uint8_t> Message::tlvBytes() const {
  std::vector<uint8_t> out;
  for (const Tlv& t : fTlvs) {
    if (t.value.size() > 0xFFFF) {
      WriteBuffer buffer{out.data(), static_cast<uint32_t>(out.size())};
      MutableMessageBase::reportWriteError(fMsgId, buffer, static_cast<ptrdiff_t>(out.size()));
      continue;
    }
    const auto length = static_cast<uint16_t>(t.value.size());
    out.push_back(t.type);
    out.push_back(static_cast<uint8_t>(length & 0xFF));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.insert(out.end(), t.value.begin(), t.value.end());
  }
  return out;
}

bool Message::parseTlvs(const uint8_t* data, size_t size) {
  fTlvs.clear();
  std::vector<Tlv> parsed;
  size_t at = 0;
  while (at < size) {
    if (size - at < 3) return false;
    const uint8_t type = data[at];
    const size_t length = static_cast<size_t>(data[at + 1] | (data[at + 2] << 8));
    at += 3;
    if (size - at < length) return false;
    parsed.push_back(Tlv{type, std::vector<uint8_t>(data + at, data + at + length)});
    at += length;
  }
  fTlvs = std::move(parsed);
  return true;
}

}  // namespace qmi
