// credential-writer FOLDER PREFIX COUNT: stores items "PREFIX-0" ... (service "test"), printing
// "PREFIX-i\n" after each store change answers 0; stops at the first failure (exit 1).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/Security/CredentialStore.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FOLDER PREFIX COUNT\n", argv[0]);
    return 2;
  }
  sec::CredentialStore store(argv[1]);
  const std::string prefix = argv[2];
  const long count = std::strtol(argv[3], nullptr, 10);
  for (long i = 0; i < count; ++i) {
    std::string name = prefix + "-" + std::to_string(i);
    int status = store.replaceOrAdd({"test", name, std::string("g"), "value of " + name, sec::kAccessibleAlwaysThisDeviceOnly});
    if (status != 0) {
      std::fprintf(stderr, "%s: %d\n", name.c_str(), status);
      return 1;
    }
    std::printf("%s\n", name.c_str());
    std::fflush(stdout);
  }
  return 0;
}
