#include "ZIV/Source/Common/OstrelDebugConsole.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Helper/Shared/Client/WdRootHelper.h"

ZIVPolledIO::~ZIVPolledIO() { delete[] fHeapBuffer; }

std::unique_ptr<OstrelDebugConsole> OstrelDebugConsole::create() {
  WdHelperRef helper = WdRootHelperCreate();
  // The object exists even when both connect attempts failed; it could not write then.
  if (!helper || !WdHelperGetServerMachPort(helper.get())) return nullptr;
  return std::make_unique<OstrelDebugConsole>(std::move(helper));
}

OstrelDebugConsole::OstrelDebugConsole(WdHelperRef helper) : fHelper(std::move(helper)), fStaging{} {}

OstrelDebugConsole::~OstrelDebugConsole() = default;

int OstrelDebugConsole::read(char*, size_t) { return 0; }

int OstrelDebugConsole::write(const char* bytes, size_t length) {
  if (!fHelper) return 0;
  const uint32_t count = static_cast<uint32_t>(std::min(length, kStagingSize));
  std::memcpy(fStaging, bytes, count);
  uint32_t written = 0;
  if (!WdHelperSucceeded(WdRootHelperWriteConsole(fHelper.get(), fStaging, count, &written))) return 0;
  return static_cast<int>(written);
}
