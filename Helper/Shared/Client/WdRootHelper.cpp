#include "Helper/Shared/Client/WdRootHelper.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <cstring>

#include "Helper/Shared/Client/WdHelperInternal.h"

using namespace wdhelper;
using namespace wdhelper::client;

namespace {
// A prefix length meaning the address's whole length.
constexpr uint32_t kHostPrefix = UINT32_MAX;
}  // namespace

WdHelperResult WdRootHelperConfigureInterface(WdHelper* helper, uint32_t unit, uint32_t address,
                                              uint32_t destination, uint32_t mtu, bool up) {
  ConfigureInterfaceRequest body{};
  body.ndr = kNdrRecord;
  body.unit = unit;
  body.address = address;
  body.destination = up ? destination : 0;
  body.mtu = up ? mtu : 0;
  body.up = up ? 1 : 0;
  hipc::Message request = requestMessage(body, kRootConfigureInterfaceId);
  return codeRoutine(helper, request, kRootConfigureInterfaceId);
}

WdHelperResult WdRootHelperConfigureInterfaceIPv6(WdHelper* helper, uint32_t unit, uint32_t mtu, bool up) {
  ConfigureInterfaceRequest body{};
  body.ndr = kNdrRecord;
  body.unit = unit;
  body.mtu = up ? mtu : 0;
  body.up = kConfigureFamilyIPv6 | (up ? kConfigureUp : 0);
  hipc::Message request = requestMessage(body, kRootConfigureInterfaceId);
  return codeRoutine(helper, request, kRootConfigureInterfaceId);
}

WdHelperResult WdRootHelperWriteConsole(WdHelper* helper, const void* data, uint32_t count, uint32_t* written) {
  if (count > kConsoleDataSize) count = kConsoleDataSize;
  if (!data && count > 0) return posixResult(EINVAL);
  WriteConsoleRequest body{};
  body.ndr = kNdrRecord;
  if (count > 0) std::memcpy(body.data, data, count);
  body.count = count;
  hipc::Message request = requestMessage(body, kRootWriteConsoleId);
  CountReply answer{};
  WdHelperResult result = outRoutine(helper, request, kRootWriteConsoleId, &answer);
  if (result.code == 0 && written) *written = answer.count;
  return result;
}

WdHelperResult WdRootHelperStart(WdHelper* helper) {
  EmptyRequest body{};
  hipc::Message request = requestMessage(body, kRootStartId);
  return codeRoutine(helper, request, kRootStartId);
}

WdHelperResult WdRootHelperSyslogCapture(WdHelper* helper, const char* path) {
  if (!path) return posixResult(EINVAL);
  LongPathRequest body{};
  body.ndr = kNdrRecord;
  if (!copyField(body.path, path)) return kernelResult(kWdHelperBadArguments);
  hipc::Message request = requestMessage(body, kRootSyslogCaptureId);
  return codeRoutine(helper, request, kRootSyslogCaptureId);
}

WdHelperResult WdRootHelperExecuteCommand(WdHelper* helper, uint8_t command, int32_t argument) {
  ExecuteCommandRequest body{};
  body.ndr = kNdrRecord;
  body.command = command;
  body.argument = argument;
  hipc::Message request = requestMessage(body, kRootExecuteCommandId);
  return codeRoutine(helper, request, kRootExecuteCommandId);
}

namespace {

// The text address into the wire form; false when it is none or the prefix is too long for it.
bool tunnelAddress(const char* text, uint32_t prefixLength, TunnelAddress* out) {
  if (!text) return false;
  *out = TunnelAddress{};
  if (::inet_pton(AF_INET, text, out->bytes) == 1) {
    out->family = kTunnelFamilyIPv4;
  } else if (::inet_pton(AF_INET6, text, out->bytes) == 1) {
    out->family = kTunnelFamilyIPv6;
  } else {
    return false;
  }
  const uint32_t bits = out->family == kTunnelFamilyIPv4 ? 32 : 128;
  out->prefixLength = prefixLength == kHostPrefix ? bits : prefixLength;
  return out->prefixLength <= bits;
}

WdHelperResult unitRoutine(WdHelper* helper, uint32_t unit, int32_t id) {
  EngineUnitRequest body{};
  body.ndr = kNdrRecord;
  body.unit = unit;
  hipc::Message request = requestMessage(body, id);
  return codeRoutine(helper, request, id);
}

}  // namespace

WdHelperResult WdRootHelperStartEngine(WdHelper* helper, uint32_t unit, std::string* linkName) {
  EngineUnitRequest body{};
  body.ndr = kNdrRecord;
  body.unit = unit;
  hipc::Message request = requestMessage(body, kRootStartEngineId);
  EngineStartReply answer{};
  WdHelperResult result = outRoutine(helper, request, kRootStartEngineId, &answer);
  if (result.code == 0 && linkName) {
    answer.linkName[sizeof answer.linkName - 1] = '\0';
    *linkName = answer.linkName;
  }
  return result;
}

WdHelperResult WdRootHelperStopEngine(WdHelper* helper, uint32_t unit) {
  return unitRoutine(helper, unit, kRootStopEngineId);
}

WdHelperResult WdRootHelperSetEngineLinkMtu(WdHelper* helper, uint32_t unit, uint32_t mtu) {
  EngineLinkMtuRequest body{};
  body.ndr = kNdrRecord;
  body.unit = unit;
  body.mtu = mtu;
  hipc::Message request = requestMessage(body, kRootEngineLinkMtuId);
  return codeRoutine(helper, request, kRootEngineLinkMtuId);
}

WdHelperResult WdRootHelperAddEngineLinkAddress(WdHelper* helper, uint32_t unit, const char* address,
                                                uint32_t prefixLength) {
  EngineLinkAddressRequest body{};
  body.ndr = kNdrRecord;
  body.unit = unit;
  if (!tunnelAddress(address, prefixLength, &body.address)) return kernelResult(kWdHelperBadArguments);
  hipc::Message request = requestMessage(body, kRootEngineLinkAddressId);
  return codeRoutine(helper, request, kRootEngineLinkAddressId);
}

WdHelperResult WdRootHelperRemoveEngineLinkAddresses(WdHelper* helper, uint32_t unit) {
  EngineLinkAddressRequest body{};
  body.ndr = kNdrRecord;
  body.unit = unit;
  body.removeAll = 1;
  hipc::Message request = requestMessage(body, kRootEngineLinkAddressId);
  return codeRoutine(helper, request, kRootEngineLinkAddressId);
}

WdHelperResult WdRootHelperSetTunnelSteering(WdHelper* helper, uint32_t unit, const char* remote,
                                             const char* interfaceName) {
  TunnelSteeringRequest body{};
  body.ndr = kNdrRecord;
  body.unit = unit;
  body.set = 1;
  if (!tunnelAddress(remote, kHostPrefix, &body.remote) || !interfaceName ||
      !copyField(body.interfaceName, interfaceName)) {
    return kernelResult(kWdHelperBadArguments);
  }
  hipc::Message request = requestMessage(body, kRootTunnelSteeringId);
  return codeRoutine(helper, request, kRootTunnelSteeringId);
}

WdHelperResult WdRootHelperClearTunnelSteering(WdHelper* helper, uint32_t unit) {
  TunnelSteeringRequest body{};
  body.ndr = kNdrRecord;
  body.unit = unit;
  hipc::Message request = requestMessage(body, kRootTunnelSteeringId);
  return codeRoutine(helper, request, kRootTunnelSteeringId);
}

WdHelperResult WdRootHelperApplyTunnelPolicies(WdHelper* helper, uint32_t unit, const char* tunnelInterface,
                                               const std::vector<WdTunnelPolicy>& policies) {
  if (policies.size() > kMaxTunnelPolicies) return kernelResult(kWdHelperBadArguments);
  auto body = std::make_unique<TunnelPoliciesRequest>();
  body->ndr = kNdrRecord;
  body->unit = unit;
  if (!copyField(body->tunnelInterface, tunnelInterface ? tunnelInterface : "")) {
    return kernelResult(kWdHelperBadArguments);
  }
  body->count = static_cast<uint32_t>(policies.size());
  for (size_t i = 0; i < policies.size(); ++i) {
    const WdTunnelPolicy& p = policies[i];
    TunnelPolicy& wire = body->policies[i];
    wire.order = p.order;
    wire.table = p.throughTunnel ? kTunnelPolicyTableTunnel : kTunnelPolicyTableMain;
    if (p.match == WdTunnelPolicy::kOutputInterface) {
      wire.match = kTunnelPolicyOutputInterface;
      if (!copyField(wire.interfaceName, p.interfaceName.c_str())) return kernelResult(kWdHelperBadArguments);
    } else {
      wire.match = p.match == WdTunnelPolicy::kFrom ? kTunnelPolicyFrom : kTunnelPolicyTo;
      if (!tunnelAddress(p.address.c_str(), p.prefixLength, &wire.address)) return kernelResult(kWdHelperBadArguments);
    }
  }
  hipc::Message request = requestMessage(*body, kRootTunnelPoliciesId);
  return codeRoutine(helper, request, kRootTunnelPoliciesId);
}
