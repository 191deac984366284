#pragma once
// One blocking HTTP exchange of any method with a body, for request services that need more than
// a download: the request's body and header fields, a network interface to bind to, an overall
// time-out, and the whole response (status, every header field, body) as the server sent it.
//
//   plat::http::ExchangeRequest request;
//   request.method = "POST";
//   request.url = "https://es.example.net/";
//   request.headers = {{"Content-Type", "application/json"}};
//   request.body = ...;
//   plat::http::ExchangeResult r = plat::http::exchange(request);
//   if (r.outcome == plat::http::Outcome::kCompleted) { ...r.status, r.body... }
//
// No redirect is followed: a 3xx is handed over as its status. Content encodings are not
// decoded. Without a time-out the connection must be made within kConnectTimeout and a transfer
// that moves less than one byte a second for kStallTime ends. A host in the reserved "invalid"
// domain fails as a name not found without asking a name server.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Http/HttpGet.h"

namespace plat::http {

struct ExchangeRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::vector<uint8_t> body;                                 // sent when not empty, or for POST
  std::string interface;                                     // bind to this interface when set
  std::chrono::milliseconds timeout{0};                      // the whole exchange; 0 for none
  size_t maxBodyBytes = kMaxBodyBytes;
};

enum class Outcome {
  kCompleted,     // a whole response was read, whatever its status
  kNameNotFound,  // the host does not resolve
  kNoNetwork,     // no route or network, or the interface is missing or down
  kTimedOut,
  kFailed,        // anything else (refused, reset, malformed URL, body too large)
};

struct ExchangeResult {
  Outcome outcome = Outcome::kFailed;
  std::string error;  // why not, one line for logs
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the response, in order
  std::vector<uint8_t> body;
};

ExchangeResult exchange(const ExchangeRequest& request);

}  // namespace plat::http
