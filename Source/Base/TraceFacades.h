#pragma once
// What the trace subsystem's state dumps reach above the logging library: the IMS daemon client
// (the telephony log trace asks it to dump its state at a snapshot) and the alternate call
// list's dump (part of the trace module's state dump). The IMS library and the call library
// bind their objects at static initialisation; without them the stand-ins below answer.
#include <string>

// Stand-in: no IMS client.
class ImsClientFacade {
 public:
  virtual ~ImsClientFacade() = default;
  virtual bool hasIMSClient() = 0;
  // Asks the IMS daemon to write its state dump to `path`; no reply is awaited.
  virtual void dumpState(const std::string& reason, const std::string& path) = 0;
};
ImsClientFacade& imsClientFacade();
void bindImsClientFacade(ImsClientFacade* facade);  // not owned; null restores the stand-in

// Stand-in: nothing is logged.
using AlternateCallListDump = void (*)();
void bindAlternateCallListDump(AlternateCallListDump dump);
void dumpAlternateCallList();
