#pragma once
// What an SMS message operation carries: the address, the text, a third string passed through to
// every send record, an unused fourth, a number and a field only the spool record keeps. A send
// adds its flag, a value the operation may change and the SMS service's default text encoding
// at construction.

#include <cstdint>
#include <string>

class SmsOperationModel {
 public:
  SmsOperationModel(std::string address, std::string text, std::string third, std::string fourth, int32_t number)
      : fAddress(std::move(address)),
        fText(std::move(text)),
        fThird(std::move(third)),
        fFourth(std::move(fourth)),
        fNumber(number) {}
  virtual ~SmsOperationModel() = default;

  std::string fAddress;
  std::string fText;
  std::string fThird;
  std::string fFourth;
  int32_t fNumber;
  int32_t fReserved = 0;
};

class SmsSendOperationModel : public SmsOperationModel {
 public:
  // The encoding number of "unknown" (sms::TextEncoding kUnknown), kept when no SMS facade gives
  // its service's default.
  static constexpr int32_t kUnknownEncoding = 9;

  SmsSendOperationModel(std::string destination, std::string body, std::string third, int32_t number, uint8_t sendFlag);

  uint8_t fSendFlag;
  int32_t fSendValue = -1;
  int32_t fDefaultEncoding = kUnknownEncoding;
};
