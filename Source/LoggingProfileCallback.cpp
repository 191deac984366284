#include "Source/LoggingProfileCallback.h"

// Stand-in until the logging-profile handling is built: a profile changes nothing.
void handleLoggingProfileCallback(TsDictionaryRef) {}
