// carrierctl: the carrier-bundle code's loading from the shell, on the platform root of
// $VORLANE_ROOT.
//
//   carrierctl fetch URL     fetches the property list at an http or https URL as the update
//                            check does and prints it as one line of JSON
//
// Value forms: Platform/Vemo/VemoJson.h. The carrier-bundle code's log lines ("cb.network") go
// to standard error as they are written, so a failure is told by the line that says why.
//
// Exit status: 0 printed; 1 nothing was loaded; 2 usage.

#include <cstdio>
#include <string>
#include <string_view>

#include "Platform/Tessaline/TsURL.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libhvutil/FdLogWriter.h"
#include "Platform/libhvutil/LogServer.h"
#include "Source/CarrierSettings/PropertyListLoading.h"
#include "Tools/Common/ToolReport.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNothing = 1;
constexpr int kExitUsage = 2;

// To standard output for --help (status 0), else to standard error (status 2).
int usage(FILE* to, int status) {
  std::fprintf(to,
               "usage: carrierctl fetch URL\n"
               "Fetches the property list at an http or https URL as the bundle update check does and\n"
               "prints it as one line of JSON; the log lines of \"cb.network\" go to standard error.\n"
               "Exit status: 0 printed, 1 nothing loaded (the log line says why), 2 usage.\n");
  return status;
}

int fetch(const std::string& text) {
  auto url = hvu::ts::TsSharedRef<TsURLRef>::adopt(TsURLCreateWithString(text));
  if (!url) {
    std::fprintf(stderr, "carrierctl: not a URL: '%s'\n", text.c_str());
    return kExitUsage;
  }
  hvu::ts::TsTypeSharedRef plist = copyPlistFromURL(url, false);
  if (!plist) return kExitNothing;
  std::printf("%s\n", vemo::toJson(hvu::ts_to_vemo(plist)).c_str());
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (tooloptions::wantsHelp(argc, argv)) return usage(stdout, kExitOk);
  if (argc != 3 || std::string_view(argv[1]) != "fetch" || std::string_view(argv[2]).rfind("-", 0) == 0) {
    return usage(stderr, kExitUsage);
  }
  auto server = hvu::LogServer::create("carrierctl");
  hvu::LogServer::setDefault(server);
  server->addWriter(hvu::FdLogWriter::create(2));
  server->start();
  const int status = fetch(argv[2]);
  server->flushNow();
  std::fflush(stdout);
  return status;
}
