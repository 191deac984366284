#pragma once
// The HTTP request service: one exchange per request object, run on a worker of the global queue,
// its response delivered once on a chosen queue.
//
//   auto request = hvu::Http::HttpRequest::create(hvu::Http::RequestType::kPost, url,
//                                                 {{"Content-Encoding", "gzip"}});
//   request->setBody(json);                // gzip-compressed because of the header above
//   request->setCompletionQueue(queue);
//   request->setCompletionHandler([](std::shared_ptr<hvu::Http::HttpResponse> r) { ... });
//   request->send();                       // or send("wlan0"): bound to that interface
//
// Header names are compared without case. A header whose name or value holds CR, LF or NUL is
// left out (with a line), so a configured text cannot add header lines of its own.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"

namespace hvu::Http {

enum class RequestType : int { kGet = 1, kHead = 2, kPost = 3, kPut = 4, kDelete = 5 };

enum class ResultKind : int { kCompleted = 1, kTransportFailure = 2, kTimedOut = 3 };

// Network error codes of a response.
inline constexpr int kErrorNone = 0;
inline constexpr int kErrorUnknown = -1;
inline constexpr int kErrorCannotFindHost = -1003;
inline constexpr int kErrorNotConnected = -1009;

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

class HttpResponse {
 public:
  HttpResponse(ResultKind kind, long status, int errorCode, std::vector<uint8_t> body, HeaderMap headers,
               std::string description)
      : fKind(kind), fStatus(status), fErrorCode(errorCode), fBody(std::move(body)), fHeaders(std::move(headers)),
        fDescription(std::move(description)) {}

  ResultKind getResultKind() const { return fKind; }
  long getStatusCode() const { return fStatus; }
  int getErrorCode() const { return fErrorCode; }
  const std::vector<uint8_t>& getBodyBytes() const { return fBody; }
  std::string getBodyText() const { return std::string(fBody.begin(), fBody.end()); }
  const HeaderMap& getHeaders() const { return fHeaders; }
  // The URL, and for a failure the reason.
  const std::string& getDescription() const { return fDescription; }

 private:
  ResultKind fKind;
  long fStatus;
  int fErrorCode;
  std::vector<uint8_t> fBody;
  HeaderMap fHeaders;
  std::string fDescription;
};

using ResponseHandler = std::function<void(std::shared_ptr<HttpResponse>)>;

// Finds the interface of a data connection's service type (empty when none is known). The
// packet-data library installs it; without one a request with a service type cannot go out.
using ServiceTypeResolver = std::function<std::string(const std::string& serviceType)>;
void setServiceTypeResolver(ServiceTypeResolver resolver);

class HttpRequest : public std::enable_shared_from_this<HttpRequest> {
 public:
  // Null for a URL that is not http or https.
  static std::shared_ptr<HttpRequest> create(RequestType type, const std::string& url, const HeaderMap& headers);
  // Closes every connection kept for reuse, so the next exchange opens a new one. Each exchange
  // of this layer opens and closes its own connection and keeps none, so there is nothing to close.
  static void dropCachedConnections() {}

  void setBody(std::vector<uint8_t> body);
  void setCompletionQueue(dispatch::QueueRef queue);
  void setCompletionHandler(ResponseHandler handler);
  void setServiceType(std::string serviceType);
  void setTimeout(double seconds);  // 0 or less: the exchange's own connect and stall limits
  // Starts the exchange once; a second call does nothing.
  void send(const std::string& interface = "");

  const std::string& getURL() const { return fURL; }

 private:
  HttpRequest(RequestType type, std::string url, HeaderMap headers)
      : fType(type), fURL(std::move(url)), fHeaders(std::move(headers)) {}
  std::shared_ptr<HttpResponse> perform(const std::string& interface) const;

  RequestType fType;
  std::string fURL;
  HeaderMap fHeaders;
  std::vector<uint8_t> fBody;
  dispatch::QueueRef fQueue;
  ResponseHandler fHandler;
  std::string fServiceType;
  double fTimeout = 0;
  bool fSent = false;
};

const char* asString(ResultKind kind);
// The reason phrase of an HTTP status ("Internal Server Error"), "Unknown" for one it lacks.
const char* asString(long status);

}  // namespace hvu::Http
