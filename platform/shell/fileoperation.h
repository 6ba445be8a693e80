// The shell's file operation: copies, moves, deletes and renames of the
// files and folder trees in a list, with the shell's confirmations, error
// boxes and progress dialog, each answered by the person a test plays.
#pragma once

#include "win32/win32.h"

typedef WORD FILEOP_FLAGS;

#define FO_MOVE 0x0001
#define FO_COPY 0x0002
#define FO_DELETE 0x0003
#define FO_RENAME 0x0004

// pTo holds one target per source, each the item's new path.
#define FOF_MULTIDESTFILES 0x0001
// No progress dialog.
#define FOF_SILENT 0x0004
// Every confirmation answered Yes (replacing, deleting, making the target folder).
#define FOF_NOCONFIRMATION 0x0010
// The target folder is made without asking.
#define FOF_NOCONFIRMMKDIR 0x0200
// A failure is returned without an error box.
#define FOF_NOERRORUI 0x0400

// The operation's own results besides the Win32 errors of the file calls.
#define DE_SAMEFILE 0x71
#define DE_MANYSRC1DEST 0x72
#define DE_OPCANCELLED 0x75
#define DE_DESTSUBTREE 0x76
#define DE_MANYDEST 0x7A
#define DE_INVALIDFILES 0x7C

typedef struct _SHFILEOPSTRUCTW {
    HWND hwnd;
    UINT wFunc;
    LPCWSTR pFrom;    // full paths, each ended by a NUL, the list by another
    LPCWSTR pTo;      // the same form; NULL for FO_DELETE
    FILEOP_FLAGS fFlags;
    BOOL fAnyOperationsAborted;
    LPVOID hNameMappings;
    LPCWSTR lpszProgressTitle;
} SHFILEOPSTRUCTW, *LPSHFILEOPSTRUCTW;

// The targets: a folder that is there receives every source under its own
// name; otherwise a single source takes pTo as its new path, and several
// sources go into pTo made as a folder ("Confirm Folder Create" unless
// FOF_NOCONFIRMMKDIR). A folder copied or moved onto a folder merges into
// it; a file onto a file asks "Confirm File Replace" (Yes replaces, No
// skips the file, Cancel ends the operation). A delete asks once for all
// its items. Deleting never follows a link: a link in the tree (or named
// in the list) is removed itself and what it points to stays.
//
// Results: 0 when every item was done (fAnyOperationsAborted tells whether
// one was skipped); ERROR_CANCELLED with fAnyOperationsAborted when the
// progress dialog was cancelled; DE_OPCANCELLED with fAnyOperationsAborted
// when a confirmation was refused; the DE_* codes above for a list that
// cannot be done (checked before anything is touched: missing sources give
// ERROR_FILE_NOT_FOUND); else the Win32 error of the file call that failed,
// shown in an error box unless FOF_NOERRORUI.
int SHFileOperationW(LPSHFILEOPSTRUCTW lpFileOp);
