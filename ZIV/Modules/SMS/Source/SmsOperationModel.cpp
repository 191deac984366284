#include "ZIV/Modules/SMS/Source/SmsOperationModel.h"

#include "ZIV/Modules/SMS/Source/SmsController.h"

SmsSendOperationModel::SmsSendOperationModel(std::string destination, std::string body, std::string third,
                                             int32_t number, uint8_t sendFlag)
    : SmsOperationModel(std::move(destination), std::move(body), std::move(third), std::string(), number),
      fSendFlag(sendFlag) {
  if (std::shared_ptr<sms::Controller> facade = sms::Controller::instance()) {
    fDefaultEncoding = static_cast<int32_t>(facade->getOperationModelParameter());
  }
}
