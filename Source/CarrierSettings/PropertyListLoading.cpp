#include "Source/CarrierSettings/PropertyListLoading.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "Platform/Http/HttpGet.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/libhvutil/Compression.h"
#include "Source/DaemonUtilities.h"
#include "Source/Base/ModuleLoggers.h"

using hvu::ts::TsDataSharedRef;
using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;

namespace {

constexpr const char* kLoggerName = "cb.network";

hvu::StaticLogger networkLogger() { return makeNamedLogger(kLoggerName); }

std::string urlText(TsURLRef url) { return url ? std::string(TsStringGetView(TsURLGetString(url))) : "(null)"; }

bool containsCaseInsensitive(std::string_view text, std::string_view word) {
  auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

TsDataSharedRef makeData(const std::vector<uint8_t>& bytes) {
  return TsDataSharedRef::adopt(TsDataCreate(bytes.data(), bytes.size()));
}

}  // namespace

TsDictionarySharedRef copyDictionaryFromFile(const std::string& path) {
  auto url = TsSharedRef<TsURLRef>::adopt(TsURLCreateWithFileSystemPath(path, false));
  if (!url) {
    HVU_LOG(networkLogger(), 50, "Failed to get the URL for the file %s", path.c_str());
    return {};
  }
  // Another root type is released here.
  return hvu::ts::cast<TsDictionaryRef>(copyPlistFromURL(url, true));
}

TsTypeSharedRef copyPlistFromURL(TsURLRef url, bool fromFile) {
  TsTypeSharedRef plist;
  if (url && fromFile) {
    [[maybe_unused]] AutoreleasePool pool;
    auto path = TsSharedRef<TsStringRef>::adopt(TsURLIsFileURL(url) ? TsURLCopyFileSystemPath(url) : nullptr);
    if (path) plist = TsTypeSharedRef::adopt(copyDictionaryWithContentsOfFile(std::string(TsStringGetView(path))));
  } else if (url) {
    TsDataSharedRef data;
    if (fetchURLData(url, data) && data && TsDataGetLength(data) > 0) {
      std::string error;
      plist = TsTypeSharedRef::adopt(
          TsPropertyListCreateWithData(data, kTsPropertyListMutableContainersAndLeaves, nullptr, &error));
      if (!plist) {
        HVU_LOG(networkLogger(), 40, "copyPlistFromURL: %s holds no property list: %s", urlText(url).c_str(),
                error.c_str());
      }
    }
  }
  if (!plist) HVU_LOG(networkLogger(), 50, "Failed to load the file: %s", urlText(url).c_str());
  return plist;
}

bool fetchURLData(TsURLRef url, TsDataSharedRef& data) {
  data = TsDataSharedRef();
  if (!url) return false;
  const std::string text = urlText(url);
  plat::http::GetRequest request;
  request.url = text;
  request.http10 = true;
  request.headers = {"Accept-Encoding: compress, gzip"};
  request.responseHeaders = {"CONTENT-ENCODING"};
  request.maxBodyBytes = kMaxFetchedBytes;
  plat::http::GetResult r = plat::http::get(request);
  hvu::StaticLogger log = networkLogger();
  if (!r.transferred) {
    HVU_LOG(log, 70, "fetchURLData: %s: %s", text.c_str(), r.error.c_str());
    return false;
  }
  // An error page is no versions file and no archive.
  if (r.status < 200 || r.status > 299) {
    HVU_LOG(log, 70, "fetchURLData: %s: HTTP status %ld", text.c_str(), r.status);
    return false;
  }
  if (!r.hasHeaderBlock) {
    HVU_LOG(log, 70, "fetchURLData: %s: the response has no header block", text.c_str());
    return true;
  }
  const std::optional<std::string>& encoding = r.headers[0];
  if (!encoding) {
    HVU_LOG(log, 40, "File %s retrieved, file size: %lu\n", text.c_str(), static_cast<unsigned long>(r.body.size()));
    data = makeData(r.body);
    return true;
  }
  if (!containsCaseInsensitive(*encoding, "GZIP")) {
    HVU_LOG(log, 70, "fetchURLData: %s: content encoding \"%s\" is not handled", text.c_str(), encoding->c_str());
    return true;
  }
  std::vector<uint8_t> decoded;
  const int decodedResult = hvu::Compression::Decompress(r.body.data(), r.body.size(), decoded, kMaxFetchedBytes);
  if (decodedResult == hvu::Compression::kSucceeded) {
    HVU_LOG(log, 40, "File %s retrieved, compressed size: %lu, decompressed size: %lu", text.c_str(),
            static_cast<unsigned long>(r.body.size()), static_cast<unsigned long>(decoded.size()));
    data = makeData(decoded);
  } else if (decodedResult == hvu::Compression::kTooLarge) {
    HVU_LOG(log, 70, "fetchURLData: %s: the gzip body of %lu bytes decodes to more than %lu bytes", text.c_str(),
            static_cast<unsigned long>(r.body.size()), static_cast<unsigned long>(kMaxFetchedBytes));
  } else {
    HVU_LOG(log, 70, "fetchURLData: %s: the gzip body of %lu bytes does not decode", text.c_str(),
            static_cast<unsigned long>(r.body.size()));
  }
  return true;
}
