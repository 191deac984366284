/*
 * Downloads one URL with a blocking curl transfer, following redirects and keeping the body within
 * a limit. get sets up the handle and then hands control to curl, which calls screenHeader for
 * header lines and writeBody for body data. These two can stop the transfer by refusing data, and
 * they leave the reason in RedirectScreen or Sink, as curl reports just a write error. get reads
 * those notes before it falls back on curl's own code.
 */
#include "Platform/Http/HttpGet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <mutex>

namespace plat::http {

namespace {

// Must run before other curl calls in get; concurrent first callers wait until the set-up is
// complete.
void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// overLimit records why a write was refused. Without it the limit would look like any other write
// error.
struct Sink {
  std::vector<uint8_t>* body;
  size_t limit;
  bool overLimit = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* context) {
  auto* sink = static_cast<Sink*>(context);
  const size_t n = size * count;
  // The body never exceeds limit, so this subtraction cannot wrap, whereas adding the sizes could.
  if (n > sink->limit - sink->body->size()) {
    sink->overLimit = true;
    return 0;  // ends the transfer with a write error
  }
  std::vector<uint8_t>& body = *sink->body;
  // With a limit of 64 MiB and a full block of 40 MiB, doubling would ask for 80 and the cap makes
  // it 64. That still fits the new data, because the test above has shown that n fits within the
  // limit.
  if (body.capacity() - body.size() < n) {
    // Doubling, but never past the limit: a body at the limit holds no twice-as-large block.
    body.reserve(std::min(sink->limit, std::max(body.size() + n, 2 * body.capacity())));
  }
  body.insert(body.end(), data, data + n);
  return n;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The host of an http or https URL (relative to `base` when one is given, as a redirect's
// target is) when it lies in the reserved "invalid" domain, which never resolves: no name server
// is asked for it. Empty otherwise (curl judges the rest).
std::string reservedInvalidHost(const std::string& url, const char* base = nullptr) {
  // Setting the base first makes the second curl_url_set resolve a relative target against it:
  // "/b" keeps the base's scheme and host. Without a base, a relative URL fails to parse and the
  // result is empty.
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || (base && curl_url_set(parsed.get(), CURLUPART_URL, base, 0) != CURLUE_OK) ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return "";
  }
  char* scheme = nullptr;
  char* host = nullptr;
  std::string found;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string s(scheme);
    std::string h(host);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The final dot of a fully qualified name is dropped, so "x.invalid." matches too.
    if (!h.empty() && h.back() == '.') h.pop_back();
    const bool web = s == "http" || s == "https";
    // The suffix has 8 characters and must follow at least one other, so "notinvalid" is let
    // through.
    if (web && (h == "invalid" || (h.size() > 8 && h.compare(h.size() - 8, 8, ".invalid") == 0))) found = h;
  }
  curl_free(scheme);
  curl_free(host);
  return found;
}

// Watches the header lines of each response: a redirect whose target lies in the "invalid"
// domain ends the transfer before curl follows it (and so before a name look-up).
struct RedirectScreen {
  CURL* handle = nullptr;
  long status = 0;  // of the response whose headers arrive
  std::string refusedHost;
};

// curl passes one complete header line per call, the status line first, so status belongs to the
// response whose Location is examined. Interim and redirect responses pass through here as well as
// the final one.
size_t screenHeader(char* data, size_t size, size_t count, void* context) {
  auto* screen = static_cast<RedirectScreen*>(context);
  const size_t n = size * count;
  std::string_view line(data, n);
  // Only the line's side is lowered, so the prefix must be given in lower case.
  auto startsWith = [&](std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
    }
    return true;
  };
  if (startsWith("http/")) {
    const size_t space = line.find(' ');
    // In "HTTP/1.1 302 Found" the space is at index 8 and the next three characters give 302. The
    // copy into a string adds the terminator that strtol needs and a view lacks. A line without a
    // space counts as status 0, which is no redirect.
    screen->status = space == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
  } else if (screen->status / 100 == 3 && startsWith("location:")) {
    // "location:" has 9 characters. The field matters just for a 3xx, since curl does not follow
    // it on other responses.
    std::string_view target = line.substr(9);
    while (!target.empty() && std::isspace(static_cast<unsigned char>(target.front()))) target.remove_prefix(1);
    while (!target.empty() && std::isspace(static_cast<unsigned char>(target.back()))) target.remove_suffix(1);
    char* current = nullptr;
    // The effective URL is that of the response at hand, so a relative target is resolved against
    // the current hop, not against the first URL. The text belongs to curl and must not be freed.
    curl_easy_getinfo(screen->handle, CURLINFO_EFFECTIVE_URL, &current);
    screen->refusedHost = reservedInvalidHost(std::string(target), current);
    if (!screen->refusedHost.empty()) return 0;  // ends the transfer with a write error
  }
  return n;
}

std::string invalidDomainError(const std::string& host) {
  return "name not found: " + host + " is in the reserved \"invalid\" domain";
}

// Codes not listed count as kTransfer, including the write error that a refusing callback causes,
// so get must look at the callbacks' notes first.
Failure failureOf(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return Failure::kScheme;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Failure::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::kTimedOut;
    case CURLE_TOO_MANY_REDIRECTS:
      return Failure::kTooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED:
      return Failure::kBodyTooLarge;
    default:
      return Failure::kTransfer;
  }
}

// The final response's value of `name`: every field of that name, in order, joined.
std::optional<std::string> responseHeader(CURL* h, const std::string& name) {
  curl_header* field = nullptr;
  // The request index -1 selects the last response of a redirect chain, which keeps a redirect's
  // own fields out of the result.
  if (curl_easy_header(h, name.c_str(), 0, CURLH_HEADER, -1, &field) != CURLHE_OK || field == nullptr) {
    return std::nullopt;
  }
  // The count is saved because the next curl_easy_header call may overwrite what field points to.
  // Two fields "a" and "b" give "a, b".
  const size_t amount = field->amount;
  std::string value = field->value ? field->value : "";
  for (size_t i = 1; i < amount; ++i) {
    if (curl_easy_header(h, name.c_str(), i, CURLH_HEADER, -1, &field) == CURLHE_OK && field && field->value) {
      value.append(", ").append(field->value);
    }
  }
  return value;
}

}  // namespace

const char* failureName(Failure failure) {
  switch (failure) {
    case Failure::kNone: return "none";
    case Failure::kScheme: return "not an http or https URL";
    case Failure::kConnect: return "no connection";
    case Failure::kTimedOut: return "timed out";
    case Failure::kTooManyRedirects: return "too many redirects";
    case Failure::kBodyTooLarge: return "body over the limit";
    case Failure::kTransfer: return "transfer failed";
  }
  // Reached just for a value outside the enumeration; the switch has no default, so the compiler
  // can warn about a new kind.
  return "transfer failed";
}

GetResult get(const GetRequest& request) {
  GetResult result;
  // Sized before the first possible return, so the entries match the requested names by index even
  // when the transfer fails.
  result.headers.resize(request.responseHeaders.size());
  initialiseOnce();
  // This covers the first URL; targets of redirects are checked by screenHeader during the
  // transfer.
  if (const std::string host = reservedInvalidHost(request.url); !host.empty()) {
    result.failure = Failure::kConnect;
    result.error = invalidDomainError(host);
    return result;
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    result.failure = Failure::kTransfer;
    result.error = "no transfer handle";
    return result;
  }
  CURL* h = easy.get();
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& line : request.headers) {
    // On failure the old list is untouched and still owned by headers. On success the returned
    // head already includes it, so ownership is released before the reset to keep the list from
    // being freed.
    curl_slist* more = curl_slist_append(headers.get(), line.c_str());
    if (more == nullptr) {
      result.failure = Failure::kTransfer;
      result.error = "out of memory";
      return result;
    }
    (void)headers.release();
    headers.reset(more);
  }
  Sink sink{&result.body, request.maxBodyBytes};
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects have their own protocol list; this keeps a server from sending the client to another
  // scheme.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.maxRedirects);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                   request.http10 ? static_cast<long>(CURL_HTTP_VERSION_1_0) : static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // The caller decides about content encodings; curl hands the bytes over as they came.
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 8192L);
  // Stops a body whose declared length is over the limit before it is read. A body of undeclared
  // length gets past this and is stopped by writeBody.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  RedirectScreen screen;
  screen.handle = h;
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, screenHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &screen);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // A time of 0 would switch curl's stall check off, so 0 is raised to 1 s.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max<long>(1, static_cast<long>(request.stallTime.count())));

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  long headerBytes = 0;
  curl_easy_getinfo(h, CURLINFO_HEADER_SIZE, &headerBytes);
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &result.redirects);
  // Kept on failure too: a body that breaks the limit may leave status 200 here, so callers must
  // test transferred as well.
  result.status = status;
  result.hasHeaderBlock = headerBytes > 0;
  // Comes before the general branch, where the same write error would be reported as a failed
  // transfer.
  if (code != CURLE_OK && !screen.refusedHost.empty()) {
    result.failure = Failure::kConnect;
    result.error = invalidDomainError(screen.refusedHost);
    result.body.clear();
    result.body.shrink_to_fit();
    return result;
  }
  if (code != CURLE_OK) {
    // overLimit is asked first, because failureOf can recognise just the declared-length case.
    result.failure = sink.overLimit ? Failure::kBodyTooLarge : failureOf(code);
    result.error = std::string(failureName(result.failure)) + ": " + (errorText[0] ? errorText : curl_easy_strerror(code));
    // With the default limit the text reads "body over the limit of 67108864 bytes".
    if (result.failure == Failure::kBodyTooLarge) {
      result.error = std::string(failureName(result.failure)) + " of " + std::to_string(request.maxBodyBytes) + " bytes";
    }
    while (!result.error.empty() && (result.error.back() == '\n' || result.error.back() == '\r')) result.error.pop_back();
    result.body.clear();
    // clear keeps the block allocated; this asks for the memory of a partial body to be given
    // back.
    result.body.shrink_to_fit();
    return result;
  }
  result.transferred = true;
  // The header values live in the easy handle, so they are copied out before it is cleaned up on
  // return.
  for (size_t i = 0; i < request.responseHeaders.size(); ++i) {
    result.headers[i] = responseHeader(h, request.responseHeaders[i]);
  }
  return result;
}

}  // namespace plat::http
