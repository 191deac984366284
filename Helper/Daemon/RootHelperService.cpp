#include "Helper/Daemon/RootHelperService.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Helper/Daemon/HelperFiles.h"
#include "Helper/Daemon/HelperLog.h"
#include "Helper/Daemon/HelperPaths.h"
#include "Helper/Daemon/PdpInterface.h"
#include "Helper/Daemon/TunnelEngine.h"
#include "Platform/Root/PlatformRoot.h"

namespace wdhelperd {
namespace {

using namespace wdhelper;

constexpr size_t kMaxCaptureBytes = 64 * 1024 * 1024;

class RootHelperService final : public HelperService {
 public:
  const char* serviceName() const override { return "com.vorlane.wendmire.root-helper"; }
  const char* logName() const override { return "root-helper"; }

  void handle(hipc::Message& request, hipc::Message* reply) override {
    switch (request.id()) {
      case kRootConfigureInterfaceId:
        return configureInterface(request, reply);
      case kRootWriteConsoleId:
        return writeConsole(request, reply);
      case kRootStartId:
        return start(request, reply);
      case kRootSyslogCaptureId:
        return syslogCapture(request, reply);
      case kRootExecuteCommandId:
        return executeCommand(request, reply);
      case kRootStartEngineId:
        return startEngine(request, reply);
      case kRootStopEngineId:
        return stopEngine(request, reply);
      case kRootEngineLinkMtuId:
        return engineLinkMtu(request, reply);
      case kRootEngineLinkAddressId:
        return engineLinkAddress(request, reply);
      case kRootTunnelSteeringId:
        return tunnelSteering(request, reply);
      case kRootTunnelPoliciesId:
        return tunnelPolicies(request, reply);
      default:
        logLine(logName(), "request %d: no such operation", request.id());
        answerCode(request, kMigBadId, reply);
    }
  }

 private:
  void start() override {
    if (int removed = removeLeftPdpInterfaces()) {
      logLine(logName(), "removed %d packet-data interfaces an earlier helper left", removed);
    }
    if (int ended = removeLeftEngines()) {
      logLine(logName(), "stopped %d tunnel engines an earlier helper left", ended);
    }
  }

  void stop() override { stopAllEngines(); }

  // The answer of a tunnel operation, after its log line "<what>: <outcome>[: <detail>]".
  void answerTunnel(const hipc::Message& request, const std::string& what, TunnelResult result,
                    const std::string& detail, hipc::Message* reply) {
    const char* outcome = "done";
    int32_t code = 0;
    switch (result) {
      case TunnelResult::kDone:
        break;
      case TunnelResult::kInvalidArgument:
        outcome = "refused";
        code = kHelperInvalidArgument;
        break;
      case TunnelResult::kNotFound:
        outcome = "refused";
        code = kHelperNotFound;
        break;
      case TunnelResult::kNotSupported:
        outcome = "not supported";
        code = kHelperNotSupported;
        break;
      case TunnelResult::kFailed:
        outcome = "failed";
        code = kHelperFailed;
        break;
    }
    logLine(logName(), "%s: %s%s%s", what.c_str(), outcome, detail.empty() ? "" : ": ", detail.c_str());
    answerCode(request, code, reply);
  }

  void startEngine(hipc::Message& request, hipc::Message* reply) {
    EngineUnitRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    std::string link;
    std::string detail;
    const TunnelResult result = wdhelperd::startEngine(in.unit, &link, &detail);
    const std::string what = "start engine " + std::to_string(in.unit);
    if (result != TunnelResult::kDone) return answerTunnel(request, what, result, detail, reply);
    logLine(logName(), "%s: done: link %s, %s", what.c_str(), link.c_str(), detail.c_str());
    EngineStartReply out{};
    out.ndr = kNdrRecord;
    out.retCode = 0;
    std::strncpy(out.linkName, link.c_str(), sizeof out.linkName - 1);
    answer(request, out, reply);
  }

  void stopEngine(hipc::Message& request, hipc::Message* reply) {
    EngineUnitRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    std::string detail;
    const TunnelResult result = wdhelperd::stopEngine(in.unit, &detail);
    answerTunnel(request, "stop engine " + std::to_string(in.unit), result, detail, reply);
  }

  void engineLinkMtu(hipc::Message& request, hipc::Message* reply) {
    EngineLinkMtuRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    std::string detail;
    const TunnelResult result = setEngineLinkMtu(in.unit, in.mtu, &detail);
    answerTunnel(request, "engine " + std::to_string(in.unit) + " link MTU " + std::to_string(in.mtu), result, detail,
                 reply);
  }

  void engineLinkAddress(hipc::Message& request, hipc::Message* reply) {
    EngineLinkAddressRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    std::string detail;
    const std::string unit = "engine " + std::to_string(in.unit);
    if (in.removeAll == 1) {
      return answerTunnel(request, unit + " link: remove all addresses", removeEngineLinkAddresses(in.unit, &detail),
                          detail, reply);
    }
    const tunnel::Prefix address = prefixOf(in.address);
    TunnelResult result = TunnelResult::kInvalidArgument;
    if (in.removeAll != 0) {
      detail = "removeAll is " + std::to_string(in.removeAll);
    } else if (!knownFamily(in.address, &detail)) {
    } else {
      result = addEngineLinkAddress(in.unit, address, &detail);
    }
    answerTunnel(request, unit + " link: add address " + tunnel::prefixText(address), result, detail, reply);
  }

  void tunnelSteering(hipc::Message& request, hipc::Message* reply) {
    TunnelSteeringRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    if (!isTerminated(in.interfaceName)) return refuseUnterminated(*this, request, "interfaceName", reply);
    std::string detail;
    const std::string unit = "tunnel " + std::to_string(in.unit);
    if (in.set == 0) return answerTunnel(request, unit + " steering: clear", clearSteering(in.unit, &detail), detail, reply);
    const tunnel::Prefix remote = prefixOf(in.remote);
    TunnelResult result = TunnelResult::kInvalidArgument;
    if (in.set != 1) {
      detail = "set is " + std::to_string(in.set);
    } else if (!knownFamily(in.remote, &detail)) {
    } else {
      result = setSteering(in.unit, remote, in.interfaceName, &detail);
    }
    answerTunnel(request, unit + " steering: " + tunnel::prefixText(remote) + " out of " + in.interfaceName, result,
                 detail, reply);
  }

  void tunnelPolicies(hipc::Message& request, hipc::Message* reply) {
    auto in = std::make_unique<TunnelPoliciesRequest>();
    if (!decode(*this, request, in.get(), reply)) return;
    if (!isTerminated(in->tunnelInterface)) return refuseUnterminated(*this, request, "tunnelInterface", reply);
    const std::string what = "tunnel " + std::to_string(in->unit) + " policies (" + std::to_string(in->count) +
                             (in->tunnelInterface[0] ? std::string(", through ") + in->tunnelInterface : "") + ")";
    std::string detail;
    if (in->count > kMaxTunnelPolicies) {
      detail = "count is above " + std::to_string(kMaxTunnelPolicies);
      return answerTunnel(request, what, TunnelResult::kInvalidArgument, detail, reply);
    }
    std::vector<TunnelPolicyRule> rules;
    for (uint32_t i = 0; i < in->count; ++i) {
      const TunnelPolicy& p = in->policies[i];
      TunnelPolicyRule rule;
      rule.order = p.order;
      rule.throughTunnel = p.table == kTunnelPolicyTableTunnel;
      if (p.table != kTunnelPolicyTableTunnel && p.table != kTunnelPolicyTableMain) {
        detail = "policy " + std::to_string(i) + " has table " + std::to_string(p.table);
      } else if (p.match == kTunnelPolicyOutputInterface) {
        rule.match = TunnelPolicyRule::kOutputInterface;
        if (!isTerminated(p.interfaceName)) return refuseUnterminated(*this, request, "interfaceName", reply);
        rule.interfaceName = p.interfaceName;
      } else if (p.match == kTunnelPolicyFrom || p.match == kTunnelPolicyTo) {
        rule.match = p.match == kTunnelPolicyFrom ? TunnelPolicyRule::kFrom : TunnelPolicyRule::kTo;
        rule.address = prefixOf(p.address);
        knownFamily(p.address, &detail);  // leaves the reason when it is not
      } else {
        detail = "policy " + std::to_string(i) + " has match " + std::to_string(p.match);
      }
      if (!detail.empty()) return answerTunnel(request, what, TunnelResult::kInvalidArgument, detail, reply);
      rules.push_back(rule);
    }
    answerTunnel(request, what, applyTunnelPolicies(in->unit, in->tunnelInterface, rules, &detail), detail, reply);
  }

  static bool knownFamily(const TunnelAddress& wire, std::string* detail) {
    if (wire.family == kTunnelFamilyIPv4 || wire.family == kTunnelFamilyIPv6) return true;
    *detail = "address family " + std::to_string(wire.family) + " is neither 4 nor 6";
    return false;
  }

  static tunnel::Prefix prefixOf(const TunnelAddress& wire) {
    tunnel::Prefix p;
    p.family = wire.family == kTunnelFamilyIPv4 ? AF_INET : wire.family == kTunnelFamilyIPv6 ? AF_INET6 : 0;
    std::memcpy(p.bytes, wire.bytes, sizeof p.bytes);
    if (p.family == AF_INET) std::memset(p.bytes + 4, 0, sizeof p.bytes - 4);
    p.prefixLength = wire.prefixLength;
    return p;
  }

  void configureInterface(hipc::Message& request, hipc::Message* reply) {
    ConfigureInterfaceRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    PdpInterfaceChange change;
    change.unit = in.unit;
    change.up = (in.up & kConfigureUp) != 0;
    change.family = (in.up & kConfigureFamilyIPv6) ? PdpFamily::kIPv6 : PdpFamily::kIPv4;
    change.address = in.address;
    change.destination = in.destination;
    change.mtu = in.mtu;
    std::string detail;
    PdpInterfaceResult result = PdpInterfaceResult::kInvalidArgument;
    if ((in.up & ~(kConfigureUp | kConfigureFamilyIPv6)) != 0) {
      detail = "up is " + std::to_string(in.up);
    } else {
      result = configurePdpInterface(change, &detail);
    }
    const char* outcome = "done";
    int32_t code = 0;
    switch (result) {
      case PdpInterfaceResult::kDone:
        break;
      case PdpInterfaceResult::kAbsent:
        outcome = "no such interface";
        break;
      case PdpInterfaceResult::kInvalidArgument:
        outcome = "refused";
        code = kHelperInvalidArgument;
        break;
      case PdpInterfaceResult::kRefused:
        outcome = "refused";
        code = kHelperRefused;
        break;
      case PdpInterfaceResult::kFailed:
        outcome = "failed";
        code = kHelperFailed;
        break;
    }
    if (!detail.empty()) detail = ": " + detail;
    if (change.family == PdpFamily::kIPv6) {
      if (change.up) {
        logLine(logName(), "configure interface pdp_ip%u IPv6 up: mtu %u: %s%s", in.unit, in.mtu, outcome,
                detail.c_str());
      } else {
        logLine(logName(), "configure interface pdp_ip%u IPv6 down: %s%s", in.unit, outcome, detail.c_str());
      }
    } else if (change.up) {
      logLine(logName(), "configure interface pdp_ip%u up: address %s peer %s mtu %u: %s%s", in.unit,
              ipv4Text(in.address).c_str(), ipv4Text(in.destination).c_str(), in.mtu, outcome, detail.c_str());
    } else {
      logLine(logName(), "configure interface pdp_ip%u down: address %s: %s%s", in.unit,
              ipv4Text(in.address).c_str(), outcome, detail.c_str());
    }
    answerCode(request, code, reply);
  }

  void writeConsole(hipc::Message& request, hipc::Message* reply) {
    WriteConsoleRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    if (in.count > kConsoleDataSize) {
      logLine(logName(), "write console: refused: count %u is above %zu", in.count, kConsoleDataSize);
      answerCode(request, kHelperInvalidArgument, reply);
      return;
    }
    int flags = O_WRONLY | O_APPEND | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
    if (plat::isRooted()) flags |= O_CREAT;  // a local run keeps the console in a file
    OpenFolder dev;
    std::string why;
    int fd = openOperationFolder("/dev", plat::isRooted(), 0, &dev, &why) ? ::openat(dev.fd(), "console", flags, 0644)
                                                                         : -1;
    if (fd < 0) {
      if (why.empty()) why = std::strerror(errno);
      logLine(logName(), "write console: cannot open the console: %s", why.c_str());
      answerCode(request, kHelperFailed, reply);
      return;
    }
    ssize_t written;
    do {
      written = ::write(fd, in.data, in.count);
    } while (written < 0 && errno == EINTR);
    ::close(fd);
    if (written < 0) {
      logLine(logName(), "write console: %s", std::strerror(errno));
      answerCode(request, kHelperFailed, reply);
      return;
    }
    CountReply out{};
    out.ndr = kNdrRecord;
    out.retCode = 0;
    out.count = static_cast<uint32_t>(written);
    answer(request, out, reply);
  }

  void start(hipc::Message& request, hipc::Message* reply) {
    EmptyRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    logLine(logName(), "the daemon has started");
    answerCode(request, 0, reply);
  }

  void syslogCapture(hipc::Message& request, hipc::Message* reply) {
    LongPathRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    if (!isTerminated(in.path)) return refuseUnterminated(*this, request, "path", reply);
    ResolvedPath target;
    std::string why;
    const std::vector<AllowedFolder> folders = {{wirelessHome() + "/Library/Logs", true}};
    if (!resolveUnfollowed(in.path, &target, &why) || !isInside(target, folders, &why)) {
      logLine(logName(), "syslog capture: refusing path \"%s\": %s", in.path, why.c_str());
      answerCode(request, kHelperRefused, reply);
      return;
    }
    if (!plat::isRooted()) {
      // The system log is the journal here, which a file capture cannot stand for.
      logLine(logName(), "syslog capture: not supported without a platform root");
      answerCode(request, kHelperNotSupported, reply);
      return;
    }
    OpenFolder logFolder;
    std::vector<uint8_t> bytes;
    int err = logFolder.open(realFolder("/var/log")) ? readFileAt(logFolder.fd(), "system.log", kMaxCaptureBytes, &bytes)
                                                      : ENOENT;
    if (err != 0 && err != ENOENT) {
      logLine(logName(), "syslog capture: cannot read the system log: %s", std::strerror(err));
      answerCode(request, kHelperFailed, reply);
      return;
    }
    err = writeFileAt(target.parentFd(), target.name(), bytes.data(), bytes.size(), 0644);
    if (err != 0) {
      logLine(logName(), "syslog capture: cannot write %s: %s", in.path, std::strerror(err));
      answerCode(request, kHelperFailed, reply);
      return;
    }
    logLine(logName(), "syslog capture: %zu bytes into %s", bytes.size(), in.path);
    answerCode(request, 0, reply);
  }

  void executeCommand(hipc::Message& request, hipc::Message* reply) {
    ExecuteCommandRequest in{};
    if (!decode(*this, request, &in, reply)) return;
    logLine(logName(), "execute command %u for %d: not supported on this system", in.command & 0xFF, in.argument);
    answerCode(request, kHelperNotSupported, reply);
  }
};

}  // namespace

std::unique_ptr<HelperService> makeRootHelperService() { return std::make_unique<RootHelperService>(); }

}  // namespace wdhelperd
