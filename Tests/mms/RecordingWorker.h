#pragma once
// A worker that records what the MMS controller asks of it ("type 2", "start",
// "callWait true 20") and runs nothing, installed as the worker every controller makes while a
// `RecordingWorker::Installed` lives.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mms/OperationWorker.h"

namespace mmstest {

class RecordingWorker : public mms::OperationWorker {
 public:
  static std::shared_ptr<mms::OperationWorker> make(const std::shared_ptr<mms::Controller>& controller) {
    return make_shared_ptr(new RecordingWorker(controller));
  }
  void start() override { add("start"); }
  void setPendingConnectionType(DataConnectionType type) override { add("type " + std::to_string(type)); }
  void updateCallWaitInfo(bool active, int32_t period) override {
    add(std::string("callWait ") + (active ? "true " : "false ") + std::to_string(period));
  }

  // Every recorded call of every recording worker, in order.
  static std::vector<std::string> calls() {
    std::lock_guard<std::mutex> held(lock());
    return record();
  }
  struct Installed {
    Installed() {
      {
        std::lock_guard<std::mutex> held(lock());
        record().clear();
      }
      mms::OperationWorker::setMakerForTesting(&RecordingWorker::make);
    }
    ~Installed() { mms::OperationWorker::setMakerForTesting(nullptr); }
  };

 private:
  explicit RecordingWorker(const std::shared_ptr<mms::Controller>& controller) : OperationWorker(controller) {}
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& record() {
    static std::vector<std::string> r;
    return r;
  }
  static void add(std::string call) {
    std::lock_guard<std::mutex> held(lock());
    record().push_back(std::move(call));
  }
};

}  // namespace mmstest
