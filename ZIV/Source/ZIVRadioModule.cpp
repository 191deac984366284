#include "ZIV/Source/ZIVRadioModule.h"

ZIVRadioModule::~ZIVRadioModule() = default;

std::shared_ptr<CallController> ZIVRadioModule::getCallModel() { return nullptr; }
std::shared_ptr<TxPowerModel> ZIVRadioModule::getTxPowerModel() { return nullptr; }
std::shared_ptr<AudioRoutingModel> ZIVRadioModule::getAudioRoutingModel() { return nullptr; }
PhoneBookModel* ZIVRadioModule::getPhoneBookModel() { return nullptr; }
std::shared_ptr<CellMonitorModel> ZIVRadioModule::getCellMonitorModel() { return nullptr; }
std::shared_ptr<SimModel> ZIVRadioModule::getSimModel() { return nullptr; }
FileTransferModel* ZIVRadioModule::getFileTransferModel() { return nullptr; }
SubscriberOverrideModel* ZIVRadioModule::getSubscriberOverrideModel() { return nullptr; }
std::shared_ptr<KmdModel> ZIVRadioModule::getKmdModel() { return nullptr; }
void ZIVRadioModule::testModeChanged() {}
void ZIVRadioModule::auxiliaryHookA() {}
void ZIVRadioModule::auxiliaryHookB() {}
bool ZIVRadioModule::inOperatingMode(uint32_t) { return true; }
