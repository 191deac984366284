#include "ZIV/Source/Common/AgentSmsPduEncoder.h"

#include "Platform/libhvutil/TextConverter.h"

namespace {

// The RP message reference of the process; the encoders run on the SMS owner's queue.
uint8_t gRpMessageReference = 0;

}  // namespace

AgentSmsPduEncoder::AgentSmsPduEncoder() : SmsPduEncoder(false) {}

uint8_t AgentSmsPduEncoder::nextRpMessageReference() { return ++gRpMessageReference; }

void AgentSmsPduEncoder::encode(const char* text, size_t length, sms::TextEncoding encoding) {
  fOutput.clear();
  encodeSubmit(text, length, encoding);
  int tpduLength = 0;
  std::string tpdu = getPdu(tpduLength);
  fOutput.clear();
  appendRpDataHeader(tpduLength);
  fOutput += tpdu;
}

void AgentSmsPduEncoder::encodeReadyTpduAsRpData(const std::string& octets, int length) {
  fOutput.clear();
  appendRpDataHeader(length);
  hvu::TextConverter::appendHex(fOutput, octets.data(), octets.size());
}

void AgentSmsPduEncoder::appendRpDataHeader(int tpduLength) {
  appendOctet(0x00);  // RP-DATA, mobile station to network
  appendOctet(nextRpMessageReference());
  appendOctet(0x00);  // no originator address
  const std::string& digits = fSmscAddress.getDigits();
  appendOctet(static_cast<int>((digits.size() + 1) / 2 + 1));
  appendOctet(fSmscAddress.getTypeOfNumber());
  appendSemiOctets(digits.c_str());
  appendOctet(tpduLength);
}

void AgentSmsPduEncoder::encodeRpAck(int messageReference, const std::string& tpdu) {
  fOutput.clear();
  appendOctet(0x02);
  appendOctet(messageReference);
  if (!tpdu.empty()) {
    appendOctet(0x41);
    appendOctet(static_cast<int>(tpdu.size()));
    hvu::TextConverter::appendHex(fOutput, tpdu.data(), tpdu.size());
  }
}

void AgentSmsPduEncoder::encodeRpError(int messageReference, int cause) {
  fOutput.clear();
  appendOctet(0x04);
  appendOctet(messageReference);
  // RP-Cause is mandatory here and so has no element identifier (TS 24.011 7.3.4): length, cause,
  // diagnostic.
  appendOctet(0x02);
  appendOctet(cause);
  appendOctet(0x00);
}

void AgentSmsPduEncoder::encodeRpSmma() {
  fOutput.clear();
  appendOctet(0x06);
  appendOctet(nextRpMessageReference());
}

std::vector<uint8_t> AgentSmsPduEncoder::getPduBytes() {
  int length = 0;
  std::string octets = hvu::TextConverter::hexToOctets(getPdu(length));
  return std::vector<uint8_t>(octets.begin(), octets.end());
}
