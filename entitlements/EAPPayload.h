#pragma once
// EAP packets (RFC 3748) as the entitlement client sends them: a Request or Response of one
// Type with its type data. The driver base builds its EAP-Response/Identity with it.
//
//   EAP::ReqRespPayload identity(false, EAP::kTypeIdentity, 0, userNameBytes);
//   std::vector<uint8_t> packet = identity.getBytes();  // 02 00 <length> 01 <user name>
//
// A packet longer than its 16-bit Length can say is refused with std::out_of_range
// ("Invalid Size"); callers catch it and log its text.

#include <cstdint>
#include <vector>

namespace EAP {

inline constexpr uint8_t kCodeRequest = 1;
inline constexpr uint8_t kCodeResponse = 2;
inline constexpr uint8_t kTypeIdentity = 1;

class Payload {
 public:
  Payload(uint8_t code, uint8_t identifier) : fCode(code), fIdentifier(identifier) {}
  virtual ~Payload() = default;

  uint8_t code() const { return fCode; }
  uint8_t identifier() const { return fIdentifier; }
  // The encoded packet, rebuilt from the fields. Throws std::out_of_range ("Invalid Size") when
  // the packet would not fit the Length field.
  const std::vector<uint8_t>& getBytes();

 protected:
  virtual void serialize();
  // Appends the Code, the Identifier and room for the Length.
  void writeHeader();
  // Stores the Length of what fBytes holds; throws above 65535 octets.
  void finishLength();

  uint8_t fCode;
  uint8_t fIdentifier;
  std::vector<uint8_t> fBytes;
};

class ReqRespPayload : public Payload {
 public:
  // `isRequest` gives Code 1, else Code 2.
  ReqRespPayload(bool isRequest, uint8_t type, uint8_t identifier, std::vector<uint8_t> typeData)
      : Payload(isRequest ? kCodeRequest : kCodeResponse, identifier), fType(type), fTypeData(std::move(typeData)) {}

  uint8_t type() const { return fType; }
  const std::vector<uint8_t>& typeData() const { return fTypeData; }

 protected:
  void serialize() override;

  uint8_t fType;
  std::vector<uint8_t> fTypeData;
};

}  // namespace EAP
