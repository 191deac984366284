#include "Platform/Tessaline/TsURL.h"

#include <cctype>
#include <cstdio>

#include "Platform/Tessaline/TsObjectInternal.h"

using ts::detail::require;

struct TsURL final : ts::detail::Object {
  TsURL() : Object(kTsTypeIDURL, false) {}
  ~TsURL() override { TsRelease(fString); }
  bool equals(const Object& other) const override { return TsEqual(fString, static_cast<const TsURL&>(other).fString); }
  size_t hash() const override { return TsHash(fString); }
  void describe(std::string& out, int indent) const override { fString->describe(out, indent); }

  TsStringRef fString = nullptr;
  std::string fScheme, fHost, fPath;  // fPath still percent-encoded
  int32_t fPort = -1;
};

namespace {

bool isUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == '!' || c == '$' ||
         c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '=' ||
         c == ':' || c == '@';
}

std::string encodePath(std::string_view path) {
  std::string out;
  char buf[4];
  for (unsigned char c : path) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

bool decode(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size() || !std::isxdigit(static_cast<unsigned char>(in[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
      return false;
    }
    out += static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return true;
}

TsURLRef finish(TsURL* u, std::string text) {
  u->fString = TsStringCreateWithStdString(text);
  if (!u->fString) {
    TsRelease(u);
    return nullptr;
  }
  return u;
}

TsStringRef makeString(const std::string& s) { return TsStringCreateWithStdString(s); }

}  // namespace

TsTypeID TsURLGetTypeID() { return kTsTypeIDURL; }

TsURLRef TsURLCreateWithString(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos || !std::isalpha(static_cast<unsigned char>(text[0]))) return nullptr;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return nullptr;
  }
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return nullptr;
  }
  auto* u = new TsURL;
  for (size_t i = 0; i < colon; ++i) u->fScheme += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    size_t portAt = authority.rfind(':');
    if (portAt != std::string_view::npos && authority.find(']', portAt) == std::string_view::npos) {
      std::string port(authority.substr(portAt + 1));
      if (!port.empty()) {
        for (char c : port) {
          if (!std::isdigit(static_cast<unsigned char>(c))) {
            TsRelease(u);
            return nullptr;
          }
        }
        u->fPort = port.size() > 5 ? -1 : std::stoi(port);
      }
      authority = authority.substr(0, portAt);
    }
    u->fHost = std::string(authority);
  }
  size_t q = rest.find_first_of("?#");
  u->fPath = std::string(rest.substr(0, q));
  return finish(u, std::string(text));
}

TsURLRef TsURLCreateWithTsString(TsStringRef text) {
  if (!text) return nullptr;
  return TsURLCreateWithString(TsStringGetView(text));
}

TsURLRef TsURLCreateWithFileSystemPath(std::string_view path, bool isDirectory) {
  if (path.empty()) return nullptr;
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (isDirectory && p != "/") p += '/';
  auto* u = new TsURL;
  u->fScheme = "file";
  u->fPath = encodePath(p);
  return finish(u, p.front() == '/' ? "file://" + u->fPath : u->fPath);
}

TsURLRef TsURLCreateCopyAppendingPathComponent(TsURLRef url, std::string_view component, bool isDirectory) {
  require(url, kTsTypeIDURL, __func__);
  TsStringRef path = TsURLCopyFileSystemPath(url);
  if (!path) return nullptr;
  std::string p(TsStringGetView(path));
  TsRelease(path);
  if (p.empty() || p.back() != '/') p += '/';
  p += component;
  if (url->fScheme == "file") return TsURLCreateWithFileSystemPath(p, isDirectory);
  std::string text = url->fScheme;
  text.append("://").append(url->fHost);
  if (url->fPort >= 0) text.append(":").append(std::to_string(url->fPort));
  text.append(encodePath(p));
  if (isDirectory) text.append("/");
  return TsURLCreateWithString(text);
}

TsURLRef TsURLCreateCopyDeletingLastPathComponent(TsURLRef url) {
  require(url, kTsTypeIDURL, __func__);
  TsStringRef path = TsURLCopyFileSystemPath(url);
  if (!path) return nullptr;
  std::string p(TsStringGetView(path));
  TsRelease(path);
  size_t slash = p.find_last_of('/');
  p = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  return TsURLCreateWithFileSystemPath(p, true);
}

TsStringRef TsURLGetString(TsURLRef url) {
  require(url, kTsTypeIDURL, __func__);
  return url->fString;
}

bool TsURLIsFileURL(TsURLRef url) {
  require(url, kTsTypeIDURL, __func__);
  return url->fScheme == "file";
}

bool TsURLHasDirectoryPath(TsURLRef url) {
  require(url, kTsTypeIDURL, __func__);
  return !url->fPath.empty() && url->fPath.back() == '/';
}

TsStringRef TsURLCopyPath(TsURLRef url) {
  require(url, kTsTypeIDURL, __func__);
  std::string out;
  if (!decode(url->fPath, out)) return nullptr;
  return makeString(out);
}

TsStringRef TsURLCopyFileSystemPath(TsURLRef url) {
  require(url, kTsTypeIDURL, __func__);
  std::string out;
  if (!decode(url->fPath, out)) return nullptr;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return makeString(out);
}

TsStringRef TsURLCopyScheme(TsURLRef url) {
  require(url, kTsTypeIDURL, __func__);
  return makeString(url->fScheme);
}

TsStringRef TsURLCopyHostName(TsURLRef url) {
  require(url, kTsTypeIDURL, __func__);
  if (url->fHost.empty()) return nullptr;
  std::string h = url->fHost;
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return makeString(h);
}

int32_t TsURLGetPort(TsURLRef url) {
  require(url, kTsTypeIDURL, __func__);
  return url->fPort;
}

TsStringRef TsURLCopyLastPathComponent(TsURLRef url) {
  TsStringRef path = TsURLCopyFileSystemPath(url);
  if (!path) return nullptr;
  std::string p(TsStringGetView(path));
  TsRelease(path);
  if (p == "/") return makeString(p);
  size_t slash = p.find_last_of('/');
  return makeString(slash == std::string::npos ? p : p.substr(slash + 1));
}
