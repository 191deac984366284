#pragma once
// One segment of an outgoing short message as an SMS-SUBMIT TPDU (3GPP TS 23.040) in lower-case
// hex text, preceded by the SMSC address field as a modem takes it.
//
//   SmsPduEncoder encoder;
//   encoder.setDestination(ZIVPhoneNumber("+123"));
//   encoder.encode(text.data(), text.size(), sms::kGsm7);
//   int tpduLength = 0;
//   std::string hex = encoder.getPdu(tpduLength);   // "000100039121f3000002e834", 11
//
// AgentSmsPduEncoder (AgentSmsPduEncoder.h) writes the same TPDU inside an RP-DATA message.

#include <cstddef>
#include <cstdint>
#include <string>

#include "ZIV/Modules/SMS/Source/Technology/SmsTextEncoding.h"
#include "ZIV/Source/Common/ZIVPhoneNumber.h"

class SmsPduEncoder {
 public:
  SmsPduEncoder();
  virtual ~SmsPduEncoder();

  virtual void setSmscAddress(const ZIVPhoneNumber& address);
  virtual void setDestination(const ZIVPhoneNumber& destination);
  // `text` is UTF-8, or the octets themselves for kKsc5601 and kBinary.
  virtual void encode(const char* text, size_t length, sms::TextEncoding encoding);
  // The SMSC field followed by a TPDU made elsewhere (`octets`).
  virtual void encodeReadyTpdu(const std::string& octets);
  // The hex text; `tpduLength` the octets without the SMSC field.
  virtual std::string getPdu(int& tpduLength);
  virtual void setConcatenation(int total, int sequence, int reference);
  virtual void setValidity(int minutes);
  virtual bool setReplyAddress(const std::string& digits);
  virtual void appendOctet(int octet);
  virtual void encodeSubmit(const char* text, size_t length, sms::TextEncoding encoding);
  virtual void appendAddress(const ZIVPhoneNumber& address);
  virtual void appendSmscAddress(const ZIVPhoneNumber& address);
  virtual void appendSemiOctets(const char* digits);
  virtual void appendValidityPeriod(int minutes);
  virtual int replyAddressIeLength();
  // Septets the header of `udhl` octets takes with its length octet and fill.
  virtual int headerSeptets(int udhl);
  // The start position the septet packer is given after a header of `udhl` octets.
  virtual int headerBitOffset(int udhl);

  void setMessageReference(int reference) { fMessageReference = static_cast<uint8_t>(reference); }

 protected:
  explicit SmsPduEncoder(bool includeSmsc);
  void appendSmscField();

  ZIVPhoneNumber fSmscAddress;
  ZIVPhoneNumber fDestination;
  std::string fOutput;
  bool fConcatenated = false;
  int32_t fConcatSequence = 0;
  int32_t fConcatTotal = 0;
  int32_t fConcatReference = 0;
  int32_t fValidity = 0;
  bool fHasValidity = false;
  int32_t fSmscFieldLength = 0;
  bool fHasReplyAddress = false;
  std::string fReplyAddress;
  bool fIncludeSmsc = true;
  uint8_t fMessageReference = 0;
};
