#pragma once
// The worker that runs MMS operations, as the operations reach it: the controller it belongs to
// and the power assertion it holds for a run. A stand-in until the worker itself exists: the
// renewals are recorded.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mms/MmsController.h"

namespace mms {

class OperationWorker {
 public:
  explicit OperationWorker(std::weak_ptr<Controller> controller = {}) : fController(std::move(controller)) {}
  virtual ~OperationWorker() = default;

  virtual void renewPowerAssertion(const std::string& reason, int64_t seconds) {
    fRenewals.emplace_back(reason, seconds);
  }
  std::shared_ptr<Controller> getController() const { return fController.lock(); }

  std::weak_ptr<Controller> fController;
  std::vector<std::pair<std::string, int64_t>> fRenewals;
};

}  // namespace mms
