#include "Platform/libquorse/QrsThread.h"

#include "Platform/Dispatch/Dispatch.h"

bool QrsThreadSpawn(const std::string& name, std::function<void()> body) {
  return dispatch::startDetachedThread(name, std::move(body));
}
