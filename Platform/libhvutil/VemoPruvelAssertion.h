#pragma once
// Keep-alive activities against the memory-pressure killer: while an activity is held, the
// process counts as busy (one open keep-alive transaction of the message layer), so a daemon
// launched on demand is not stopped as idle in the middle of work.
//
//   auto activity = hvu::VemoPruvelAssertion::instance()->createActivity("main");
//   ...                       // start-up
//   activity.reset();         // released

#include <memory>
#include <string>

namespace hvu {

class VemoPruvelAssertion {
 public:
  class Activity {
   public:
    explicit Activity(std::string name);
    ~Activity();
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;
    const std::string& getName() const { return fName; }

   private:
    std::string fName;
  };

  static std::shared_ptr<VemoPruvelAssertion> instance();
  std::shared_ptr<Activity> createActivity(const std::string& name);
  // Activities held now.
  long activeCount() const;
};

}  // namespace hvu
