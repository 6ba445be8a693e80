// The services of later layers that the server operations call: the open
// path's editor check-outs, the user-mode channel's check-in dialog and
// file-activity events, the application rules, the parent lookup of the
// default properties, the work files and the read caches. Each layer sets
// its routines at driver entry (PlvDriver_SetHooks); a routine left NULL
// answers as if nothing were there: no editor holds the file, no user-mode
// listener is parked, no event goes out, no application is an auto-defer
// one, no work file can be opened or marked, no read cache holds the object.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "devstate.h"
#include "mapsession.h"
#include "serverop.h"

struct PlvDirEntry;
struct PlvFobxExtension;

struct PlvServerOpServices {
    // The position of the first editor check-out that holds the open's
    // file, or -1 when none does; AnyName counts a check-out of any name
    // of the writer's process. Value (optional) receives the check-out's number.
    LONG (*EditorCheckoutIsHeldByEditor)(PRX_CONTEXT RxContext, PlvFobxExtension* Open, BOOLEAN AnyName,
                                         PULONG Value);
    // Shows user mode's check-in dialog for the open and waits: 0 (the
    // operation may now carry properties, a class and a new name),
    // STATUS_PENDING when the user deferred, STATUS_NOT_FOUND when no
    // listener is parked, another failure otherwise. A class text it puts
    // in ExtraPath is a pool text that the operation's owner frees.
    NTSTATUS (*CheckinDlg)(PlvMapSession* Session, PlvFobxExtension* Open, PlvServerOp* Op);
    // The file-activity notice of the open (0x80000 check-in deferred,
    // 0x880000 deferred for an open that replaced a file).
    void (*ActivityPostForServerMap)(PRX_CONTEXT RxContext, PlvMapSession* Session, PlvFobxExtension* Open,
                                     ULONG Code);
    // The writer's image is one of the upload auto-deferral applications.
    BOOLEAN (*ImageNameIsAutoDeferApp)(PlvFobxExtension* Open);
    // Activity event of a request: the path (empty when none) and the name
    // (the request's file name when none), with Kind and Value.
    VOID (*ActivityPostForPath)(PRX_CONTEXT RxContext, PCUNICODE_STRING Path, PCUNICODE_STRING Name, ULONG Kind,
                                ULONG Value);
    // Activity event of a child query: the folder, the name and the
    // request's path, with the query's options and entry filter.
    VOID (*ActivityPostForOpen)(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Name, ULONG Kind,
                                ULONG Value, ULONG Options, ULONG Filter);
    // Activity event of a failed folder listing: the folder, the pattern
    // and the request's path, with the status.
    VOID (*ActivityPostForQuery)(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Pattern, ULONG Kind,
                                 NTSTATUS Status);
    // Activity event of a query without a request: the folder handle, the
    // folder path and the prefix text, with Kind, Value and Option.
    VOID (*ActivityPostForServerQuery)(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING Handle,
                                       PCUNICODE_STRING Path, PCUNICODE_STRING Prefix, ULONG Kind, ULONG Value,
                                       ULONGLONG Value3, ULONGLONG Option);
    // The handle text of the parent collection of the object Handle (from
    // the directory cache, else from the server) into Parent (empty on
    // entry); STATUS_OBJECT_NAME_NOT_FOUND when it has none.
    NTSTATUS (*DefaultPropsFindEntry)(PlvDeviceState* State, PlvMapSession* Session, PCWSTR Handle, UString* Parent);

    // ---- The rest of the file-activity events ----
    // Each ends in a change notice for the file's map (PlvK2U_ChangeNotification)
    // and answers as it does: success also when the event is not posted,
    // STATUS_BAD_NETWORK_NAME without a server map. Handle (a wide text)
    // is the object whose number and type (number | type << 32) the event
    // carries as its third value; Text is the handle text it shows. The
    // routines that start from a request refuse with STATUS_INVALID_PARAMETER
    // one without a SRV_OPEN or without the open's FOBX extension; "the
    // request's parent path" is the parent of its remaining name.

    // The open's handle text and name, the request's parent path; kind and
    // values as given.
    NTSTATUS (*ActivityPostForRxContext)(PRX_CONTEXT RxContext, ULONG Kind, ULONG Value1, ULONG Value2,
                                         ULONGLONG Value3, ULONGLONG Value4);
    // Extra as the name with the open's handle and the request's parent path.
    NTSTATUS (*ActivityPostForFobxPath)(PRX_CONTEXT RxContext, PCUNICODE_STRING Extra, ULONG Kind);
    // The open's file through ActivityPostForServerMap with the session of
    // the request's SRV_OPEN.
    NTSTATUS (*ActivityPostForSrvOpen)(PRX_CONTEXT RxContext, PlvFobxExtension* Open, ULONG Kind);
    // The name "old::new" on the FCB of SrvOpen.
    NTSTATUS (*ActivityPostForRename)(PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING OldName, PCUNICODE_STRING NewName,
                                      PCUNICODE_STRING Path, ULONG Kind);
    // The entry's long name and handle text on the FCB of SrvOpen.
    NTSTATUS (*ActivityPostForEntry)(PMRX_SRV_OPEN SrvOpen, const PlvDirEntry* Entry, PCUNICODE_STRING Path,
                                     ULONG Kind);
    // Kinds with a bit of 0x30000 carry 13 as their first value.
    NTSTATUS (*ActivityPostForHandle)(PlvDeviceState* State, PlvMapSession* Session, PCWSTR Handle,
                                      PCUNICODE_STRING Name, PCUNICODE_STRING Path, PCUNICODE_STRING Text, ULONG Kind,
                                      ULONG Value1, ULONG Value2, ULONGLONG Value4);
    // ActivityPostForHandle with a counted handle (the check-in outcome).
    NTSTATUS (*ActivityPostForCheckin)(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING Handle,
                                       PCUNICODE_STRING Name, PCUNICODE_STRING Path, PCUNICODE_STRING Text,
                                       ULONG Kind, ULONG Value1, ULONG Value2, ULONGLONG Value4);
    // The request's file name and parent path on its FCB, the open's flags
    // as fourth value.
    NTSTATUS (*ActivityPostForDelete)(PRX_CONTEXT RxContext, ULONG Kind, ULONG Value1, ULONG Value2);
    // On the session of SrvOpen's user and its FCB's object handle (the
    // FCB's handle text when Text is NULL).
    NTSTATUS (*ActivityPostForFcbHandle)(PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name, PCUNICODE_STRING Path,
                                         PCUNICODE_STRING Text, ULONG Kind, ULONG Value1, ULONG Value2,
                                         ULONGLONG Value4);
    NTSTATUS (*ActivityPostForFcbName)(PMRX_SRV_OPEN SrvOpen, PCWSTR Name, PCWSTR Path, ULONG Kind, ULONG Value1,
                                       ULONG Value2, ULONGLONG Value4);
    NTSTATUS (*ActivityPostForFcbPath)(PMRX_SRV_OPEN SrvOpen, PCWSTR Name, PCWSTR Path, ULONG Kind);
    // Values 0 but the third.
    NTSTATUS (*ActivityPostForFcb)(PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name, PCUNICODE_STRING Path, PCUNICODE_STRING Text,
                                   ULONG Kind);
    NTSTATUS (*ActivityPostForUser)(PlvDeviceState* State, PlvMapSession* Session, PCWSTR Handle,
                                    PCUNICODE_STRING Name, PCUNICODE_STRING Path, PCUNICODE_STRING Text, ULONG Kind);

    // Opens the open's existing work file by its path into its work-file
    // handle and records the open in the work-file list.
    NTSTATUS (*WorkFileOpenForUpload)(PlvDeviceState* State, PRX_CONTEXT RxContext, ACCESS_MASK DesiredAccess,
                                      ULONG CreateOptions, ULONG ShareAccess, PlvFobxExtension* Open);
    // Applies the PLV_WORK_SET_* operation bits to the work-file record of
    // the open's work path.
    NTSTATUS (*WorkFileListSetFlags)(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, const PlvFobxExtension* Open,
                                     ULONG Operation);
    // Drops every cached copy of the object Handle for the request's map
    // session, once the server holds newer content.
    NTSTATUS (*ReadCacheReleaseForContext)(PRX_CONTEXT RxContext, PCWSTR Handle);
};
extern PlvServerOpServices PlvServerOpHooks;

// The activity events; nothing while the slot is empty.
VOID ServerOpHooks_PostForPath(PRX_CONTEXT RxContext, PCUNICODE_STRING Path, PCUNICODE_STRING Name, ULONG Kind,
                               ULONG Value);
VOID ServerOpHooks_PostForOpen(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Name, ULONG Kind,
                               ULONG Value, ULONG Options, ULONG Filter);
VOID ServerOpHooks_PostForQuery(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Pattern, ULONG Kind,
                                NTSTATUS Status);
VOID ServerOpHooks_PostForServerQuery(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING Handle,
                                      PCUNICODE_STRING Path, PCUNICODE_STRING Prefix, ULONG Kind, ULONG Value,
                                      ULONGLONG Value3, ULONGLONG Option);

// The rest of the family; STATUS_SUCCESS while the slot is empty.
NTSTATUS ServerOpHooks_PostForRxContext(PRX_CONTEXT RxContext, ULONG Kind, ULONG Value1, ULONG Value2,
                                        ULONGLONG Value3, ULONGLONG Value4);
NTSTATUS ServerOpHooks_PostForFobxPath(PRX_CONTEXT RxContext, PCUNICODE_STRING Extra, ULONG Kind);
NTSTATUS ServerOpHooks_PostForSrvOpen(PRX_CONTEXT RxContext, PlvFobxExtension* Open, ULONG Kind);
NTSTATUS ServerOpHooks_PostForRename(PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING OldName, PCUNICODE_STRING NewName,
                                     PCUNICODE_STRING Path, ULONG Kind);
NTSTATUS ServerOpHooks_PostForEntry(PMRX_SRV_OPEN SrvOpen, const PlvDirEntry* Entry, PCUNICODE_STRING Path,
                                    ULONG Kind);
NTSTATUS ServerOpHooks_PostForHandle(PlvDeviceState* State, PlvMapSession* Session, PCWSTR Handle,
                                     PCUNICODE_STRING Name, PCUNICODE_STRING Path, PCUNICODE_STRING Text, ULONG Kind,
                                     ULONG Value1, ULONG Value2, ULONGLONG Value4);
NTSTATUS ServerOpHooks_PostForCheckin(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING Handle,
                                      PCUNICODE_STRING Name, PCUNICODE_STRING Path, PCUNICODE_STRING Text, ULONG Kind,
                                      ULONG Value1, ULONG Value2, ULONGLONG Value4);
NTSTATUS ServerOpHooks_PostForDelete(PRX_CONTEXT RxContext, ULONG Kind, ULONG Value1, ULONG Value2);
NTSTATUS ServerOpHooks_PostForFcbHandle(PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name, PCUNICODE_STRING Path,
                                        PCUNICODE_STRING Text, ULONG Kind, ULONG Value1, ULONG Value2,
                                        ULONGLONG Value4);
NTSTATUS ServerOpHooks_PostForFcbName(PMRX_SRV_OPEN SrvOpen, PCWSTR Name, PCWSTR Path, ULONG Kind, ULONG Value1, ULONG Value2,
                                      ULONGLONG Value4);
NTSTATUS ServerOpHooks_PostForFcbPath(PMRX_SRV_OPEN SrvOpen, PCWSTR Name, PCWSTR Path, ULONG Kind);
NTSTATUS ServerOpHooks_PostForFcb(PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name, PCUNICODE_STRING Path, PCUNICODE_STRING Text,
                                  ULONG Kind);
NTSTATUS ServerOpHooks_PostForUser(PlvDeviceState* State, PlvMapSession* Session, PCWSTR Handle,
                                   PCUNICODE_STRING Name, PCUNICODE_STRING Path, PCUNICODE_STRING Text, ULONG Kind);
