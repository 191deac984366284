#include "Source/HvTestUtil.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "Platform/Root/PlatformRoot.h"

namespace {

std::atomic<void (*)()> gAfterCheckHook{nullptr};

// Root's or the daemon's own (its user gains nothing from a library it could already write), a
// regular file, and not writable by its group or others.
bool isTrusted(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

void HvTestUtilImpl::setAfterCheckHookForTesting(void (*hook)()) { gAfterCheckHook.store(hook); }

std::shared_ptr<HvTestUtilImpl> HvTestUtilImpl::create(const std::string& devicePath) {
  std::shared_ptr<HvTestUtilImpl> loader(new HvTestUtilImpl());
  int fd = ::open(plat::path(devicePath).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return loader;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !isTrusted(st)) {
    ::close(fd);
    return loader;
  }
  if (void (*hook)() = gAfterCheckHook.load()) hook();
  // The descriptor names the checked file whatever the path names by now.
  const std::string checked = "/proc/self/fd/" + std::to_string(fd);
  loader->fHandle = ::dlopen(checked.c_str(), RTLD_LAZY | RTLD_LOCAL);
  ::close(fd);
  if (!loader->fHandle) return loader;
  loader->fSimulateSmsReceived =
      reinterpret_cast<HvSimulateSmsReceivedFunction>(::dlsym(loader->fHandle, "HvSimulateSmsReceived"));
  loader->fSimulateDeferredMessage =
      reinterpret_cast<HvSimulateDeferredMessageFunction>(::dlsym(loader->fHandle, "HvSimulateDeferredMessage"));
  return loader;
}

HvTestUtilImpl::~HvTestUtilImpl() {
  if (fHandle) ::dlclose(fHandle);
}
