#include "ZIV/Modules/SMS/Source/SmsOperationModel.h"

SmsSendOperationModel::SmsSendOperationModel(std::string destination, std::string body, std::string third,
                                             int32_t number, uint8_t sendFlag)
    : SmsOperationModel(std::move(destination), std::move(body), std::move(third), std::string(), number),
      fSendFlag(sendFlag) {}
