#pragma once
// The optional test utility library, "/usr/local/lib/libHvTestUtil.dylib" under the platform
// root (an ELF shared object despite its name). A test client asks the daemon to inject an SMS
// or a deferred message; the library builds them and feeds them back through a TestInterface.
//
//   if (auto inject = HvTestUtilImpl::instance()->getSimulateSmsReceived()) inject(TestUtilPlugin::instance(), pdu);
//
// The library is looked for once, on first use, and stays loaded for the life of the process. It
// is loaded only when the file, as opened, is a regular file owned by root or the daemon's own
// user and writable by neither its group nor others; the descriptor that was checked is the one
// loaded, so a file swapped in after the check is never the one run.

#include <memory>
#include <string>

#include "Platform/libhvutil/Singleton.h"

// What the library calls back. Objects of it are owned through their concrete type.
class TestInterface {
 public:
  virtual void simulateSmsReceived(const std::string& pdu) = 0;
  // Whether a model took the push as an MMS notification.
  virtual bool simulateWapPushReceived(const std::string& push, uint32_t value) = 0;

 protected:
  ~TestInterface() = default;
};

// The library's entry points (C linkage). The caller keeps its own reference to the interface
// for the call.
using HvSimulateSmsReceivedFunction = void (*)(std::shared_ptr<TestInterface> callbacks, std::string pdu);
using HvSimulateDeferredMessageFunction = void (*)(std::shared_ptr<TestInterface> callbacks);

inline constexpr const char* kHvTestUtilLibraryPath = "/usr/local/lib/libHvTestUtil.dylib";

class HvTestUtilImpl
    : public hvu::Singleton<HvTestUtilImpl, HvTestUtilImpl, hvu::PthreadMutexGuardPolicy<HvTestUtilImpl>> {
 public:
  // The singleton's creator: checks and loads the library at `devicePath` (a fresh loader each
  // call; tests may call it directly).
  static std::shared_ptr<HvTestUtilImpl> create(const std::string& devicePath = kHvTestUtilLibraryPath);

  HvSimulateSmsReceivedFunction getSimulateSmsReceived() const { return fSimulateSmsReceived; }
  HvSimulateDeferredMessageFunction getSimulateDeferredMessage() const { return fSimulateDeferredMessage; }
  bool isLoaded() const { return fHandle != nullptr; }

  ~HvTestUtilImpl();
  HvTestUtilImpl(const HvTestUtilImpl&) = delete;
  HvTestUtilImpl& operator=(const HvTestUtilImpl&) = delete;

  // Called between the check of the opened file and its load (tests only; null: none).
  static void setAfterCheckHookForTesting(void (*hook)());

 private:
  HvTestUtilImpl() = default;

  void* fHandle = nullptr;
  HvSimulateSmsReceivedFunction fSimulateSmsReceived = nullptr;
  HvSimulateDeferredMessageFunction fSimulateDeferredMessage = nullptr;
};
