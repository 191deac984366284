#pragma once
// The interface exported on every connection: one row per operation (its full name, its
// arguments in order, and the call into `Vellumar`). Operations are added here as rows.

#include <memory>

#include "Platform/Latrix/LatrixListener.h"

namespace vellumar {

std::shared_ptr<const latrix::Interface> vellumarProtocol();

}  // namespace vellumar
