#pragma once
// One received short message (an SMS-DELIVER of 3GPP TS 23.040, as hex text) read into its
// fields: the service centre, the first-octet flags, the originating address, the protocol
// identifier, the data coding scheme, the time stamp, the user data header and the body as
// UTF-8 (raw octets for 8-bit data).
//
//   SmsPduDecoder decoder;
//   if (decoder.decode(hex.c_str(), true)) use(decoder.getBody(), decoder.getOriginatingAddress());
//
// One decoder serves one PDU: a second decode keeps the error flag and the body of the first.
// Bad input gives false and a line on the "sms" logger, never a read past the data.

#include <cstdint>
#include <string>

#include "Platform/libhvutil/Logger.h"
#include "Platform/libhvutil/TextConverter.h"
#include "Source/PlatformGlue.h"
#include "ZIV/Source/Common/ZIVPhoneNumber.h"

class SmsPduDecoder {
 public:
  SmsPduDecoder();
  virtual ~SmsPduDecoder();
  SmsPduDecoder(const SmsPduDecoder&) = delete;
  SmsPduDecoder& operator=(const SmsPduDecoder&) = delete;

  virtual const char* getFormatName() const { return "3GPP"; }
  virtual bool is3gppFormat() const { return true; }
  // Octets at the end of the user data that a subclass decodes itself; negative rejects the
  // message.
  virtual int32_t getCustomUserDataSize() const { return 0; }

  // `hex` with the SMSC field first when `withSmsc`; true when nothing was wrong.
  bool decode(const char* hex, bool withSmsc);

  const std::string& getBody() const { return fBody; }
  ZIVPhoneNumber getOriginatingAddress() const { return fOriginatingAddress; }
  const LocalTimeRecord& getTimestamp() const { return fTimestamp; }
  hvu::TextConverter::MessageClass getMessageClass() const { return fMessageClass; }
  bool isShortMessageType0() const { return fShortMessageType0; }
  bool isCallReturnMessage() const { return fCallReturnMessage; }
  int32_t getReplaceType() const { return fReplaceType; }
  bool isMwiPresent() const { return fMwiPresent; }
  bool isMwiActive() const { return fMwiActive; }
  bool hasVoicemailCount() const { return fVoicemailCountPresent; }
  int32_t getVoicemailCount() const { return fVoicemailCount; }
  bool isConcatenated() const { return fConcatenated; }
  int32_t getConcatReference() const { return fConcatReference; }
  int32_t getConcatTotal() const { return fConcatTotal; }
  int32_t getConcatSequence() const { return fConcatSequence; }
  bool hasReplyPath() const { return fReplyPath; }
  ZIVPhoneNumber getSmscAddress() const { return fSmscAddress; }
  int32_t getSourcePort() const { return fSourcePort; }
  int32_t getDestPort() const { return fDestPort; }
  int32_t getProtocolId() const { return fProtocolId; }
  int32_t getMessageEncoding() const { return fMessageEncoding; }

 protected:
  static constexpr int kAddressBufferSize = 32;

  void decodeDeliver(bool withSmsc);
  void reset();
  void decodeSmscAddress();
  // The address length in digits, 0 on failure; the text NUL-terminated in `buffer`.
  int decodeAddress(int32_t& typeOfAddress, char* buffer, int maxLength);
  void decodeSemiOctets(int digits, char* buffer, size_t size);
  void decodeProtocolIdentifier();
  bool decodeTimestamp();
  void decodeUserDataHeader(int& userDataLength);
  bool decodeInformationElement(int iei, int iel);
  void decodeBody(int userDataLength);
  void decodeCphsIndication();
  void dumpFlagInfo(int firstOctet) const;
  void dumpAddressTypeInfo(int typeOfAddress) const;
  int readOctet() { return fConverter.readOctet(); }

  hvu::TextConverter fConverter;
  hvu::TextConverter::MessageClass fMessageClass = hvu::TextConverter::kNoClass;
  bool fCompressed = false;
  bool fAutomaticDeletion = false;
  bool fDiscard = false;
  bool fError = false;
  bool fMwiPresent = false;
  bool fMwiActive = false;
  std::string fBody;
  int32_t fMessageEncoding = hvu::TextConverter::kEncodingGsm7;
  int32_t fProtocolId = 0;
  int32_t fSingleShiftTable = 0;
  bool fSingleShiftValid = false;
  int32_t fLockingShiftTable = 0;
  bool fLockingShiftValid = false;
  int32_t fSourcePort = 0;
  int32_t fDestPort = 0;
  int32_t fVoicemailCount = 0;
  bool fVoicemailCountPresent = false;
  hvu::StaticLogger fLogger;
  ZIVPhoneNumber fOriginatingAddress;
  ZIVPhoneNumber fReplyAddress;
  bool fHasReplyAddress = false;
  LocalTimeRecord fTimestamp{};
  bool fShortMessageType0 = false;
  bool fCphsLine = false;
  bool fCallReturnMessage = false;
  int32_t fReplaceType = 0;
  bool fReplyPath = false;
  ZIVPhoneNumber fSmscAddress;
  bool fConcatenated = false;
  int32_t fConcatReference = 0;
  int32_t fConcatTotal = 0;
  int32_t fConcatSequence = 0;
  bool fSimDataDownload = false;

  // The two indicator octets of a CPHS originating address (length 4, type 0xD0); -1 otherwise.
  int fCphsOctets[2] = {-1, -1};
  int fUserDataHeaderOctets = 0;  // H: the header with its length octet, 0 without one
};
