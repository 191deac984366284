#pragma once
// The phone-book requests: select, save a contact, fetch, count and read an entry, through the
// radio module's phone-book model (mask bit 0x400). Without one the count answers 0 and the
// others do nothing. All need "spi".

class RequestHandlerRegistry;

void installPhoneBookHandlers(RequestHandlerRegistry& registry);
