#include "Helper/Shared/Client/WdRootHelper.h"

#include <cerrno>
#include <cstring>

#include "Helper/Shared/Client/WdHelperInternal.h"

using namespace wdhelper;
using namespace wdhelper::client;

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
