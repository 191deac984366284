#include "ZIV/Source/Common/SmsPduDecoder.h"

#include <cstring>
#include <vector>

#include "Platform/Tessaline/TsUnicode.h"
#include "Platform/libhvutil/Hex.h"
#include "Source/Base/ModuleLoggers.h"

namespace {

constexpr hvu::LogLevel kDetail = 20;
constexpr hvu::LogLevel kProblem = 40;

const char* languageName(int table) {
  switch (table) {
    case 1: return "Turkish";
    case 2: return "Spanish";
    case 3: return "Portuguese";
    default: return "Unknown";
  }
}

// Nibble swapped decimal octet of the time stamp: low nibble tens, high nibble units.
int swappedDecimal(int octet) { return (octet & 0x0F) * 10 + (octet >> 4); }

}  // namespace

SmsPduDecoder::SmsPduDecoder() : fLogger(makeNamedLogger("sms")) { fLogger.setInheritedLogLevel(kProblem); }

SmsPduDecoder::~SmsPduDecoder() = default;

bool SmsPduDecoder::decode(const char* hex, bool withSmsc) {
  fConverter.setHexSource(hex != nullptr ? hex : "");
  if (fLogger.enabled(kDetail)) {
    std::string_view octets = fConverter.remaining();
    HVU_LOG(fLogger, kDetail, "SMS PDU: %s", hvu::hex(octets.data(), octets.size()).c_str());
  }
  decodeDeliver(withSmsc);
  return !fError;
}

void SmsPduDecoder::reset() {
  fCompressed = false;
  fAutomaticDeletion = false;
  fDiscard = false;
  fMwiPresent = false;
  fMwiActive = false;
  fVoicemailCount = 0;
  fVoicemailCountPresent = false;
  fShortMessageType0 = false;
  fCphsLine = false;
  fCallReturnMessage = false;
  fReplaceType = 0;
  fReplyPath = false;
  fConcatenated = false;
  fSimDataDownload = false;
  fHasReplyAddress = false;
  fSourcePort = 0;
  fDestPort = 0;
  fSmscAddress = ZIVPhoneNumber();
  fCphsOctets[0] = fCphsOctets[1] = -1;
  fUserDataHeaderOctets = 0;
}

void SmsPduDecoder::decodeDeliver(bool withSmsc) {
  reset();
  if (withSmsc) decodeSmscAddress();

  int first = readOctet();
  dumpFlagInfo(first);
  if (first >= 0 && (first & 0x80)) fReplyPath = true;

  char address[kAddressBufferSize] = {};
  int32_t typeOfAddress = 0;
  if (decodeAddress(typeOfAddress, address, kAddressBufferSize) == 0 && fError) return;
  fOriginatingAddress = ZIVPhoneNumber(typeOfAddress, address);

  decodeProtocolIdentifier();

  int dcs = readOctet();
  HVU_LOG(fLogger, kDetail, "TP-Data-Coding-Scheme: 0x%02x", dcs);
  if (dcs < 0) {
    HVU_LOG(fLogger, kProblem, "Invalid Data Coding Scheme");
    fError = true;
    return;
  }
  hvu::TextConverter::DataCodingScheme scheme = hvu::TextConverter::decodeSmsDataCodingScheme(static_cast<uint8_t>(dcs));
  fMessageClass = scheme.messageClass;
  fMessageEncoding = scheme.encoding;
  fCompressed = scheme.compressed;
  fMwiPresent = scheme.mwiPresent;
  fMwiActive = scheme.mwiActive;
  fAutomaticDeletion = scheme.automaticDeletion;
  fDiscard = scheme.discard;

  if (!decodeTimestamp()) return;

  int userDataLength = readOctet();
  HVU_LOG(fLogger, kDetail, "TP-User-Data-Length: %d", userDataLength);

  if (first >= 0 && (first & 0x40)) {
    decodeUserDataHeader(userDataLength);
    if (fError) return;
  }

  if (fCompressed) {
    HVU_LOG(fLogger, kProblem, "Compressed SMS text is not supported");
    return;
  }

  int32_t custom = getCustomUserDataSize();
  if (custom != 0) {
    HVU_LOG(fLogger, kDetail, "Custom user data size of %d", custom);
    if (custom < 0) {
      HVU_LOG(fLogger, kProblem, "Rejecting SMS with Custom User Data");
      fError = true;
      return;
    }
    userDataLength -= custom;
  }

  if (userDataLength < 0) {
    HVU_LOG(fLogger, kProblem, "Empty Body");
    fError = true;
    return;
  }
  if (userDataLength > 0) decodeBody(userDataLength);

  decodeCphsIndication();
}

void SmsPduDecoder::decodeSmscAddress() {
  int length = readOctet();
  HVU_LOG(fLogger, kDetail, "SMSC address length: %d", length);
  if (length <= 0) return;
  int typeOfAddress = readOctet();
  dumpAddressTypeInfo(typeOfAddress);
  if (2 * (length - 1) < 32 && typeOfAddress >= 0) {
    char digits[kAddressBufferSize + 1] = {};
    decodeSemiOctets(2 * (length - 1), digits, sizeof digits);
    HVU_LOG(fLogger, kDetail, "SMSC address: %s", digits);
    fSmscAddress = ZIVPhoneNumber(typeOfAddress, digits);
  } else {
    HVU_LOG(fLogger, kProblem, "Invalid SMSC Info");
    fError = true;
  }
}

int SmsPduDecoder::decodeAddress(int32_t& typeOfAddress, char* buffer, int maxLength) {
  buffer[0] = '\0';
  int length = readOctet();
  HVU_LOG(fLogger, kDetail, "Address length: %d", length);
  int type = readOctet();
  typeOfAddress = type;
  dumpAddressTypeInfo(type);
  size_t left = fConverter.hexDigitsLeft();
  if (length < 0 || type < 0 || length > maxLength || static_cast<size_t>(length) > left) {
    HVU_LOG(fLogger, kProblem, "Invalid address length = %d, maxlength = %d, sourceavailablecount = %zu", length,
            maxLength, left);
    fError = true;
    return 0;
  }
  if (length == 4 && type == 0xD0) {
    fCphsOctets[0] = readOctet();
    fCphsOctets[1] = readOctet();
    buffer[0] = static_cast<char>(fCphsOctets[0]);
    buffer[1] = static_cast<char>(fCphsOctets[1]);
    buffer[2] = '\0';
    HVU_LOG(fLogger, kDetail, "CPHS indicator: %s, type %d, line %d", (fCphsOctets[0] & 1) ? "set" : "clear",
            (fCphsOctets[0] >> 1) & 0x07, (fCphsOctets[0] & 0x80) ? 2 : 1);
    return 4;
  }
  if ((type & 0x70) == 0x50) {
    size_t octets = static_cast<size_t>(length + 1) / 2;
    std::string_view data = fConverter.remaining().substr(0, octets);
    std::vector<uint8_t> septets;
    hvu::TextConverter::unpackSeptets(data, static_cast<size_t>(4 * length / 7), 0, septets);
    fConverter.consume(octets);
    std::string text;
    hvu::TextConverter::gsm7ToUtf8(septets.data(), septets.size(), 0, 0, text);
    // Cut at the last whole character that fits the buffer.
    size_t keep = 0;
    for (size_t i = 0; i < text.size();) {
      size_t next = i;
      uint32_t cp = 0;
      if (!ts::unicode::decodeOne(text, next, cp) || next > static_cast<size_t>(maxLength - 1)) break;
      keep = i = next;
    }
    std::memcpy(buffer, text.data(), keep);
    buffer[keep] = '\0';
    HVU_LOG(fLogger, kDetail, "Address: %s", buffer);
    return length;
  }
  if (length > maxLength - 2) {
    HVU_LOG(fLogger, kProblem, "Address length is greater than %d - 2, failing address", maxLength);
    fError = true;
    return 0;
  }
  decodeSemiOctets(length, buffer, static_cast<size_t>(maxLength));
  HVU_LOG(fLogger, kDetail, "Address: %s", buffer);
  return length;
}

void SmsPduDecoder::decodeSemiOctets(int digits, char* buffer, size_t size) {
  static constexpr char kDigits[] = "0123456789*#abc ";
  size_t at = 0;
  for (int i = 0; i < (digits + 1) / 2; ++i) {
    int octet = readOctet();
    if (octet < 0) {
      HVU_LOG(fLogger, kProblem, "Invalid Octet");
      fError = true;
      break;
    }
    if (at + 1 < size) buffer[at++] = kDigits[octet & 0x0F];
    if ((octet >> 4) == 0x0F) continue;  // filler
    if (2 * i + 1 < digits && at + 1 < size) buffer[at++] = kDigits[octet >> 4];
  }
  buffer[at] = '\0';
}

void SmsPduDecoder::decodeProtocolIdentifier() {
  int pid = readOctet();
  fProtocolId = pid;
  const char* description = "Ignored";
  if (pid == 0x40) {
    fShortMessageType0 = true;
    description = "Short message type 0";
  } else if (pid >= 0x41 && pid <= 0x47) {
    fReplaceType = pid - 0x40;
    description = "Replace short message type";
  } else if (pid == 0x5E) {
    description = "Enhanced Message Service (Obsolete)";
  } else if (pid == 0x5F) {
    fCallReturnMessage = true;
    description = "Return call message";
  } else if (pid == 0x7C) {
    description = "ANSI-136 R-DATA";
  } else if (pid == 0x7D) {
    description = "ME Data download";
  } else if (pid == 0x7E) {
    description = "ME De-personalization Short Message";
  } else if (pid == 0x7F) {
    fSimDataDownload = true;
    description = "(U)SIM data download";
  }
  HVU_LOG(fLogger, kDetail, "TP-Protocol-Identifier: 0x%02x %s", pid, description);
}

bool SmsPduDecoder::decodeTimestamp() {
  if (fConverter.octetsLeft() < 7) {
    HVU_LOG(fLogger, kProblem, "Invalid Time Stamp, %zu hex digits left", fConverter.hexDigitsLeft());
    fError = true;
    return false;
  }
  int year = swappedDecimal(readOctet()) + 2000;
  if (year > 2095) year -= 100;
  fTimestamp.year = year;
  fTimestamp.month = swappedDecimal(readOctet());
  fTimestamp.day = swappedDecimal(readOctet());
  fTimestamp.hour = swappedDecimal(readOctet());
  fTimestamp.minute = swappedDecimal(readOctet());
  fTimestamp.second = swappedDecimal(readOctet());
  int zone = readOctet();
  int quarters = (zone & 0x07) * 10 + (zone >> 4);
  if (zone & 0x08) quarters = -quarters;
  fTimestamp.utcOffsetMinutes = quarters * 15;
  fTimestamp.daylightSaving = 0;
  HVU_LOG(fLogger, kDetail, "Year: %d", fTimestamp.year);
  HVU_LOG(fLogger, kDetail, "Month: %d", fTimestamp.month);
  HVU_LOG(fLogger, kDetail, "Day: %d", fTimestamp.day);
  HVU_LOG(fLogger, kDetail, "Hour: %d", fTimestamp.hour);
  HVU_LOG(fLogger, kDetail, "Minute: %d", fTimestamp.minute);
  HVU_LOG(fLogger, kDetail, "Second: %d", fTimestamp.second);
  HVU_LOG(fLogger, kDetail, "TZ offset: %d mins", fTimestamp.utcOffsetMinutes);
  return true;
}

void SmsPduDecoder::decodeUserDataHeader(int& userDataLength) {
  int headerLength = readOctet();
  HVU_LOG(fLogger, kDetail, "User data header length: %d", headerLength);
  if (headerLength < 0) {
    HVU_LOG(fLogger, kProblem, "Invalid User Header Length");
    fError = true;
    return;
  }
  int consumed = 0;
  while (consumed < headerLength) {
    int iei = readOctet();
    int iel = readOctet();
    HVU_LOG(fLogger, kDetail, "Information element identifier: %d", iei);
    HVU_LOG(fLogger, kDetail, "Information element length: %d", iel);
    if (iei < 0 || iel < 0 || !decodeInformationElement(iei, iel)) {
      HVU_LOG(fLogger, kProblem, "Invalid Information Element");
      fError = true;
      return;
    }
    consumed += iel + 2;
  }
  fUserDataHeaderOctets = headerLength + 1;
  if (userDataLength != 0) {
    if (fMessageEncoding == hvu::TextConverter::kEncodingGsm7) {
      userDataLength -= (8 * fUserDataHeaderOctets + 6) / 7;
    } else {
      userDataLength -= fUserDataHeaderOctets;
    }
  }
}

bool SmsPduDecoder::decodeInformationElement(int iei, int iel) {
  if (static_cast<size_t>(iel) > fConverter.octetsLeft()) {
    if (iei != 0x00 && iei != 0x01 && iei != 0x04 && iei != 0x05 && iei != 0x08 && iei != 0x22 && iei != 0x24 &&
        iei != 0x25) {
      HVU_LOG(fLogger, kDetail, "Unknown information element");
      HVU_LOG(fLogger, kProblem, "unknown information element %02x", iei);
    }
    return false;
  }
  auto sequenceValid = [this](int sequence) {
    if (sequence != 0) return true;
    HVU_LOG(fLogger, 80, "Concatenation sequence number for 3GPP SMS cannot be 0");
    return false;
  };
  switch (iei) {
    case 0x00:
    case 0x08: {
      if (iel != (iei == 0x00 ? 3 : 4)) return false;
      fConcatenated = true;
      fConcatReference = readOctet();
      if (iei == 0x08) fConcatReference = fConcatReference << 8 | readOctet();
      fConcatTotal = readOctet();
      fConcatSequence = readOctet();
      HVU_LOG(fLogger, kDetail, "Concatenated sms reference number: %d", fConcatReference);
      HVU_LOG(fLogger, kDetail, "Total concatenated sms pdus: %d", fConcatTotal);
      HVU_LOG(fLogger, kDetail, "Concatenated sms pdu sequence number: %d", fConcatSequence);
      return sequenceValid(fConcatSequence);
    }
    case 0x01: {
      if (iel != 2) return false;
      int indication = readOctet();
      int count = readOctet();
      static constexpr const char* kTypes[] = {"Voice Message Waiting", "Fax Message Waiting",
                                               "Electronic Mail Message Waiting", "Other Message Waiting"};
      HVU_LOG(fLogger, kDetail, "Special SMS message indication: %s, %s, extended type %d, profile %d",
              (indication & 0x80) ? "store" : "discard", kTypes[indication & 3], (indication >> 2) & 7,
              (indication >> 5) & 3);
      HVU_LOG(fLogger, kDetail, "Message count: %d", count);
      if ((indication & 3) == 0) {
        fVoicemailCountPresent = true;
        fVoicemailCount = count;
        fMwiActive = count > 0;
        fMwiPresent = true;
      }
      return true;
    }
    case 0x04:
    case 0x05: {
      if (iel != (iei == 0x04 ? 2 : 4)) return false;
      if (iei == 0x04) {
        fDestPort = readOctet();
        fSourcePort = readOctet();
      } else {
        fDestPort = readOctet() << 8;
        fDestPort |= readOctet();
        fSourcePort = readOctet() << 8;
        fSourcePort |= readOctet();
      }
      HVU_LOG(fLogger, kDetail, "Destination port: %d", fDestPort);
      HVU_LOG(fLogger, kDetail, "Source port: %d", fSourcePort);
      return true;
    }
    case 0x22: {
      size_t before = fConverter.octetsLeft();
      char address[kAddressBufferSize] = {};
      int32_t typeOfAddress = 0;
      decodeAddress(typeOfAddress, address, kAddressBufferSize);
      if (fError) return false;
      size_t used = before - fConverter.octetsLeft();
      if (used > static_cast<size_t>(iel)) return false;
      fConverter.consume(static_cast<size_t>(iel) - used);
      fReplyAddress = ZIVPhoneNumber(typeOfAddress, address);
      fHasReplyAddress = true;
      return true;
    }
    case 0x24:
    case 0x25: {
      if (iel != 1) return false;
      int table = readOctet();
      bool valid = table >= 1 && table <= 3 && fMessageEncoding != hvu::TextConverter::kEncodingUcs2;
      if (iei == 0x24) {
        fSingleShiftTable = table;
        fSingleShiftValid = valid;
        HVU_LOG(fLogger, kDetail, "National language shift table: %s", languageName(table));
      } else {
        fLockingShiftTable = table;
        fLockingShiftValid = valid;
        HVU_LOG(fLogger, kDetail, "National language locking shift table: %s", languageName(table));
      }
      return true;
    }
    default:
      HVU_LOG(fLogger, kDetail, "Unknown information element");
      HVU_LOG(fLogger, kProblem, "unknown information element %02x", iei);
      fConverter.consume(static_cast<size_t>(iel));
      return true;
  }
}

void SmsPduDecoder::decodeBody(int userDataLength) {
  std::string_view data = fConverter.remaining();
  size_t length = static_cast<size_t>(userDataLength);
  switch (fMessageEncoding) {
    case hvu::TextConverter::kEncodingGsm7: {
      int start = (8 * fUserDataHeaderOctets) % 7;
      std::vector<uint8_t> septets;
      hvu::TextConverter::unpackSeptets(data, length, start, septets);
      size_t fill = static_cast<size_t>((7 - start) % 7);
      data = data.substr(0, (fill + 7 * septets.size() + 7) / 8);
      std::string text;
      hvu::TextConverter::gsm7ToUtf8(septets.data(), septets.size(), fLockingShiftValid ? fLockingShiftTable : 0,
                                     fSingleShiftValid ? fSingleShiftTable : 0, text);
      fBody = std::move(text);
      break;
    }
    case hvu::TextConverter::kEncoding8Bit:
      if (!fBody.empty()) {
        HVU_LOG(fLogger, kProblem, "Sub-class already set body for 8BitEncoding, ignoring");
        data = {};
      } else {
        fBody.assign(data);
      }
      break;
    case hvu::TextConverter::kEncodingUcs2: {
      data = data.substr(0, (length / 2) * 2);
      std::string text;
      hvu::TextConverter::ucs2ToUtf8(data, text);
      fBody = std::move(text);
      break;
    }
    case hvu::TextConverter::kEncodingKsc5601:
      fBody = hvu::TextConverter::ksc5601ToUtf8(data);
      break;
    default:
      data = {};
      break;
  }
  fConverter.consume(data.size());
  if (fLogger.enabled(kDetail)) {
    HVU_LOG(fLogger, kDetail, "TP-User-Data: %s", hvu::hex(data.data(), data.size()).c_str());
  }
}

void SmsPduDecoder::decodeCphsIndication() {
  if (fCphsOctets[0] < 0) return;
  if (fLogger.enabled(kProblem)) {
    uint8_t octets[2] = {static_cast<uint8_t>(fCphsOctets[0]), static_cast<uint8_t>(fCphsOctets[1])};
    HVU_LOG(fLogger, kProblem, "CPHS MWI: %s", hvu::hex(octets, 2).c_str());
  }
  if (fCphsOctets[1] == 0 && (fCphsOctets[0] & 0x7E) == 0x10) {
    fMwiPresent = true;
    fMwiActive = (fCphsOctets[0] & 1) != 0;
    fCphsLine = (fCphsOctets[0] & 0x80) != 0;
    fOriginatingAddress = ZIVPhoneNumber();
  }
}

void SmsPduDecoder::dumpFlagInfo(int first) const {
  if (!fLogger.enabled(kDetail)) return;
  static constexpr const char* kTypes[] = {"SMS-DELIVER", "SMS-SUBMIT-REPORT", "SMS-STATUS-REPORT", "Reserved"};
  HVU_LOG(fLogger, kDetail, "TP-MTI: %s", first < 0 ? "none" : kTypes[first & 3]);
  HVU_LOG(fLogger, kDetail, "TP-MMS: %d", (first >> 2) & 1);
  HVU_LOG(fLogger, kDetail, "Reserved: %d", (first >> 3) & 3);
  HVU_LOG(fLogger, kDetail, "TP-SRI: %d", (first >> 5) & 1);
  HVU_LOG(fLogger, kDetail, "TP-UDHI: %d", (first >> 6) & 1);
  HVU_LOG(fLogger, kDetail, "TP-RP: %d", (first >> 7) & 1);
}

void SmsPduDecoder::dumpAddressTypeInfo(int type) const {
  if (!fLogger.enabled(kDetail)) return;
  static constexpr const char* kNumberTypes[] = {"Unknown",         "International number", "National number",
                                                 "Network specific number", "Subscriber number",
                                                 "Alphanumeric",    "Abbreviated number",   "Reserved"};
  static constexpr const char* kPlans[16] = {"Unknown", "ISDN/telephone numbering plan", "Reserved",
                                             "Data numbering plan", "Telex numbering plan",
                                             "Service Centre Specific plan", "Service Centre Specific plan",
                                             "Reserved", "National numbering plan", "Private numbering plan",
                                             "ERMES numbering plan", "Reserved", "Reserved", "Reserved",
                                             "Reserved", "Reserved"};
  HVU_LOG(fLogger, kDetail, "Type of address: 0x%02x", type);
  if (type < 0) return;
  HVU_LOG(fLogger, kDetail, "Type of number: %s", kNumberTypes[(type >> 4) & 7]);
  HVU_LOG(fLogger, kDetail, "Numbering plan identification: %s", kPlans[type & 0x0F]);
}
