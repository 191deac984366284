/*
 * Keeps a group's enter and leave calls balanced: a hold made or copied with a non-null group
 * enters it, a move hands the membership on without touching the count, and reset leaves at most
 * once.
 */
#include "Platform/Dispatch/GroupHold.h"

#include <utility>

namespace dispatch {

GroupHold::GroupHold(GroupRef group) : fGroup(std::move(group)) {
  if (fGroup) fGroup->enter();
}

GroupHold::GroupHold(const GroupHold& other) : fGroup(other.fGroup) {
  if (fGroup) fGroup->enter();
}

GroupHold::GroupHold(GroupHold&& other) noexcept : fGroup(std::move(other.fGroup)) { other.fGroup.reset(); }

// Taken by value, so the swap leaves the old membership in `other`, whose destructor leaves that
// group.
GroupHold& GroupHold::operator=(GroupHold other) noexcept {
  std::swap(fGroup, other.fGroup);
  return *this;
}

GroupHold::~GroupHold() { reset(); }

void GroupHold::reset() {
  if (GroupRef g = std::move(fGroup)) g->leave();
  fGroup.reset();
}

}  // namespace dispatch
