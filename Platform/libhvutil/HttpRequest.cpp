/*
 * Runs one HTTP request in the background and hands its outcome to a completion handler. send()
 * posts the work to the global queue, where perform() builds the exchange, blocks on it and turns
 * the result into a response; a failure becomes a response too, with its kind and error code. The
 * handler then runs on the completion queue, or on the working thread when none is set. The
 * service type resolver is shared by all requests and guarded by its own lock.
 */
#include "Platform/libhvutil/HttpRequest.h"

#include <strings.h>

#include <chrono>
#include <cmath>

#include "Platform/Http/HttpExchange.h"
#include "Platform/libhvutil/Compression.h"
#include "Platform/libhvutil/Logger.h"

namespace hvu::Http {

namespace {

const StaticLogger& httpLogger() {
  static const StaticLogger* logger = new StaticLogger("http");  // never freed
  return *logger;
}

std::mutex& resolverLock() {
  static std::mutex* lock = new std::mutex;  // never freed
  return *lock;
}
// Hold resolverLock() while using the reference.
ServiceTypeResolver& resolver() {
  static ServiceTypeResolver* r = new ServiceTypeResolver;  // never freed
  return *r;
}

// The explicit length of 3 keeps the NUL in the search set; a plain literal would end before it.
bool unsafeText(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// The value must be "gzip" alone, in either case; a list such as "gzip, br" does not match.
bool isGzip(const HeaderMap& headers, const char* name) {
  auto it = headers.find(name);
  return it != headers.end() && strcasecmp(it->second.c_str(), "gzip") == 0;
}

const char* methodOf(RequestType type) {
  switch (type) {
    case RequestType::kGet: return "GET";
    case RequestType::kHead: return "HEAD";
    case RequestType::kPost: return "POST";
    case RequestType::kPut: return "PUT";
    case RequestType::kDelete: return "DELETE";
  }
  return "GET";
}

}  // namespace

// "Content-Type" and "content-type" are equivalent here, so a map ordered by this holds one entry
// for both.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

void setServiceTypeResolver(ServiceTypeResolver r) {
  std::lock_guard<std::mutex> hold(resolverLock());
  resolver() = std::move(r);
}

std::shared_ptr<HttpRequest> HttpRequest::create(RequestType type, const std::string& url, const HeaderMap& headers) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) return nullptr;
  std::string scheme = url.substr(0, colon);
  if (strcasecmp(scheme.c_str(), "http") != 0 && strcasecmp(scheme.c_str(), "https") != 0) return nullptr;
  if (colon + 3 >= url.size()) return nullptr;
  return std::shared_ptr<HttpRequest>(new HttpRequest(type, url, headers));
}

// The setters take no lock, and the work posted by send() reads these fields on another thread, so
// call them before send().
void HttpRequest::setBody(std::vector<uint8_t> body) { fBody = std::move(body); }
void HttpRequest::setCompletionQueue(dispatch::QueueRef queue) { fQueue = std::move(queue); }
void HttpRequest::setCompletionHandler(ResponseHandler handler) { fHandler = std::move(handler); }
void HttpRequest::setServiceType(std::string serviceType) { fServiceType = std::move(serviceType); }
void HttpRequest::setTimeout(double seconds) { fTimeout = seconds; }

void HttpRequest::send(const std::string& interface) {
  // A request is sent once; later calls do nothing, and the handler is not called again for them.
  if (fSent) return;
  fSent = true;
  // The posted work shares ownership, so the caller may drop the request at once.
  auto self = shared_from_this();
  dispatch::globalQueue()->async([self, interface] {
    std::shared_ptr<HttpResponse> response;
    {
      // This scope closes before the handler runs, so the guard covers the exchange alone.
      dispatch::BlockingWait waiting;
      response = self->perform(interface);
    }
    // Moving the handler out lets its captures go after the call, even when it captured the
    // request itself.
    ResponseHandler handler = std::move(self->fHandler);
    if (!handler) return;
    if (self->fQueue) {
      self->fQueue->async([handler = std::move(handler), response] { handler(response); });
    } else {
      handler(response);
    }
  });
}

std::shared_ptr<HttpResponse> HttpRequest::perform(const std::string& boundInterface) const {
  // Failures carry status 0, no headers and no body; the reason follows the URL in brackets.
  auto failure = [this](ResultKind kind, int code, const std::string& why) {
    return std::make_shared<HttpResponse>(kind, 0, code, std::vector<uint8_t>{}, HeaderMap{}, fURL + " (" + why + ")");
  };
  plat::http::ExchangeRequest exchange;
  exchange.method = methodOf(fType);
  exchange.url = fURL;
  for (const auto& [name, value] : fHeaders) {
    // A line break in a name or value could start another header on the wire. Such a header is
    // dropped and the request still goes out; the log shows the name only up to the break.
    if (name.empty() || unsafeText(name) || unsafeText(value)) {
      HVU_LOG(httpLogger(), 50, "Leaving out a header holding a line break or NUL: '%s'",
              name.substr(0, name.find_first_of(std::string("\r\n\0", 3))).c_str());
      continue;
    }
    exchange.headers.emplace_back(name, value);
  }
  // The caller gives the plain body and the header; the compression happens here. An empty body
  // becomes a valid empty gzip member, not zero bytes.
  if (isGzip(fHeaders, "Content-Encoding")) {
    if (!Compression::Compress(fBody.data(), fBody.size(), exchange.body)) {
      return failure(ResultKind::kTransportFailure, kErrorUnknown, "the body could not be compressed");
    }
  } else {
    exchange.body = fBody;
  }
  exchange.interface = boundInterface;
  // An interface passed to send() wins over the service type.
  if (exchange.interface.empty() && !fServiceType.empty()) {
    ServiceTypeResolver find;
    {
      // The resolver is copied and called outside the lock, so a slow one holds up nobody and it
      // may itself call setServiceTypeResolver().
      std::lock_guard<std::mutex> hold(resolverLock());
      find = resolver();
    }
    exchange.interface = find ? find(fServiceType) : std::string();
    if (exchange.interface.empty()) {
      return failure(ResultKind::kTransportFailure, kErrorNotConnected, "no interface for service type " + fServiceType);
    }
  }
  // Zero, negative, NaN and infinite values leave the exchange's timeout as it was. Others round
  // to milliseconds, at least 1: 2.5 gives 2500, and 0.0002 rounds to 0 and becomes 1.
  if (fTimeout > 0 && std::isfinite(fTimeout)) {
    exchange.timeout = std::chrono::milliseconds(std::max<long long>(1, std::llround(fTimeout * 1000)));
  }
  plat::http::ExchangeResult result = plat::http::exchange(exchange);
  switch (result.outcome) {
    // Completed means that a response arrived, whatever its status: a 404 is no failure here.
    case plat::http::Outcome::kCompleted: break;
    case plat::http::Outcome::kNameNotFound:
      return failure(ResultKind::kTransportFailure, kErrorCannotFindHost, result.error);
    case plat::http::Outcome::kNoNetwork:
      return failure(ResultKind::kTransportFailure, kErrorNotConnected, result.error);
    case plat::http::Outcome::kTimedOut:
      return failure(ResultKind::kTimedOut, kErrorUnknown, result.error);
    case plat::http::Outcome::kFailed:
      return failure(ResultKind::kTransportFailure, kErrorUnknown, result.error);
  }
  HeaderMap headers;
  for (auto& [name, value] : result.headers) {
    auto [it, added] = headers.emplace(name, value);
    // Repeated headers join in order of arrival: "a" and "b" become "a, b".
    if (!added) it->second += ", " + value;
  }
  std::vector<uint8_t> body = std::move(result.body);
  // An empty body is left alone, since a reply to HEAD can name gzip without a body and
  // Decompress() fails on no input.
  if (isGzip(headers, "Content-Encoding") && !body.empty()) {
    std::vector<uint8_t> plain;
    // The default limit applies, so a body decoding to more than 64 MiB fails as well.
    if (Compression::Decompress(body.data(), body.size(), plain) != Compression::kSucceeded) {
      return failure(ResultKind::kTransportFailure, kErrorUnknown, "the gzip response does not decode");
    }
    body = std::move(plain);
  }
  // The headers stay as received: Content-Encoding still says gzip after the body was decoded.
  return std::make_shared<HttpResponse>(ResultKind::kCompleted, result.status, kErrorNone, std::move(body),
                                        std::move(headers), fURL);
}

const char* asString(ResultKind kind) {
  switch (kind) {
    case ResultKind::kCompleted: return "Completed";
    case ResultKind::kTransportFailure: return "TransportFailure";
    case ResultKind::kTimedOut: return "TimedOut";
  }
  return "Unknown";
}

// Codes not listed give "Unknown", as does the 0 that failures carry.
const char* asString(long status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
  }
  return "Unknown";
}

}  // namespace hvu::Http
