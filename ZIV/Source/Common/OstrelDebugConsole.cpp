#include "ZIV/Source/Common/OstrelDebugConsole.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

ZIVPolledIO::~ZIVPolledIO() { delete[] fHeapBuffer; }

DebugConsoleConnection::~DebugConsoleConnection() = default;

namespace {
std::mutex gConnectorLock;
OstrelDebugConsole::Connector* gConnector = nullptr;  // never freed
}  // namespace

void OstrelDebugConsole::setConnector(Connector connector) {
  std::lock_guard<std::mutex> held(gConnectorLock);
  if (gConnector == nullptr) gConnector = new Connector;
  *gConnector = std::move(connector);
}

std::unique_ptr<OstrelDebugConsole> OstrelDebugConsole::create() {
  Connector connector;
  {
    std::lock_guard<std::mutex> held(gConnectorLock);
    if (gConnector != nullptr) connector = *gConnector;
  }
  std::shared_ptr<DebugConsoleConnection> connection = connector ? connector() : nullptr;
  if (!connection) return nullptr;
  return std::make_unique<OstrelDebugConsole>(std::move(connection));
}

OstrelDebugConsole::OstrelDebugConsole(std::shared_ptr<DebugConsoleConnection> connection)
    : fConnection(std::move(connection)), fStaging{} {}

OstrelDebugConsole::~OstrelDebugConsole() = default;

int OstrelDebugConsole::read(char*, size_t) { return 0; }

int OstrelDebugConsole::write(const char* bytes, size_t length) {
  if (!fConnection) return 0;
  const uint32_t count = static_cast<uint32_t>(std::min(length, kStagingSize));
  std::memcpy(fStaging, bytes, count);
  uint32_t written = 0;
  if (!fConnection->writeConsole(fStaging, count, written)) return 0;
  return static_cast<int>(written);
}
