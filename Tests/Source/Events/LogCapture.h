#pragma once
// The log capture moved to the shared test support; this name stays for tests that include it.
#include "Tests/Support/LogCapture.h"
