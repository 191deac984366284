#include "ZIV/Modules/SMS/Source/SmsController.h"

#include <cmath>
#include <mutex>

#include "Platform/Tessaline/TsUnicode.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libhvutil/TextConverter.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/RegistrationFacades.h"
#include "ZIV/Modules/SMS/Source/CellBroadcastConfig.h"
#include "ZIV/Modules/SMS/Source/SmsCarrierSettings.h"
#include "ZIV/Modules/SMS/Source/SmsOperationModel.h"
#include "ZIV/Source/Common/SmsPduDecoder.h"

namespace sms {
namespace {

constexpr hvu::LogLevel kLogLevel = 40;
// Octets of one short message's user data: what a piece must fit without concatenation.
constexpr double kSmsUserDataOctets = 140.0;

hvu::StaticLogger smsLog() { return makeModuleLogger(3); }

std::mutex& instanceLock() {
  static auto* m = new std::mutex();
  return *m;
}

std::shared_ptr<Controller>& instanceSlot() {
  static auto* slot = new std::shared_ptr<Controller>();
  return *slot;
}

// No controller: no SMS over IMS.
const bool kBound = [] {
  bindSmsOverImsQuery([] {
    std::shared_ptr<Controller> controller = Controller::instance();
    return controller && controller->isSmsOverImsAvailable();
  });
  return true;
}();

// What one character takes in the encoding's own unit.
long characterSize(uint32_t codePoint, TextEncoding encoding, hvu::TextConverter::Ucs2ToGsm7Tables table) {
  if (isGsm7Family(encoding)) return hvu::TextConverter::getGsm7EncodedSize(codePoint, table) / 7;
  if (encoding == kKsc5601) return static_cast<long>(hvu::TextConverter::ksc5601EncodedSize(codePoint));
  return codePoint > 0xFFFF ? 2 : 1;
}

}  // namespace

std::vector<size_t> splitAtSpaces(std::string_view text, long budget, long unit, TextEncoding encoding,
                                  long firstOverhead, char32_t breakCharacter, long minimumFillDivisor) {
  hvu::StaticLogger log = smsLog();
  const hvu::TextConverter::Ucs2ToGsm7Tables table =
      isGsm7Family(encoding) ? gsm7Table(encoding) : hvu::TextConverter::kGsm7Default;
  const long divisor = minimumFillDivisor > 0 ? minimumFillDivisor : 1;
  std::vector<size_t> lengths;
  long current = budget - firstOverhead;
  long used = 0;
  size_t pieceStart = 0;       // byte offset
  unsigned long pieceFirst = 1;  // 1-based character number of the piece's first character
  bool haveBreak = false;
  size_t breakEnd = 0;  // byte offset just after the remembered break character
  unsigned long breakNext = 0;  // number of the character after it
  long usedAtBreak = 0;
  unsigned long number = 0;
  auto push = [&](size_t end, unsigned long last) {
    lengths.push_back(end - pieceStart);
    log.log(kLogLevel, "PDU pushed contains character in range [%lu %lu]", pieceFirst, last);
    pieceStart = end;
    pieceFirst = last + 1;
  };
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    uint32_t codePoint = 0;
    if (!ts::unicode::decodeOne(text, i, codePoint)) {
      ++i;
      codePoint = 0xFFFD;
    }
    ++number;
    const long cost = unit * characterSize(codePoint, encoding, table);
    // A piece takes at least one character, however large.
    if (used + cost > current && at > pieceStart) {
      log.log(kLogLevel, "Looking for a space to cleanly break at for characters in range [%lu %lu]", pieceFirst,
              number);
      if (!haveBreak || codePoint == breakCharacter || used - usedAtBreak > budget - budget / divisor) {
        push(at, number - 1);
        used = 0;
      } else {
        push(breakEnd, breakNext - 1);
        used -= usedAtBreak;
      }
      haveBreak = false;
      current = budget;
    }
    used += cost;
    if (codePoint == breakCharacter) {
      haveBreak = true;
      breakEnd = i;
      breakNext = number + 1;
      usedAtBreak = used;
    }
  }
  if (pieceStart < text.size()) push(text.size(), number);
  return lengths;
}

Controller::Controller(std::shared_ptr<Service> service) : fService(std::move(service)) {}

std::shared_ptr<Model> Controller::sizeModel(const std::string& body, size_t& size, size_t& threshold) {
  std::shared_ptr<Model> model = fService ? fService->createOutgoingModel() : nullptr;
  if (!model) return nullptr;
  model->setBody(body, getOperationModelParameter());
  model->getSizeInEncodedCharactersAndSplitThreshold(size, threshold);
  return model;
}

bool Controller::encodedMessageBodyExceedsSizeInBytes(const std::string& body, int limit) {
  std::shared_ptr<Model> model = fService ? fService->createOutgoingModel() : nullptr;
  if (!model) {
    smsLog().log(kLogLevel, "encodedMessageBodyExceedsSizeInBytes - outgoing message is invalid");
    return false;
  }
  model->setBody(body, getOperationModelParameter());
  return model->encodedBodyExceedsSizeInBytes(limit);
}

void Controller::getMessageSizeInEncodedCharactersAndSplitThreshold(const std::string& body, size_t& size,
                                                                    size_t& threshold) {
  size_t s = 0;
  size_t t = 0;
  if (!sizeModel(body, s, t)) {
    smsLog().log(kLogLevel, "getMessageSizeInEncodedCharactersAndSplitThreshold outgoing message is invalid");
    return;
  }
  size = s;
  threshold = t;
}

TextEncoding Controller::getOperationModelParameter() {
  return fService ? fService->getDefaultTextEncoding() : kUnknown;
}

void Controller::setMessageDatabaseFull(bool full) {
  if (fService) fService->setMessageDatabaseFull(full);
}

bool Controller::sendMessage(SmsSendOperationModel* model, uint32_t messageId) {
  hvu::StaticLogger log = smsLog();
  if (model == nullptr) {
    log.log(kLogLevel, "Send Model was invalid");
    return false;
  }
  const std::string& body = model->fText;
  std::vector<std::string> pieces;
  if (supportsEms() && supportsEmsOnCurrentRat()) {
    pieces.push_back(body);
  } else {
    size_t size = 0;
    size_t threshold = 0;
    std::shared_ptr<Model> sized = sizeModel(body, size, threshold);
    if (!sized) {
      log.log(kLogLevel, "getMessageSizeInEncodedCharactersAndSplitThreshold outgoing message is invalid");
    }
    if (size == 0 || threshold == 0) {
      log.log(kLogLevel, "EMS is unsupported, but unable to determine bodysize / threshold, passing through as normal");
      pieces.push_back(body);
    } else {
      log.log(kLogLevel, "EMS is unsupported, bodysize is %d with a threshold of %d", static_cast<int>(size),
              static_cast<int>(threshold));
      const long k = static_cast<long>(std::ceil(kSmsUserDataOctets / static_cast<double>(threshold)));
      // Cost in the encoding the body resolved to: a piece must fit one message of it.
      const std::vector<size_t> lengths =
          splitAtSpaces(body, static_cast<long>(threshold) * k, k, sized->getEncoding(), 0, U' ', 2);
      size_t offset = 0;
      for (size_t length : lengths) {
        pieces.push_back(body.substr(offset, length));
        offset += length;
      }
    }
  }
  std::vector<std::shared_ptr<SendModel>> records;
  for (std::string& piece : pieces) {
    auto record = std::make_shared<SendModel>();
    record->fText = std::move(piece);
    record->fAddress = model->fAddress;
    record->fThird = model->fThird;
    record->fSendFlag = model->fSendFlag;
    record->fMessageId = messageId;
    record->fEncoding = static_cast<TextEncoding>(model->fDefaultEncoding);
    record->fSendValue = model->fSendValue;
    record->fDelegate = boost::shared_ptr<AppDelegate>(new AppDelegate());
    records.push_back(std::move(record));
  }
  if (records.empty() || !fService) {
    log.log(kLogLevel, "Outgoing message queue is empty");
    return false;
  }
  fService->sendMessages(records);
  return true;
}

void Controller::simulateSmsReceived(const std::string& pduHex) {
  if (fService && fService->simulateSmsReceived(pduHex)) return;
  hvu::StaticLogger log = smsLog();
  SmsPduDecoder decoder;
  if (!decoder.decode(pduHex.c_str(), true)) {
    log.log(kLogLevel, "Simulated SMS PDU could not be decoded");
    return;
  }
  log.log(kLogLevel, "Simulated SMS decoded (%zu body bytes); no SMS service receives it", decoder.getBody().size());
}

bool Controller::isSmsOverImsAvailable() { return fService && fService->isSmsOverImsAvailable(); }
bool Controller::isServiceCenterAddressAvailable() { return fService && fService->isServiceCenterAddressAvailable(); }
bool Controller::isSmsServiceOnline() { return fService && fService->isSmsServiceOnline(); }
bool Controller::getSmsReadyState() { return fService && fService->getSmsReadyState(); }

void Controller::setCellBroadcastEnabled(bool enabled) {
  if (fService) fService->setCellBroadcastEnabled(enabled);
}
bool Controller::isCellBroadcastEnabled() { return fService && fService->isCellBroadcastEnabled(); }
Controller::CellBroadcastSetting Controller::getCellBroadcastSetting(const std::optional<std::string>& alertType) {
  CellBroadcastSetting setting;
  if (!fService) return setting;
  setting.success = CellBroadcastConfig::getInstance()->getCellBroadcastSetting(alertType, setting.enabled);
  return setting;
}
bool Controller::setCellBroadcastSetting(const std::optional<std::string>& alertType, bool enabled) {
  if (!fService || !CellBroadcastConfig::getInstance()->setCellBroadcastSetting(alertType, enabled)) return false;
  HVU_LOG(smsLog(), 40, "Cell broadcast setting has been changed, pushing the configuration to baseband again");
  fService->pushCellBroadcastConfiguration();
  return true;
}
vemo::object Controller::copyCellBroadcastAlertTypes() {
  if (!fService) return {};
  hvu::ts::TsSharedRef<TsDictionaryRef> types = fService->copyCellBroadcastAlertTypes();
  return types ? hvu::ts_to_vemo(types.get()) : vemo::object();
}
void Controller::setSmsTestingMode(bool on) {
  if (fService) fService->setTestMode(on);
}
void Controller::injectCellBroadcastMessage(const std::string& message) {
  if (fService) fService->injectCellBroadcastMessage(message);
}

std::shared_ptr<Controller> Controller::instance() {
  (void)kBound;
  std::lock_guard<std::mutex> lock(instanceLock());
  return instanceSlot();
}

void Controller::setInstanceForTesting(std::shared_ptr<Controller> controller) {
  std::lock_guard<std::mutex> lock(instanceLock());
  instanceSlot() = std::move(controller);
}

}  // namespace sms
