/*
 * Builds the requests of the device-management service and turns its replies into a result and an
 * output value. Requests with a payload go through dataRequestWithFlag, which attaches it as an
 * out-of-line block; the others carry fixed fields in the body. The result tells whether the
 * exchange worked, while the helper's own yes or no comes back in the separate flag, so callers
 * need to look at both.
 */
#include "Helper/Shared/Client/WdDMHelper.h"

#include <cerrno>
#include <cstring>

#include "Helper/Shared/Client/WdHelperInternal.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"

using namespace wdhelper;
using namespace wdhelper::client;

namespace {

// A request carrying one data block, and the flag of its reply.
WdHelperResult dataRequestWithFlag(WdHelper* helper, int32_t id, std::vector<uint8_t> block, bool* flag) {
  DataMessage body{};
  body.descriptorCount = 1;
  // The size is stated here and again in dataLength, and both are read before the block is moved
  // into the message, after which the vector no longer has it.
  body.data = OutOfLineDescriptor{0, kOutOfLineFlags, static_cast<uint32_t>(block.size())};
  body.ndr = kNdrRecord;
  body.dataLength = static_cast<uint32_t>(block.size());
  hipc::Message request = requestMessage(body, id, true);
  request.dataBlocks.push_back(std::move(block));
  FlagReply answer{};
  WdHelperResult result = outRoutine(helper, request, id, &answer);
  // Only the low byte counts: 0x100 reads as false, 0x101 as true. On an error `flag` is left
  // alone, so callers set it beforehand.
  if (result.code == 0) *flag = (answer.flag & 0xFF) != 0;
  return result;
}

}  // namespace

WdHelperRef WdDMHelperCreate() { return WdHelperInit(kWdDMHelperServiceName, nullptr, nullptr); }

WdHelperRef WdDMHelperCreate(WdHelperInvalidationCallback callback, void* context) {
  return WdHelperInit(kWdDMHelperServiceName, callback, context);
}

WdHelperResult WdDMHelperSetAccountDetails(WdHelper* helper, TsDictionaryRef configuration, bool* accepted) {
  bool flag = false;
  // Preset to success and kept when nothing is sent, so in those cases only `accepted` shows that
  // the details did not arrive.
  WdHelperResult result = kernelResult(0);
  if (!configuration) {
    systemlog::syslog(LOG_ERR, "Failed to set DM account details - No data provided!");
  } else {
    auto data =
        hvu::ts::TsDataSharedRef::adopt(TsPropertyListCreateData(configuration, kTsPropertyListBinaryFormat, nullptr));
    if (data) {
      // Copied because the message takes its block over by move.
      std::vector<uint8_t> block(TsDataGetBytePtr(data), TsDataGetBytePtr(data) + TsDataGetLength(data));
      result = dataRequestWithFlag(helper, kDMSetAccountDetailsId, std::move(block), &flag);
    }
  }
  if (!flag) systemlog::syslog(LOG_ERR, "Failed to set DM account details (result:%d)", flag ? 1 : 0);
  if (accepted) *accepted = flag;
  return result;
}

WdHelperResult WdDMHelperStartSession(WdHelper* helper, int32_t a, int32_t b, bool* started) {
  bool flag = false;
  StartSessionRequest body{};
  body.ndr = kNdrRecord;
  body.a = a;
  body.b = b;
  hipc::Message request = requestMessage(body, kDMStartSessionId);
  FlagReply answer{};
  WdHelperResult result = outRoutine(helper, request, kDMStartSessionId, &answer);
  // A failed exchange leaves `flag` false, so `started` gets a definite value on either path.
  if (result.code == 0) flag = (answer.flag & 0xFF) != 0;
  if (started) *started = flag;
  return result;
}

WdHelperResult WdDMHelperStartNetworkInitiatedSession(WdHelper* helper, const void* payload, uint32_t length,
                                                      bool* started) {
  bool flag = false;
  // Cleared ahead of the argument check so that the early return also leaves a definite answer.
  if (started) *started = false;
  // A null payload of length 0 is allowed and sends an empty block.
  if (!payload && length > 0) return posixResult(EINVAL);
  const auto* bytes = static_cast<const uint8_t*>(payload);
  WdHelperResult result =
      dataRequestWithFlag(helper, kDMStartNetworkInitiatedSessionId, std::vector<uint8_t>(bytes, bytes + length), &flag);
  if (started) *started = flag;
  return result;
}

WdHelperResult WdDMHelperCopyAPNList(WdHelper* helper, TsStringRef name, TsPropertyListRef* value) {
  // Must come before the first write through `value`.
  if (!value) return kernelResult(kWdHelperBadArguments);
  *value = nullptr;
  NameRequest body{};
  body.ndr = kNdrRecord;
  // A name that does not convert ends the call before anything is sent.
  if (!convertField(body.name, name)) return kernelResult(kWdHelperBadArguments);
  hipc::Message request = requestMessage(body, kDMCopyAPNListId);
  std::vector<uint8_t> block;
  WdHelperResult result = dataRoutine(helper, request, kDMCopyAPNListId, &block);
  // `value` is still null here from the reset above.
  if (result.code != 0) return result;
  *value = TsPropertyListCreateWithBytes(block.data(), block.size(), kTsPropertyListImmutable, nullptr, nullptr);
  return result;
}
