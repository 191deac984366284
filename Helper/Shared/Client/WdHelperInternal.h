#pragma once
// The helper object and the plumbing every routine shares: building a request, the message
// call, and the identifier and shape checks of its reply. For the client's own sources only.

#include <cstdint>
#include <mutex>
#include <vector>

#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdHelperMessages.h"
#include "Platform/HelperIPC/HelperTransport.h"
#include "Platform/HelperIPC/PortDeathWatch.h"
#include "Platform/Tessaline/TsString.h"

class WdHelper {
 public:
  WdHelper(WdHelperInvalidationCallback callback, void* context) : fCallback(callback), fContext(context) {}
  // The finaliser: releases both ports without calling the callback.
  ~WdHelper();
  WdHelper(const WdHelper&) = delete;
  WdHelper& operator=(const WdHelper&) = delete;

  // Keeps the ports of a successful connect and watches the server port for its death.
  void attach(const WdHelperRef& self, hipc::SendRight serverPort, hipc::Port clientPort);
  hipc::SendRight serverPort() const;

 private:
  void invalidate();

  mutable std::mutex fLock;  // guards the ports and the callback fields
  hipc::SendRight fServerPort;
  hipc::Port fClientPort;
  hipc::PortDeathWatch fWatch = 0;
  WdHelperInvalidationCallback fCallback;
  void* fContext;
};

namespace wdhelper::client {

inline WdHelperResult kernelResult(int32_t code) { return {kWdHelperDomainKernel, code}; }
inline WdHelperResult posixResult(int32_t code) { return {kWdHelperDomainPosix, code}; }

// A request message of `body`, whose header is filled here (the remote port at the call).
template <typename T>
hipc::Message requestMessage(T& body, int32_t id, bool complex = false) {
  body.head = makeHeader(kBitsRequest | (complex ? kBitsComplex : 0), sizeof(T), 0, id);
  hipc::Message m;
  m.bytes = toBytes(body);
  return m;
}

// The message call of one routine, to the helper's server port: the transport's status.
int32_t call(const WdHelper* helper, hipc::Message& request, hipc::Message* reply);
// The same to a port the caller holds.
int32_t callPort(const hipc::SendRight& port, hipc::Message& request, hipc::Message* reply);

// A reply to another request: -308 for the send-once notification, -301 for any other; else 0.
int32_t checkIdentity(const hipc::Message& reply, int32_t requestId);
// A routine without out arguments: the reply is the 36-byte code reply; its code.
int32_t checkCodeReply(const hipc::Message& reply, int32_t requestId);
// A routine with out arguments of layout T: a 36-byte reply carries a non-zero code; a full
// reply a code of 0, and then fills `out`.
int32_t checkOutReply(const hipc::Message& reply, int32_t requestId, size_t fullSize, void* out);
template <typename T>
int32_t checkOutReply(const hipc::Message& reply, int32_t requestId, T* out) {
  return checkOutReply(reply, requestId, sizeof(T), out);
}
// A routine whose reply carries one data block (complex, 52 bytes); on 0 the block is moved out.
int32_t checkDataReply(hipc::Message& reply, int32_t requestId, std::vector<uint8_t>* block);

// A routine without out arguments: the call, then the code of its 36-byte reply.
WdHelperResult codeRoutine(const WdHelper* helper, hipc::Message& request, int32_t id);
// A routine with out arguments of layout T, filled on success.
template <typename T>
WdHelperResult outRoutine(const WdHelper* helper, hipc::Message& request, int32_t id, T* answer) {
  hipc::Message reply;
  int32_t kr = call(helper, request, &reply);
  if (kr != hipc::kSuccess) return kernelResult(kr);
  return kernelResult(checkOutReply(reply, id, answer));
}
// A routine whose reply carries one data block.
WdHelperResult dataRoutine(const WdHelper* helper, hipc::Message& request, int32_t id, std::vector<uint8_t>* block);

// Copies a C string with its terminator into a fixed field; false when it does not fit whole
// (a cut path or name could name something else).
bool copyField(char* field, size_t size, const char* text);
template <size_t N>
bool copyField(char (&field)[N], const char* text) {
  return copyField(field, N, text);
}
// A platform string converted to UTF-8 into a fixed field, whole or not at all (false for null).
bool convertField(char* field, size_t size, TsStringRef text);
template <size_t N>
bool convertField(char (&field)[N], TsStringRef text) {
  return convertField(field, N, text);
}

}  // namespace wdhelper::client
