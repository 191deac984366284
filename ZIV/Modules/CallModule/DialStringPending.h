#pragma once
// The dialled-string handling's pending actions, from any thread: bit 2 a state-dump capture
// waits for the user's description, bit 4 a service-centre address request waits for its
// answer, bit 8 the SIM toolkit waits for the user's answer. The dialled-string screening holds
// gDialStringLock throughout and touches gDialStringPendingFlags directly; everyone else goes
// through the functions here, which take the lock.

#include <cstdint>
#include <mutex>

inline constexpr uint32_t kDialStringCaptureDescriptionPending = 0x2;
inline constexpr uint32_t kDialStringServiceCenterPending = 0x4;
inline constexpr uint32_t kDialStringSimToolkitPending = 0x8;

extern std::mutex gDialStringLock;        // plain: never taken twice on one thread
extern uint32_t gDialStringPendingFlags;  // under gDialStringLock

uint32_t getDialStringPendingFlags();
void setDialStringPendingFlags(uint32_t bits);    // adds `bits`
void clearDialStringPendingFlags(uint32_t bits);  // removes `bits`
