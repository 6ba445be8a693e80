// The editor check-out list: user mode's reports (REPORTCHANGE) of which
// editor process holds which document of a server map after a web
// check-out. Opens bind a report to the process that opens the document,
// uploads ask whether an editor still holds a file, and when the editor
// ends its documents become a check-in job (files/checkininfo.h).
//
// One pool block per node in the device state's EditorCheckouts list, in
// report order, guarded by PlvGlobalLock. Every routine takes the lock
// itself unless said otherwise: callers hold none and run at or below
// APC_LEVEL. A node is linked whole or not at all. Paths and image names
// compare ignoring case. While the reporting user's flag word (the global
// word where no user is known) has PLV_GENERAL_NO_EDITOR_CHECKOUTS, the
// routines answer at once as each says.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "plvmrxio.h"
#include "proclist.h"

struct PlvDeviceState;
struct PlvCaller;
struct PlvFobxExtension;

constexpr ULONG PLV_CHECKOUT_IMAGE_CHARS = 64;
// BindState.
constexpr ULONG PLV_CHECKOUT_BOUND = 256;         // an open bound the node to its process
constexpr ULONG PLV_CHECKOUT_DOOMED = 0x10000;    // freed at the end of an editor's exit handling
// An opener takes over an ending editor's check-out within this time.
constexpr LONGLONG PLV_CHECKOUT_HANDOVER_TIME = 600000000;  // 60 s in 100 ns units

struct PlvEditorCheckout {
    ULONG Size;  // of the whole block
    LIST_ENTRY Link;
    SysuserId UserKey;           // the reporting user
    ULONG MapHandle;
    ULONGLONG ProcessId;         // the editor; 0 while not known
    ULONGLONG OpenerProcessId;   // the process whose open matched last
    LONGLONG MatchTime;          // system time of that match
    ULONG BindState;             // PLV_CHECKOUT_*
    ULONGLONG ObjectKey;         // object number | type number << 32; 0 without handle
    ULONG Flags;                 // the command word of the creating report (PLV_CHANGE_*)
    WCHAR ImageName[PLV_CHECKOUT_IMAGE_CHARS];
    WCHAR Path[1];               // NUL-terminated
};

// REPORTCHANGE, and the driver's own remove reports (Caller NULL). Report
// must hold Length readable bytes, at least PLV_CHANGE_REPORT_MIN, and is
// read before anything changes. A caller other than the system account
// acts only for his own SysuserId and may not end a process's check-outs
// as its exit (STATUS_ACCESS_DENIED). STATUS_INVALID_PARAMETER for a size
// field other than Length or a path without NUL inside the input;
// STATUS_INVALID_DEVICE_REQUEST while tracking is off for the user.
NTSTATUS PlvEditorCheckoutList_Report(PlvDeviceState* State, const PlvCaller* Caller, const PlvChangeReport* Report,
                              ULONG Length);

// LISTCHANGES: the listed check-outs (PLV_CHANGE_LISTED) of the map as
// PlvEditRecord records from the StartIndex-th on, then a zero size when 4
// bytes are left; only the caller's own unless he is the system account.
// Out is zeroed first. STATUS_BUFFER_TOO_SMALL when the first record does
// not fit with 4 bytes to spare; STATUS_NO_SUCH_FILE when none is listed.
NTSTATUS PlvEditorCheckoutList_List(PlvDeviceState* State, const PlvCaller* Caller, ULONG MapHandle,
                                ULONG StartIndex, PVOID Out, ULONG OutLength, PULONG Information);

// The suspend counter of REPORTCHANGE is above 0.
BOOLEAN PlvEditorCheckoutList_IsSuspended(PlvDeviceState* State);

// Binds the first unbound check-out of the open's document (key, map and
// opened name) to the open's process and image name. STATUS_NO_SUCH_FILE
// when none matched: the process list then records the web check-out for
// the opening process. STATUS_INVALID_PARAMETER without session or map;
// STATUS_NOT_IMPLEMENTED while tracking is off.
NTSTATUS PlvEditorCheckoutList_BindFileObject(PRX_CONTEXT RxContext, PlvFobxExtension* Open, ULONG Mode);
// The read-only refresh path: the first check-out of another process for
// the open's document records the open as a match (opener, time, image).
// STATUS_NO_SUCH_FILE when none.
NTSTATUS PlvEditorCheckoutList_MatchOpen(PRX_CONTEXT RxContext, PlvFobxExtension* Open);
// The position of the open's own check-out of its document; -1 when none.
// BindState (optional) receives the node's BindState.
LONG PlvEditorCheckoutList_FindForOpen(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PULONG BindState);
// The position of the check-out that holds the open's file (with AnyName
// any file of the node's process); -1 when none.
LONG PlvEditorCheckoutList_IsHeldByEditor(PRX_CONTEXT RxContext, PlvFobxExtension* Open, BOOLEAN AnyName,
                                          PULONG BindState);
// The document's check-out (first by key and map, of ProcessId unless 0)
// is marked; FALSE for an empty or unknown handle text.
BOOLEAN PlvEditorCheckoutList_IsMarked(PlvDeviceState* State, ULONG MapHandle, PCWSTR ObjectHandle,
                                       ULONGLONG ProcessId);
// Called with PlvGlobalLock held: the process's check-outs without image
// name take ImageName. STATUS_NO_SUCH_FILE when none did.
NTSTATUS PlvEditorCheckoutList_SetImageName(PlvDeviceState* State, HANDLE ProcessId, PCWSTR ImageName);

// The deferred check-in found the document of Record being created again:
// a check-out for it under the ended editor's image name, lending the user
// of another check-out of that image. STATUS_INVALID_PARAMETER without
// handle text; STATUS_NO_SUCH_FILE when one exists or none can lend.
NTSTATUS PlvEditorCheckoutList_AddForCheckin(PlvDeviceState* State, HANDLE ProcessId, PCWSTR ImageName,
                                             const PlvCheckinFileInfo* Record);
// The editor ProcessId ended: an opener that matched within
// PLV_CHECKOUT_HANDOVER_TIME takes its check-out over (STATUS_NO_SUCH_FILE,
// no job); otherwise its documents become records added to *Job (a new
// node of the process when NULL) and its check-outs are freed. A record
// that cannot be built frees the new job and answers its status.
// STATUS_INVALID_PARAMETER for process 0; STATUS_NO_SUCH_FILE when the
// process held none.
NTSTATUS PlvEditorCheckoutList_OnProcessExit(PlvDeviceState* State, HANDLE ProcessId, PCWSTR ImageName,
                                             PlvCheckinInfo** Job);

// At unload: every node.
void PlvEditorCheckoutList_Clear(PlvDeviceState* State);
