#include "Source/CarrierDataGlue.h"

#include <cstring>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsURL.h"
#include "Platform/libhvutil/Hex.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/ProductConfiguration.h"
#include "entitlements/EntitlementServerAddress.h"

std::string copyCarrierString(const char* domain, const char* key) {
  using namespace hvu::ts;
  auto value = TsSharedRef<TsTypeRef>::adopt(
      carrierSettings().copyValue(TsStringGetConstant(domain), TsStringGetConstant(key), nullptr, false));
  if (TsGetTypeID(value.get()) != kTsTypeIDString) return {};
  return std::string(TsStringGetView(static_cast<TsStringRef>(value.get())));
}

bool hasCarrierString(const char* domain, const char* key) {
  using namespace hvu::ts;
  auto value = TsSharedRef<TsTypeRef>::adopt(
      carrierSettings().copyValue(TsStringGetConstant(domain), TsStringGetConstant(key), nullptr, false));
  return TsGetTypeID(value.get()) == kTsTypeIDString;
}

void addPnrSignatureHeader(std::vector<uint8_t>& signature) {
  using namespace hvu::ts;
  const std::vector<uint8_t> input = std::move(signature);
  signature.clear();
  hvu::StaticLogger log = makeNamedLogger("sms");
  const std::string address = entitlements::getServerAddress(1, "com.vorlane.carrier.data");
  auto text = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(address));
  if (!text) {
    HVU_LOG(log, 40, "Unable to convert server address to TsStringSharedRef");
    return;
  }
  auto url = TsSharedRef<TsURLRef>::adopt(TsURLCreateWithTsString(text.get()));
  if (!url) {
    HVU_LOG(log, 40, "Unable to convert server address to TsURLSharedRef");
    return;
  }
  auto host = TsSharedRef<TsStringRef>::adopt(TsURLCopyHostName(url.get()));
  const std::string_view hostName = host ? TsStringGetView(host.get()) : std::string_view();
  if (hostName.empty() || hostName.size() > 0xFFFF || input.size() > 0xFFFF) {
    HVU_LOG(log, 40, "Unable to extract hostname from server address");
    return;
  }
  // 0x01, the host name's length (16 bits, big-endian), the name, the signature's length, the
  // signature.
  const size_t headerLength = 1 + 2 + hostName.size() + 2;
  std::vector<uint8_t> out(headerLength + input.size());
  size_t at = 0;
  out[at++] = 0x01;
  out[at++] = static_cast<uint8_t>(hostName.size() >> 8);
  out[at++] = static_cast<uint8_t>(hostName.size() & 0xFF);
  std::memcpy(out.data() + at, hostName.data(), hostName.size());
  at += hostName.size();
  out[at++] = static_cast<uint8_t>(input.size() >> 8);
  out[at++] = static_cast<uint8_t>(input.size() & 0xFF);
  if (!input.empty()) std::memcpy(out.data() + at, input.data(), input.size());
  HVU_LOG(log, 40, "Converted HTTP PNR signature; added header %s", hvu::hex(out.data(), headerLength).c_str());
  signature = std::move(out);
}

bool getDataIndicatorOverride(int32_t indicator, int32_t* outIndicator) {
  const uint32_t deviceClass = getProductConfiguration().deviceClass();
  if (deviceClass != 10 && deviceClass != 14) return false;
  if (!hasCarrierString("com.vorlane.carrier", "DataIndicatorOverride") ||
      !hasCarrierString("com.vorlane.operator", "DataIndicatorOverride")) {
    return false;
  }
  const std::string carrier = copyCarrierString("com.vorlane.carrier", "DataIndicatorOverride");
  const std::string op = copyCarrierString("com.vorlane.operator", "DataIndicatorOverride");
  HVU_LOG(makeNamedLogger("evt"), 40, "Data Indicator override string in carrier bundle: %s, operator bundle: %s",
          carrier.c_str(), op.c_str());
  if (carrier != "4G" || op != "4G") return false;
  if (outIndicator) *outIndicator = (indicator >= 3 && indicator <= 5) ? 7 : indicator;
  return true;
}

