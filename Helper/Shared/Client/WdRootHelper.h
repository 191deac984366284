#pragma once
// Operations of the root helper ("com.vorlane.wendmire.root-helper"). Each returns the routine's
// result in the kernel domain, or {1, 22} when a required argument is missing, {2, 5} when an
// argument does not fit its field.

#include <cstdint>

#include "Helper/Shared/Client/WdHelper.h"

// Brings the IPv4 family of "pdp_ip<unit>" up with its addresses and MTU (making the link when
// missing), or down (`up` false: the destination and MTU are sent as 0); the link goes once its
// IPv6 family is down too.
WdHelperResult WdRootHelperConfigureInterface(WdHelper* helper, uint32_t unit, uint32_t address,
                                              uint32_t destination, uint32_t mtu, bool up);
// The IPv6 family of "pdp_ip<unit>": up makes the link when missing and sets its MTU and up flag;
// down lets the link go once its IPv4 family is down too. IPv6 addresses are not the helper's.
WdHelperResult WdRootHelperConfigureInterfaceIPv6(WdHelper* helper, uint32_t unit, uint32_t mtu, bool up);
// Writes at most 1024 bytes to the debug console; `written` receives the helper's count.
WdHelperResult WdRootHelperWriteConsole(WdHelper* helper, const void* data, uint32_t count, uint32_t* written);
// Sent once by the daemon at start-up.
WdHelperResult WdRootHelperStart(WdHelper* helper);
// Captures the system log into a file at `path` (a device path, at most 1023 bytes).
WdHelperResult WdRootHelperSyslogCapture(WdHelper* helper, const char* path);
// Runs a numbered diagnostics command for a process.
WdHelperResult WdRootHelperExecuteCommand(WdHelper* helper, uint8_t command, int32_t argument);
