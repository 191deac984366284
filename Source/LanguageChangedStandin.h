#pragma once
// The language-change callback the notification-dispatch thread registers for
// "com.vorlane.language.changed". Stand-in until the localisation handler exists: it logs its line.

#include "Platform/Tessaline/TsNotificationCenter.h"

void languageChangedCallback(TsNotificationCenterRef center, void* observer, TsStringRef name, const void* object,
                             TsDictionaryRef userInfo);
