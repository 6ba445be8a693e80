// File-system run-time routines of the kernel stand-in: name matching.
#pragma once

#include "ntdef.h"

typedef struct _IRP IRP, *PIRP;

// The DOS wildcards a file-system name expression may hold besides '*' and
// '?' (the I/O manager turns a DOS pattern into them).
#define DOS_STAR ((WCHAR)'<')  // any characters up to the last '.' of the name
#define DOS_QM ((WCHAR)'>')    // one character, or none at a '.' or the name's end
#define DOS_DOT ((WCHAR)'"')   // a '.', or none at the name's end

// TRUE when Name matches Expression. With IgnoreCase the expression must be
// upper case already; the name is upper-cased through our table. UpcaseTable
// is not used (pass NULL).
BOOLEAN FsRtlIsNameInExpression(PCUNICODE_STRING Expression, PCUNICODE_STRING Name, BOOLEAN IgnoreCase,
                                PWCH UpcaseTable);

// ---- Directory change notification ----
// A notify list (a LIST_ENTRY head the caller owns) holds one record per
// watched open, keyed by its FsContext, each with its queue of pending
// change-notify requests. The sync object serialises every call on a list;
// the package takes it itself, callers hold nothing.
typedef struct _REAL_NOTIFY_SYNC* PNOTIFY_SYNC;

typedef struct _FILE_NOTIFY_INFORMATION {
    ULONG NextEntryOffset;
    ULONG Action;
    ULONG FileNameLength;  // bytes
    WCHAR FileName[1];
} FILE_NOTIFY_INFORMATION, *PFILE_NOTIFY_INFORMATION;

// *NotifySync is NULL when no sync object could be had.
VOID FsRtlNotifyInitializeSync(PNOTIFY_SYNC* NotifySync);
VOID FsRtlNotifyUninitializeSync(PNOTIFY_SYNC* NotifySync);
// Queues NotifyIrp (pending) on the record of FsContext, made on first use
// with FullDirectoryName (copied) and CompletionFilter; subtree watches are
// not supported (WatchTree must be FALSE). A change
// reported while no request of the record waited completes the next request
// at once with STATUS_NOTIFY_ENUM_DIR (the caller re-reads the folder).
// Requests are not cancellable: FsRtlNotifyCleanup ends them.
VOID FsRtlNotifyFullChangeDirectory(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList, PVOID FsContext,
                                    PSTRING FullDirectoryName, BOOLEAN WatchTree, BOOLEAN IgnoreBuffer,
                                    ULONG CompletionFilter, PIRP NotifyIrp, PVOID TraverseCallback,
                                    PVOID SubjectContext);
// FullTargetName (UTF-16 bytes in a STRING) names the changed item; its
// parent is the part before TargetNameOffset bytes (less the separator; "\"
// for a name right after the first one). A record whose directory equals
// the parent (ignoring case) and whose filter shares a bit with FilterMatch
// takes the change: its first waiting request completes with one
// FILE_NOTIFY_INFORMATION (the name after TargetNameOffset), or with
// STATUS_NOTIFY_ENUM_DIR when the buffer is too small. StreamName, NormalizedParentName and TargetContext are not used.
VOID FsRtlNotifyFullReportChange(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList, PSTRING FullTargetName,
                                 USHORT TargetNameOffset, PSTRING StreamName, PSTRING NormalizedParentName,
                                 ULONG FilterMatch, ULONG Action, PVOID TargetContext);
// Completes the record of FsContext's waiting requests with
// STATUS_NOTIFY_CLEANUP and removes the record.
VOID FsRtlNotifyCleanup(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList, PVOID FsContext);
// The same for every record of the list.
VOID FsRtlNotifyCleanupAll(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList);
