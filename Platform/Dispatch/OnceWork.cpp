/*
 * Keeps the call to fatal out of line, so OnceWork.h need not include Dispatch.h.
 */
#include "Platform/Dispatch/OnceWork.h"

#include "Platform/Dispatch/Dispatch.h"

namespace dispatch {

void OnceWork::runEmpty() { fatal("a once-work item was run a second time (or was empty)"); }

}  // namespace dispatch
