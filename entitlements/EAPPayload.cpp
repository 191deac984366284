#include "entitlements/EAPPayload.h"

#include <array>

namespace EAP {

namespace {

constexpr size_t kMaximumLength = 0xFFFF;
constexpr size_t kMaximumUnits = 0xFF;  // an attribute's Length octet, in 4-octet units
constexpr const char* kUnnamed = "????";

// What parse demands of an attribute's Length octet.
enum class LengthRule { kFixed, kFree, kExplicit };
// What parse stores: the octets after the two reserved ones, all octets after the Length, or
// RES's bare value (its bit count, rounded up to octets).
enum class Stored { kAfterReserved, kAfterLength, kResValue };

struct AttributeRow {
  uint8_t type;
  const char* name;
  LengthRule rule;
  uint8_t length;  // the fixed rule's value
  Stored stored;
};

// One row per named attribute; every other type is free and kept after its Length. The explicit
// ones other than RES keep their length field and padding, so they serialise as they came.
constexpr std::array<AttributeRow, 26> kAttributes = {{
    {1, "RAND", LengthRule::kFixed, 5, Stored::kAfterReserved},
    {2, "AUTN", LengthRule::kFixed, 5, Stored::kAfterReserved},
    {3, "RES", LengthRule::kExplicit, 0, Stored::kResValue},
    {4, "AUTS", LengthRule::kFixed, 4, Stored::kAfterLength},
    {6, "PADDING", LengthRule::kFree, 0, Stored::kAfterLength},
    {7, "NONCE_MT", LengthRule::kFixed, 5, Stored::kAfterReserved},
    {10, "PERMANENT ID REQ", LengthRule::kFixed, 1, Stored::kAfterReserved},
    {11, "MAC", LengthRule::kFixed, 5, Stored::kAfterReserved},
    {12, "NOTIFICATION", LengthRule::kFixed, 1, Stored::kAfterLength},
    {13, "ANY ID REQ", LengthRule::kFixed, 1, Stored::kAfterReserved},
    {14, "IDENTITY", LengthRule::kExplicit, 0, Stored::kAfterLength},
    {15, "VERSION LIST", LengthRule::kExplicit, 0, Stored::kAfterLength},
    {16, "SELECTED VERSION", LengthRule::kFixed, 1, Stored::kAfterLength},
    {17, "ID REQ", LengthRule::kFixed, 1, Stored::kAfterReserved},
    {19, "COUNTER", LengthRule::kFixed, 1, Stored::kAfterLength},
    {20, "COUNTER TOO SMALL", LengthRule::kFixed, 1, Stored::kAfterReserved},
    {21, "NONCE S", LengthRule::kFixed, 5, Stored::kAfterReserved},
    {22, "CLIENT ERROR CODE", LengthRule::kFixed, 1, Stored::kAfterLength},
    {127, "MAX NON-SKIPPABLE", LengthRule::kFree, 0, Stored::kAfterLength},
    {129, "IV", LengthRule::kFixed, 5, Stored::kAfterLength},
    {130, "ENCR DATA", LengthRule::kFree, 0, Stored::kAfterReserved},
    {132, "NEXT PSEUDONYM", LengthRule::kExplicit, 0, Stored::kAfterLength},
    {133, "NEXT REAUTH ID", LengthRule::kExplicit, 0, Stored::kAfterLength},
    {134, "CHECKCODE", LengthRule::kFree, 0, Stored::kAfterReserved},
    {135, "RESULT IND", LengthRule::kFree, 0, Stored::kAfterReserved},
    {255, "MAX", LengthRule::kFree, 0, Stored::kAfterLength},
}};

constexpr AttributeRow kOtherAttribute = {0, kUnnamed, LengthRule::kFree, 0, Stored::kAfterLength};

const AttributeRow& rowOf(uint8_t type) {
  for (const AttributeRow& row : kAttributes) {
    if (row.type == type) return row;
  }
  return kOtherAttribute;
}

std::string line(const std::string& label, const std::string& value) { return label + value + "\n"; }

}  // namespace

const char* codeName(uint8_t code) {
  switch (code) {
    case 1: return "Request";
    case 2: return "Response";
    case 3: return "Success";
    case 4: return "Failure";
    default: return kUnnamed;
  }
}

const char* typeName(uint8_t type) {
  switch (type) {
    case 1: return "Identity";
    case 2: return "Notification";
    case 3: return "NAK";
    case 4: return "MD5Challenge";
    case 5: return "OTP";
    case 6: return "GTC";
    case 23: return "EAP-AKA";
    case 254: return "Expanded";
    case 255: return "Experimental";
    default: return kUnnamed;
  }
}

// ---- EAP::Payload ----

std::shared_ptr<Payload> Payload::deserialize(const std::vector<uint8_t>& octets) {
  try {
    auto plain = std::make_shared<Payload>();
    plain->parse(octets);
    if (plain->fCode != kCodeRequest && plain->fCode != kCodeResponse) return plain;
    auto typed = std::make_shared<ReqRespPayload>();
    typed->parse(octets);
    if (typed->fType != kTypeAka) return typed;
    auto aka = std::make_shared<AKA::Payload>();
    aka->parse(octets);
    return aka;
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::vector<uint8_t> Payload::getBytes() {
  if (fBytes.empty()) {
    try {
      serialize(minimumSize());
    } catch (...) {
      fBytes.clear();  // no half-built packet for a later call
      throw;
    }
  }
  return fBytes;
}

std::string Payload::toString() const {
  return line("Code: ", codeName(fCode)) + line("Ident: ", std::to_string(fIdentifier));
}

void Payload::parse(const std::vector<uint8_t>& octets) {
  if (octets.size() < 4) throw std::out_of_range("Invalid Payload");
  if (&octets != &fBytes) fBytes = octets;
  fCode = fBytes[0];
  fIdentifier = fBytes[1];
  const size_t length = (static_cast<size_t>(fBytes[2]) << 8) | fBytes[3];
  fReadPos = 4;
  if (length < fBytes.size()) throw std::out_of_range("Invalid Payload Length");
}

void Payload::serialize(size_t size) {
  fBytes.clear();
  if (size < minimumSize()) throw std::invalid_argument("Invalid Minimum Size");
  if (fCode < 1 || fCode > 4) throw std::out_of_range("Invalid Code");
  fBytes.assign(size, 0);
  fBytes[0] = fCode;
  fBytes[1] = fIdentifier;
  updateLength();
}

void Payload::updateLength() {
  if (fBytes.size() < 4 || fBytes.size() > kMaximumLength) throw std::out_of_range("Invalid data length");
  fBytes[2] = static_cast<uint8_t>(fBytes.size() >> 8);
  fBytes[3] = static_cast<uint8_t>(fBytes.size() & 0xFF);
}

// ---- EAP::ReqRespPayload ----

std::string ReqRespPayload::toString() const { return Payload::toString() + line("Type: ", typeName(fType)); }

void ReqRespPayload::parse(const std::vector<uint8_t>& octets) {
  Payload::parse(octets);
  if (fBytes.size() <= 4) throw std::out_of_range("Invalid Request/Response Payload");
  fType = fBytes[4];
  fTypeData.clear();
  fReadPos = 5;
}

void ReqRespPayload::serialize(size_t size) {
  if (size < minimumSize()) throw std::invalid_argument("Invalid Size");
  Payload::serialize(size);
  if (fType == 0) throw std::out_of_range("Invalid Type");
  fBytes[4] = fType;
  fBytes.insert(fBytes.end(), fTypeData.begin(), fTypeData.end());
  updateLength();
}

// ---- EAP::AKA::Payload ----

namespace AKA {

const char* attributeName(uint8_t type) { return rowOf(type).name; }

const char* subTypeName(uint8_t subType) {
  switch (subType) {
    case 1: return "Challenge";
    case 2: return "Auth Reject";
    case 4: return "Sync Fail";
    case 5: return "Identity";
    case 10: return "SIM Start";
    case 11: return "SIM Challenge";
    case 12: return "SIM Notification";
    case 13: return "SIM Reauth";
    case 14: return "Client Error";
    default: return kUnnamed;
  }
}

AttributeOutOfRange::AttributeOutOfRange(uint8_t type)
    : std::out_of_range(std::string("Invalid Attribute Size for Type ") + attributeName(type)) {}

std::string Payload::toString() const {
  std::string out = ReqRespPayload::toString() + line("Sub-Type: ", subTypeName(fSubType)) + line("Attributes: ", "");
  for (const auto& [type, value] : fAttributes) {
    out += line(std::string(attributeName(type)) + " Length: ", std::to_string(value.size()));
  }
  return out;
}

void Payload::parse(const std::vector<uint8_t>& octets) {
  ReqRespPayload::parse(octets);
  if (fBytes.size() <= 7) throw std::out_of_range("Invalid AKA Payload");
  fSubType = fBytes[5];
  fAttributes.clear();
  fReadPos = 8;
  while (fReadPos < fBytes.size()) readAttribute();
}

void Payload::readAttribute() {
  const uint8_t type = fBytes[fReadPos];
  const AttributeRow& row = rowOf(type);
  const size_t lengthAt = fReadPos + 1;
  if (lengthAt >= fBytes.size()) throw AttributeOutOfRange(type);
  const size_t units = fBytes[lengthAt];
  if (row.rule == LengthRule::kFixed && units != row.length) throw AttributeOutOfRange(type);
  if (row.rule == LengthRule::kExplicit && lengthAt + 1 >= fBytes.size()) throw AttributeOutOfRange(type);
  const size_t contentAt = lengthAt + 1;
  if (units == 0 || 4 * units - 2 > fBytes.size() - contentAt) throw AttributeOutOfRange(type);
  const size_t contentSize = 4 * units - 2;
  auto begin = fBytes.begin() + static_cast<std::ptrdiff_t>(contentAt);
  std::vector<uint8_t> value;
  switch (row.stored) {
    case Stored::kAfterReserved:
      value.assign(begin + 2, begin + static_cast<std::ptrdiff_t>(contentSize));
      break;
    case Stored::kAfterLength:
      value.assign(begin, begin + static_cast<std::ptrdiff_t>(contentSize));
      break;
    case Stored::kResValue: {
      const size_t bits = (static_cast<size_t>(begin[0]) << 8) | begin[1];
      const size_t size = (bits + 7) / 8;
      if (size > contentSize - 2) throw AttributeOutOfRange(type);
      value.assign(begin + 2, begin + 2 + static_cast<std::ptrdiff_t>(size));
      break;
    }
  }
  fAttributes[type] = std::move(value);
  fReadPos = contentAt + contentSize;
}

void Payload::serialize(size_t size) {
  if (size < minimumSize()) throw std::invalid_argument("Invalid size");
  ReqRespPayload::serialize(size);
  if (fType != kTypeAka) throw std::invalid_argument("Invalid Type");
  if (fSubType < 1 || fSubType > 14) throw std::out_of_range("Invalid AKA SubType");
  fBytes[5] = fSubType;
  fBytes[6] = 0;
  fBytes[7] = 0;
  for (const auto& [type, value] : fAttributes) {
    if (type == 0) throw std::out_of_range("Invalid Attribute Type");
    writeAttribute(type, value);
  }
  updateLength();
}

void Payload::writeAttribute(uint8_t type, const std::vector<uint8_t>& value) {
  if (type == kAttributeRes) {
    // Two octets of bit length, the value, zeros to the end of the last unit.
    const size_t units = (4 + value.size() + 3) / 4;
    if (units > kMaximumUnits) throw AttributeOutOfRange(type);
    const size_t bits = value.size() * 8;
    fBytes.push_back(type);
    fBytes.push_back(static_cast<uint8_t>(units));
    fBytes.push_back(static_cast<uint8_t>(bits >> 8));
    fBytes.push_back(static_cast<uint8_t>(bits & 0xFF));
    fBytes.insert(fBytes.end(), value.begin(), value.end());
    fBytes.insert(fBytes.end(), 4 * units - 4 - value.size(), 0);
    return;
  }
  if (type == kAttributeMac) {
    if (value.size() != 16) throw AttributeOutOfRange(type);
    fBytes.insert(fBytes.end(), {type, 5, 0, 0});
    fBytes.insert(fBytes.end(), value.begin(), value.end());
    return;
  }
  // The value stands as stored, reserved octets or length field in front; a size that does not
  // fill whole units, or more units than the Length octet holds, would be misread.
  if ((value.size() + 2) % 4 != 0 || (value.size() + 2) / 4 > kMaximumUnits) throw AttributeOutOfRange(type);
  fBytes.push_back(type);
  fBytes.push_back(static_cast<uint8_t>((value.size() + 2) / 4));
  fBytes.insert(fBytes.end(), value.begin(), value.end());
}

}  // namespace AKA

}  // namespace EAP
