// A helper that misbehaves on purpose, for the client's tests.
//
//   WdTestBadHelper --service NAME --mode die|refuse-connect --ready-fd FD
//
// die: connects normally, then ends the process in the middle of the first request (no reply).
// refuse-connect: answers every connect request with a return code of 5.

#include <cstring>
#include <string>
#include <unistd.h>

#include "Helper/Shared/Client/WdHelperMessages.h"
#include "Platform/HelperIPC/HelperTransport.h"

using namespace wdhelper;

namespace {

void replyCode(hipc::Message& request, int32_t code) {
  ReturnCodeReply body{};
  body.head = makeHeader(kBitsReply, sizeof body, 0, request.id() + kReplyIdOffset);
  body.ndr = kNdrRecord;
  body.retCode = code;
  hipc::Message reply;
  reply.bytes = toBytes(body);
  hipc::sendReply(std::move(request.replyPort), reply);
}

}  // namespace

int main(int argc, char** argv) {
  std::string service, mode;
  int readyFd = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--service") service = argv[i + 1];
    if (arg == "--mode") mode = argv[i + 1];
    if (arg == "--ready-fd") readyFd = std::atoi(argv[i + 1]);
  }
  hipc::ServiceListener listener;
  if (hipc::ServiceListener::create(service, &listener) != 0) return 1;
  if (readyFd >= 0) {
    ssize_t ignored = ::write(readyFd, "ready\n", 6);
    (void)ignored;
    ::close(readyFd);
  }
  for (;;) {
    hipc::Port conn;
    uid_t uid;
    if (listener.accept(&conn, &uid) != 0) return 1;
    hipc::Message init;
    if (hipc::receive(conn, &init) != hipc::kSuccess) continue;
    if (mode == "refuse-connect") {
      replyCode(init, kHelperFailed);
      continue;
    }
    hipc::Port serverSide, clientSide;
    hipc::makePortPair(&serverSide, &clientSide);
    InitReply body{};
    body.head = makeHeader(kBitsReply | kBitsComplex, sizeof body, 0, kHelperInitId + kReplyIdOffset);
    body.descriptorCount = 1;
    body.serverPort = makePortDescriptor(clientSide.name(), kDispositionMoveSend);
    hipc::Message reply;
    reply.bytes = toBytes(body);
    reply.ports.push_back(std::move(clientSide));
    hipc::sendReply(std::move(init.replyPort), reply);
    hipc::Message request;
    if (hipc::receive(serverSide, &request) == hipc::kSuccess && mode == "die") ::_exit(3);
  }
}
