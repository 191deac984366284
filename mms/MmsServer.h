#pragma once
// The MMSC settings an operation runs with. So far only the URL: the transport adds the rest.

#include <string>

class MmsServer {
 public:
  MmsServer() = default;
  explicit MmsServer(const char* url) { setUrl(url); }

  // A null text changes nothing; "http://" is put in front of a text without it.
  void setUrl(const char* text);

  std::string fUrl;
  std::string fHostName;  // after "http://", up to the first ':'
};
