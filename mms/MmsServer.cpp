#include "mms/MmsServer.h"

#include <string_view>

void MmsServer::setUrl(const char* text) {
  if (text == nullptr) return;
  static constexpr std::string_view kScheme = "http://";
  std::string_view rest = text;
  if (rest.substr(0, kScheme.size()) == kScheme) {
    fUrl = text;
    rest.remove_prefix(kScheme.size());
  } else {
    fUrl = std::string(kScheme) + text;
  }
  fHostName = std::string(rest.substr(0, rest.find(':')));
}
