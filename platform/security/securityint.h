// What the Win32 stand-in's other files know of processes' identities: the
// integrity level a process was started with, whether a user is an
// administrator, and the variable that carries a low level to a child.
#pragma once

#include "security.h"

#include <cstdint>
#include <string>

// The variable and value that start a program at low integrity.
constexpr const char* SecurityIntegrityVariable = "PLV_INTEGRITY";
constexpr const char* SecurityLowValue = "low";

// The calling process's level (a SECURITY_MANDATORY_*_RID).
DWORD Security_OwnIntegrity();
// The level of the process Pid, which runs as Uid: false when it cannot be
// read (the process is gone, or is another user's and the caller is not
// root). A process of root that the caller may not read is high.
bool Security_IntegrityOf(uint32_t Pid, uint32_t Uid, DWORD& Level);
// Root, or a member of the group plvadmins.
bool Security_IsAdministrator(uint32_t Uid);
// The calling process runs elevated: root, at a level above low.
bool Security_IsElevated();

// Asks the elevation broker to start the system image Image with the
// parameters and working folder (empty: none) as root. With Process, the
// handle that waits for the program. The broker's Win32 error when it
// refuses; ERROR_SERVICE_NOT_ACTIVE when no broker serves the root.
DWORD Security_RunElevated(const std::u16string& Image, const std::u16string& Parameters,
                           const std::u16string& Directory, WORD Show, HANDLE* Process);
