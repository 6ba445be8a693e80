// The lock and unlock commands: every selected file, and every file below
// a selected folder, locked or unlocked through the drive with the shell's
// progress dialog; permission problems may be skipped for the rest of the
// run. Offline copies lock their linked server file and become writable
// (or read-only again).
#pragma once

#include "win32/win32.h"

#include <string>
#include <vector>

class PLvContextMenuImpl;

// Shared by the files of one run.
struct LockState {
    LONG ignorePermissionErrors;
    SHORT total;    // files the run expects to handle
    SHORT done;
};

// Commands 4 and 5 on the menu's selection: 0 or the first error.
HRESULT CmdLockUnlock(PLvContextMenuImpl* menu, HWND owner, BOOL lock);
// One selected file, or the files below a selected folder under a progress
// dialog: 0, 1223 when cancelled, 4301 without the dialog, or the code
// that ended the run.
DWORD LockFilesWithProgress(const WCHAR* path, LockState* state, HWND owner, BOOL lock);
DWORD LockUnlockOne(const WCHAR* path, LockState* state, HWND owner, BOOL lock);
// One drive file (state may be NULL): 0 done or skipped, else the Windows
// code that stops the run.
DWORD LockDriveFile(const WCHAR* path, HWND owner, LockState* state);
DWORD UnlockDriveFile(HWND owner, const WCHAR* path, LockState* state);
// An offline copy's server file: 0, 2 no entry, 3 no server path, 65 the
// server unreachable, or the failure of the lock or of the attributes.
DWORD LockOfflineFile(HWND owner, const WCHAR* path);
DWORD UnlockOfflineFile(HWND owner, const WCHAR* path);
// The files of the folder tree that are not hidden, depth first: 0, the
// Windows error of an unreadable folder, or 8 without memory.
DWORD CollectFolderFiles(const WCHAR* folder, std::vector<std::u16string>& files);
