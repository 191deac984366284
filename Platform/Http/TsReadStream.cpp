/*
 * Drives one HTTP request without a thread of its own and offers the response as a readable stream
 * with events. open prepares the curl handles, and the transfer then moves when waitForEvent calls
 * step. curl's callbacks store bytes, status and pending event bits in the stream, from where
 * takeEvent and read hand them on. When unread data reaches a chunk the transfer is paused, and
 * read resumes it. close ends the connection but keeps the easy handle, so header values and byte
 * counts can still be asked for.
 */
#include "Platform/Http/TsReadStream.h"

#include <curl/curl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>

namespace plat::http {

namespace {

void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Ignores case, as header names do. The sizes are compared first so that std::equal cannot run
// past the end of b.
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// An http or https URL that curl parses as it is (no blanks, no control characters).
bool isWebUrl(const std::string& url) {
  // The comparison is on unsigned bytes, so bytes above 0x7f pass this test and are left to curl's
  // parser.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  bool web = false;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
    web = std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0;
  }
  curl_free(scheme);
  return web;
}

// Longest real wait in one turn while a test clock is installed, so that waitForEvent soon notices
// when that clock has moved.
constexpr int kTestClockSliceMillis = 5;

}  // namespace

// Owns the handles of one transfer. Its address is given to curl as callback context, so it must
// stay in place for as long as the handles exist.
struct TsReadStream::Curl {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  // True from a successful curl_multi_add_handle until close or destruction; step and socket() do
  // nothing useful without it.
  bool attached = false;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  // Bytes of the request body already copied out to curl by the read callback.
  size_t bodyTaken = 0;
  // The transfer's socket: curl tells its active socket only once the transfer is over.
  curl_socket_t socket = CURL_SOCKET_BAD;

  // The order matters: the easy handle leaves the multi handle before either is cleaned up, and
  // the header list goes last because the easy handle refers to it. Closing a cached connection
  // can still call closeSocket, which uses this object.
  ~Curl() {
    if (attached) curl_multi_remove_handle(multi, easy);
    if (multi) curl_multi_cleanup(multi);
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

// The functions curl calls during a transfer. The two socket callbacks get the Curl object as
// context and the others get the stream; open must register them with the matching pointer, as the
// casts cannot check it.
struct Callbacks {
  static int socketOptions(void* context, curl_socket_t fd, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) static_cast<TsReadStream::Curl*>(context)->socket = fd;
    return CURL_SOCKOPT_OK;
  }

  static int closeSocket(void* context, curl_socket_t fd) {
    auto* c = static_cast<TsReadStream::Curl*>(context);
    // Forgetting the descriptor keeps socket() from returning a number that the system may already
    // have given to something else.
    if (c->socket == fd) c->socket = CURL_SOCKET_BAD;
    // With this callback installed curl no longer closes the socket itself.
    return ::close(fd);
  }

  static int prereq(void* context, char*, char*, int, int) {
    // curl calls this once the connection stands and before it sends the request, which is the
    // moment reported as open.
    static_cast<TsReadStream*>(context)->fPendingEvents |= kStreamEventOpenCompleted;
    return CURL_PREREQFUNC_OK;
  }

  static size_t write(char* data, size_t size, size_t count, void* context) {
    auto* s = static_cast<TsReadStream*>(context);
    const size_t n = size * count;
    // Back-pressure: curl keeps the data until the owner has read what it holds.
    if (s->fReceived.size() - s->fReceivedOffset >= kStreamChunkBytes) {
      // Nothing of this delivery is taken; curl offers the same data again after the resume. As
      // the test looks at what is held before the insert, the unread part can exceed a chunk by
      // part of a delivery.
      s->fPaused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    s->fReceived.insert(s->fReceived.end(), data, data + n);
    return n;
  }

  static size_t header(char* data, size_t size, size_t count, void* context) {
    auto* s = static_cast<TsReadStream*>(context);
    const size_t n = size * count;
    if (n >= 5 && std::strncmp(data, "HTTP/", 5) == 0) {
      std::string line(data, n);
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      // Each status line replaces the one before, so after an interim 100 the final response's
      // line remains.
      s->fStatusLine = line;
      const size_t space = line.find(' ');
      // "HTTP/1.1 404 Not Found" has its first space at index 8, and strtol reads 404 and stops at
      // the next space.
      s->fStatusCode = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
    }
    return n;
  }

  static size_t read(char* into, size_t size, size_t count, void* context) {
    auto* s = static_cast<TsReadStream*>(context);
    // Counts down to 0, and a return of 0 tells curl that the body is complete. fBody must
    // therefore stay as it was when the transfer began.
    const size_t left = s->fBody.size() - s->fCurl->bodyTaken;
    const size_t n = std::min(left, size * count);
    std::memcpy(into, s->fBody.data() + s->fCurl->bodyTaken, n);
    s->fCurl->bodyTaken += n;
    s->fPendingEvents |= kStreamEventCanAcceptBytes;
    return n;
  }
};

TsReadStream::TsReadStream(std::string method, std::string url) : fMethod(std::move(method)), fUrl(std::move(url)) {}

TsReadStream::~TsReadStream() = default;

// A second value for a name, in any case, replaces the first but keeps its place and spelling.
// Fields are handed to curl in open, so later changes have no effect on the request.
void TsReadStream::setHeader(const std::string& name, const std::string& value) {
  for (auto& field : fHeaders) {
    if (sameName(field.first, name)) {
      field.second = value;
      return;
    }
  }
  fHeaders.emplace_back(name, value);
}

void TsReadStream::setBody(std::vector<uint8_t> body) { fBody = std::move(body); }

// An empty host or port 0 clears both values and returns false, so a half-given proxy is not
// stored.
bool TsReadStream::setProxy(const std::string& host, uint16_t port) {
  if (host.empty() || port == 0) {
    fProxyHost.clear();
    fProxyPort = 0;
    return false;
  }
  fProxyHost = host;
  fProxyPort = port;
  return true;
}

bool TsReadStream::setClient(unsigned events) {
  // 31 keeps the low five bits: a mask of 33 becomes 1, and 32 becomes 0, for which the result is
  // false.
  fClientEvents = events & 31u;
  return fClientEvents != 0;
}

// Works once per stream: a later call returns false and leaves the recorded state alone. Success
// means just that the transfer is prepared; no connection is made until step runs.
bool TsReadStream::open() {
  if (fOpened) return false;
  fOpened = true;
  // Records the reason in the same fields as a failed transfer, so takeEvent and read report both
  // alike.
  auto refuse = [this](int code, const std::string& text) {
    fErrored = true;
    fErrorCode = code;
    fErrorText = text;
    return false;
  };
  if (fMethod != "GET" && fMethod != "POST") return refuse(CURLE_UNSUPPORTED_PROTOCOL, "unsupported method " + fMethod);
  if (!isWebUrl(fUrl)) return refuse(CURLE_URL_MALFORMAT, "not an http or https URL");
  initialiseOnce();
  fCurl = std::make_unique<Curl>();
  fCurl->multi = curl_multi_init();
  fCurl->easy = curl_easy_init();
  if (!fCurl->multi || !fCurl->easy) return refuse(CURLE_OUT_OF_MEMORY, "no curl handle");
  bool hasExpect = false;
  for (const auto& [name, value] : fHeaders) {
    hasExpect = hasExpect || sameName(name, "Expect");
    // "Name;" is curl's way to send a field with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    fCurl->headers = curl_slist_append(fCurl->headers, line.c_str());
  }
  // No 100-continue round trip before a large body.
  if (!hasExpect) fCurl->headers = curl_slist_append(fCurl->headers, "Expect:");

  CURL* h = fCurl->easy;
  curl_easy_setopt(h, CURLOPT_URL, fUrl.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The buffer lives in the Curl object because curl writes to it during later calls, long after
  // open has returned.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, fCurl->errorBuffer);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A 3xx is delivered as the response, and its target is left to the owner.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kStreamChunkBytes));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, fCurl->headers);
  // The empty text turns off the environment's proxy variables.
  curl_easy_setopt(h, CURLOPT_PROXY, fProxyHost.c_str());
  if (!fProxyHost.empty()) curl_easy_setopt(h, CURLOPT_PROXYPORT, static_cast<long>(fProxyPort));
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, Callbacks::socketOptions);
  curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, fCurl.get());
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, Callbacks::closeSocket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, fCurl.get());
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, Callbacks::prereq);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Callbacks::write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, Callbacks::header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  if (fMethod == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // No data pointer is set, so curl pulls the body through the read callback; the size tells it
    // how much to announce.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(fBody.size()));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, Callbacks::read);
    curl_easy_setopt(h, CURLOPT_READDATA, this);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  if (CURLMcode code = curl_multi_add_handle(fCurl->multi, h); code != CURLM_OK) {
    return refuse(CURLE_FAILED_INIT, curl_multi_strerror(code));
  }
  // Set after the add has succeeded, so the destructor does not remove a handle that was never
  // added.
  fCurl->attached = true;
  return true;
}

// Moves the transfer by one turn and records its end. The callbacks run inside curl_multi_perform,
// on the calling thread.
void TsReadStream::step(int pollMillis) {
  if (!fCurl || !fCurl->attached || fDone || fErrored) return;
  // Returns early when the socket has activity, so pollMillis is an upper bound and 0 skips the
  // wait.
  if (pollMillis > 0) curl_multi_poll(fCurl->multi, nullptr, 0, pollMillis, nullptr);
  int running = 0;
  curl_multi_perform(fCurl->multi, &running);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(fCurl->multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    const CURLcode code = msg->data.result;
    // Saves the count at the end of the transfer; bytesWritten falls back on it later.
    fBodySent = bytesWritten();
    // A peer that closes without a response ends the stream; the owner finds no header.
    if (code == CURLE_OK || code == CURLE_GOT_NOTHING) {
      fDone = true;
    } else {
      fErrored = true;
      fErrorCode = code;
      fErrorText = fCurl->errorBuffer[0] ? fCurl->errorBuffer : curl_easy_strerror(code);
    }
  }
}

// Returns one event at a time, by priority. Open and can-accept are noted once and consumed here;
// error, bytes and end follow from the state and are returned again until it changes. An error
// comes before unread bytes, and the end is held back until they are read.
unsigned TsReadStream::takeEvent() {
  auto take = [this](unsigned bit) {
    // The bit is cleared even when the client did not ask for the event, so it cannot turn up
    // after a later setClient.
    fPendingEvents &= ~bit;
    return (fClientEvents & bit) ? bit : 0u;
  };
  for (unsigned bit : {kStreamEventOpenCompleted, kStreamEventCanAcceptBytes}) {
    if (fPendingEvents & bit) {
      if (unsigned e = take(bit)) return e;
    }
  }
  if (fErrored) return fClientEvents & kStreamEventErrorOccurred;
  // Without a subscription this gives 0 and does not go on to the end event while bytes are
  // unread.
  if (hasBytesAvailable()) return fClientEvents & kStreamEventHasBytesAvailable;
  if (fDone) return fClientEvents & kStreamEventEndEncountered;
  return 0;
}

StreamEvent TsReadStream::waitForEvent(dispatch::Time deadline) {
  // Without handles there is nothing to drive, but a refusal in open can still be reported.
  if (!fCurl) return fErrored ? static_cast<StreamEvent>(fClientEvents & kStreamEventErrorOccurred) : kStreamEventNone;
  dispatch::BlockingWait blocking;
  std::optional<dispatch::VirtualTimeWait> virtualWait;
  const bool testClock = dispatch::TestClock::isInstalled();
  // Held in an optional so that it exists just under the test clock, and then until the function
  // returns.
  if (testClock) virtualWait.emplace();
  // One turn without waiting lets work that is already possible show up even if the deadline has
  // passed.
  step(0);
  for (;;) {
    // Asked before the deadline, so an event that is ready wins over an expired wait.
    if (unsigned e = takeEvent()) return static_cast<StreamEvent>(e);
    const int64_t remaining = deadline.isForever() ? INT64_MAX : deadline.remaining();
    if (remaining <= 0) return kStreamEventNone;
    int millis = static_cast<int>(std::min<int64_t>((remaining + 999'999) / 1'000'000, INT_MAX));
    if (testClock) millis = std::min(millis, kTestClockSliceMillis);
    if (fDone || fErrored || !fCurl->attached) {
      // Nothing moves any more: only the deadline can end the wait.
      if (!testClock) return kStreamEventNone;
      curl_multi_poll(fCurl->multi, nullptr, 0, millis, nullptr);
      continue;
    }
    step(millis);
  }
}

bool TsReadStream::hasBytesAvailable() const { return fReceived.size() > fReceivedOffset; }

// Gives the number of bytes copied, 0 at the end, and -1 for an error or when nothing has arrived
// yet. Bytes already held are handed out even after an error.
long TsReadStream::read(uint8_t* into, size_t max) {
  if (hasBytesAvailable()) {
    const size_t n = std::min({max, fReceived.size() - fReceivedOffset, kStreamChunkBytes});
    std::memcpy(into, fReceived.data() + fReceivedOffset, n);
    fReceivedOffset += n;
    // Reading moves the offset instead of shifting the buffer. With 100 bytes held, a read of 60
    // leaves the offset at 60; the next read of 60 gets 40, and the buffer starts afresh.
    if (fReceivedOffset == fReceived.size()) {
      fReceived.clear();
      fReceivedOffset = 0;
    }
    if (fPaused && fCurl && fCurl->attached && fReceived.size() - fReceivedOffset < kStreamChunkBytes) {
      // Cleared before the resume, because curl may call write from within curl_easy_pause, and
      // that call may set the flag again.
      fPaused = false;
      curl_easy_pause(fCurl->easy, CURLPAUSE_CONT);
    }
    return static_cast<long>(n);
  }
  if (fErrored) return -1;
  if (fDone) return 0;
  return -1;
}

void TsReadStream::close() {
  if (!fCurl) return;
  // Taken before the handles change. Received bytes stay readable after the close, and a second
  // close changes nothing.
  fBodySent = bytesWritten();
  if (fCurl->attached) {
    curl_multi_remove_handle(fCurl->multi, fCurl->easy);
    fCurl->attached = false;
  }
  // The multi handle caches the connection: cleaning it up closes the socket now.
  if (fCurl->multi) {
    curl_multi_cleanup(fCurl->multi);
    fCurl->multi = nullptr;
  }
}

bool TsReadStream::hasResponseHeader() const { return !fStatusLine.empty(); }

long TsReadStream::statusCode() const { return fStatusCode; }

const std::string& TsReadStream::statusLine() const { return fStatusLine; }

std::optional<std::string> TsReadStream::headerValue(const std::string& name) const {
  if (!fCurl || !fCurl->easy || !hasResponseHeader()) return std::nullopt;
  curl_header* h = nullptr;
  if (curl_easy_header(fCurl->easy, name.c_str(), 0, CURLH_HEADER, -1, &h) != CURLHE_OK) return std::nullopt;
  // The last field of the name wins: with 3 of them, index 2 is fetched. This differs from get,
  // which joins them.
  if (h->amount > 1 && curl_easy_header(fCurl->easy, name.c_str(), h->amount - 1, CURLH_HEADER, -1, &h) != CURLHE_OK) {
    return std::nullopt;
  }
  return std::string(h->value);
}

int64_t TsReadStream::bytesWritten() const {
  if (!fCurl || !fCurl->easy) return fBodySent;
  curl_off_t sent = 0;
  if (curl_easy_getinfo(fCurl->easy, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK) return fBodySent;
  // The larger figure is used, so the count does not fall below one already saved.
  return std::max<int64_t>(sent, fBodySent);
}

// The descriptor still belongs to curl, so the caller must not close it. There is none before open
// succeeds or after close.
int TsReadStream::socket() const {
  if (!fCurl || !fCurl->attached) return -1;
  curl_socket_t fd = CURL_SOCKET_BAD;
  // curl's own answer is preferred; while it has none, the descriptor noted by socketOptions is
  // used.
  if (curl_easy_getinfo(fCurl->easy, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD) fd = fCurl->socket;
  return fd == CURL_SOCKET_BAD ? -1 : static_cast<int>(fd);
}

// SIOCOUTQ gives the bytes still in the kernel's send queue. bytesWritten already includes those,
// as it counts what curl has handed to the socket.
std::optional<int> TsReadStream::pendingSendBytes() const {
  const int fd = socket();
  int pending = 0;
  if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &pending) != 0) return std::nullopt;
  return pending;
}

}  // namespace plat::http
