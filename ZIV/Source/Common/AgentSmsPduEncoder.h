#pragma once
// The encoder of messages that go through the IMS agent: the SMS-SUBMIT TPDU inside an RP-DATA
// message of the short-message relay layer (3GPP TS 24.011, mobile station to network), and the
// RP-ACK, RP-ERROR and RP-SMMA messages. No SMSC field: the SMSC is the RP destination address.
//
// Every RP-DATA and RP-SMMA takes the next RP message reference of the process (1 first, 0
// after 255); the encoders run on the SMS owner's queue.

#include <cstdint>
#include <string>
#include <vector>

#include "ZIV/Source/Common/SmsPduEncoder.h"

class AgentSmsPduBase {
 public:
  virtual ~AgentSmsPduBase() = default;
};

class AgentSmsPduEncoder : public SmsPduEncoder, public AgentSmsPduBase {
 public:
  AgentSmsPduEncoder();

  void encode(const char* text, size_t length, sms::TextEncoding encoding) override;
  virtual void encodeReadyTpduAsRpData(const std::string& octets, int length);
  // RP-ACK, with the TPDU (octets) as RP-User-Data when there is one.
  virtual void encodeRpAck(int messageReference, const std::string& tpdu);
  virtual void encodeRpError(int messageReference, int cause);
  virtual void encodeRpSmma();
  virtual std::vector<uint8_t> getPduBytes();

  void appendRpDataHeader(int tpduLength);

 private:
  static uint8_t nextRpMessageReference();
};
