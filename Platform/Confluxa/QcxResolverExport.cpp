/*
 * Mirrors the DNS entities of the dynamic store into one resolver file per service. Change
 * notifications and full resyncs both reduce to a set of service IDs, and each ID goes through
 * writeService, which reads the store afresh and writes, keeps or removes the file. The map of
 * texts last written is shared by all of these steps and has no lock, so it must be touched only
 * on the export's serial queue. At start, files left in the folder are entered in that map before
 * the first resync, which then settles them.
 */
#include "Platform/Confluxa/QcxResolverExport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "Platform/Confluxa/QcxDynamicStore.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsSharedRef.h"

namespace confluxa {
namespace {

using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;

bool isAddress(std::string_view text) {
  const std::string s(text);
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, s.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, s.c_str(), buffer) == 1;
}

// An interface name fit for a comment line: printable, no blanks.
bool isPlainName(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    // Refusing control characters keeps a newline in the name from ending the comment and starting
    // a line of its own. Bytes above 0x7F are refused whether char is signed or not: they are
    // either negative or greater than '~'.
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// The ID of "State:/Network/Service/<id>/<entity>"; empty for any other shape.
std::string serviceIDOfKey(std::string_view key) {
  constexpr std::string_view kPrefix = "State:/Network/Service/";
  if (key.substr(0, kPrefix.size()) != kPrefix) return {};
  key.remove_prefix(kPrefix.size());
  size_t slash = key.find('/');
  // "State:/Network/Service/A1/DNS" gives "A1". An empty ID ("Service//DNS") and a key with
  // nothing after the ID ("Service/A1") both give an empty result, which callers skip.
  if (slash == 0 || slash == std::string_view::npos) return {};
  return std::string(key.substr(0, slash));
}

TsSharedRef<TsStringRef> stringOf(const std::string& text) {
  return TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(text));
}

// Also builds the watch patterns, when the any-regex is passed in place of an ID.
TsSharedRef<TsStringRef> serviceKey(const std::string& id, TsStringRef entity) {
  auto idRef = stringOf(id);
  return TsSharedRef<TsStringRef>::adopt(
      QcxDynamicStoreKeyCreateNetworkServiceEntity(kQcxDynamicStoreDomainState, idRef.get(), entity));
}

}  // namespace

std::string resolverFileText(TsPropertyListRef dnsEntity, TsPropertyListRef ipv4Entity) {
  if (TsGetTypeID(dnsEntity) != kTsTypeIDDictionary) return {};
  std::string text;
  if (TsGetTypeID(ipv4Entity) == kTsTypeIDDictionary) {
    TsTypeRef name = TsDictionaryGetValue(static_cast<TsDictionaryRef>(ipv4Entity), kQcxPropInterfaceName);
    if (TsGetTypeID(name) == kTsTypeIDString && isPlainName(TsStringGetView(static_cast<TsStringRef>(name)))) {
      text += "# " + std::string(TsStringGetView(static_cast<TsStringRef>(name))) + "\n";
    }
  }
  TsTypeRef servers = TsDictionaryGetValue(static_cast<TsDictionaryRef>(dnsEntity), kQcxPropNetDNSServerAddresses);
  if (TsGetTypeID(servers) == kTsTypeIDArray) {
    auto array = static_cast<TsArrayRef>(servers);
    for (TsIndex i = 0; i < TsArrayGetCount(array); ++i) {
      TsTypeRef server = TsArrayGetValueAtIndex(array, i);
      if (TsGetTypeID(server) != kTsTypeIDString) continue;
      std::string_view address = TsStringGetView(static_cast<TsStringRef>(server));
      if (isAddress(address)) text += "nameserver " + std::string(address) + "\n";
    }
  }
  return text;
}

struct ResolverExport::Impl {
  dispatch::QueueRef queue = dispatch::createSerialQueue("confluxa.resolver");
  QcxDynamicStoreRef store = nullptr;
  std::map<std::string, std::string> written;  // service ID → text last written (on the queue)

  // Brings one service's file in line with the store as it is now, not as it was when a
  // notification was sent, so repeated or late calls do no harm.
  void writeService(const std::string& id) {
    auto dnsKey = serviceKey(id, kQcxEntNetDNS);
    auto ipv4Key = serviceKey(id, kQcxEntNetIPv4);
    if (!dnsKey || !ipv4Key) return;
    auto dns = TsTypeSharedRef::adopt(QcxDynamicStoreCopyValue(store, dnsKey.get()));
    auto ipv4 = TsTypeSharedRef::adopt(QcxDynamicStoreCopyValue(store, ipv4Key.get()));
    const std::string devicePath = std::string(kResolverFolder) + "/" + id + ".conf";
    if (TsGetTypeID(dns.get()) != kTsTypeIDDictionary) {
      // Only files recorded in the map are removed; an ID never written or adopted has nothing to
      // undo.
      if (written.erase(id) == 0) return;
      if (::unlink(plat::path(devicePath).c_str()) != 0 && errno != ENOENT) {
        ts::logf(ts::kLogWarning, "resolver export: cannot remove %s: %s", devicePath.c_str(), std::strerror(errno));
      }
      return;
    }
    std::string text = resolverFileText(dns.get(), ipv4.get());
    auto it = written.find(id);
    // Skips rewriting when nothing visible changed, such as an IPv4 entity with a new address but
    // the same interface name.
    if (it != written.end() && it->second == text) return;
    int err = plat::files::makeFolders(plat::files::At::device(kResolverFolder));
    if (err == 0) err = plat::files::replaceFile(plat::files::At::device(devicePath), text);
    if (err != 0) {
      ts::logf(ts::kLogWarning, "resolver export: cannot write %s: %s", devicePath.c_str(), std::strerror(err));
      // Forgetting the text makes the next call for this service try again, even if the text is
      // the same.
      written.erase(id);
      return;
    }
    written[id] = std::move(text);
  }

  // Every service with a DNS entity now, and every one written before.
  void resync() {
    std::set<std::string> ids;
    // IDs written earlier are included so that services whose DNS entity has vanished get their
    // files removed. They are copied out first because writeService changes the map, which must
    // not happen while iterating it.
    for (const auto& [id, text] : written) ids.insert(id);
    auto pattern = serviceKey(std::string(TsStringGetView(kQcxDynamicStoreAnyRegex)), kQcxEntNetDNS);
    TsTypeRef patterns[] = {pattern.get()};
    auto patternArray = TsSharedRef<TsArrayRef>::adopt(TsArrayCreate(patterns, 1));
    auto present = TsSharedRef<TsDictionaryRef>::adopt(QcxDynamicStoreCopyMultiple(store, nullptr, patternArray.get()));
    TsDictionaryApply(present.get(), [&](TsStringRef key, TsTypeRef) {
      std::string id = serviceIDOfKey(TsStringGetView(key));
      if (!id.empty()) ids.insert(id);
    });
    for (const auto& id : ids) writeService(id);
  }

  // Collecting into a set means a service whose DNS and IPv4 keys changed together is written
  // once.
  static void changed(QcxDynamicStoreRef, TsArrayRef keys, void* info) {
    auto* self = static_cast<Impl*>(info);
    std::set<std::string> ids;
    TsArrayApply(keys, [&](TsTypeRef key) {
      if (TsGetTypeID(key) != kTsTypeIDString) return;
      std::string id = serviceIDOfKey(TsStringGetView(static_cast<TsStringRef>(key)));
      if (!id.empty()) ids.insert(id);
    });
    for (const auto& id : ids) self->writeService(id);
  }

  // Files a previous run left: each is rewritten or removed by the first resync.
  void adoptLeftFiles() {
    DIR* folder = ::opendir(plat::path(kResolverFolder).c_str());
    if (!folder) return;
    constexpr std::string_view kSuffix = ".conf";
    while (dirent* entry = ::readdir(folder)) {
      std::string_view name = entry->d_name;
      // A file named just ".conf" is passed over, as it would give an empty ID; "A1.conf" gives
      // "A1".
      if (entry->d_type != DT_REG || name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) {
        continue;
      }
      // A text no real file has (a NUL), so the first resync rewrites or removes it.
      written[std::string(name.substr(0, name.size() - kSuffix.size()))] = std::string(1, '\0');
    }
    ::closedir(folder);
  }

  // Entities may be gone after the store went away, with no change reported for each, so
  // everything is compared again.
  static void disconnected(QcxDynamicStoreRef, void* info) { static_cast<Impl*>(info)->resync(); }
};

ResolverExport::ResolverExport(std::shared_ptr<Impl> impl) : fImpl(std::move(impl)) {}

std::unique_ptr<ResolverExport> ResolverExport::start() {
  auto impl = std::make_shared<Impl>();
  const std::string any(TsStringGetView(kQcxDynamicStoreAnyRegex));
  // The watcher gets a bare Impl pointer, so the session must be released before the last shared
  // owner goes; the destructor sees to that.
  impl->store = createQueueWatcher("com.vorlane.confluxa:resolver", &Impl::changed, &Impl::disconnected, impl.get(),
                                   {std::string(TsStringGetView(serviceKey(any, kQcxEntNetDNS).get())),
                                    std::string(TsStringGetView(serviceKey(any, kQcxEntNetIPv4).get()))},
                                   impl->queue);
  if (!impl->store) return nullptr;
  // Runs on the queue because both steps use the map. Adoption must come first, or the resync
  // would not know of files whose entities are gone. The captured pointer keeps the Impl alive
  // until the block has run.
  impl->queue->async([impl] {
    impl->adoptLeftFiles();
    impl->resync();
  });
  return std::make_unique<ResolverExport>(impl);
}

ResolverExport::~ResolverExport() {
  // Released on its own queue, after whatever it was delivering.
  auto impl = fImpl;
  impl->queue->sync([impl] {
    QcxDynamicStoreRelease(impl->store);
    impl->store = nullptr;
  });
}

void ResolverExport::waitUntilIdle() {
  // The queue is serial, so this empty block runs only after the work queued before it.
  fImpl->queue->sync([] {});
}

bool startResolverExportOnce() {
  static std::once_flag once;
  static ResolverExport* exporter = nullptr;
  // A failed start is remembered: later calls answer false without trying again. The released
  // pointer is never deleted, so the export lasts as long as the process.
  std::call_once(once, [] { exporter = ResolverExport::start().release(); });
  return exporter != nullptr;
}

}  // namespace confluxa
