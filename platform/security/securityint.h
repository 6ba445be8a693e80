// What the security stand-in's files share of processes' identities: the
// integrity level a process was started with (win32/integrity.h), whether a
// user is an administrator, and elevation.
#pragma once

#include "security.h"
#include "win32/integrity.h"

#include <cstdint>
#include <string>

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
