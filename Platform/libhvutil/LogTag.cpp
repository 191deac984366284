/*
 * Keeps the current tag per thread: a scope saves the previous tag and its destructor restores it,
 * so nested scopes must end innermost first.
 */
#include "Platform/libhvutil/LogTag.h"

#include <atomic>

namespace hvu {
namespace {
std::atomic<uint64_t> gNextTag{1};
thread_local uint64_t tCurrentTag = 0;
}  // namespace

LogTag::LogTag() : LogTag(gNextTag.fetch_add(1, std::memory_order_relaxed)) {}

LogTag::LogTag(uint64_t tag) : fTag(tag), fPrevious(tCurrentTag) { tCurrentTag = fTag; }

LogTag::~LogTag() { tCurrentTag = fPrevious; }

uint64_t LogTag::current() { return tCurrentTag; }

}  // namespace hvu
