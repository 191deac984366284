#pragma once
// The fifteen messaging requests ("kSmsSendMessage" ... "kGetSmsReadyState"), registered with
// the request server at static initialisation.

class RequestHandlerRegistry;

void installSmsHandlers(RequestHandlerRegistry& registry);
