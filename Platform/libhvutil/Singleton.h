#pragma once
// Process-wide singletons created on first use under a mutex and never destroyed (the daemon
// ends with an immediate exit).
//
//   class CarrierSettings : public hvu::Singleton<CarrierSettings, CarrierSettings,
//                                                 hvu::PthreadMutexGuardPolicy<CarrierSettings>> {
//    public:
//     static std::shared_ptr<CarrierSettings> create();   // the creator
//   };
//   std::shared_ptr<CarrierSettings> s = CarrierSettings::instance();
//
// The creator must not ask for the same singleton again (that would wait on itself).

#include <pthread.h>

#include <memory>

namespace hvu {

template <typename T>
struct PthreadMutexGuardPolicy {
  static void lock() { pthread_mutex_lock(&mutex()); }
  static void unlock() { pthread_mutex_unlock(&mutex()); }

 private:
  static pthread_mutex_t& mutex() {
    static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    return m;
  }
};

// `Creator::create()` returns std::shared_ptr<T>.
template <typename T, typename Creator = T, typename Guard = PthreadMutexGuardPolicy<T>>
class Singleton {
 public:
  static std::shared_ptr<T> instance() {
    Guard::lock();
    std::shared_ptr<T>*& h = holder();
    if (h == nullptr) h = new std::shared_ptr<T>(Creator::create());
    std::shared_ptr<T> copy = *h;
    Guard::unlock();
    return copy;
  }
  // The instance if it was made, else null; never creates it.
  static std::shared_ptr<T> existingInstance() {
    Guard::lock();
    std::shared_ptr<T>* h = holder();
    std::shared_ptr<T> copy = h ? *h : nullptr;
    Guard::unlock();
    return copy;
  }

  // Tests: forgets the instance, so the next instance() creates a new one (copies held
  // elsewhere live on).
  static void resetForTesting() {
    Guard::lock();
    std::shared_ptr<T>* h = holder();
    holder() = nullptr;
    Guard::unlock();
    delete h;  // outside the lock: the instance's destructor may ask for singletons
  }

 protected:
  Singleton() = default;

 private:
  static std::shared_ptr<T>*& holder() {
    static std::shared_ptr<T>* h = nullptr;  // never freed
    return h;
  }
};

}  // namespace hvu
