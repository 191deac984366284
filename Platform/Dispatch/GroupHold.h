#pragma once
// One hold on a dispatch group: entered when made, left when the last copy goes. A callee that
// finishes its part after returning keeps a copy until then, so whoever waits on the group waits
// for that work too; copies may cross threads and queues.
//
//   void resetSomething(dispatch::GroupHold hold) {
//     queue->async([hold = std::move(hold)] { ...; });   // the group empties after this runs
//   }
#include <memory>

#include "Platform/Dispatch/Dispatch.h"

namespace dispatch {

class GroupHold {
 public:
  GroupHold() = default;  // holds nothing
  explicit GroupHold(GroupRef group) {
    if (!group) return;
    group->enter();
    fEntry = std::shared_ptr<Entry>(new Entry{std::move(group)});
  }
  bool holds() const { return static_cast<bool>(fEntry); }
  // Leaves now (this copy's share); the group is left once every copy has let go.
  void release() { fEntry.reset(); }

 private:
  struct Entry {
    GroupRef group;
    ~Entry() { group->leave(); }
  };
  std::shared_ptr<Entry> fEntry;
};

}  // namespace dispatch
