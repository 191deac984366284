#include "Platform/Tessaline/TsUUID.h"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Platform/Tessaline/TsObjectInternal.h"

using ts::detail::require;

struct TsUUID final : ts::detail::Object {
  explicit TsUUID(const TsUUIDBytes& b) : Object(kTsTypeIDUUID, false), fBytes(b) {}
  bool equals(const Object& other) const override {
    return std::memcmp(fBytes.byte, static_cast<const TsUUID&>(other).fBytes.byte, 16) == 0;
  }
  size_t hash() const override {
    size_t h;
    std::memcpy(&h, fBytes.byte, sizeof h);
    return h;
  }
  void describe(std::string& out, int) const override {
    char buf[40];
    const uint8_t* b = fBytes.byte;
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    out += buf;
  }
  TsUUIDBytes fBytes;
};

TsTypeID TsUUIDGetTypeID() { return kTsTypeIDUUID; }

TsUUIDRef TsUUIDCreate() {
  TsUUIDBytes b{};
  size_t done = 0;
  while (done < sizeof b.byte) {
    ssize_t n = ::getrandom(b.byte + done, sizeof b.byte - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    done += static_cast<size_t>(n);
  }
  b.byte[6] = static_cast<uint8_t>((b.byte[6] & 0x0F) | 0x40);  // version 4
  b.byte[8] = static_cast<uint8_t>((b.byte[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return new TsUUID(b);
}

TsUUIDRef TsUUIDCreateFromUUIDBytes(const TsUUIDBytes& bytes) { return new TsUUID(bytes); }

TsUUIDRef TsUUIDCreateFromString(std::string_view text) {
  if (text.size() != 36) return nullptr;
  TsUUIDBytes b{};
  size_t k = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return nullptr;
      ++i;
      continue;
    }
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    int hi = hex(text[i]), lo = hex(text[i + 1]);
    if (hi < 0 || lo < 0) return nullptr;
    b.byte[k++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return new TsUUID(b);
}

TsUUIDBytes TsUUIDGetUUIDBytes(TsUUIDRef uuid) {
  require(uuid, kTsTypeIDUUID, __func__);
  return uuid->fBytes;
}

TsStringRef TsUUIDCreateString(TsUUIDRef uuid) {
  require(uuid, kTsTypeIDUUID, __func__);
  std::string s;
  uuid->describe(s, 0);
  return TsStringCreateWithStdString(s);
}
