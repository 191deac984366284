// The bindings of the seams declared in this folder. Each is a constant-initialised atomic, so
// a binding made by another unit's static initialiser is never overwritten by this unit's.
#include <atomic>

#include "Source/Base/ClientEventSink.h"
#include "Source/Base/RadioModuleFactory.h"
#include "Source/Base/RadioStartServices.h"
#include "Source/Base/RequestHandlerRegistry.h"
#include "Source/Base/SenderPermission.h"

namespace {

class DroppingSink final : public ClientEventSink {
 public:
  void sendEventToClients(HvEvent, const vemo::dict&, const vemo::object&) override {}
  void sendLegacyEventToClients(HvEvent, uint32_t, const int32_t*, const uint8_t[16],
                                const std::string&, const std::string&, const std::string&, bool,
                                bool, bool) override {}
  void sendEventWithPublicVariant(HvEvent, const vemo::dict&, const vemo::object&,
                                  const vemo::object&) override {}
  void sendEventToConnection(const vemo::object&, HvEvent, const vemo::dict&, const vemo::object&) override {}
};

std::atomic<ClientEventSink*> gSink{nullptr};
std::atomic<SenderPermissionQuery> gPermissionQuery{nullptr};
std::atomic<RadioModuleMaker> gRadioMaker{nullptr};

bool grantNothing(const vemo::object&, PermissionId) { return false; }

// Filled by static initialisers of other units, so made on first use.
std::vector<RequestHandlerRegistry::Installer>& installerList() {
  static std::vector<RequestHandlerRegistry::Installer>* list =
      new std::vector<RequestHandlerRegistry::Installer>;  // never destroyed
  return *list;
}

}  // namespace

ClientEventSink& clientEventSink() {
  if (ClientEventSink* sink = gSink.load()) return *sink;
  static DroppingSink* dropping = new DroppingSink;  // never destroyed: used from any thread at exit
  return *dropping;
}

void bindClientEventSink(ClientEventSink* sink) { gSink.store(sink); }

SenderPermissionQuery senderPermissionQuery() {
  SenderPermissionQuery query = gPermissionQuery.load();
  return query ? query : &grantNothing;
}

void bindSenderPermissionQuery(SenderPermissionQuery query) { gPermissionQuery.store(query); }

RadioModuleMaker radioModuleMaker() { return gRadioMaker.load(); }

void bindRadioModuleMaker(RadioModuleMaker maker) { gRadioMaker.store(maker); }

bool registerRequestHandlerInstaller(RequestHandlerRegistry::Installer installer) {
  installerList().push_back(installer);
  return true;
}

const std::vector<RequestHandlerRegistry::Installer>& requestHandlerInstallers() { return installerList(); }

// ---------------------------------------------------------------------------------------------

namespace {
std::atomic<RadioStartServiceCreator> gRadioStartCreators[4] = {nullptr, nullptr, nullptr, nullptr};
std::atomic<CallControlCreator> gCallControlCreator{nullptr};
std::atomic<PacketDataCreator> gPacketDataCreator{nullptr};
}  // namespace

void bindRadioStartService(RadioStartService service, RadioStartServiceCreator creator) {
  gRadioStartCreators[static_cast<int>(service)].store(creator);
}

void createRadioStartService(RadioStartService service) {
  if (RadioStartServiceCreator creator = gRadioStartCreators[static_cast<int>(service)].load()) creator();
}

void bindCallControlCreator(CallControlCreator creator) { gCallControlCreator.store(creator); }

std::shared_ptr<CallController> createCallControl() {
  CallControlCreator creator = gCallControlCreator.load();
  return creator ? creator() : nullptr;
}

void bindPacketDataCreator(PacketDataCreator creator) { gPacketDataCreator.store(creator); }

DataServiceInterface* createPacketDataService(const ModuleParameters& parameters) {
  PacketDataCreator creator = gPacketDataCreator.load();
  return creator ? creator(parameters) : nullptr;
}
