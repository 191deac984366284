#pragma once
// A process-wide instance made on first use under a once-initialisation and never destroyed.
//
//   auto model = hvu::concurrency::Singleton<callList::model::CallState>::instance();

#include <memory>
#include <mutex>

namespace hvu::concurrency {

template <typename T>
struct DefaultSingletonFactory {
  static T* create() { return new T(); }
};

template <typename T, typename Factory = DefaultSingletonFactory<T>>
class Singleton {
 public:
  static std::shared_ptr<T> instance() {
    static std::once_flag once;
    static std::shared_ptr<T>* holder = nullptr;  // never freed
    std::call_once(once, [] { holder = new std::shared_ptr<T>(Factory::create()); });
    return *holder;
  }
};

}  // namespace hvu::concurrency
