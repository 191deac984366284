#pragma once
// An HTTP read stream: one request (GET or POST with a body) whose progress its owner steps on
// its own thread, event by event, as the MMS transport needs it.
//
//   plat::http::TsReadStream stream("POST", "http://mmsc.example.net/mms");
//   stream.setHeader("Content-Type", "application/vnd.wap.mms-message");
//   stream.setBody(pdu);
//   if (!stream.open()) ...;
//   for (;;) {
//     plat::http::StreamEvent e = stream.waitForEvent(dispatch::Time::after(60s));
//     if (e == StreamEvent::kHasBytesAvailable) n = stream.read(buffer, 4096);
//     ...
//   }
//
// HTTP/1.1, no redirects, http and https only, bodies as the server sent them (no content
// decoding), data in chunks of at most 4096 bytes. Without an explicit proxy none is used (the
// environment's proxy variables do not apply). Nothing runs between calls: the transfer moves
// only inside `waitForEvent`, so the owner's thread sees the events in order and nothing else of
// that thread runs meanwhile. Under a dispatch TestClock the deadline is virtual time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"

namespace plat::http {

// The stream events, as bits of a client mask.
enum StreamEvent : unsigned {
  kStreamEventNone = 0,
  kStreamEventOpenCompleted = 1,      // connected; the request goes out next
  kStreamEventHasBytesAvailable = 2,  // a chunk of the response body can be read
  kStreamEventCanAcceptBytes = 4,     // the request body is being taken
  kStreamEventErrorOccurred = 8,      // see errorCode / errorText
  kStreamEventEndEncountered = 16,    // the response is complete (or the peer closed without one)
};

inline constexpr size_t kStreamChunkBytes = 4096;

class TsReadStream {
 public:
  // `method` is "GET" or "POST".
  TsReadStream(std::string method, std::string url);
  ~TsReadStream();
  TsReadStream(const TsReadStream&) = delete;
  TsReadStream& operator=(const TsReadStream&) = delete;

  // Before `open`. A later field of the same name (any case) replaces the earlier one.
  void setHeader(const std::string& name, const std::string& value);
  void setBody(std::vector<uint8_t> body);
  // An HTTP proxy for the request; false (and no proxy) for an empty host or port 0.
  bool setProxy(const std::string& host, uint16_t port);
  // The events `waitForEvent` reports (a mask of StreamEvent); false for an empty mask.
  bool setClient(unsigned events);

  // Starts the request: false when the URL is no http or https URL that parses, or when curl
  // refuses the request; the stream is then in error (errorCode).
  bool open();
  // Steps the transfer until an event of the client mask happens or `deadline` passes
  // (kStreamEventNone). After an error or the end it keeps reporting that event.
  StreamEvent waitForEvent(dispatch::Time deadline);
  // Takes up to `max` bytes of the body received so far: the count, 0 at the end of the body, -1
  // after an error, and -1 with nothing taken when no bytes are available yet.
  long read(uint8_t* into, size_t max);
  bool hasBytesAvailable() const;
  // Stops the transfer and drops the connection; the read-outs keep their last values.
  void close();

  // Read-outs.
  bool hasResponseHeader() const;          // a status line was received
  long statusCode() const;                 // of the response, 0 without one
  const std::string& statusLine() const;   // "HTTP/1.1 503 Service Unavailable", no line break
  std::optional<std::string> headerValue(const std::string& name) const;  // the last field
  int64_t bytesWritten() const;            // request body bytes sent so far
  int socket() const;                      // the connection's socket, -1 without one
  std::optional<int> pendingSendBytes() const;  // unsent bytes in the socket's send buffer
  // After an error event: "curl", curl's code and its text.
  const char* errorDomain() const { return "curl"; }
  int errorCode() const { return fErrorCode; }
  const std::string& errorText() const { return fErrorText; }
  const std::string& url() const { return fUrl; }

  struct Curl;

 private:
  unsigned takeEvent();
  void step(int pollMillis);

  std::string fMethod;
  std::string fUrl;
  std::vector<std::pair<std::string, std::string>> fHeaders;
  std::vector<uint8_t> fBody;
  std::string fProxyHost;
  uint16_t fProxyPort = 0;
  unsigned fClientEvents = 0;
  std::unique_ptr<Curl> fCurl;
  bool fOpened = false;
  bool fDone = false;
  bool fErrored = false;
  int fErrorCode = 0;
  std::string fErrorText;
  std::string fStatusLine;
  long fStatusCode = 0;
  int64_t fBodySent = 0;
  unsigned fPendingEvents = 0;
  std::vector<uint8_t> fReceived;
  size_t fReceivedOffset = 0;
  bool fPaused = false;
  friend struct Callbacks;
};

}  // namespace plat::http
