// Fuzz target of the EAP codec: any octets through deserialize; a packet that reads must give
// back exactly its octets and print.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "entitlements/EAPPayload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> octets(data, data + size);
  try {
    std::shared_ptr<EAP::Payload> packet = EAP::Payload::deserialize(octets);
    if (!packet) return 0;
    if (packet->getBytes() != octets) std::abort();
    if (packet->toString().empty()) std::abort();
  } catch (...) {
    std::abort();  // nothing a peer sends may escape as an exception
  }
  return 0;
}
