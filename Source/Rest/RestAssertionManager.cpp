#include "Source/Rest/RestAssertionManager.h"

#include "Source/Events/StateDumpEvents.h"
#include "Source/Rest/WdRestServer.h"
#include "ZIV/Source/Common/LogValueForms.h"

namespace {
const char* valueName(RadioSimMode mode) { return radio_sim_mode::asString(static_cast<uint32_t>(mode)); }
}  // namespace

template <typename Tag>
std::string RestAssertionManager<Tag>::managerName() {
  return std::string("RestAssertionManager (") + rest::tag_traits<Tag>::kPath + ")";
}

template <typename Tag>
RestAssertionManager<Tag>::RestAssertionManager() : Base(managerName(), "module.assert") {
  fRestModule = std::make_unique<hvu::RestModule>(this->fQueue, managerName());
}

template <typename Tag>
RestAssertionManager<Tag>::~RestAssertionManager() = default;

template <typename Tag>
std::shared_ptr<RestAssertionManager<Tag>> RestAssertionManager<Tag>::create() {
  std::shared_ptr<RestAssertionManager> manager = Base::make_shared_ptr(new RestAssertionManager);
  manager->execute([raw = manager.get()] { raw->init_sync(); });
  return manager;
}

template <typename Tag>
void RestAssertionManager<Tag>::init_sync() {
  this->assertSynchronized();
  std::weak_ptr<RestAssertionManager> weak = this->weak_from_this();
  event::dumpState.connect(
      [weak] {
        if (auto self = weak.lock()) self->execute([raw = self.get()] { raw->dumpState_sync(); });
      },
      std::weak_ptr<void>(weak));
  fRestModule->connect(WdRestServer::getEndpoint());
  fPublish = fSource.bind(*fRestModule);
  fPublish(fCurrent);
}

template <typename Tag>
typename RestAssertionManager<Tag>::Handle RestAssertionManager<Tag>::createAssertion(value_type value,
                                                                                      const std::string& clientName) {
  std::weak_ptr<RestAssertionManager> weakManager = this->weak_from_this();
  // The deleter holds the manager weakly: a handle never keeps the manager alive.
  Handle handle(new AssertContext{value, clientName}, [weakManager](AssertContext* context) {
    if (auto manager = weakManager.lock()) {
      manager->execute([raw = manager.get()] { raw->eraseExpired_sync(); });
    }
    delete context;
  });
  this->execute([this, weak = std::weak_ptr<AssertContext>(handle)] { register_sync(weak); });
  return handle;
}

template <typename Tag>
void RestAssertionManager<Tag>::register_sync(const std::weak_ptr<AssertContext>& handle) {
  this->assertSynchronized();
  fHandles.push_back(handle);
  evaluate_sync();
}

template <typename Tag>
void RestAssertionManager<Tag>::eraseExpired_sync() {
  this->assertSynchronized();
  HVU_LOG(this->fLogger, 20, "Erasing expired handles");
  std::erase_if(fHandles, [](const std::weak_ptr<AssertContext>& h) { return h.expired(); });
  evaluate_sync();
}

template <typename Tag>
void RestAssertionManager<Tag>::evaluate_sync() {
  this->assertSynchronized();
  Handle oldest;
  for (const auto& weak : fHandles) {
    Handle live = weak.lock();
    if (!live) continue;
    if (live->fValue == fCurrent) {
      HVU_LOG(this->fLogger, 40, "Staying in %s, since there are active handles", valueName(fCurrent));
      return;
    }
    if (!oldest) oldest = live;
  }
  if (!oldest) return;  // nobody holds a value: the last one stays
  std::string reason = "Client request (" + oldest->fClientName + ")";
  HVU_LOG(this->fLogger, 40, "%s: Moving from value: %s to %s, reason: %s", managerName().c_str(),
          valueName(fCurrent), valueName(oldest->fValue), reason.c_str());
  fCurrent = oldest->fValue;
  if (fPublish) fPublish(fCurrent);
}

template <typename Tag>
void RestAssertionManager<Tag>::dumpState_sync() const {
  this->assertSynchronized();
  std::string list;
  for (const auto& weak : fHandles) {
    if (!list.empty()) list += ", ";
    if (Handle live = weak.lock()) {
      list += live->fClientName + ": " + valueName(live->fValue);
    } else {
      list += "<expired>";
    }
  }
  HVU_LOG(this->fLogger, 40, "%s: [%s]", managerName().c_str(), list.c_str());
}

template class RestAssertionManager<rest::radio_mode_toggle>;
