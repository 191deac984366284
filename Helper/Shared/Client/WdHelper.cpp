/*
 * Connects a client to a helper process and carries its requests. WdHelperInit finds the service,
 * swaps ports with it and attaches the result to the object, which is returned even when no
 * connection came about. Requests then go out through call() on the current server port, and a
 * check function compares the reply with the expected form before its contents reach the caller. A
 * death watch empties the object when the server port dies; fLock guards the ports, the watch and
 * the callback against that happening on another thread.
 */
#include "Helper/Shared/Client/WdHelper.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Helper/Shared/Client/WdHelperInternal.h"
#include "Platform/SystemLog/SystemLog.h"

using namespace wdhelper;
using namespace wdhelper::client;

// ------------------------------------------------------------------------------------------
// The object.

WdHelper::~WdHelper() {
  // The watch holds only a weak pointer, so a handler that runs during destruction finds no object
  // to invalidate.
  hipc::cancelPortDeathWatch(fWatch);
  // Ports close with the members.
}

// `self` must own this object: the watch needs a weak pointer made from it, since a strong one
// would keep the helper alive for as long as the watch exists.
void WdHelper::attach(const WdHelperRef& self, hipc::SendRight serverPort, hipc::Port clientPort) {
  {
    std::lock_guard<std::mutex> lock(fLock);
    fServerPort = serverPort;
    fClientPort = std::move(clientPort);
  }
  // The port may die at once; the watch then invalidates before we note it, which is harmless.
  std::weak_ptr<WdHelper> weak = self;
  // Registered with fLock released, because a handler that runs at once calls invalidate(), which
  // takes the same non-recursive mutex.
  auto watch = hipc::watchPortDeath(serverPort, [weak] {
    if (auto helper = weak.lock()) helper->invalidate();
  });
  std::lock_guard<std::mutex> lock(fLock);
  // An empty server port means invalidate() ran in between and already reset fWatch; storing the
  // handle now would bring back a watch that is finished.
  if (fServerPort) fWatch = watch;
}

// Returned by value under the lock, so an invalidation on another thread cannot reset the member
// while it is being read.
hipc::SendRight WdHelper::serverPort() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fServerPort;
}

void WdHelper::invalidate() {
  WdHelperInvalidationCallback callback;
  void* context;
  {
    std::lock_guard<std::mutex> lock(fLock);
    fServerPort.reset();
    fClientPort.reset();
    fWatch = 0;
    // Taken and cleared in one locked step, so however often and from whichever threads
    // invalidate() is called, the callback runs at most once.
    callback = fCallback;
    context = fContext;
    fCallback = nullptr;
    fContext = nullptr;
  }
  // Called after the lock is released, so the callback may use the helper again, for instance to
  // read its server port.
  if (callback) callback(context, this);
}

// ------------------------------------------------------------------------------------------
// Connect.

namespace {

// The connect routine: hands the helper a send right of our client port, gets back the send
// right of the helper's server port for this client.
int32_t helperInitRPC(const hipc::SendRight& servicePort, hipc::Port clientSendRight, hipc::SendRight* serverPort) {
  InitRequest body{};
  body.descriptorCount = 1;
  // The port's name has to be read here, before the right itself is moved into the message below.
  body.clientPort = makePortDescriptor(clientSendRight.name(), kDispositionCopySend);
  hipc::Message request = requestMessage(body, kHelperInitId, true);
  request.ports.push_back(std::move(clientSendRight));
  hipc::Message reply;
  int32_t kr = callPort(servicePort, request, &reply);
  if (kr != hipc::kSuccess) return kr;
  if (int32_t mismatch = checkIdentity(reply, kHelperInitId)) return mismatch;
  MsgHeader head{};
  headerOf(reply.bytes, &head);
  if ((head.bits & kBitsComplex) == 0) {
    ReturnCodeReply error{};
    // A reply without descriptors can only report an error, since success has to bring a port. A
    // code of 0 here contradicts itself and is refused.
    if (!fromBytes(reply.bytes, &error) || error.retCode == 0) return kMigTypeError;
    return error.retCode;
  }
  InitReply answer{};
  // What the descriptor claims and what really arrived are both checked: one descriptor, a moved
  // send right, and exactly one port. Only then is ports[0] known to exist and to be ours to
  // adopt.
  if (!fromBytes(reply.bytes, &answer) || answer.descriptorCount != 1 ||
      descriptorType(answer.serverPort.flags) != kDescriptorTypePort ||
      descriptorDisposition(answer.serverPort) != kDispositionMoveSend || reply.ports.size() != 1) {
    return kMigTypeError;
  }
  *serverPort = hipc::SendRight::adopt(std::move(reply.ports[0]));
  return hipc::kSuccess;
}

}  // namespace

WdHelperRef WdHelperInit(const char* serviceName, WdHelperInvalidationCallback callback, void* context) {
  auto helper = std::make_shared<WdHelper>(callback, context);
  const char* name = serviceName ? serviceName : "";
  // Two tries, each with a new look-up and a new port pair, because the send right of a failed try
  // has already been given away.
  for (int attempt = 0; attempt < 2; ++attempt) {
    hipc::SendRight servicePort;
    if (hipc::lookUp(name, &servicePort) != hipc::kSuccess) {
      systemlog::syslog(LOG_ERR, "Unable to locate service: %s. Are the Wendmire helper processes present on the system?",
                        name);
    } else {
      hipc::Port clientReceive, clientSend;
      hipc::SendRight serverPort;
      if (hipc::makePortPair(&clientReceive, &clientSend) == hipc::kSuccess &&
          helperInitRPC(servicePort, std::move(clientSend), &serverPort) == hipc::kSuccess) {
        // The death watch is set up in here, so a helper that never gets this far has none.
        helper->attach(helper, std::move(serverPort), std::move(clientReceive));
        return helper;  // the service port is released here
      }
    }
    // Every right of this attempt is released as it leaves scope.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  systemlog::syslog(LOG_ERR, "Unable to initialize the helper object for service %s", name);
  return helper;
}

WdHelperRef WdRootHelperCreate() { return WdHelperInit(kWdRootHelperServiceName, nullptr, nullptr); }
WdHelperRef WdMobileHelperCreate() { return WdHelperInit(kWdMobileHelperServiceName, nullptr, nullptr); }

// A null helper gives an empty right, the same as one that is unconnected or invalidated, so
// call() needs no null test of its own.
hipc::SendRight WdHelperGetServerMachPort(const WdHelper* helper) {
  return helper ? helper->serverPort() : hipc::SendRight();
}

std::string WdHelperCopyDescription(const WdHelper* helper) {
  char text[96];
  // The second pointer is a constant null. Text beyond 95 characters would be cut, not overrun the
  // buffer.
  std::snprintf(text, sizeof text, "<WdHelper %p,%u [%p]>{}", static_cast<const void*>(helper),
                WdHelperGetServerMachPort(helper).name(), static_cast<const void*>(nullptr));
  return text;
}

// ------------------------------------------------------------------------------------------
// Routine plumbing.

namespace wdhelper::client {

int32_t callPort(const hipc::SendRight& port, hipc::Message& request, hipc::Message* reply) {
  // The target's name is written just before sending, so requests can be built without knowing the
  // port. Bytes are copied because the buffer need not be aligned for the field.
  if (request.bytes.size() >= sizeof(MsgHeader)) {
    uint32_t remote = port.name();
    std::memcpy(request.bytes.data() + offsetof(MsgHeader, remotePort), &remote, sizeof remote);
  }
  return hipc::sendReceive(port, request, reply);
}

int32_t call(const WdHelper* helper, hipc::Message& request, hipc::Message* reply) {
  return callPort(WdHelperGetServerMachPort(helper), request, reply);
}

int32_t checkIdentity(const hipc::Message& reply, int32_t requestId) {
  int32_t id = reply.id();
  // The expected id is the request's plus a fixed offset. A send-once notification in its place
  // means the reply right was dropped unanswered, which is reported as the server having died;
  // other ids are a mismatch.
  if (id == requestId + kReplyIdOffset) return 0;
  return id == hipc::kSendOnceNotificationId ? kMigServerDied : kMigReplyMismatch;
}

int32_t checkCodeReply(const hipc::Message& reply, int32_t requestId) {
  if (int32_t mismatch = checkIdentity(reply, requestId)) return mismatch;
  ReturnCodeReply answer{};
  // The top bit of byte 3 marks a message with descriptors, which a reply holding just a code must
  // not have.
  if ((reply.bytes[3] & 0x80) != 0 || !fromBytes(reply.bytes, &answer)) return kMigTypeError;
  return answer.retCode;
}

// Two forms are accepted: a short reply with a non-zero error code, or one of exactly `fullSize`
// bytes with code 0. The crossed cases, a short reply saying 0 or a full one saying an error, are
// type errors. `out` is written only when the answer is 0.
int32_t checkOutReply(const hipc::Message& reply, int32_t requestId, size_t fullSize, void* out) {
  if (int32_t mismatch = checkIdentity(reply, requestId)) return mismatch;
  if ((reply.bytes[3] & 0x80) != 0) return kMigTypeError;
  ReturnCodeReply code{};
  if (reply.bytes.size() == sizeof(ReturnCodeReply)) {
    fromBytes(reply.bytes, &code);
    return code.retCode != 0 ? code.retCode : kMigTypeError;
  }
  if (reply.bytes.size() != fullSize) return kMigTypeError;
  std::memcpy(&code, reply.bytes.data(), sizeof code);
  if (code.retCode != 0) return kMigTypeError;
  std::memcpy(out, reply.bytes.data(), fullSize);
  return 0;
}

int32_t checkDataReply(hipc::Message& reply, int32_t requestId, std::vector<uint8_t>* block) {
  if (int32_t mismatch = checkIdentity(reply, requestId)) return mismatch;
  // Without descriptors there is no block, so the reply must carry an error code, and 0 is
  // refused.
  if ((reply.bytes[3] & 0x80) == 0) {
    ReturnCodeReply code{};
    if (!fromBytes(reply.bytes, &code) || code.retCode == 0) return kMigTypeError;
    return code.retCode;
  }
  DataMessage answer{};
  // Three sizes must agree: the block received, the descriptor's and dataLength. A block of 120
  // bytes announced as 128 in either place is rejected, and `block` stays as it was.
  if (!fromBytes(reply.bytes, &answer) || answer.descriptorCount != 1 ||
      descriptorType(answer.data.flags) != kDescriptorTypeOutOfLine || reply.dataBlocks.size() != 1 ||
      reply.dataBlocks[0].size() != answer.data.size || answer.dataLength != answer.data.size) {
    return kMigTypeError;
  }
  *block = std::move(reply.dataBlocks[0]);
  return 0;
}

WdHelperResult codeRoutine(const WdHelper* helper, hipc::Message& request, int32_t id) {
  hipc::Message reply;
  int32_t kr = call(helper, request, &reply);
  // A failed transfer and an error code from the helper both end up as a kernel result, so callers
  // see one kind of code for either.
  if (kr != hipc::kSuccess) return kernelResult(kr);
  return kernelResult(checkCodeReply(reply, id));
}

WdHelperResult dataRoutine(const WdHelper* helper, hipc::Message& request, int32_t id, std::vector<uint8_t>* block) {
  hipc::Message reply;
  int32_t kr = call(helper, request, &reply);
  if (kr != hipc::kSuccess) return kernelResult(kr);
  return kernelResult(checkDataReply(reply, id, block));
}

bool convertField(char* field, size_t size, TsStringRef text) {
  return text && TsStringGetCString(text, field, size, kTsStringEncodingUTF8);
}

// Copies all of the text or nothing: a field of 16 bytes takes up to 15 characters plus the
// terminator, and a text of 16 is refused with the field untouched. `text` must not be null.
bool copyField(char* field, size_t size, const char* text) {
  size_t length = std::strlen(text);
  if (length >= size) return false;
  std::memcpy(field, text, length + 1);
  return true;
}

}  // namespace wdhelper::client
