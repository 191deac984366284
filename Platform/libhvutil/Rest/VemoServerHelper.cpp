#include "Platform/libhvutil/Rest/VemoServerHelper.h"

namespace hvu {

VemoServerHelper::~VemoServerHelper() = default;

void VemoServerHelper::cancel() {
  if (!fListener.isNull()) fListener.cancel();
  fListener = vemo::connection();
}

namespace rest {
VemoConnectorServer::VemoConnectorServer() = default;
VemoConnectorServer::~VemoConnectorServer() = default;
}  // namespace rest

VemoAutoReply::~VemoAutoReply() {
  if (fReply.isDictionary()) vemo::sendReply(fReply);
}

}  // namespace hvu
