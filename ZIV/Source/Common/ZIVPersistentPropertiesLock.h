#pragma once
// The named mutex type behind the persistent properties.

#include <atomic>
#include <mutex>
#include <string>

class ZIVPersistentPropertiesLock {
 public:
  explicit ZIVPersistentPropertiesLock(std::string name) : fName(std::move(name)) {}
  void lock() {
    fMutex.lock();
    fLocked.store(true);
  }
  void unlock() {
    fLocked.store(false);
    fMutex.unlock();
  }
  bool isLocked() const { return fLocked.load(); }
  const std::string& getName() const { return fName; }

 private:
  std::string fName;
  std::mutex fMutex;
  std::atomic<bool> fLocked{false};
};
