#pragma once
// A small look-up cache in front of a slow loader: at most `capacity` entries, newest first.
// A hit does not reorder the entries, so the entry asked first is evicted first even when it is
// asked again in between. Misses are remembered too: a key the loader does not know keeps
// answering the default until its entry is evicted or the cache is cleared.
// Not thread-safe: the owner serialises calls.

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <utility>

template <typename Key, typename Value>
class BoundedLookupCache {
 public:
  using Loader = std::function<std::optional<Value>(const Key&)>;

  BoundedLookupCache(uint32_t capacity, Value defaultValue, Loader loader)
      : fCapacity(capacity), fDefault(std::move(defaultValue)), fLoader(std::move(loader)) {}

  Value get(const Key& key) {
    if (fCapacity == 0) return fDefault;
    for (const auto& entry : fEntries) {
      if (entry.first == key) return entry.second;
    }
    std::optional<Value> loaded = fLoader ? fLoader(key) : std::nullopt;
    Value result = loaded ? std::move(*loaded) : fDefault;
    if (fEntries.size() >= fCapacity) fEntries.pop_back();
    fEntries.emplace_front(key, result);
    return result;
  }

  void clear() { fEntries.clear(); }
  size_t size() const { return fEntries.size(); }
  uint32_t capacity() const { return fCapacity; }

 private:
  uint32_t fCapacity;
  Value fDefault;
  Loader fLoader;
  std::list<std::pair<Key, Value>> fEntries;  // newest first
};
