#include "Platform/libgarnet/QmiMessageBase.h"

#include <atomic>

namespace qmi {
namespace {
std::atomic<MessageBase::ParsingErrorHandler> gParsing{nullptr};
std::atomic<MutableMessageBase::WriteErrorHandler> gWrite{nullptr};
}  // namespace

void MessageBase::setParsingErrorHandler(ParsingErrorHandler handler) { gParsing.store(handler); }

MessageBase::ParsingErrorHandler MessageBase::getParsingErrorHandler() { return gParsing.load(); }

bool MessageBase::reportParsingError(uint16_t msgId, uint8_t tlvId, const uint8_t* tlv,
                                     uint32_t tlvLength) {
  ParsingErrorHandler h = gParsing.load();
  return h ? h(msgId, tlvId, tlv, tlvLength) : false;
}

void MutableMessageBase::setWriteErrorHandler(WriteErrorHandler handler) { gWrite.store(handler); }

MutableMessageBase::WriteErrorHandler MutableMessageBase::getWriteErrorHandler() {
  return gWrite.load();
}

void MutableMessageBase::reportWriteError(uint16_t msgId, const WriteBuffer& buffer,
                                          ptrdiff_t written) {
  if (WriteErrorHandler h = gWrite.load()) h(msgId, buffer, written);
}

}  // namespace qmi
