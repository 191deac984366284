#include "Helper/Daemon/RootHelperService.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "Helper/Daemon/HelperFiles.h"
#include "Helper/Daemon/HelperLog.h"
#include "Helper/Daemon/HelperPaths.h"
#include "Helper/Daemon/PdpInterface.h"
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
