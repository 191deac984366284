#include "ZIV/Modules/CallModule/DtmfSequencer.h"

#include <sstream>

#include "Source/Base/ModuleLoggers.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "ZIV/Modules/CallModule/CallNotificationsHandler.h"

namespace {

constexpr uint32_t kCallModule = 5;  // "clm"
constexpr char kSoftPause = ',';
constexpr char kHardPause = ';';
constexpr char kEndMark = '!';
constexpr int64_t kSoftPauseMicros = 3'000'000;

bool isMark(char c) { return c == kSoftPause || c == kHardPause || c == kEndMark; }

}  // namespace

DtmfSequencer::DtmfSequencer() : fNotifications(CallNotificationsHandler::create()) {}

DtmfSequencer::~DtmfSequencer() { clearQueue(); }

void DtmfSequencer::queueDigits(const std::string& digits) {
  fWaitingForConnect = true;
  fQueue.insert(fQueue.end(), digits.begin(), digits.end());
  fQueue.push_back(kEndMark);
  fPauseString = true;
  updateUpcomingHardPauseDigits();
}

void DtmfSequencer::setSendDigitsCallback(SendDigitsCallback callback) {
  HVU_LOG(makeModuleLogger(kCallModule), 40, "Setting New DTMF Digits Callback");
  fSendDTMFDigitsCallback = std::move(callback);
}

void DtmfSequencer::handleCallConnected() {
  if (!fWaitingForConnect) return;
  fWaitingForConnect = false;
  doKey();
}

void DtmfSequencer::startAfterHardPause() {
  HVU_LOG(makeModuleLogger(kCallModule), 40, "Going to start DTMF tones after a hard pause");
  doKey();
}

void DtmfSequencer::doKey() {
  if (!fPauseString || fQueue.empty()) {
    fPauseString = false;
    fQueue.clear();
    return;
  }
  auto log = makeModuleLogger(kCallModule);
  std::vector<char> burst;
  while (!fQueue.empty() && !isMark(fQueue.front())) {
    char digit = fQueue.front();
    fQueue.pop_front();
    HVU_LOG(log, 40, "doKey: Pushing back %hhd digit for dtmf tones", static_cast<signed char>(digit));
    burst.push_back(digit);
  }
  HVU_LOG(log, 40, "Queing up burst of DTMF, count = %d", static_cast<int>(burst.size()));
  if (burst.empty()) {
    processDtmf();
    return;
  }
  if (fSendDTMFDigitsCallback) {
    fSendDTMFDigitsCallback(burst);
  } else {
    HVU_LOG(log, 40, "fSendDTMFDigitsCallback is not valid. Not sending digits");
  }
  updateUpcomingHardPauseDigits();
}

void DtmfSequencer::processDtmf() {
  auto log = makeModuleLogger(kCallModule);
  HVU_LOG(log, 40, "processDtmf");
  if (fQueue.empty()) return;
  switch (fQueue.front()) {
    case kHardPause:
      while (!fQueue.empty() && fQueue.front() == kHardPause) fQueue.pop_front();
      if (fQueue.empty() || fQueue.front() == kEndMark) return;
      fHardPausePresent = true;
      fNextHardPauseDigits = digitsFrom(fQueue.begin());
      fNotifications->sendEvent(kHvEventDTMFDigitsChanged);
      return;
    case kSoftPause:
      fQueue.pop_front();
      if (fParentQueue) {
        // Replacing the timer cancels a running one.
        fSoftPauseTimer = hvu::Singleton<HvTimerService>::instance()->createOneShotTimer(
            "DTMFSoftPauseTimer", hvu::TimerService::kMonotonic, kSoftPauseMicros, fParentQueue,
            [this] { doKey(); });
      } else {
        HVU_LOG(log, 40, "Parent queue is null!");
        doKey();
      }
      return;
    case kEndMark:
      fPauseString = false;
      fQueue.pop_front();
      return;
    default:
      return;
  }
}

void DtmfSequencer::clearQueue() {
  HVU_LOG(makeModuleLogger(kCallModule), 40, "Clearing DTMF queue");
  bool hadHardPause = fHardPausePresent;
  if (fSoftPauseTimer) fSoftPauseTimer->cancel();
  fWaitingForConnect = false;
  fPauseString = false;
  fHardPausePresent = false;
  fNextHardPauseDigits.clear();
  fUpcomingHardPauseDigits.clear();
  fQueue.clear();
  if (hadHardPause) fNotifications->sendEvent(kHvEventDTMFDigitsChanged);
}

std::string DtmfSequencer::getUpcomingHardPauseDigits() const {
  HVU_LOG(makeModuleLogger(kCallModule), 40, "fUpcomingHardPauseDigits = %s", fUpcomingHardPauseDigits.c_str());
  return fUpcomingHardPauseDigits;
}

std::string DtmfSequencer::digitsFrom(std::deque<char>::const_iterator from) const {
  std::string digits;
  for (auto it = from; it != fQueue.end() && *it != kHardPause && *it != kEndMark; ++it) digits.push_back(*it);
  return digits;
}

void DtmfSequencer::updateUpcomingHardPauseDigits() {
  if (!fQueue.empty()) {
    auto afterHardPauses = [this](std::deque<char>::const_iterator it) {
      while (it != fQueue.end() && *it == kHardPause) ++it;
      return digitsFrom(it);
    };
    switch (fQueue.front()) {
      case kEndMark:
        fUpcomingHardPauseDigits.clear();
        break;
      case kSoftPause: {
        auto it = fQueue.cbegin();
        while (it != fQueue.cend() && *it != kHardPause && *it != kEndMark) ++it;
        if (it == fQueue.cend() || *it == kEndMark) {
          fUpcomingHardPauseDigits.clear();
        } else {
          fUpcomingHardPauseDigits = afterHardPauses(it);
        }
        break;
      }
      case kHardPause:
        fUpcomingHardPauseDigits = afterHardPauses(fQueue.cbegin());
        break;
      default:
        break;
    }
  }
  HVU_LOG(makeModuleLogger(kCallModule), 40, "fUpcomingHardPauseDigits = %s", fUpcomingHardPauseDigits.c_str());
}

std::string DtmfSequencer::dump() const {
  std::ostringstream out;
  out << "DTMF Info: " << '\n'
      << "\t fWaitingForConnect =  " << (fWaitingForConnect ? 1 : 0) << '\n'
      << "\t fPauseString = " << (fPauseString ? 1 : 0) << '\n'
      << "\t fHardPausePresent = " << (fHardPausePresent ? 1 : 0) << '\n'
      << "\t fNextHardPauseDigits = " << fNextHardPauseDigits << '\n'
      << "\t fUpcomingHardPauseDigits = " << fUpcomingHardPauseDigits << '\n'
      << "\t fQueue.size() = " << fQueue.size() << '\n'
      << "\t Digits = ";
  for (char c : fQueue) out << c << ", ";
  out << '\n';
  return out.str();
}
