#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsObjectInternal.h"
#include "Platform/Tessaline/TsRuntime.h"

namespace ts::detail {

void broken(const std::string& what) { dispatch::fatal("Tessaline: " + what); }

void require(TsTypeRef r, TsTypeID type, const char* function) {
  if (!r) broken(std::string(function) + ": null object");
  if (obj(r)->fType != type) {
    broken(std::string(function) + ": expected a " + TsTypeIDName(type) + ", got a " +
           TsTypeIDName(obj(r)->fType));
  }
}

void describeInto(TsTypeRef r, std::string& out, int indent) {
  if (!r) {
    out += "(null)";
    return;
  }
  obj(r)->describe(out, indent);
}

}  // namespace ts::detail

using ts::detail::obj;

TsTypeRef TsRetain(TsTypeRef object) {
  if (object && !obj(object)->fImmortal) obj(object)->fRefs.fetch_add(1, std::memory_order_relaxed);
  return object;
}

void TsRelease(TsTypeRef object) {
  if (!object || obj(object)->fImmortal) return;
  int32_t before = obj(object)->fRefs.fetch_sub(1, std::memory_order_acq_rel);
  if (before == 1) {
    obj(object)->destroy();
  } else if (before <= 0) {
    ts::detail::broken("release of an object that was already freed");
  }
}

int32_t TsGetRetainCount(TsTypeRef object) {
  return object ? obj(object)->fRefs.load(std::memory_order_relaxed) : 0;
}

TsTypeID TsGetTypeID(TsTypeRef object) { return object ? obj(object)->fType : kTsTypeIDNotAnObject; }

const char* TsTypeIDName(TsTypeID type) {
  switch (type) {
    case kTsTypeIDNotAnObject: return "null";
    case kTsTypeIDString: return "string";
    case kTsTypeIDNumber: return "number";
    case kTsTypeIDBoolean: return "boolean";
    case kTsTypeIDData: return "data";
    case kTsTypeIDDate: return "date";
    case kTsTypeIDArray: return "array";
    case kTsTypeIDDictionary: return "dictionary";
    case kTsTypeIDUUID: return "UUID";
    case kTsTypeIDURL: return "URL";
    case kTsTypeIDBundle: return "bundle";
    case kTsTypeIDUserNotification: return "user notification";
    case kTsTypeIDTimeZone: return "time zone";
  }
  if (const char* name = TsRuntimeClassName(type)) return name;
  return "unknown";
}

bool TsEqual(TsTypeRef a, TsTypeRef b) {
  if (a == b) return true;
  if (!a || !b) return false;
  if (obj(a)->fType != obj(b)->fType) return false;
  return obj(a)->equals(*obj(b));
}

size_t TsHash(TsTypeRef object) { return object ? obj(object)->hash() : 0; }

std::string TsDescription(TsTypeRef object) {
  std::string out;
  ts::detail::describeInto(object, out, 0);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Allocators

struct TsAllocator {
  TsAllocatorCallbacks fCallbacks;
};

TsAllocatorRef TsAllocatorCreate(const TsAllocatorCallbacks& callbacks) {
  return new TsAllocator{callbacks};  // lives until the process ends, as documented
}

void* TsAllocatorAllocate(TsAllocatorRef allocator, size_t size) {
  if (!allocator) return std::malloc(size ? size : 1);
  return allocator->fCallbacks.allocate ? allocator->fCallbacks.allocate(size, allocator->fCallbacks.context)
                                        : nullptr;
}

void TsAllocatorDeallocate(TsAllocatorRef allocator, void* block) {
  if (!block) return;
  if (!allocator) {
    std::free(block);
  } else if (allocator->fCallbacks.deallocate) {
    allocator->fCallbacks.deallocate(block, allocator->fCallbacks.context);
  }
}

// ---------------------------------------------------------------------------------------------
// Log sink

namespace ts {
namespace {
std::mutex& sinkLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
LogSink& sinkSlot() {
  static LogSink* s = new LogSink;
  return *s;
}
}  // namespace

LogSink setLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(sinkLock());
  LogSink old = std::move(sinkSlot());
  sinkSlot() = std::move(sink);
  return old;
}

void log(int level, std::string_view line) {
  LogSink sink;
  {
    std::lock_guard<std::mutex> lock(sinkLock());
    sink = sinkSlot();
  }
  if (sink) {
    sink(level, line);
  } else {
    std::fprintf(stderr, "Tessaline: %.*s\n", static_cast<int>(line.size()), line.data());
  }
}

void logf(int level, const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return;
  log(level, std::string_view(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1)));
}

}  // namespace ts
