#include "Platform/libquorse/QrsMutex.h"

#include <time.h>

#include "Platform/libquorse/QrsException.h"

namespace {
uint64_t threadKey() {
  static std::atomic<uint64_t> next{1};
  thread_local uint64_t key = next.fetch_add(1);
  return key;
}
}  // namespace

QrsMutex::QrsMutex(const char* name) : fName(name ? name : "") { pthread_mutex_init(&fMutex, nullptr); }

QrsMutex::~QrsMutex() { pthread_mutex_destroy(&fMutex); }

void QrsMutex::lock() {
  if (isLockedByCurrentThread()) {
    _QrsException::raise("QrsMutex '%s' locked twice by one thread", fName.c_str());
  }
  pthread_mutex_lock(&fMutex);
  fOwner.store(threadKey(), std::memory_order_release);
}

bool QrsMutex::tryLock() {
  if (pthread_mutex_trylock(&fMutex) != 0) return false;
  fOwner.store(threadKey(), std::memory_order_release);
  return true;
}

void QrsMutex::unlock() {
  if (!isLockedByCurrentThread()) {
    _QrsException::raise("QrsMutex '%s' unlocked by a thread that does not hold it", fName.c_str());
  }
  fOwner.store(0, std::memory_order_release);
  pthread_mutex_unlock(&fMutex);
}

bool QrsMutex::isLockedByCurrentThread() const {
  return fOwner.load(std::memory_order_acquire) == threadKey();
}

QrsCondition::QrsCondition(const char* name) : fName(name ? name : "") {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&fCond, &attr);
  pthread_condattr_destroy(&attr);
}

QrsCondition::~QrsCondition() { pthread_cond_destroy(&fCond); }

void QrsCondition::wait(QrsMutex& mutex) {
  uint64_t owner = mutex.fOwner.exchange(0);
  pthread_cond_wait(&fCond, &mutex.fMutex);
  mutex.fOwner.store(owner);
}

bool QrsCondition::wait(QrsMutex& mutex, uint32_t timeoutMs) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  uint64_t owner = mutex.fOwner.exchange(0);
  int rc = pthread_cond_timedwait(&fCond, &mutex.fMutex, &deadline);
  mutex.fOwner.store(owner);
  return rc == 0;
}

void QrsCondition::signal() { pthread_cond_signal(&fCond); }

void QrsCondition::broadcast() { pthread_cond_broadcast(&fCond); }
