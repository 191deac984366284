#pragma once
// The MMS controller as the message operations reach it: its current MMSC settings and its
// default charset. A stand-in until the controller itself exists; tests set the values.

#include <cstdint>
#include <memory>

#include "mms/MmsServer.h"

namespace mms {

class Controller {
 public:
  virtual ~Controller() = default;
  virtual std::shared_ptr<MmsServer> getMmsServer() { return fMmsServer; }
  virtual uint32_t getDefaultCharset() { return fDefaultCharset; }

  std::shared_ptr<MmsServer> fMmsServer;
  uint32_t fDefaultCharset = 106;
};

}  // namespace mms
