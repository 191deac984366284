#pragma once
// The log lines of the no-baseband classes: each operation makes a logger of its own for the
// call, named after the class and the operation ("NOBB:NoBBRadioModule:start",
// "NOBB:NoBBRegistration_NOSUPPORT:getAreaCode"), and writes at level 40. An operation the
// class does not support, or one without a text of its own, writes one empty message so that
// the log shows the name.
//
//   NOBB_NOSUPPORT_LINE("NOBB:NoBBRegistration_NOSUPPORT", getDataMode);
//   hvu::StaticLogger log = makeNamedLogger("NOBB:NoBBRadioModule:exitLowPower_sync");

#include "Source/Base/ModuleLoggers.h"

namespace nobb {

inline constexpr hvu::LogLevel kLevel = 40;

// One empty message on a logger of exactly `name`, made for the call.
inline void writeEmptyLine(const char* name) {
  hvu::StaticLogger log = makeNamedLogger(name);
  HVU_LOG(log, kLevel, "%s", "");
}

}  // namespace nobb

// `prefix` and the operation's name joined by ':' at compile time.
#define NOBB_NOSUPPORT_LINE(prefix, operation) ::nobb::writeEmptyLine(prefix ":" #operation)

// The body of an operation the class does not support: its line, then its fixed answer.
#define NOBB_NOSUPPORT_RETURN(Class, prefix, type, operation, params, answer) \
  type Class::operation params {                                             \
    NOBB_NOSUPPORT_LINE(prefix, operation);                                  \
    return answer;                                                           \
  }
#define NOBB_NOSUPPORT_VOID(Class, prefix, operation, params) \
  void Class::operation params { NOBB_NOSUPPORT_LINE(prefix, operation); }
