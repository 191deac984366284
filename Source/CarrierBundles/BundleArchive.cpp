#include "Source/CarrierBundles/BundleArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct ReaderFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// The name's steps; false for an empty or absolute name or one with a ".." step.
bool relativeSteps(std::string_view name, std::vector<std::string_view>* steps) {
  if (name.empty() || name.front() == '/') return false;
  size_t at = 0;
  while (at <= name.size()) {
    size_t end = name.find('/', at);
    if (end == std::string_view::npos) end = name.size();
    std::string_view step = name.substr(at, end - at);
    if (step == "..") return false;
    if (!step.empty() && step != ".") steps->push_back(step);
    at = end + 1;
  }
  return !steps->empty();
}

// Whether a link at `entry` (inside the folder) with the text `target` points inside the folder.
bool linkStaysInside(std::string_view entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string_view> steps;
  if (!relativeSteps(entry, &steps)) return false;
  long depth = static_cast<long>(steps.size()) - 1;  // the link's own folder
  size_t at = 0;
  while (at <= target.size()) {
    size_t end = target.find('/', at);
    if (end == std::string_view::npos) end = target.size();
    std::string_view step = target.substr(at, end - at);
    if (step == "..") {
      if (--depth < 0) return false;
    } else if (!step.empty() && step != ".") {
      ++depth;
    }
    at = end + 1;
  }
  return true;
}

// Entry names are UTF-8 (PKZip's name flag) whatever the process locale, which the daemon never
// sets: libarchive converts names to the calling thread's character set, so this thread reads
// and writes them under a UTF-8 character type while the archive objects live. Without it an
// entry such as "é.txt" fails the whole archive ("cannot be converted ... to current locale").
class Utf8NamesOnThisThread {
 public:
  Utf8NamesOnThisThread() {
    fLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (fLocale) fPrevious = uselocale(fLocale);
  }
  ~Utf8NamesOnThisThread() {
    if (!fLocale) return;
    uselocale(fPrevious);
    freelocale(fLocale);
  }
  Utf8NamesOnThisThread(const Utf8NamesOnThisThread&) = delete;
  Utf8NamesOnThisThread& operator=(const Utf8NamesOnThisThread&) = delete;

 private:
  locale_t fLocale = static_cast<locale_t>(0);
  locale_t fPrevious = static_cast<locale_t>(0);
};

std::string joined(const std::vector<std::string_view>& steps, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out.append(i ? "/" : "").append(steps[i]);
  return out;
}

// A link's text is judged by name, which holds only while every folder it passes through is a
// real folder: a link whose text steps through another link (or an entry beneath a link) could
// reach anywhere, so the whole archive is refused. `links` maps each link's name to its text.
std::string entryThroughALink(const std::set<std::string>& names, const std::map<std::string, std::string>& links) {
  auto isLink = [&](const std::string& path) { return links.count(path) != 0; };
  for (const std::string& name : names) {
    std::vector<std::string_view> steps;
    relativeSteps(name, &steps);
    for (size_t i = 1; i < steps.size(); ++i) {
      if (isLink(joined(steps, i))) return name;
    }
  }
  for (const auto& [name, target] : links) {
    std::vector<std::string_view> walked;
    relativeSteps(name, &walked);
    walked.pop_back();  // from the link's own folder
    std::vector<std::string_view> steps;
    std::string_view text(target);
    for (size_t at = 0; at <= text.size();) {
      size_t end = text.find('/', at);
      if (end == std::string_view::npos) end = text.size();
      std::string_view step = text.substr(at, end - at);
      if (!step.empty() && step != ".") steps.push_back(step);
      at = end + 1;
    }
    for (size_t i = 0; i < steps.size(); ++i) {
      if (steps[i] == "..") {
        if (!walked.empty()) walked.pop_back();
        continue;
      }
      walked.push_back(steps[i]);
      // The last step may itself be a link: its own text was judged from where it stands.
      if (i + 1 < steps.size() && isLink(joined(walked, walked.size()))) return name;
    }
  }
  return "";
}

std::string errorOf(archive* a, const char* what) {
  const char* e = archive_error_string(a);
  return std::string(what) + (e ? std::string(": ") + e : std::string());
}

}  // namespace

ArchiveUnpack unpackBundleArchive(int fd, const std::string& folder, std::string* why, const ArchiveLimits& limits) {
  auto fail = [why](std::string text) {
    *why = std::move(text);
    return ArchiveUnpack::kRefused;
  };
  Utf8NamesOnThisThread utf8;  // before the archive objects, which keep the character set they see first
  std::unique_ptr<archive, ReaderFree> in(archive_read_new());
  std::unique_ptr<archive, WriterFree> out(archive_write_disk_new());
  if (!in || !out) {
    *why = "no archive reader or writer";
    return ArchiveUnpack::kNoReader;
  }
  archive_read_support_format_zip(in.get());
  // Entry names are checked here before the folder is put in front of them (so libarchive's own
  // absolute-path refusal cannot be used); it still refuses ".." and writing through a link.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_fd(in.get(), fd, 64 * 1024) != ARCHIVE_OK) return fail(errorOf(in.get(), "not an archive"));

  size_t entries = 0;
  uint64_t bytes = 0;
  std::set<std::string> names;
  std::map<std::string, std::string> links;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail(errorOf(in.get(), "unreadable entry"));
    if (++entries > limits.maxEntries) return fail("more than " + std::to_string(limits.maxEntries) + " entries");
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    std::vector<std::string_view> steps;
    if (!relativeSteps(name, &steps)) return fail("entry name leads out: " + name);
    // Two entries of one name would leave whichever came last: the archive is ambiguous.
    if (!names.insert(joined(steps, steps.size())).second) return fail("two entries of one name: " + name);
    if (archive_entry_hardlink(entry)) return fail("hard link entry: " + name);
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !linkStaysInside(name, target)) return fail("link leads out: " + name);
      links[joined(steps, steps.size())] = target;
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return fail("entry of another kind: " + name);
    }
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        static_cast<uint64_t>(archive_entry_size(entry)) > limits.maxBytes - bytes) {
      return fail("more than " + std::to_string(limits.maxBytes) + " bytes unpacked");
    }
    archive_entry_set_pathname(entry, (folder + "/" + name).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return fail(errorOf(out.get(), ("cannot write " + name).c_str()));
    if (type == AE_IFREG) {
      for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        r = archive_read_data_block(in.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return fail(errorOf(in.get(), ("unreadable data of " + name).c_str()));
        // The declared size may lie: count what really comes out.
        if (size > limits.maxBytes - bytes) return fail("more than " + std::to_string(limits.maxBytes) + " bytes unpacked");
        bytes += size;
        if (archive_write_data_block(out.get(), block, size, offset) < 0) {
          return fail(errorOf(out.get(), ("cannot write " + name).c_str()));
        }
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return fail(errorOf(out.get(), ("cannot finish " + name).c_str()));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(errorOf(out.get(), "cannot finish the folder"));
  // Refused before anyone reads the folder: the caller removes it.
  if (const std::string through = entryThroughALink(names, links); !through.empty()) {
    return fail("link passes through another link: " + through);
  }
  return ArchiveUnpack::kUnpacked;
}
