/*
 * Maps code points one by one through an immutable table that readers share. A reader takes the
 * current pointer under the lock and then works without it; a new table replaces the pointer, so a
 * transform already running finishes with the table it began with.
 */
#include "Platform/libhvutil/EmojiCodePoints.h"

#include <map>
#include <memory>
#include <mutex>

#include "Platform/Tessaline/TsUnicode.h"

namespace hvu::emoji {
namespace {

struct Maps {
  std::map<uint32_t, uint32_t> toPrivate;
  std::map<uint32_t, uint32_t> toPublic;
};

std::mutex& tableLock() {
  static auto* lock = new std::mutex;  // never destroyed: callers may run at exit
  return *lock;
}

std::shared_ptr<const Maps>& currentMaps() {
  static auto* maps = new std::shared_ptr<const Maps>(std::make_shared<Maps>());
  return *maps;
}

std::shared_ptr<const Maps> maps() {
  std::lock_guard<std::mutex> held(tableLock());
  return currentMaps();
}

}  // namespace

std::optional<std::string> transform(std::string_view utf8, Direction direction) {
  const std::shared_ptr<const Maps> table = maps();
  const auto& map = direction == kPublicToPrivate ? table->toPrivate : table->toPublic;
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    uint32_t cp = 0;
    // One malformed sequence rejects the whole text, and the output so far is dropped.
    if (!ts::unicode::decodeOne(utf8, i, cp)) return std::nullopt;
    auto it = map.find(cp);
    ts::unicode::append(out, it == map.end() ? cp : it->second);
  }
  return out;
}

namespace testing {
void setTable(Table table) {
  auto next = std::make_shared<Maps>();
  for (const auto& [pub, priv] : table) {
    // Later pairs win: (1, 9) then (2, 9) maps 9 back to 2.
    next->toPrivate[pub] = priv;
    next->toPublic[priv] = pub;
  }
  std::lock_guard<std::mutex> held(tableLock());
  currentMaps() = std::move(next);
}
}  // namespace testing

}  // namespace hvu::emoji
