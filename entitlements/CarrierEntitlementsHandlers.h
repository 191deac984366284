#pragma once
// The client requests of carrier entitlements, answered by the cellular controller (also on a
// relay secondary). Registered with the request server at static initialisation.
//
//   installCarrierEntitlementsHandlers(registry);   // a test's registry

class RequestHandlerRegistry;

namespace entitlements {

void installCarrierEntitlementsHandlers(RequestHandlerRegistry& registry);

}  // namespace entitlements
