#pragma once
// The "zivdata" file: one "name=value" line per pair, replaced whole on every change through
// "<path>.tmp" and a rename, so a crash or power loss leaves either the old or the new file.

#include <cstddef>
#include <map>
#include <string>

#include "ZIV/Source/Common/ZIVPersistentPropertyStore.h"

class ZIVFlatFileNvpStore : public ZIVPersistentPropertyStore {
 public:
  // A stored line's text (name, "=", value) stays below this many characters.
  static constexpr size_t kMaxLineSize = 512;

  explicit ZIVFlatFileNvpStore(std::string path);  // touches no file
  ZIVFlatFileNvpStore(const ZIVFlatFileNvpStore&) = delete;
  ZIVFlatFileNvpStore& operator=(const ZIVFlatFileNvpStore&) = delete;

  bool set(const std::string& key, const std::string& value) override;
  bool loadAll(std::map<std::string, std::string>& out) override;
  bool remove(const std::string& key) override;
  bool clear() override;

  const std::string& getPath() const { return fPath; }

  // True when the pair fits the line format: no "=" or line feed in the name, no line feed in
  // the value, and a line shorter than kMaxLineSize.
  static bool isStorablePair(const std::string& key, const std::string& value);

 private:
  enum class RewriteMode { kSet, kRemove, kClear };
  bool rewrite(const std::string& key, const std::string& value, RewriteMode mode);

  std::string fPath;
  std::string fTempPath;
};

// Where the daemon keeps "zivdata" (host paths under the platform root): the system copy when it
// exists and is readable by others, else the copy in the wireless user's home.
std::string chooseZivdataPath(const std::string& wirelessHome);
