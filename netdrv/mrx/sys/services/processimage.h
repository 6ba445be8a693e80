// The image file name of a process: the last component of its image path
// ("WINWORD.EXE"), which the application rules recognise programs by.
#pragma once

#include "nt/nt.h"

// Clears Buffer (Size bytes) and fills it with the image name of Process,
// cut to Size - 2 bytes (then STATUS_NAME_TOO_LONG, the cut name stays).
// STATUS_UNSUCCESSFUL when the kernel does not export the query. Runs at
// PASSIVE_LEVEL.
NTSTATUS Process_GetImageName(HANDLE Process, PWCHAR Buffer, ULONG Size);
NTSTATUS Process_GetCurrentImageName(PWCHAR Buffer, ULONG Size);
// The current process's image name equals Name, ignoring case.
BOOLEAN Process_CurrentIs(PCWSTR Name);

// The create's rules by the current process: Word's probes of owner files
// ("wdmaud.drv", "foo"), and the shell's folder pictures when the
// requester's switch (FolderPictures, parameter 93) asks for them.
BOOLEAN Create_IsWordOwnerFile(PCUNICODE_STRING Name);
BOOLEAN Create_IsSpecialAppOpen(PCUNICODE_STRING Name, BOOLEAN FolderPictures);
// Whether a create of an entry of this name (the last component) may be
// answered by the caller's program: the names of the rules above, and
// temporary names, which some programs' opens keep local. A listing that
// holds one holds for its caller's process (PsNoteAnswerForProcess).
BOOLEAN Create_NameMayDependOnProcess(PCUNICODE_STRING Name);
