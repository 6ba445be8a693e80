// Integrity levels of processes: a process's level is read from the
// environment it was started with (/proc/<pid>/environ), which the process
// itself cannot change afterwards, so a receiver judges a sender by what
// the sender's starter gave it rather than by what it claims. The security
// stand-in's tokens carry the same levels.
#pragma once

#include "win32.h"

#include <cstdint>

#define SECURITY_MANDATORY_LOW_RID 0x00001000L
#define SECURITY_MANDATORY_MEDIUM_RID 0x00002000L
#define SECURITY_MANDATORY_HIGH_RID 0x00003000L

// The variable and value that start a program at low integrity.
constexpr const char* SecurityIntegrityVariable = "PLV_INTEGRITY";
constexpr const char* SecurityLowValue = "low";

// The calling process's level (a SECURITY_MANDATORY_*_RID).
DWORD Security_OwnIntegrity();
// The level of the process Pid, which runs as Uid: false when it cannot be
// read (the process is gone, or is another user's and the caller is not
// root). A process of root that the caller may not read is high.
bool Security_IntegrityOf(uint32_t Pid, uint32_t Uid, DWORD& Level);
