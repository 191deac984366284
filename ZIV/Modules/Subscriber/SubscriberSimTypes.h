#pragma once
// SIM slots and SIM file paths as named events carry them; the subscriber module gives them
// their meaning.

#include <cstdint>

namespace subscriber {

enum SimSlot : int32_t {};
enum SimFilePath : int32_t {};

}  // namespace subscriber
