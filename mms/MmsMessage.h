#pragma once
// One MMS PDU in memory: its header fields (from the MMS field registry) and its body parts.
//
//   MmsMessage m;
//   m.setMessageType(0x80);                              // M-send-req
//   m.addTo("+15551234567/TYPE=PLMN", true);
//   m.createPart(bytes, length, "text/plain;charset=utf-8");
//   bool hasTransaction = m.prepareForSend();

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mms/MmsHeader.h"
#include "mms/MmsMimePart.h"

class MmsMessage : public MmsHeaderContainer {
 public:
  MmsMessage() = default;
  const MmsHeaderRegistry& getRegistry() const override;

  // Takes the part when it has a Content-Type header; otherwise false and the caller keeps it.
  bool addPart(std::unique_ptr<MmsMimePart>& part);
  // A part with a copy of the bytes; null (nothing added) without a content type.
  MmsMimePart* createPart(const uint8_t* bytes, size_t length, const char* contentType);
  size_t getPartCount() const { return fParts.size(); }
  MmsMimePart* getPart(size_t index) const { return index < fParts.size() ? fParts[index].get() : nullptr; }

  bool addTo(const std::string& address, bool allowDuplicates);
  bool setFrom(const std::string& address);
  bool setSubject(const std::string& text);
  // 0x80 to 0x87 only.
  bool setMessageType(uint8_t type);
  uint8_t getMessageType() const;  // 0 without one
  bool isSendRequest() const;
  bool hasNoBody() const;
  // For response and retrieve status bytes: 0xC0 to 0xCF.
  static bool isTransientStatus(uint8_t status);

  // Without a Content-Type but with parts: multipart/related around a SMIL part, else mixed.
  bool ensureContentType();
  // Completes the message to be sent; whether it has an X-Mms-Transaction-ID.
  bool prepareForSend();
  void dump(int level, bool withType) const;

 private:
  std::vector<std::unique_ptr<MmsMimePart>> fParts;
};

// The registry of the message header fields (OMA MMS encapsulation field assignments).
const MmsHeaderRegistry& mmsFieldRegistry();
