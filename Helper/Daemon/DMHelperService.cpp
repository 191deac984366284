#include "Helper/Daemon/DMHelperService.h"

#include <mutex>

#include "Helper/Daemon/HelperLog.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"

namespace wdhelperd {
namespace {

using namespace wdhelper;

class DMHelperService final : public HelperService {
 public:
  const char* serviceName() const override { return "com.vorlane.wendmire.dm-helper"; }
  const char* logName() const override { return "dm-helper"; }

  void handle(hipc::Message& request, hipc::Message* reply) override {
    switch (request.id()) {
      case kDMSetAccountDetailsId:
        return setAccountDetails(request, reply);
      case kDMStartSessionId:
        return startSession(request, reply);
      case kDMStartNetworkInitiatedSessionId:
        return startNetworkInitiatedSession(request, reply);
      case kDMCopyAPNListId:
        return copyValue(request, reply);
      default:
        logLine(logName(), "request %d: no such operation", request.id());
        answerCode(request, kMigBadId, reply);
    }
  }

 private:
  bool dataBlock(const hipc::Message& request, const DataMessage& in, hipc::Message* reply) {
    return checkDataBlock(*this, request, in.descriptorCount, in.data, in.dataLength, reply);
  }

  void answerFlag(const hipc::Message& request, bool flag, hipc::Message* reply) {
    FlagReply out{};
    out.ndr = kNdrRecord;
    out.flag = flag ? 1 : 0;
    answer(request, out, reply);
  }

  void setAccountDetails(hipc::Message& request, hipc::Message* reply) {
    DataMessage in{};
    if (!decode(*this, request, &in, reply, true) || !dataBlock(request, in, reply)) return;
    const auto& block = request.dataBlocks[0];
    std::string error;
    auto config = hvu::ts::adoptCast<TsDictionaryRef>(
        TsPropertyListCreateWithBytes(block.data(), block.size(), kTsPropertyListImmutable, nullptr, &error));
    if (!config) {
      logLine(logName(), "account details refused: not a property-list dictionary%s%s", error.empty() ? "" : ": ",
              error.c_str());
      answerFlag(request, false, reply);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(fLock);
      fAccountDetails = config;
    }
    logLine(logName(), "account details accepted (%lld keys)", static_cast<long long>(TsDictionaryGetCount(config)));
    answerFlag(request, true, reply);
  }

  void startSession(hipc::Message& request, hipc::Message* reply) {
    StartSessionRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    logLine(logName(), "session (%d, %d): not supported on this system (no device-management engine)", in.a, in.b);
    answerCode(request, kHelperNotSupported, reply);
  }

  void startNetworkInitiatedSession(hipc::Message& request, hipc::Message* reply) {
    DataMessage in{};
    if (!decode(*this, request, &in, reply, true) || !dataBlock(request, in, reply)) return;
    logLine(logName(), "network-initiated session (%u bytes): not supported on this system", in.dataLength);
    answerCode(request, kHelperNotSupported, reply);
  }

  void copyValue(hipc::Message& request, hipc::Message* reply) {
    NameRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    if (!isTerminated(in.name)) return refuseUnterminated(*this, request, "name", reply);
    auto values = hvu::ts::TsDictionarySharedRef::adopt(TsPropertyListCopyDictionaryFromFile(kDMValuesFile));
    TsTypeRef value = TsDictionaryGetValueForKey(values, in.name);
    if (!value) {
      logLine(logName(), "value %s: none", in.name);
      answerCode(request, kHelperNotFound, reply);
      return;
    }
    auto data = hvu::ts::TsDataSharedRef::adopt(TsPropertyListCreateData(value, kTsPropertyListBinaryFormat, nullptr));
    if (!data) {
      answerCode(request, kHelperFailed, reply);
      return;
    }
    answerDataBlock(request, std::vector<uint8_t>(TsDataGetBytePtr(data), TsDataGetBytePtr(data) + TsDataGetLength(data)),
                    reply);
  }

  std::mutex fLock;
  hvu::ts::TsDictionarySharedRef fAccountDetails;
};

}  // namespace

std::unique_ptr<HelperService> makeDMHelperService() { return std::make_unique<DMHelperService>(); }

}  // namespace wdhelperd
