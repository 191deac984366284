#include "Helper/Shared/Client/WdMobileHelper.h"

#include <cerrno>
#include <cstring>

#include "Helper/Shared/Client/WdHelperInternal.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"

using namespace wdhelper;
using namespace wdhelper::client;

namespace {

// The text of a fixed field up to its first NUL (or the whole field) as an owned string.
template <size_t N>
TsStringRef copyFieldText(const char (&field)[N]) {
  return TsStringCreateWithBytes(field, strnlen(field, N), kTsStringEncodingUTF8);
}

WdHelperResult copyPreference(WdHelper* helper, int32_t id, TsStringRef domain, TsStringRef key,
                              TsPropertyListRef* value) {
  if (!value) return kernelResult(kWdHelperBadArguments);
  *value = nullptr;
  CopyPreferenceRequest body{};
  body.ndr = kNdrRecord;
  if (!convertField(body.domain, domain) || !convertField(body.key, key)) return kernelResult(0);
  hipc::Message request = requestMessage(body, id);
  std::vector<uint8_t> block;
  WdHelperResult result = dataRoutine(helper, request, id, &block);
  if (result.code != 0) return result;
  // The block goes with this function whatever it holds; an empty one means no value.
  *value = TsPropertyListCreateWithBytes(block.data(), block.size(), kTsPropertyListImmutable, nullptr, nullptr);
  return result;
}

}  // namespace

WdHelperResult WdMobileHelperClearVoicemailToken(WdHelper* helper, TsStringRef key) {
  if (!key) {
    EmptyRequest body{};
    hipc::Message request = requestMessage(body, kMobileClearAllVoicemailTokensId);
    return codeRoutine(helper, request, kMobileClearAllVoicemailTokensId);
  }
  NameRequest body{};
  body.ndr = kNdrRecord;
  if (!convertField(body.name, key)) return kernelResult(kWdHelperBadArguments);
  hipc::Message request = requestMessage(body, kMobileClearVoicemailTokenId);
  return codeRoutine(helper, request, kMobileClearVoicemailTokenId);
}

WdHelperResult WdMobileHelperSetVoicemailToken(WdHelper* helper, TsStringRef key, TsStringRef token) {
  SetVoicemailTokenRequest body{};
  body.ndr = kNdrRecord;
  if (!convertField(body.key, key) || !convertField(body.token, token)) return kernelResult(kWdHelperBadArguments);
  hipc::Message request = requestMessage(body, kMobileSetVoicemailTokenId);
  return codeRoutine(helper, request, kMobileSetVoicemailTokenId);
}

WdHelperResult WdMobileHelperCopyVoicemailToken(WdHelper* helper, TsStringRef key, TsStringRef* token) {
  if (!token) return kernelResult(kWdHelperBadArguments);
  *token = nullptr;
  TokenReply answer{};
  WdHelperResult result;
  if (!key) {
    EmptyRequest body{};
    hipc::Message request = requestMessage(body, kMobileCopyDefaultVoicemailTokenId);
    result = outRoutine(helper, request, kMobileCopyDefaultVoicemailTokenId, &answer);
  } else {
    NameRequest body{};
    body.ndr = kNdrRecord;
    if (!convertField(body.name, key)) return kernelResult(kWdHelperBadArguments);
    hipc::Message request = requestMessage(body, kMobileCopyVoicemailTokenId);
    result = outRoutine(helper, request, kMobileCopyVoicemailTokenId, &answer);
  }
  if (result.code != 0) return result;
  *token = copyFieldText(answer.token);
  return *token ? result : kernelResult(kWdHelperBadArguments);
}

WdHelperResult WdMobileHelperSetPreference(WdHelper* helper, TsStringRef domain, TsStringRef key,
                                           TsPropertyListRef value) {
  SetPreferenceRequest body{};
  body.ndr = kNdrRecord;
  if (!convertField(body.domain, domain) || !convertField(body.key, key)) return kernelResult(kWdHelperBadArguments);
  std::vector<uint8_t> block;
  if (value) {
    auto xml = hvu::ts::TsDataSharedRef::adopt(TsPropertyListCreateData(value, kTsPropertyListXMLFormat, nullptr));
    if (!xml) return kernelResult(kWdHelperBadArguments);
    block.assign(TsDataGetBytePtr(xml), TsDataGetBytePtr(xml) + TsDataGetLength(xml));
  } else {
    block.assign(1, 0);  // "no value": one byte the helper does not read
  }
  body.descriptorCount = 1;
  body.data = OutOfLineDescriptor{0, kOutOfLineFlags, static_cast<uint32_t>(block.size())};
  body.dataLength = static_cast<uint32_t>(block.size());
  hipc::Message request = requestMessage(body, kMobileSetPreferenceId, true);
  request.dataBlocks.push_back(std::move(block));
  return codeRoutine(helper, request, kMobileSetPreferenceId);
}

WdHelperResult WdMobileHelperCopyPreference(WdHelper* helper, TsStringRef domain, TsStringRef key,
                                            TsPropertyListRef* value) {
  return copyPreference(helper, kMobileCopyPreferenceId, domain, key, value);
}

WdHelperResult WdMobileHelperCopyPreference2(WdHelper* helper, TsStringRef domain, TsStringRef key,
                                             TsPropertyListRef* value) {
  return copyPreference(helper, kMobileCopyPreference2Id, domain, key, value);
}

WdHelperResult WdMobileHelperEstablishBundleLink(WdHelper* helper, const char* target, const char* link,
                                                 const char* domain) {
  if (!target || !link) return posixResult(EINVAL);
  EstablishBundleLinkRequest body{};
  body.ndr = kNdrRecord;
  if (!copyField(body.target, target) || !copyField(body.link, link) || !copyField(body.domain, domain ? domain : "")) {
    return kernelResult(kWdHelperBadArguments);
  }
  hipc::Message request = requestMessage(body, kMobileEstablishBundleLinkId);
  return codeRoutine(helper, request, kMobileEstablishBundleLinkId);
}

WdHelperResult WdMobileHelperRemoveBundle(WdHelper* helper, const char* path, const char* domain) {
  if (!path) return posixResult(EINVAL);
  RemoveBundleRequest body{};
  body.ndr = kNdrRecord;
  if (!copyField(body.path, path) || !copyField(body.domain, domain ? domain : "")) {
    return kernelResult(kWdHelperBadArguments);
  }
  hipc::Message request = requestMessage(body, kMobileRemoveBundleId);
  return codeRoutine(helper, request, kMobileRemoveBundleId);
}

WdHelperResult WdMobileHelperSendHeartbeatState(const hipc::SendRight& serverPort, bool state) {
  ValueRequest body{};
  body.ndr = kNdrRecord;
  body.value = state ? 1 : 0;
  hipc::Message request = requestMessage(body, kMobileSendHeartbeatStateId);
  hipc::Message reply;
  int32_t kr = callPort(serverPort, request, &reply);
  if (kr != hipc::kSuccess) return kernelResult(kr);
  return kernelResult(checkCodeReply(reply, kMobileSendHeartbeatStateId));
}

WdHelperResult WdMobileHelperInstallFile(WdHelper* helper, const char* sourceFolder, const char* destinationFolder,
                                         const char* fileName, bool* installed) {
  if (installed) *installed = false;
  if (!sourceFolder || !destinationFolder || !fileName || !installed) return posixResult(EINVAL);
  InstallFileRequest body{};
  body.ndr = kNdrRecord;
  if (!copyField(body.sourceFolder, sourceFolder) || !copyField(body.destinationFolder, destinationFolder) ||
      !copyField(body.fileName, fileName)) {
    return kernelResult(kWdHelperBadArguments);
  }
  hipc::Message request = requestMessage(body, kMobileInstallFileId);
  FlagReply answer{};
  WdHelperResult result = outRoutine(helper, request, kMobileInstallFileId, &answer);
  if (result.code == 0) *installed = (answer.flag & 0xFF) != 0;
  return result;
}

WdHelperResult WdHelperSendPathRequest(WdHelper* helper, const char* path, bool* confirmed) {
  if (confirmed) *confirmed = false;
  if (!path || path[0] == '\0' || !confirmed) return posixResult(EINVAL);
  NameRequest body{};
  body.ndr = kNdrRecord;
  if (!copyField(body.name, path)) return kernelResult(kWdHelperBadArguments);
  hipc::Message request = requestMessage(body, kMobileSendPathRequestId);
  FlagReply answer{};
  WdHelperResult result = outRoutine(helper, request, kMobileSendPathRequestId, &answer);
  if (result.code == 0) *confirmed = (answer.flag & 0xFF) != 0;
  return result;
}

WdHelperResult WdMobileHelperRequestCivicInfo(WdHelper* helper, double latitude, double longitude) {
  CivicInfoRequest body{};
  body.ndr = kNdrRecord;
  body.latitude = latitude;
  body.longitude = longitude;
  hipc::Message request = requestMessage(body, kMobileRequestCivicInfoId);
  return codeRoutine(helper, request, kMobileRequestCivicInfoId);
}

WdHelperResult WdMobileHelperCopyCountryCode(WdHelper* helper, TsStringRef* countryCode) {
  if (!countryCode) return kernelResult(kWdHelperBadArguments);
  *countryCode = nullptr;
  EmptyRequest body{};
  hipc::Message request = requestMessage(body, kMobileCopyCountryCodeId);
  CountryCodeReply answer{};
  WdHelperResult result = outRoutine(helper, request, kMobileCopyCountryCodeId, &answer);
  if (result.code != 0) return result;
  *countryCode = copyFieldText(answer.countryCode);
  return *countryCode ? result : kernelResult(kWdHelperBadArguments);
}

WdHelperResult WdMobileHelperSetTelephonyLogging(WdHelper* helper, int32_t value) {
  ValueRequest body{};
  body.ndr = kNdrRecord;
  body.value = value;
  hipc::Message request = requestMessage(body, kMobileSetTelephonyLoggingId);
  return codeRoutine(helper, request, kMobileSetTelephonyLoggingId);
}
