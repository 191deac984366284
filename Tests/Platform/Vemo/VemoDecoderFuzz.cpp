// Fuzz target of the message decoder. Built with clang's -fsanitize=fuzzer for fuzzing runs
// (WD_FUZZ); in the ordinary build the replay test feeds it every file of the seed corpus.
//
// Input: the first byte says how many descriptors (0-3) arrive with the record; the rest is the
// record. A record that decodes must encode again and decode to an equal value.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Platform/Vemo/VemoWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vemo;
  size_t nfds = 0;
  if (size > 0) {
    nfds = data[0] % 4;
    ++data;
    --size;
  }
  std::vector<int> fds;
  for (size_t i = 0; i < nfds; ++i) fds.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  wire::Decoded d;
  if (!wire::decode(data, size, fds, d)) return 0;
  wire::Frame f;
  if (!wire::encode(d.header, d.body, f)) std::abort();
  std::vector<int> again = f.fds;
  f.fds.clear();
  wire::Decoded d2;
  if (!wire::decode(f.bytes.data(), f.bytes.size(), again, d2)) std::abort();
  if (!d2.body.equals(d.body) || d2.header.flags != d.header.flags || d2.header.id != d.header.id) std::abort();
  return 0;
}
