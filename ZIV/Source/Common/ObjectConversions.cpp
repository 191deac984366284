#include "ZIV/Source/Common/ObjectConversions.h"

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"

std::string objectValueToString(TsTypeRef object) {
  switch (TsGetTypeID(object)) {
    case kTsTypeIDString:
      return std::string(TsStringGetView(static_cast<TsStringRef>(object)));
    case kTsTypeIDDate:
      return TsDescription(object);
    default:
      return std::string();
  }
}

std::string objectDescription(TsTypeRef object) { return TsDescription(object); }

std::optional<std::string> copyFileSystemPath(TsURLRef url) {
  if (url == nullptr) return std::nullopt;
  auto path = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsURLCopyFileSystemPath(url));
  if (!path) return std::nullopt;
  return std::string(TsStringGetView(path.get()));
}

TsURLRef makeDirectoryUrlFromPath(const std::string& path) {
  return TsURLCreateWithFileSystemPath(path, true);
}
