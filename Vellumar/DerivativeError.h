#pragma once
// The service's errors: domain "OrlithErrorDomain", a DerivativeErrorCode, and user info that is
// absent, a description, or an underlying error.

#include <string>

#include "Platform/Latrix/LatrixListener.h"

namespace vellumar {

inline constexpr const char* kOrlithErrorDomain = "OrlithErrorDomain";

enum DerivativeErrorCode : int {
  kDerivativeErrorInputMissing = 0,
  kDerivativeErrorInvalidInput = 1,
  kDerivativeErrorWriteFailed = 2,
  // 3 is not used.
  kDerivativeErrorPosterFrameFailed = 4,
  kDerivativeErrorIncompatibleExport = 5,
  kDerivativeErrorExportFailed = 6,
  kDerivativeErrorExportCancelled = 7,
};

inline latrix::Error derivativeError(DerivativeErrorCode code) {
  latrix::Error e;
  e.domain = kOrlithErrorDomain;
  e.code = code;
  return e;
}
inline latrix::Error derivativeError(DerivativeErrorCode code, std::string description) {
  return latrix::Error::withDescription(kOrlithErrorDomain, code, std::move(description));
}

}  // namespace vellumar
