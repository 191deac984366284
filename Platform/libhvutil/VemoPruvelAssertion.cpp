#include "Platform/libhvutil/VemoPruvelAssertion.h"

#include <atomic>

#include "Platform/Vemo/VemoTransaction.h"

namespace hvu {
namespace {
std::atomic<long> gActive{0};
}  // namespace

VemoPruvelAssertion::Activity::Activity(std::string name) : fName(std::move(name)) {
  ++gActive;
  vemo::transactionBegin();
}

VemoPruvelAssertion::Activity::~Activity() {
  vemo::transactionEnd();
  --gActive;
}

std::shared_ptr<VemoPruvelAssertion> VemoPruvelAssertion::instance() {
  static std::shared_ptr<VemoPruvelAssertion>* one =
      new std::shared_ptr<VemoPruvelAssertion>(new VemoPruvelAssertion);
  return *one;
}

std::shared_ptr<VemoPruvelAssertion::Activity> VemoPruvelAssertion::createActivity(const std::string& name) {
  return std::make_shared<Activity>(name);
}

long VemoPruvelAssertion::activeCount() const { return gActive.load(); }

}  // namespace hvu
