#include "ZIV/Source/Common/SmsPduEncoder.h"

#include <vector>

#include "Platform/libhvutil/TextConverter.h"

SmsPduEncoder::SmsPduEncoder() : SmsPduEncoder(true) {}

SmsPduEncoder::SmsPduEncoder(bool includeSmsc) : fIncludeSmsc(includeSmsc) {}

SmsPduEncoder::~SmsPduEncoder() = default;

void SmsPduEncoder::setSmscAddress(const ZIVPhoneNumber& address) { fSmscAddress = address; }

void SmsPduEncoder::setDestination(const ZIVPhoneNumber& destination) { fDestination = destination; }

void SmsPduEncoder::encode(const char* text, size_t length, sms::TextEncoding encoding) {
  fOutput.clear();
  encodeSubmit(text, length, encoding);
}

void SmsPduEncoder::encodeReadyTpdu(const std::string& octets) {
  fOutput.clear();
  appendSmscField();
  hvu::TextConverter::appendHex(fOutput, octets.data(), octets.size());
}

std::string SmsPduEncoder::getPdu(int& tpduLength) {
  tpduLength = static_cast<int>(fOutput.size() / 2);
  if (fIncludeSmsc) tpduLength -= fSmscFieldLength + 1;
  return fOutput;
}

void SmsPduEncoder::setConcatenation(int total, int sequence, int reference) {
  fConcatenated = true;
  fConcatTotal = total;
  fConcatSequence = sequence;
  fConcatReference = reference;
}

void SmsPduEncoder::setValidity(int minutes) {
  fValidity = minutes;
  fHasValidity = true;
}

bool SmsPduEncoder::setReplyAddress(const std::string& digits) {
  fReplyAddress = digits;
  fHasReplyAddress = true;
  return true;
}

void SmsPduEncoder::appendOctet(int octet) {
  uint8_t value = static_cast<uint8_t>(octet);
  hvu::TextConverter::appendHex(fOutput, &value, 1);
}

void SmsPduEncoder::appendSmscField() {
  if (fSmscAddress.getDigits().empty()) {
    appendOctet(0x00);  // the modem's default SMSC
    return;
  }
  appendSmscAddress(fSmscAddress);
}

void SmsPduEncoder::appendSmscAddress(const ZIVPhoneNumber& address) {
  const std::string& digits = address.getDigits();
  fSmscFieldLength = static_cast<int32_t>((digits.size() + 1) / 2 + 1);
  appendOctet(fSmscFieldLength);
  appendOctet(address.getTypeOfNumber());
  appendSemiOctets(digits.c_str());
}

void SmsPduEncoder::appendAddress(const ZIVPhoneNumber& address) {
  const std::string& digits = address.getDigits();
  appendOctet(static_cast<int>(digits.size()));
  appendOctet(address.getTypeOfNumber());
  appendSemiOctets(digits.c_str());
}

void SmsPduEncoder::appendSemiOctets(const char* digits) {
  auto nibble = [](char c) -> int {
    switch (c) {
      case '*': return 0xA;
      case '#': return 0xB;
      case 'a': return 0xC;
      case 'b': return 0xD;
      case 'c': return 0xE;
      default: return (c - '0') & 0x0F;
    }
  };
  for (const char* p = digits; *p != '\0'; p += 2) {
    int high = p[1] != '\0' ? nibble(p[1]) : 0xF;
    appendOctet(nibble(p[0]) | high << 4);
    if (p[1] == '\0') break;
  }
}

void SmsPduEncoder::appendValidityPeriod(int minutes) {
  int value;
  if (minutes <= 720) {
    value = minutes / 5 - 1;
  } else if (minutes <= 1440) {
    value = (minutes - 720) / 30 + 143;
  } else if (minutes <= 43200) {
    value = minutes / 1440 + 166;
  } else {
    value = minutes / 10080 + 192;
  }
  appendOctet(value < 0 ? 0 : value > 255 ? 255 : value);
}

int SmsPduEncoder::replyAddressIeLength() {
  size_t digits = fReplyAddress.size();
  if (!fReplyAddress.empty() && fReplyAddress[0] == '+') --digits;
  return static_cast<uint8_t>((digits + 1) / 2 + 2);
}

int SmsPduEncoder::headerSeptets(int udhl) { return udhl > 0 ? (8 * udhl + 14) / 7 : 0; }

int SmsPduEncoder::headerBitOffset(int udhl) { return udhl > 0 ? (8 * udhl + 15) % 7 : 0; }

void SmsPduEncoder::encodeSubmit(const char* text, size_t length, sms::TextEncoding encoding) {
  std::string_view input(text != nullptr ? text : "", text != nullptr ? length : 0);
  if (fIncludeSmsc) appendSmscField();

  bool latin5 = encoding == sms::kISOLatin5;
  int first = 0x01;
  if (fHasValidity) first |= 0x10;
  if (fConcatenated || fHasReplyAddress || latin5) first |= 0x40;
  appendOctet(first);
  appendOctet(fMessageReference);
  appendAddress(fDestination);
  appendOctet(0x00);
  switch (encoding) {
    case sms::kUcs2: appendOctet(0x08); break;
    case sms::kKsc5601: appendOctet(0x84); break;
    case sms::kBinary: appendOctet(0x04); break;
    default: appendOctet(0x00); break;
  }
  if (fHasValidity) appendValidityPeriod(fValidity);

  int udhl = 0;
  if (fConcatenated) udhl += 5;
  if (fHasReplyAddress) udhl += replyAddressIeLength() + 2;
  if (latin5) udhl += 3;

  std::string userData;
  int udl = 0;
  if (encoding == sms::kUcs2) {
    hvu::TextConverter::utf8ToUcs2(input, userData);
    udl = static_cast<int>(2 * hvu::TextConverter::countCharactersInUtf8Message(input));
    if (udhl > 0) udl += udhl + 1;
  } else if (encoding == sms::kKsc5601 || encoding == sms::kBinary) {
    userData.assign(input);
    udl = static_cast<int>(input.size());
    if (udhl > 0) udl += udhl + 1;
  } else {
    hvu::TextConverter::Ucs2ToGsm7Tables table =
        encoding <= sms::kBestGuess ? sms::gsm7Table(encoding) : hvu::TextConverter::kGsm7Default;
    std::vector<uint8_t> septets;
    hvu::TextConverter::utf8ToGsm7(input, table, septets);
    hvu::TextConverter::packSeptets(septets.data(), septets.size(), headerBitOffset(udhl), userData);
    udl = static_cast<int>(septets.size()) + headerSeptets(udhl);
  }
  appendOctet(udl);

  if (udhl > 0) {
    appendOctet(udhl);
    if (fConcatenated) {
      appendOctet(0x00);
      appendOctet(0x03);
      appendOctet(fConcatReference);
      appendOctet(fConcatTotal);
      appendOctet(fConcatSequence);
    }
    if (fHasReplyAddress) {
      appendOctet(0x22);
      appendOctet(replyAddressIeLength());
      appendAddress(ZIVPhoneNumber(fReplyAddress));
    }
    if (latin5) {
      appendOctet(0x24);
      appendOctet(0x01);
      appendOctet(0x01);  // Turkish
    }
  }
  hvu::TextConverter::appendHex(fOutput, userData.data(), userData.size());
}
