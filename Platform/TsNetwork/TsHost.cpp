// Host-name resolution on c-ares: a channel and a worker thread per resolution, its query sockets
// bound to the asked interface, the result handed to the scheduled run loop.
#include "Platform/TsNetwork/TsHost.h"

#include <ares.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Confluxa/QcxDynamicStore.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"

namespace {

constexpr int kQueryTimeoutMs = 2000;
// c-ares counts tries per name server, so a longer server list lengthens the time to failure: with
// two silent servers a query goes out up to four times before it fails.
constexpr int kQueryTries = 2;

// One resolution: the worker fills it, the run loop's delivery reads it.
struct Resolution {
  std::mutex lock;
  bool done = false;
  bool cancelled = false;
  int status = ARES_SUCCESS;
  std::vector<std::vector<uint8_t>> addresses;
  // An eventfd that cancel() writes to and nothing reads, so once written it stays readable and a
  // worker that polls it later still stops. Below 0 it was not created, and both the destructor
  // and cancel() pass over it.
  int wake = -1;  // written to stop the worker

  ~Resolution() {
    if (wake >= 0) ::close(wake);
  }
  void cancel() {
    std::lock_guard<std::mutex> held(lock);
    cancelled = true;
    const uint64_t one = 1;
    // An eventfd takes exactly eight bytes, hence the uint64_t. The flag is set under the same
    // lock first, so the worker sees the cancellation at its next check even if it is not in poll
    // yet.
    if (wake >= 0) (void)!::write(wake, &one, sizeof one);
  }
};

struct Shared;

}  // namespace

// The host owns its Shared, which points back without owning, so the two form no cycle. The worker
// and the run-loop source keep hold of Shared rather than of the host, and must take its lock and
// test `host` before they touch anything here.
struct TsHost {
  std::string name;
  std::shared_ptr<Shared> shared;
  // Under shared->lock from here on.
  TsHostClientCallBack callback = nullptr;
  void* info = nullptr;
  ts::RunLoop* loop = nullptr;
  ts::RunLoopSourceRef source;
  // Doubles as the busy flag: set by a successful start and emptied when the result is delivered,
  // cancelled or dropped. A second start is refused while it is set, even if the answer is already
  // in but not yet delivered.
  std::shared_ptr<Resolution> running;
  std::thread worker;  // joined outside the lock: its last step may take it
  TsArrayRef addresses = nullptr;
  bool resolved = false;
};

namespace {

// What the run-loop source and the worker reach the host through: the host itself is gone once
// `host` is null. Recursive, since the client callback, which runs under it, may release the host.
struct Shared {
  std::recursive_mutex lock;
  TsHost* host = nullptr;
};

using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;

std::once_flag gLibraryInit;

TsSharedRef<TsStringRef> stringOf(const std::string& text) {
  return TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(text));
}

// A value of another type gives the same empty string as an empty text, so callers treat empty as
// absent.
std::string textOf(TsTypeRef value) {
  if (TsGetTypeID(value) != kTsTypeIDString) return {};
  return std::string(TsStringGetView(static_cast<TsStringRef>(value)));
}

// The DNS servers of the network service whose State-domain IPv4 entity names `interfaceName`.
std::vector<std::string> storeServers(const std::string& interfaceName) {
  std::vector<std::string> servers;
  auto any = stringOf(textOf(kQcxDynamicStoreAnyRegex));
  auto pattern = TsSharedRef<TsStringRef>::adopt(
      QcxDynamicStoreKeyCreateNetworkServiceEntity(kQcxDynamicStoreDomainState, any.get(), kQcxEntNetIPv4));
  TsTypeRef patterns[] = {pattern.get()};
  auto patternArray = TsSharedRef<TsArrayRef>::adopt(TsArrayCreate(patterns, 1));
  auto present = TsSharedRef<TsDictionaryRef>::adopt(QcxDynamicStoreCopyMultiple(nullptr, nullptr, patternArray.get()));
  std::string dnsKey;
  TsDictionaryApply(present.get(), [&](TsStringRef key, TsTypeRef value) {
    // The first service that matches wins; once a key is found, later entries are passed over.
    if (!dnsKey.empty() || TsGetTypeID(value) != kTsTypeIDDictionary) return;
    if (textOf(TsDictionaryGetValue(static_cast<TsDictionaryRef>(value), kQcxPropInterfaceName)) != interfaceName) return;
    std::string k(TsStringGetView(key));
    const size_t slash = k.rfind('/');
    // The DNS entity is a sibling of the IPv4 entity: everything up to and including the last
    // slash is kept and the last component replaced, so "a/b/c" gives "a/b/" followed by the DNS
    // entity's name.
    dnsKey = k.substr(0, slash + 1) + textOf(kQcxEntNetDNS);
  });
  if (dnsKey.empty()) return servers;
  auto dns = TsTypeSharedRef::adopt(QcxDynamicStoreCopyValue(nullptr, stringOf(dnsKey).get()));
  if (TsGetTypeID(dns.get()) != kTsTypeIDDictionary) return servers;
  TsTypeRef list = TsDictionaryGetValue(static_cast<TsDictionaryRef>(dns.get()), kQcxPropNetDNSServerAddresses);
  if (TsGetTypeID(list) != kTsTypeIDArray) return servers;
  TsArrayApply(static_cast<TsArrayRef>(list), [&](TsTypeRef server) {
    std::string text = textOf(server);
    if (!text.empty()) servers.push_back(text);
  });
  return servers;
}

// The nameservers of the platform root's /etc/resolv.conf.
std::vector<std::string> resolvConfServers() {
  std::vector<std::string> servers;
  std::ifstream in(plat::path("/etc/resolv.conf"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string keyword;
    std::string address;
    // Both words must be there, so a bare "nameserver" is skipped, as are comments and other
    // keywords; text after the address is ignored. A file that cannot be opened gives an empty
    // list.
    if (words >> keyword >> address && keyword == "nameserver") servers.push_back(address);
  }
  return servers;
}

// inet_pton takes neither names nor zone suffixes, so "fe80::1%wl0" does not count as numeric.
bool isNumericAddress(const std::string& text) {
  in6_addr v6{};
  in_addr v4{};
  return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

// "a,[b]:53" as c-ares takes them; only numeric addresses.
std::string serverList(const std::vector<std::string>& servers) {
  std::string csv;
  for (const std::string& s : servers) {
    if (!isNumericAddress(s)) continue;
    if (!csv.empty()) csv += ',';
    csv += s.find(':') != std::string::npos ? "[" + s + "]:53" : s;
  }
  return csv;
}

// Runs on the worker's thread, from within ares_getaddrinfo, ares_process_fd or ares_destroy. It
// takes the resolution's lock, which is not recursive, so resolve() must not hold that lock around
// any of those calls.
void addrinfoDone(void* arg, int status, int, ares_addrinfo* result) {
  auto* r = static_cast<Resolution*>(arg);
  std::lock_guard<std::mutex> held(r->lock);
  r->done = true;
  r->status = status;
  if (status == ARES_SUCCESS && result) {
    for (ares_addrinfo_node* n = result->nodes; n; n = n->ai_next) {
      if (!n->ai_addr || n->ai_addrlen <= 0) continue;
      const auto* bytes = reinterpret_cast<const uint8_t*>(n->ai_addr);
      // The socket address is copied byte for byte, since the node is freed with the result below.
      r->addresses.emplace_back(bytes, bytes + n->ai_addrlen);
    }
  }
  if (result) ares_freeaddrinfo(result);
}

void signalDelivery(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Resolution>& resolution) {
  std::lock_guard<std::recursive_mutex> held(shared->lock);
  TsHost* host = shared->host;
  // Comparing with `running` keeps a worker whose resolution was cancelled or dropped from
  // signalling on behalf of a later one. Without a source, as when the host is not scheduled,
  // nothing is signalled.
  if (host && host->running == resolution && host->source) host->source->signal();
}

// The worker: runs the channel until the answer came or the resolution was cancelled.
void resolve(std::shared_ptr<Shared> shared, std::shared_ptr<Resolution> r, ares_channel channel, std::string name) {
  if (!channel) {
    // No server to ask: a failed resolution, reported as any other.
    {
      std::lock_guard<std::mutex> held(r->lock);
      r->done = true;
      r->status = ARES_ESERVFAIL;
    }
    signalDelivery(shared, r);
    return;
  }
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  // c-ares may call back before this returns, which the check at the top of the loop catches. It
  // gets a bare pointer; `r` keeps the resolution alive until after ares_destroy, the last call
  // that can use it.
  ares_getaddrinfo(channel, name.c_str(), nullptr, &hints, &addrinfoDone, r.get());
  for (;;) {
    {
      std::lock_guard<std::mutex> held(r->lock);
      if (r->done || r->cancelled) break;
    }
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    // The wake descriptor must stay first: the cancel check reads fds[0] and the socket loop
    // starts at 1.
    fds.push_back({r->wake, POLLIN, 0});
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events) fds.push_back({sockets[i], events, 0});
    }
    timeval tv{};
    timeval* wait = ares_timeout(channel, nullptr, &tv);
    // Rounded up to whole milliseconds, or poll would return just before c-ares' deadline and
    // spin: 1 s and 500300 us become 1000 + 501 = 1501 ms. With no deadline pending the wait is
    // unlimited, and the wake descriptor can still end it.
    const int timeoutMs = wait ? static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000) : -1;
    int ready;
    {
      dispatch::BlockingWait blocking;
      ready = ::poll(fds.data(), fds.size(), timeoutMs);
    }
    // An interrupted poll goes on: every revents is still 0, so the steps below do nothing and the
    // loop polls again.
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents) break;  // cancelled
    if (ready == 0) {
      // No socket is ready, but the call lets c-ares act on expired queries: it sends them again
      // or, once the tries are used up, fails them through addrinfoDone.
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      continue;
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      // Errors and hang-ups count as readable so that c-ares reads the socket and learns of them;
      // left alone, they would make every following poll return at once.
      const bool readable = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
      const bool writable = fds[i].revents & POLLOUT;
      ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
    }
  }
  bool finished;
  {
    std::lock_guard<std::mutex> held(r->lock);
    finished = r->done && !r->cancelled;
  }
  if (!finished) {
    // Pending queries end here; their callback then marks the resolution done for nobody.
    std::lock_guard<std::mutex> held(r->lock);
    r->cancelled = true;
  }
  ares_destroy(channel);
  // Called with the resolution's lock already released. Elsewhere the host's shared lock is taken
  // first and the resolution's inside it, so taking them here the other way round could deadlock.
  if (finished) signalDelivery(shared, r);
}

// On the run loop's thread: hands a finished resolution to the client.
void deliver(const std::shared_ptr<Shared>& shared) {
  std::lock_guard<std::recursive_mutex> held(shared->lock);
  TsHost* host = shared->host;
  if (!host || !host->running) return;
  std::shared_ptr<Resolution> r = host->running;
  TsStreamError error;
  {
    std::lock_guard<std::mutex> rheld(r->lock);
    if (!r->done || r->cancelled) return;
    TsMutableArrayRef list = TsArrayCreateMutable();
    for (const auto& bytes : r->addresses) {
      TsDataRef data = TsDataCreate(bytes.data(), bytes.size());
      TsArrayAppendValue(list, data);
      TsRelease(data);
    }
    TsRelease(host->addresses);
    host->addresses = list;
    host->resolved = r->status == ARES_SUCCESS && !r->addresses.empty();
    if (!host->resolved) {
      error.domain = kTsStreamErrorDomainResolver;
      // An answer without a usable address counts as a failure too: a success status with an empty
      // list is reported as ARES_ENODATA. After a real success both error fields stay 0.
      error.error = r->status == ARES_SUCCESS ? ARES_ENODATA : r->status;
    }
  }
  // Emptied before the callback, so that the client can start the next resolution from within it.
  host->running.reset();
  // The addresses are stored by now, so without a client they can still be fetched with
  // TsHostGetAddressing.
  if (!host->callback || !host->loop) return;
  // Must stay the last use of `host`, which the callback may have freed. The lock outlives that,
  // because the source's handler holds its own reference to Shared while this runs.
  host->callback(host, kTsHostAddresses, &error, host->info);
}

// Under shared->lock: the worker to join once the lock is left.
std::thread stopResolution(TsHost* host) {
  if (host->running) host->running->cancel();
  host->running.reset();
  return std::move(host->worker);
}

void joinWorker(std::thread worker) {
  // A thread cannot join itself, so a call on the worker's own thread detaches it instead. An
  // empty thread object passes through both lines untouched, while destroying one that is still
  // joinable would end the process.
  if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  if (worker.joinable()) worker.detach();
}

}  // namespace

const char* TsStreamErrorDomainName(long domain) {
  switch (domain) {
    case kTsStreamErrorDomainPOSIX:
      return "POSIX";
    case kTsStreamErrorDomainResolver:
      return "Resolver";
    default:
      return "";
  }
}

TsHostRef TsHostCreateWithName(std::string_view name) {
  if (name.empty()) return nullptr;
  auto* host = new TsHost;
  host->name = std::string(name);
  host->shared = std::make_shared<Shared>();
  host->shared->host = host;
  return host;
}

bool TsHostSetClient(TsHostRef host, TsHostClientCallBack callback, const TsHostClientContext* context) {
  if (!host || (callback && !context)) return false;
  std::lock_guard<std::recursive_mutex> held(host->shared->lock);
  host->callback = callback;
  // The context is read only with a callback, since clearing the client may pass a null one.
  host->info = callback ? context->info : nullptr;
  return true;
}

void TsHostScheduleWithRunLoop(TsHostRef host, ts::RunLoop* loop) {
  if (!host || !loop) return;
  std::lock_guard<std::recursive_mutex> held(host->shared->lock);
  if (host->loop == loop) return;
  if (host->source) host->source->invalidate();
  // A weak reference, so the source does not keep Shared alive; if it fires after the release it
  // finds nothing, or a null host, and does nothing.
  std::weak_ptr<Shared> weak = host->shared;
  host->source = ts::RunLoopSource::create([weak] {
    if (std::shared_ptr<Shared> shared = weak.lock()) deliver(shared);
  });
  host->loop = loop;
  loop->addSource(host->source);
}

void TsHostUnscheduleFromRunLoop(TsHostRef host, ts::RunLoop* loop) {
  if (!host) return;
  std::lock_guard<std::recursive_mutex> held(host->shared->lock);
  if (!host->loop || host->loop != loop) return;
  if (host->source) host->source->invalidate();
  host->source.reset();
  host->loop = nullptr;
  // A result that finished meanwhile is dropped with the source.
  if (host->running) {
    std::lock_guard<std::mutex> rheld(host->running->lock);
    if (!host->running->done) return;
  }
  host->running.reset();
}

bool TsHostStartInfoResolution(TsHostRef host, TsHostInfoType kind, std::string_view interfaceName,
                               TsStreamError* error) {
  TsStreamError failure;
  auto fail = [&](long domain, int32_t code) {
    failure.domain = domain;
    failure.error = code;
    if (error) *error = failure;
    return false;
  };
  if (!host) return fail(kTsStreamErrorDomainPOSIX, EINVAL);
  if (kind != kTsHostAddresses) return fail(kTsStreamErrorDomainPOSIX, ENOTSUP);
  const std::string device(interfaceName);
  // IF_NAMESIZE counts the terminating zero: on Linux, where it is 16, a name of 15 characters
  // passes and one of 16 is refused.
  if (device.empty() || device.size() >= IF_NAMESIZE || ::if_nametoindex(device.c_str()) == 0)
    return fail(kTsStreamErrorDomainPOSIX, ENODEV);
  std::thread previous;
  {
    std::lock_guard<std::recursive_mutex> held(host->shared->lock);
    if (host->running) return fail(kTsStreamErrorDomainPOSIX, EBUSY);
    // The last worker may have delivered its result without having been joined. It has to be
    // joined before the new thread is assigned, because assigning over a joinable std::thread ends
    // the process.
    previous = std::move(host->worker);
  }
  joinWorker(std::move(previous));
  std::lock_guard<std::recursive_mutex> held(host->shared->lock);

  std::call_once(gLibraryInit, [] { ares_library_init(ARES_LIB_INIT_ALL); });
  std::vector<std::string> servers = storeServers(device);
  if (servers.empty()) servers = resolvConfServers();
  const std::string csv = serverList(servers);

  ares_options options{};
  options.timeout = kQueryTimeoutMs;
  options.tries = kQueryTries;
  char lookups[] = "b";  // DNS only: no hosts file outside the platform root
  options.lookups = lookups;
  options.ndomains = 0;
  options.nservers = 0;  // ours follow; the machine's resolver file is never read
  options.ndots = 1;
  options.nsort = 0;
  // c-ares heeds an option only if its bit is in the mask, so a field added above needs its bit
  // here as well.
  const int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS | ARES_OPT_DOMAINS | ARES_OPT_SERVERS |
                   ARES_OPT_NDOTS | ARES_OPT_SORTLIST;
  ares_channel channel = nullptr;
  // Without a usable server the start still succeeds with a null channel; the worker then reports
  // ARES_ESERVFAIL through the run loop, so the client hears of it in its callback.
  if (!csv.empty()) {
    int status = ares_init_options(&channel, &options, mask);
    if (status != ARES_SUCCESS) return fail(kTsStreamErrorDomainResolver, status);
    ares_set_local_dev(channel, device.c_str());
    status = ares_set_servers_ports_csv(channel, csv.c_str());
    if (status != ARES_SUCCESS) {
      ares_destroy(channel);
      return fail(kTsStreamErrorDomainResolver, status);
    }
  }

  auto r = std::make_shared<Resolution>();
  r->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (r->wake < 0) {
    // Saved first, since destroying the channel may change errno.
    const int err = errno;
    if (channel) ares_destroy(channel);
    return fail(kTsStreamErrorDomainPOSIX, err);
  }
  // The previous result is dropped only here, past every check that can refuse the start, so a
  // refused start leaves the old addresses readable.
  TsRelease(host->addresses);
  host->addresses = nullptr;
  host->resolved = false;
  host->running = r;
  // The channel now belongs to the worker, which destroys it; nothing on this side may use it
  // after this line.
  host->worker = std::thread(&resolve, host->shared, r, channel, host->name);
  if (error) *error = TsStreamError{};
  return true;
}

// Null means that nothing was delivered since the last start. A resolution that failed leaves an
// empty array instead, with `resolved` false.
TsArrayRef TsHostGetAddressing(TsHostRef host, bool* resolved) {
  if (!host) {
    if (resolved) *resolved = false;
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> held(host->shared->lock);
  if (resolved) *resolved = host->resolved;
  return host->addresses;
}

void TsHostCancelInfoResolution(TsHostRef host, TsHostInfoType kind) {
  if (!host || kind != kTsHostAddresses) return;
  std::thread worker;
  {
    std::lock_guard<std::recursive_mutex> held(host->shared->lock);
    worker = stopResolution(host);
  }
  joinWorker(std::move(worker));
}

void TsHostRelease(TsHostRef host) {
  if (!host) return;
  std::thread worker;
  {
    std::lock_guard<std::recursive_mutex> held(host->shared->lock);
    worker = stopResolution(host);
    if (host->source) host->source->invalidate();
    host->source.reset();
    host->callback = nullptr;
    // A delivery or signal that gets the lock after this sees null and returns without touching
    // the host.
    host->shared->host = nullptr;
    TsRelease(host->addresses);
    host->addresses = nullptr;
  }
  joinWorker(std::move(worker));
  // Only after the join, and with the thread object already moved out by stopResolution, so the
  // destructor meets no joinable thread.
  delete host;
}
