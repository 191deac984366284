#include "Platform/Tessaline/TsRuntime.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "Platform/Tessaline/TsObjectInternal.h"

namespace {

// Runtime ids start well above the built-in ones, so a new built-in kind never collides.
constexpr uint32_t kFirstRuntimeID = 1000;

struct Registry {
  std::mutex lock;
  std::vector<const TsRuntimeClass*> classes;  // index + kFirstRuntimeID is the id
};
Registry& registry() {
  static auto* r = new Registry;  // never destroyed: instances may die at exit
  return *r;
}

const TsRuntimeClass* classOf(TsTypeID id) {
  if (id < kFirstRuntimeID) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  size_t index = id - kFirstRuntimeID;
  return index < r.classes.size() ? r.classes[index] : nullptr;
}

constexpr size_t roundUp(size_t n) {
  return (n + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
}

struct Instance final : ts::detail::Object {
  Instance(TsTypeID id, const TsRuntimeClass* cls, TsAllocatorRef allocator)
      : Object(id, false), fClass(cls), fAllocator(allocator) {}
  bool equals(const Object& other) const override { return this == &other; }
  size_t hash() const override { return reinterpret_cast<size_t>(this); }
  void describe(std::string& out, int) const override {
    if (fClass->copyDebugDesc) {
      out += fClass->copyDebugDesc(this);
      return;
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "<%s %p>", fClass->className, static_cast<const void*>(this));
    out += buf;
  }
  void destroy() const override {
    if (fClass->finalize) fClass->finalize(this);
    TsAllocatorRef allocator = fAllocator;
    void* block = const_cast<Instance*>(this);
    this->~Instance();
    TsAllocatorDeallocate(allocator, block);
  }
  void* payload() const { return reinterpret_cast<char*>(const_cast<Instance*>(this)) + roundUp(sizeof(Instance)); }

  const TsRuntimeClass* fClass;
  TsAllocatorRef fAllocator;
};

const Instance* instanceOf(TsTypeRef object) {
  if (!object || !classOf(ts::detail::obj(object)->fType)) return nullptr;
  return static_cast<const Instance*>(ts::detail::obj(object));
}

}  // namespace

TsTypeID TsRuntimeRegisterClass(const TsRuntimeClass* cls) {
  if (!cls || !cls->className) return kTsTypeIDNotAnObject;
  Registry& r = registry();
  std::lock_guard<std::mutex> held(r.lock);
  for (size_t i = 0; i < r.classes.size(); ++i) {
    if (r.classes[i] == cls) return static_cast<TsTypeID>(kFirstRuntimeID + i);
  }
  r.classes.push_back(cls);
  return static_cast<TsTypeID>(kFirstRuntimeID + r.classes.size() - 1);
}

TsTypeRef TsRuntimeCreateInstance(TsAllocatorRef allocator, TsTypeID typeID, size_t payloadSize) {
  const TsRuntimeClass* cls = classOf(typeID);
  if (!cls) return nullptr;
  const size_t size = roundUp(sizeof(Instance)) + payloadSize;
  void* block = TsAllocatorAllocate(allocator, size);
  if (!block) return nullptr;
  std::memset(block, 0, size);
  return new (block) Instance(typeID, cls, allocator);
}

void* TsRuntimeGetPayload(TsTypeRef object) {
  const Instance* instance = instanceOf(object);
  return instance ? instance->payload() : nullptr;
}

TsAllocatorRef TsRuntimeGetAllocator(TsTypeRef object) {
  const Instance* instance = instanceOf(object);
  return instance ? instance->fAllocator : kTsAllocatorDefault;
}

const char* TsRuntimeClassName(TsTypeID typeID) {
  const TsRuntimeClass* cls = classOf(typeID);
  return cls ? cls->className : nullptr;
}
