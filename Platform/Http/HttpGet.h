#pragma once
// One blocking HTTP GET of a whole body into memory, for the daemon's downloads (the update
// server's versions file and bundle archives).
//
//   plat::http::GetRequest request;
//   request.url = "https://cb.example.net/v/versions.plist";
//   request.headers = {"Accept-Encoding: compress, gzip"};
//   request.responseHeaders = {"Content-Encoding"};
//   plat::http::GetResult r = plat::http::get(request);
//   if (r.transferred && r.status == 200) { ...r.body, r.headers[0]... }
//
// Only http and https are spoken, for the first URL and for every redirect; redirects are
// followed up to `maxRedirects`. Bodies are handed over as the server sent them (no decoding of
// content encodings). A server that stays silent ends the transfer: the connection must be made
// within `connectTimeout`, and a transfer that moves less than one byte a second for
// `stallTime` ends in an error. Proxies follow the usual environment variables. A first URL whose
// host is in the reserved "invalid" domain fails as a name not found without asking a name server.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat::http {

inline constexpr long kMaxRedirects = 8;
inline constexpr std::chrono::seconds kConnectTimeout{30};
inline constexpr std::chrono::seconds kStallTime{60};
inline constexpr size_t kMaxBodyBytes = size_t{64} << 20;

struct GetRequest {
  std::string url;
  std::vector<std::string> headers;          // request headers, "Name: value"
  std::vector<std::string> responseHeaders;  // names (any case) to read from the final response
  bool http10 = false;                       // speak HTTP/1.0 instead of 1.1
  long maxRedirects = kMaxRedirects;
  size_t maxBodyBytes = kMaxBodyBytes;  // a longer body ends the transfer in an error
  std::chrono::milliseconds connectTimeout = kConnectTimeout;
  std::chrono::seconds stallTime = kStallTime;  // at least 1 s
};

enum class Failure {
  kNone,
  kScheme,            // a URL (first or redirect) that is not http or https, or malformed
  kConnect,           // no connection (refused, no route, name not found)
  kTimedOut,          // no connection within the connect time-out, or a stall
  kTooManyRedirects,
  kBodyTooLarge,
  kTransfer,          // anything else the transfer ended with
};

struct GetResult {
  bool transferred = false;  // the final response was read whole, without error
  Failure failure = Failure::kNone;
  std::string error;         // why not, one line for logs
  long status = 0;           // the final response's status; 0 when none was read
  bool hasHeaderBlock = false;
  std::vector<uint8_t> body;
  // One entry per name of `responseHeaders`: the final response's value (several fields of the
  // name joined with ", "), or none.
  std::vector<std::optional<std::string>> headers;
  long redirects = 0;        // redirects followed
};

GetResult get(const GetRequest& request);

// The reason text of a failure kind, for messages ("body over the limit").
const char* failureName(Failure failure);

}  // namespace plat::http
