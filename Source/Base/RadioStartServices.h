#pragma once
// The services of subsystems above the radio module that the radio module's start creates, in
// its order: the call controller, the packet-data controller, the system-determination manager,
// the phone-number registration manager and the phone-services control. Each owner binds its
// creation at static initialisation; a step nobody bound creates nothing (a program or test
// without that library).

#include <cstdint>
#include <memory>
#include <vector>

class CallController;
class DataServiceInterface;
struct ProductConfiguration;

// The untyped steps; call control and packet data have typed creators below.
enum class RadioStartService { kSystemDetermination = 1, kPhoneServices = 2, kPhoneNumberRegistration = 3 };

using RadioStartServiceCreator = void (*)();

void bindRadioStartService(RadioStartService service, RadioStartServiceCreator creator);
// Runs the bound creation, if any.
void createRadioStartService(RadioStartService service);

// Call control: the process-wide controller, or empty when nobody bound one.
using CallControlCreator = std::shared_ptr<CallController> (*)();
void bindCallControlCreator(CallControlCreator creator);
std::shared_ptr<CallController> createCallControl();

// What a module is made with.
struct ModuleParameters {
  int32_t fFirst = 0;
  ProductConfiguration* fConfiguration = nullptr;
  std::shared_ptr<void> fFirstShared;
  std::shared_ptr<void> fSecondShared;
  std::vector<std::shared_ptr<void>> fShared;
  int32_t fLast = 0;
};

template <typename Interface>
class Module {
 public:
  explicit Module(const ModuleParameters& parameters)
      : fFirst(parameters.fFirst), fFirstShared(parameters.fFirstShared), fSecondShared(parameters.fSecondShared) {}
  virtual ~Module() = default;

  int32_t fFirst;
  std::shared_ptr<void> fFirstShared;
  std::shared_ptr<void> fSecondShared;
};

// A module with the interface its creator returned.
template <typename Interface>
class ModulePrivate : public Module<Interface> {
 public:
  using Module<Interface>::Module;

  Interface* fInterface = nullptr;
  void* fReserved = nullptr;
};

// Packet data: the data service made from `parameters`, or null (none yet, or nobody bound it).
using PacketDataCreator = DataServiceInterface* (*)(const ModuleParameters& parameters);
void bindPacketDataCreator(PacketDataCreator creator);
DataServiceInterface* createPacketDataService(const ModuleParameters& parameters);
