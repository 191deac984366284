/*
 * Logs at level 40 that the system language changed; its arguments are unused.
 */
#include "Source/LanguageChangedStandin.h"

#include "Source/Base/ModuleLoggers.h"

void languageChangedCallback(TsNotificationCenterRef, void*, TsStringRef, const void*, TsDictionaryRef) {
  HVU_LOG(makeNamedLogger("local"), 40, "Received call back that language has changed in the system");
}
