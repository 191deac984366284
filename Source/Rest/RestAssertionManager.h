#pragma once
// Arbitrates one REST property among in-process holders that each want it to have a value.
// A holder keeps its handle while it needs the value; dropping the last reference releases it.
//
//   auto handle = RestAssertionManager<rest::radio_mode_toggle>::instance()->createAssertion(
//       RadioSimMode::kModeOne, "VVMAssertion");
//   ...
//   handle.reset();   // released
//
// The rule: the current value stays while any live handle wants it; otherwise the oldest live
// handle's value wins; with no live handle the last value stays. The daemon has one manager, on
// "/wd/props/rs_mode_toggle".

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Platform/libhvutil/Singleton.h"
#include "Source/Rest/RestTags.h"

template <typename Tag>
class RestAssertionManager
    : public hvu::SharedLoggable<RestAssertionManager<Tag>>,
      public hvu::Singleton<RestAssertionManager<Tag>, RestAssertionManager<Tag>,
                            hvu::PthreadMutexGuardPolicy<RestAssertionManager<Tag>>> {
 public:
  using value_type = typename rest::tag_traits<Tag>::value_type;

  // One holder's request.
  struct AssertContext {
    value_type fValue;
    std::string fClientName;
  };
  using Handle = std::shared_ptr<AssertContext>;

  // The singleton's creator: its initialisation (dump subscription, REST binding, first publish)
  // is posted to the manager's queue.
  static std::shared_ptr<RestAssertionManager> create();
  ~RestAssertionManager() override;

  // Any thread: the handle at once; its registration is posted to the manager's queue. The
  // handle's release (last reference dropped, any thread) posts the erase of expired handles.
  Handle createAssertion(value_type value, const std::string& clientName);

  // "RestAssertionManager (<path>)".
  static std::string managerName();

 private:
  using Base = hvu::SharedLoggable<RestAssertionManager<Tag>>;
  RestAssertionManager();
  void init_sync();
  void register_sync(const std::weak_ptr<AssertContext>& handle);
  void eraseExpired_sync();
  void evaluate_sync();
  void dumpState_sync() const;

  std::vector<std::weak_ptr<AssertContext>> fHandles;
  std::unique_ptr<hvu::RestModule> fRestModule;
  rest::property_source_t<Tag> fSource;
  std::function<void(const value_type&)> fPublish;
  value_type fCurrent{};
};

extern template class RestAssertionManager<rest::radio_mode_toggle>;
