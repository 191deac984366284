#pragma once
// Property lists of the carrier-bundle code, read from files (carrier files, overlay and table
// files) or fetched over HTTP (the update server's versions file and bundle archives). The
// functions keep no state and block the calling thread for the whole read or transfer; they log
// on "cb.network".
//
//   auto carrier = copyDictionaryFromFile("/var/mobile/Library/Carrier Bundles/x.bundle/carrier.plist");
//   auto url = TsSharedRef<TsURLRef>::adopt(TsURLCreateWithString("https://cb.example.net/versions.xml"));
//   auto versions = hvu::ts::cast<TsDictionaryRef>(copyPlistFromURL(url, false));
//   TsDataSharedRef archive;
//   if (fetchURLData(url, archive) && archive) { ... }
//
// Transfers: an HTTP/1.0 GET asking for "compress, gzip"; redirects followed (http and https
// only, for the first URL and every hop, at most plat::http::kMaxRedirects); a final status
// outside 200 to 299 fails; the body, and a gzip body once decoded, hold at most 64 MiB. Time
// limits: Platform/Http/HttpGet.h.

#include <string>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsURL.h"

// The most a fetched body may hold, before and after gzip decoding.
inline constexpr size_t kMaxFetchedBytes = size_t{64} << 20;

// The dictionary stored in the property-list file at the device path (XML or binary); empty when
// the file is missing, unreadable or holds another root type.
hvu::ts::TsDictionarySharedRef copyDictionaryFromFile(const std::string& path);

// The property list at the URL, of any root type: with `fromFile`, the dictionary in the file at
// the file URL's path; otherwise the body fetched with fetchURLData, in either format, with
// mutable containers and leaves. Empty (logged with the URL) when nothing came back.
hvu::ts::TsTypeSharedRef copyPlistFromURL(TsURLRef url, bool fromFile);

// GETs the URL (see above). True when the transfer ended without error with a 2xx status; `data`
// then holds the body (decoded when it was gzip-encoded), or stays empty when the body does not
// decode, is over the limit once decoded, or has another content encoding. `data` is emptied
// first.
bool fetchURLData(TsURLRef url, hvu::ts::TsDataSharedRef& data);
