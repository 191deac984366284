/*
 * Runs one blocking curl transfer from a request description and sorts its end into an outcome.
 * Hosts in the reserved domain are turned away before a transfer handle exists. While
 * curl_easy_perform runs, readHeader and writeBody fill the result directly through the context
 * pointers. A failure afterwards empties status, headers and body again, so a caller finds
 * response data only with a completed outcome.
 */
#include "Platform/Http/HttpExchange.h"

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <memory>
#include <mutex>
#include <string_view>

namespace plat::http {

namespace {

struct Sink {
  std::vector<uint8_t>* body;
  size_t limit;
};

// Returning a count other than the one offered makes curl abort, which is how the limit is
// enforced. The body never grows past limit, so the subtraction cannot wrap: with a limit of 10
// and 8 bytes held, 3 more are refused and 2 are taken.
size_t writeBody(char* data, size_t size, size_t count, void* context) {
  auto* sink = static_cast<Sink*>(context);
  const size_t n = size * count;
  if (n > sink->limit - sink->body->size()) return 0;  // ends the transfer with a write error
  sink->body->insert(sink->body->end(), data, data + n);
  return n;
}

// Collects the header fields of the response; a new status line starts over (an interim 100).
size_t readHeader(char* data, size_t size, size_t count, void* context) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(context);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.size() >= 5 && (line.substr(0, 5) == "HTTP/" || line.substr(0, 5) == "http/")) {
    headers->clear();
    return n;
  }
  const size_t colon = line.find(':');
  // The blank line that ends the header block, and lines without a name, are skipped. They still
  // report n, as a smaller count would abort the transfer.
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
  headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return n;
}

// Gives false for a URL that curl cannot parse, which leaves that error to the transfer itself.
bool inInvalidDomain(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* host = nullptr;
  bool found = false;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string h(host);
    for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A fully qualified name may end in a dot: "Host.Invalid." is compared as "host.invalid".
    if (!h.empty() && h.back() == '.') h.pop_back();
    // ".invalid" has 8 characters, so the suffix test asks for at least one more before it;
    // "notinvalid" does not match.
    found = h == "invalid" || (h.size() > 8 && h.compare(h.size() - 8, 8, ".invalid") == 0);
  }
  curl_free(host);
  return found;
}

}  // namespace

ExchangeResult exchange(const ExchangeRequest& request) {
  ExchangeResult result;
  static std::once_flag once;
  // curl's global set-up runs once here, and threads that arrive meanwhile wait until it has
  // finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (inInvalidDomain(request.url)) {
    result.outcome = Outcome::kNameNotFound;
    result.error = "name not found: the host is in the reserved \"invalid\" domain";
    return result;
  }
  std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) {
    result.error = "no transfer handle";
    return result;
  }
  CURL* h = easy.get();
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> fields(nullptr, curl_slist_free_all);
  bool hasExpect = false;
  for (const auto& [name, value] : request.headers) {
    hasExpect = hasExpect || strcasecmp(name.c_str(), "Expect") == 0;
    // "Name;" is curl's way of sending a field with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    // The append returns the head of the list and leaves the old list intact on failure, so fields
    // still owns and frees it then. On success ownership is released before the reset, or the
    // reset would free the list that it takes over.
    curl_slist* more = curl_slist_append(fields.get(), line.c_str());
    if (more == nullptr) {
      result.error = "out of memory";
      return result;
    }
    (void)fields.release();
    fields.reset(more);
  }
  if (!hasExpect) {
    // No "Expect: 100-continue" wait before the body.
    curl_slist* more = curl_slist_append(fields.get(), "Expect:");
    if (more != nullptr) {
      (void)fields.release();
      fields.reset(more);
    }
  }
  Sink sink{&result.body, request.maxBodyBytes};
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (request.method == "POST" || !request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying, which holds because request outlives the blocking
    // call. An empty body passes "" since a null pointer would make curl ask a read callback for
    // the data.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
    // The explicit size lets the body contain zero bytes; curl would otherwise measure it as text.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  // For a PUT with a body, the POST options above carry the bytes and this replaces the word in
  // the request line.
  if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, fields.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, readHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &result.headers);
  // The "if!" prefix makes curl take the rest as an interface name and not try it as a host name
  // or address.
  const std::string interface = "if!" + request.interface;
  if (!request.interface.empty()) curl_easy_setopt(h, CURLOPT_INTERFACE, interface.c_str());
  // A set time-out bounds the exchange as a whole. Without one, a long transfer may run on as long
  // as bytes keep moving, and the two limits below catch a dead peer.
  if (request.timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  } else {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(kConnectTimeout).count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kStallTime.count()));
  }

  const CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  if (code == CURLE_OK) {
    result.outcome = Outcome::kCompleted;
    return result;
  }
  long osErrno = 0;
  // The system error separates causes that curl reports under one code: a failed connect with
  // ENETUNREACH becomes kNoNetwork, while a refused one becomes kFailed.
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
  // The buffer stays empty when curl has no detail to add; the general text of the code stands in
  // then.
  result.error = errorText[0] ? errorText : curl_easy_strerror(code);
  while (!result.error.empty() && (result.error.back() == '\n' || result.error.back() == '\r')) result.error.pop_back();
  if (code == CURLE_COULDNT_RESOLVE_HOST) {
    result.outcome = Outcome::kNameNotFound;
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    result.outcome = Outcome::kTimedOut;
  } else if (code == CURLE_INTERFACE_FAILED || osErrno == ENETUNREACH || osErrno == EHOSTUNREACH ||
             osErrno == ENETDOWN) {
    result.outcome = Outcome::kNoNetwork;
  } else {
    result.outcome = Outcome::kFailed;
  }
  // Parts of a broken response may have arrived, such as a 200 status with half a body; they are
  // dropped.
  result.status = 0;
  result.headers.clear();
  result.body.clear();
  return result;
}

}  // namespace plat::http
