#pragma once
// A counted membership of a dispatch group: made, it enters the group; destroyed, it leaves. A
// copy enters again. A callee that finishes its part after returning keeps a hold (a copy or the
// moved one) until then, so whoever waits on the group waits for that work too.
//
//   void resetSomething(dispatch::GroupHold hold) {
//     queue->async([hold = std::move(hold)] { ...; });   // the group empties after this runs
//   }
#include "Platform/Dispatch/Dispatch.h"

namespace dispatch {

class GroupHold {
 public:
  GroupHold() = default;
  explicit GroupHold(GroupRef group);
  GroupHold(const GroupHold& other);
  GroupHold(GroupHold&& other) noexcept;
  GroupHold& operator=(GroupHold other) noexcept;
  ~GroupHold();

  const GroupRef& group() const { return fGroup; }
  explicit operator bool() const { return fGroup != nullptr; }
  void reset();  // leaves now

 private:
  GroupRef fGroup;
};

}  // namespace dispatch
