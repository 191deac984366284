#pragma once
// EAP packets (RFC 3748) and their EAP-AKA form (RFC 4187) as the entitlement client reads and
// writes them: the header, the Request/Response Type and, for Type 23, the Subtype and the
// attributes. No cryptography: RAND, AUTN, RES, MAC and the rest are opaque octets.
//
//   EAP::ReqRespPayload identity(false, EAP::kTypeIdentity, 0, userNameBytes);
//   std::vector<uint8_t> packet = identity.getBytes();  // 02 00 <length> 01 <user name>
//
//   std::shared_ptr<EAP::Payload> p = EAP::Payload::deserialize(octets);  // null when unreadable
//   if (auto aka = std::dynamic_pointer_cast<EAP::AKA::Payload>(p)) aka->fAttributes.count(1);
//
// parse and serialize throw std::out_of_range or std::invalid_argument with fixed texts that
// callers log; deserialize catches them all. A parsed packet's getBytes returns its octets.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace EAP {

inline constexpr uint8_t kCodeRequest = 1;
inline constexpr uint8_t kCodeResponse = 2;
inline constexpr uint8_t kTypeIdentity = 1;
inline constexpr uint8_t kTypeAka = 23;

// "Request", "Response", "Success", "Failure", else "????".
const char* codeName(uint8_t code);
// "Identity" ... "Experimental", else "????".
const char* typeName(uint8_t type);

class Payload {
 public:
  Payload() = default;
  Payload(uint8_t code, uint8_t identifier) : fCode(code), fIdentifier(identifier) {}
  virtual ~Payload() = default;

  // The most specific packet for the octets, or null when they cannot be read. Never throws.
  static std::shared_ptr<Payload> deserialize(const std::vector<uint8_t>& octets);

  // The encoded packet: the parsed octets, else the fields serialised at the minimum size.
  std::vector<uint8_t> getBytes();

  virtual std::string toString() const;
  virtual void parse(const std::vector<uint8_t>& octets);
  // Rebuilds fBytes from the fields, starting from `size` zero octets.
  virtual void serialize(size_t size);
  virtual size_t minimumSize() const { return 4; }

  uint8_t code() const { return fCode; }
  uint8_t identifier() const { return fIdentifier; }

  uint8_t fCode = 0;
  uint8_t fIdentifier = 0;
  std::vector<uint8_t> fBytes;
  size_t fReadPos = 0;

 protected:
  // Octets 2-3 become the size of fBytes; past 65,535 octets "Invalid data length".
  void updateLength();
};

class ReqRespPayload : public Payload {
 public:
  ReqRespPayload() = default;
  // `isRequest` gives Code 1, else Code 2.
  ReqRespPayload(bool isRequest, uint8_t type, uint8_t identifier, std::vector<uint8_t> typeData)
      : Payload(isRequest ? kCodeRequest : kCodeResponse, identifier), fType(type), fTypeData(std::move(typeData)) {}

  std::string toString() const override;
  void parse(const std::vector<uint8_t>& octets) override;
  void serialize(size_t size) override;
  size_t minimumSize() const override { return 5; }

  uint8_t type() const { return fType; }
  const std::vector<uint8_t>& typeData() const { return fTypeData; }

  uint8_t fType = 0;
  // Written after the Type; parse leaves it empty (the octets stay in fBytes).
  std::vector<uint8_t> fTypeData;
};

namespace AKA {

inline constexpr uint8_t kAttributeRand = 1;
inline constexpr uint8_t kAttributeAutn = 2;
inline constexpr uint8_t kAttributeRes = 3;
inline constexpr uint8_t kAttributeMac = 11;

// The attribute's printable name ("RAND", "MAX NON-SKIPPABLE", ...), "????" for one without.
const char* attributeName(uint8_t type);
// The Subtype's printable name, "????" for 3, 6-9 and values outside 1-14.
const char* subTypeName(uint8_t subType);

// An attribute whose size does not fit its type: "Invalid Attribute Size for Type <name>".
class AttributeOutOfRange : public std::out_of_range {
 public:
  explicit AttributeOutOfRange(uint8_t type);
};

class Payload : public ReqRespPayload {
 public:
  Payload() = default;

  std::string toString() const override;
  void parse(const std::vector<uint8_t>& octets) override;
  void serialize(size_t size) override;
  size_t minimumSize() const override { return 8; }

  uint8_t fSubType = 0;
  // One value per attribute type, written in ascending type.
  std::map<uint8_t, std::vector<uint8_t>> fAttributes;

 private:
  void readAttribute();
  void writeAttribute(uint8_t type, const std::vector<uint8_t>& value);
};

}  // namespace AKA

}  // namespace EAP
