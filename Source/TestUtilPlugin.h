#pragma once
// The daemon's side of the test utility library (Source/HvTestUtil.h): what the library feeds
// back goes into the daemon's own receive paths, on the library's thread.

#include <memory>
#include <string>

#include "Platform/libhvutil/Singleton.h"
#include "Source/HvTestUtil.h"

class TestUtilPlugin final
    : public TestInterface,
      public hvu::Singleton<TestUtilPlugin, TestUtilPlugin, hvu::PthreadMutexGuardPolicy<TestUtilPlugin>> {
 public:
  static std::shared_ptr<TestUtilPlugin> create() { return std::shared_ptr<TestUtilPlugin>(new TestUtilPlugin()); }

  // To the SMS facade; dropped while there is none.
  void simulateSmsReceived(const std::string& pdu) override;
  // To the message center model; dropped (false) while there is none.
  bool simulateWapPushReceived(const std::string& push, uint32_t value) override;

 private:
  TestUtilPlugin() = default;
};
