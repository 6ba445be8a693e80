// Editing a document through the drive's web checkout folder.
#pragma once

#include "com/com.h"

// 1 when the file's type opens with "edit": the user's program or the
// extension's has an edit command, or the machine's "ForceEditVerb" list
// names the extension; else 0 (also for a name without extension).
int LvHasEditVerb(const WCHAR* path);
// The shell opens the path with "edit" or "open": 0, else 1 with the Win32
// error.
int LvOpenForEditing(const WCHAR* path, DWORD* error);
// Whether the shell would run the file as a program, script, installer or
// link (trailing dots and blanks dropped as the shell drops them).
bool LvIsRunnableType(const WCHAR* path);
