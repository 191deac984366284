#pragma once
// The platform start-up helpers that main calls: system init, the power observer thread and the
// modem power-off run by the "StopTelephony" shutdown function.

// True when system init could start the notification dispatch thread.
bool systemInit(const char* modemPath, const char* layer1TraceArgs, bool disableModemResetDetect);
// True once system init obtained a radio module.
bool isRadioModuleLoaded();
// False only when the power observer thread cannot be created.
bool startPowerObserver();
// The "PowerObserver" shutdown function (stage 0); always true.
bool stopPowerObserver();
// The "StopTelephony" shutdown function (stage 3).
void powerOffModem();
