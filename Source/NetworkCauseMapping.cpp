#include "Source/NetworkCauseMapping.h"

namespace {

struct CauseError {
  int32_t cause;
  int32_t error;
};

constexpr CauseError kFamily2[] = {
    {10, 33},  {11, 34},  {12, 35},  {13, 36},  {15, 36},  {16, 40},  {23, 37},  {29, 63},
    {149, 63}, {30, 23},  {103, 53}, {106, 54}, {107, 55}, {111, 56}, {112, 57}, {113, 58},
    {127, 59}, {132, 60}, {133, 61}, {134, 62}, {148, 65}, {150, 64}, {1279, 39},
};

constexpr int32_t kUnknownError = 1;

}  // namespace

int32_t mapNetworkCauseToError(int32_t family, int32_t cause) {
  if (family == 2) {
    for (const CauseError& c : kFamily2) {
      if (c.cause == cause) return c.error;
    }
  }
  return kUnknownError;
}
