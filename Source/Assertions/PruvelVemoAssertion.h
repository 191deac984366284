#pragma once
// "pruvel": while a client holds it, the daemon keeps a keep-alive transaction open, so a daemon
// launched on demand is not stopped as idle.

#include "Source/Assertions/WdVemoAssertionBase.h"

class PruvelVemoAssertion : public WdVemoAssertion<PruvelVemoAssertion> {
 public:
  static const char* getName() { return "pruvel"; }
  static std::shared_ptr<PruvelVemoAssertion> create(bool enabled);

 private:
  friend class WdVemoAssertion<PruvelVemoAssertion>;
  explicit PruvelVemoAssertion(bool enabled);
  bool onAddition_sync(const vemo::object& connection, const std::string& clientName) override;
  void onRemoval_sync(const vemo::object& connection, const Holder& holder) override;
  void onLastRemoval_sync() override;

  bool fEnabled;
};
