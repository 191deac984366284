#pragma once
// Named mutexes and conditions of the AT-command library.
//
//   static QrsMutex sLock("log lock");
//   { QrsMutex::Guard g(sLock); ... }     // or sLock.lock() / sLock.unlock()
//   ZIV_ASSERT((sLock).isLocked());
//   QrsCondition c("trace file writer");
//   while (!ready) c.wait(sLock);          // with sLock held
//   bool inTime = c.wait(sLock, 500);      // milliseconds; false on time-out
//
// Not recursive: locking a mutex the calling thread already holds is a broken invariant.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

class QrsMutex {
 public:
  explicit QrsMutex(const char* name = "");
  ~QrsMutex();
  QrsMutex(const QrsMutex&) = delete;
  QrsMutex& operator=(const QrsMutex&) = delete;

  void lock();
  void unlock();
  bool tryLock();
  // True while some thread holds the mutex.
  bool isLocked() const { return fOwner.load(std::memory_order_acquire) != 0; }
  // True while the calling thread holds it.
  bool isLockedByCurrentThread() const;
  const std::string& getName() const { return fName; }

  class Guard {
   public:
    explicit Guard(QrsMutex& m) : fMutex(m) { fMutex.lock(); }
    ~Guard() { fMutex.unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    QrsMutex& fMutex;
  };

  // For std::lock_guard / std::unique_lock.
  bool try_lock() { return tryLock(); }

 private:
  friend class QrsCondition;
  std::string fName;
  pthread_mutex_t fMutex;
  std::atomic<uint64_t> fOwner{0};  // thread key of the holder, 0 when free
};

class QrsCondition {
 public:
  explicit QrsCondition(const char* name = "");
  ~QrsCondition();
  QrsCondition(const QrsCondition&) = delete;
  QrsCondition& operator=(const QrsCondition&) = delete;

  // With `mutex` held by the caller; it is held again on return.
  void wait(QrsMutex& mutex);
  bool wait(QrsMutex& mutex, uint32_t timeoutMs);
  void signal();
  void broadcast();
  const std::string& getName() const { return fName; }

 private:
  std::string fName;
  pthread_cond_t fCond;
};
