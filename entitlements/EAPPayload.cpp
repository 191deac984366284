#include "entitlements/EAPPayload.h"

#include <stdexcept>

namespace EAP {

namespace {
constexpr size_t kMaximumLength = 0xFFFF;
}

const std::vector<uint8_t>& Payload::getBytes() {
  serialize();
  return fBytes;
}

void Payload::serialize() {
  writeHeader();
  finishLength();
}

void Payload::writeHeader() {
  fBytes.clear();
  fBytes.push_back(fCode);
  fBytes.push_back(fIdentifier);
  fBytes.push_back(0);
  fBytes.push_back(0);
}

void Payload::finishLength() {
  if (fBytes.size() > kMaximumLength) {
    fBytes.clear();
    throw std::out_of_range("Invalid Size");
  }
  fBytes[2] = static_cast<uint8_t>(fBytes.size() >> 8);
  fBytes[3] = static_cast<uint8_t>(fBytes.size() & 0xFF);
}

void ReqRespPayload::serialize() {
  writeHeader();
  fBytes.push_back(fType);
  fBytes.insert(fBytes.end(), fTypeData.begin(), fTypeData.end());
  finishLength();
}

}  // namespace EAP
