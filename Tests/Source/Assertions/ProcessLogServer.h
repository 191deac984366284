#pragma once
// The assertion tests' log server: one per process, made and started on first use and never
// freed, so loggers made by earlier tests of the process stay bound to it.

#include <memory>

#include "Platform/libhvutil/LogServer.h"

namespace wdtest {

inline std::shared_ptr<hvu::LogServer> processLogServer() {
  static std::shared_ptr<hvu::LogServer>* sLog = [] {
    auto* log = new std::shared_ptr<hvu::LogServer>(hvu::LogServer::create("test"));
    hvu::LogServer::setDefault(*log);
    (*log)->start();
    return log;
  }();
  return *sLog;
}

}  // namespace wdtest
