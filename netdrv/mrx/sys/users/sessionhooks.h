// The services a map session takes from the layers that own them: change
// notification and the per-user session list of the directory cache, the
// folder maps of a server map, the user HTTP sessions of the control device,
// and the single-sign-on form login of user mode. Their
// owners set these routines at driver entry; an empty slot stands for a
// service with nothing to do yet (see each wrapper).
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "devstate.h"
#include "sysuser.h"

struct PlvMapSession;
struct PlvServerMap;

struct PlvSessionServices {
    // The session's change-notification list and its sync; stops the
    // session's pollers and completes its pending notifications.
    VOID (*NotifyInitSync)(PlvMapSession* Session);
    VOID (*NotifyCleanupUser)(PlvMapSession* Session);
    // The per-user session list: an entry {session, logon id, net-root name}.
    NTSTATUS (*UserSessionAdd)(PlvDeviceState* State, PlvMapSession* Session, ULONGLONG LogonId,
                               PCUNICODE_STRING NetRootName);
    NTSTATUS (*UserSessionRemove)(PlvDeviceState* State, PlvMapSession* Session, BOOLEAN TakeLock);
    // The listed session whose entry name equals Name (ignoring case) and
    // whose server map has Handle; the caller holds PlvGlobalLock.
    PlvMapSession* (*UserSessionFind)(PlvDeviceState* State, PCUNICODE_STRING Name, ULONG Handle);
    // The UTF-16 path of the map's folder map named Name (Path owned by the
    // caller); STATUS_OBJECT_NAME_NOT_FOUND when none.
    NTSTATUS (*FolderMapPath)(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Name, UString* Path);
    // A copy of the cookie text of the user HTTP session with this handle;
    // STATUS_OBJECT_NAME_NOT_FOUND when none.
    NTSTATUS (*UserHttpSessionCookie)(PlvDeviceState* State, ULONGLONG Handle, AString* Cookie);
    // The cookie text of Owner's user HTTP session with this handle, which
    // is then closed; STATUS_OBJECT_NAME_NOT_FOUND when Owner has none.
    NTSTATUS (*UserHttpSessionTake)(PlvDeviceState* State, ULONGLONG Handle, const SysuserId* Owner, AString* Cookie);
    // User mode completes the single-sign-on form login of Form.
    NTSTATUS (*SmAuth)(PlvDeviceState* State, PlvMapSession* Session, PCANSI_STRING Form);
    // The work files of the V_NET_ROOT's map that a driver of another start
    // left pending are saved and reported (files/workfile.h).
    VOID (*RescueLeftPending)(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot);
};
extern PlvSessionServices PlvSessionHooks;

// Nothing without the service.
VOID SessionHooks_NotifyInitSync(PlvMapSession* Session);
VOID SessionHooks_NotifyCleanupUser(PlvMapSession* Session);
// 0 without the service: nothing is listed.
NTSTATUS SessionHooks_UserSessionAdd(PlvDeviceState* State, PlvMapSession* Session, ULONGLONG LogonId,
                                     PCUNICODE_STRING NetRootName);
NTSTATUS SessionHooks_UserSessionRemove(PlvDeviceState* State, PlvMapSession* Session, BOOLEAN TakeLock);
// NULL without the service.
PlvMapSession* SessionHooks_UserSessionFind(PlvDeviceState* State, PCUNICODE_STRING Name, ULONG Handle);
// STATUS_OBJECT_NAME_NOT_FOUND without the service.
NTSTATUS SessionHooks_FolderMapPath(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Name,
                                    UString* Path);
NTSTATUS SessionHooks_UserHttpSessionCookie(PlvDeviceState* State, ULONGLONG Handle, AString* Cookie);
NTSTATUS SessionHooks_UserHttpSessionTake(PlvDeviceState* State, ULONGLONG Handle, const SysuserId* Owner,
                                          AString* Cookie);
// Nothing without the service.
// STATUS_NOT_FOUND (user mode does not answer) without the service.
NTSTATUS SessionHooks_SmAuth(PlvDeviceState* State, PlvMapSession* Session, PCANSI_STRING Form);
// Nothing without the service.
VOID SessionHooks_RescueLeftPending(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot);
