#include "Source/Base/TraceFacades.h"

#include <atomic>

namespace {

class NoImsClient final : public ImsClientFacade {
 public:
  bool hasIMSClient() override { return false; }
  void dumpState(const std::string&, const std::string&) override {}
};

std::atomic<ImsClientFacade*> gImsClient{nullptr};
std::atomic<AlternateCallListDump> gAlternateCallListDump{nullptr};

}  // namespace

ImsClientFacade& imsClientFacade() {
  if (ImsClientFacade* bound = gImsClient.load()) return *bound;
  static NoImsClient* none = new NoImsClient;  // never destroyed: used from global queues at exit
  return *none;
}

void bindImsClientFacade(ImsClientFacade* facade) { gImsClient.store(facade); }

void bindAlternateCallListDump(AlternateCallListDump dump) { gAlternateCallListDump.store(dump); }

void dumpAlternateCallList() {
  if (AlternateCallListDump dump = gAlternateCallListDump.load()) dump();
}
