#include "Source/Assertions/PruvelVemoAssertion.h"

#include "Platform/Vemo/VemoTransaction.h"

PruvelVemoAssertion::PruvelVemoAssertion(bool enabled)
    : WdVemoAssertion("pruvel", "vemo"), fEnabled(enabled) {}

std::shared_ptr<PruvelVemoAssertion> PruvelVemoAssertion::create(bool enabled) {
  return makeShared(enabled);
}

bool PruvelVemoAssertion::onAddition_sync(const vemo::object&, const std::string& clientName) {
  assertSynchronized();
  if (!fEnabled) return true;
  HVU_LOG(fLogger, 40, "%s adding a pruvel assertion.", clientName.c_str());
  vemo::transactionBegin();
  return true;
}

void PruvelVemoAssertion::onRemoval_sync(const vemo::object&, const Holder& holder) {
  assertSynchronized();
  if (!fEnabled) return;
  HVU_LOG(fLogger, 40, "%s is releasing a pruvel assertion.", holder.fClientName.c_str());
  vemo::transactionEnd();
}

void PruvelVemoAssertion::onLastRemoval_sync() {
  assertSynchronized();
  if (!fEnabled) return;
  HVU_LOG(fLogger, 40, "All pruvel assertions complete.");
}
