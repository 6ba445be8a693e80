// What a Windows program's sequential write open of a mount file asks that
// open() cannot carry: its share mode and create options, which decide
// whether the driver streams the file to the server. The Win32 side sets
// them as the extended attribute FsCreateHintName of the file's folder just
// before its open() and removes it after; the front end keeps them for the
// calling thread and gives them to that thread's next open. Shared by the
// front end and the Win32 side; base types only.
#pragma once

#include "nt/ntdef.h"

constexpr const char FsCreateHintName[] = "user.plvmrx.createhint";

struct FsCreateHint {
    ULONG ShareAccess;
    ULONG CreateOptions;    // FILE_SEQUENTIAL_ONLY and FILE_WRITE_THROUGH are taken
};
static_assert(sizeof(FsCreateHint) == 8);
