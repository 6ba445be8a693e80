// What the work-file operation files share.
#pragma once

#include "workfile.h"

// ZwCreateFile of a work file or of the folder beside it: case-insensitive,
// kernel handle, under the caller's token; *File NULL on failure.
NTSTATUS WorkFile_OpenPath(PCUNICODE_STRING Path, ACCESS_MASK Access, ULONG Disposition, ULONG Options, ULONG Share,
                           ULONG Attributes, PLARGE_INTEGER AllocationSize, PHANDLE File);
// Closes the open's work-file handle unless it is none, metadata only or
// already invalid, and sets WorkFileInvalid.
void WorkFile_CloseHandle(PlvFobxExtension* Open);
// PlvBuildWorkFilePath, making the map's folder only with MakeFolders: a
// query of a work file finds none where the folder is missing, and would
// only cost two creates on every stat.
BOOLEAN WorkFile_BuildPath(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING ParentHandle,
                           PCUNICODE_STRING Name, BOOLEAN MakeFolders, UString* Path);
// Opens or creates the folder at Path under the caller's token.
BOOLEAN WorkFile_MakeFolder(PCUNICODE_STRING Path);
