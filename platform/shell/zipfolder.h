// Zip folders: what is copied into a .zip file's folder is packed into the
// archive (libzip), which the file keeps as an ordinary zip file.
#pragma once

#include "win32/win32.h"

// Copies the file or folder tree Source into the archive ZipPath under its
// own name, folders with their entries ("name/" for each folder, '/'
// between names, UTF-8). A missing or empty file is made a new archive; an
// archive's other entries stay, and an entry of the same name is replaced.
// The archive file is written only when every item was packed: a source
// that cannot be read gives its Win32 error as an HRESULT, a file that is
// no archive HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
HRESULT ShellZip_CopyHere(LPCWSTR ZipPath, LPCWSTR Source);
