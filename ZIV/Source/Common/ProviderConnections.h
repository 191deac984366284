#pragma once
// The client connections of the registered call-service providers, by provider UUID: a
// process-wide list under its own mutex, any thread.

#include <cstddef>
#include <cstdint>

#include "Platform/Vemo/VemoObject.h"

// Replaces the connection of a provider already listed.
void registerProviderConnection(const vemo::object& connection, const uint8_t* uuid, size_t length);
void unregisterProviderConnection(const uint8_t* uuid, size_t length);
size_t providerConnectionCount();
