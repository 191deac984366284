#pragma once
// The packet-data managers, one set per process.

// Creates them on the first call; later calls do nothing. Nothing to create until the
// packet-data subsystem exists.
void createPDPManagersOnce();
