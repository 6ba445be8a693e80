#include "sessionhooks.h"

PlvSessionServices PlvSessionHooks;

VOID SessionHooks_NotifyInitSync(PlvMapSession* Session)
{
    if (PlvSessionHooks.NotifyInitSync != NULL)
        PlvSessionHooks.NotifyInitSync(Session);
}

VOID SessionHooks_NotifyCleanupUser(PlvMapSession* Session)
{
    if (PlvSessionHooks.NotifyCleanupUser != NULL)
        PlvSessionHooks.NotifyCleanupUser(Session);
}

NTSTATUS SessionHooks_UserSessionAdd(PlvDeviceState* State, PlvMapSession* Session, ULONGLONG LogonId,
                                     PCUNICODE_STRING NetRootName)
{
    return PlvSessionHooks.UserSessionAdd != NULL ? PlvSessionHooks.UserSessionAdd(State, Session, LogonId, NetRootName)
                                                  : STATUS_SUCCESS;
}

NTSTATUS SessionHooks_UserSessionRemove(PlvDeviceState* State, PlvMapSession* Session, BOOLEAN TakeLock)
{
    return PlvSessionHooks.UserSessionRemove != NULL ? PlvSessionHooks.UserSessionRemove(State, Session, TakeLock)
                                                     : STATUS_SUCCESS;
}

PlvMapSession* SessionHooks_UserSessionFind(PlvDeviceState* State, PCUNICODE_STRING Name, ULONG Handle)
{
    return PlvSessionHooks.UserSessionFind != NULL ? PlvSessionHooks.UserSessionFind(State, Name, Handle) : NULL;
}

NTSTATUS SessionHooks_FolderMapPath(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Name,
                                    UString* Path)
{
    return PlvSessionHooks.FolderMapPath != NULL ? PlvSessionHooks.FolderMapPath(State, Map, Name, Path)
                                                 : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS SessionHooks_UserHttpSessionCookie(PlvDeviceState* State, ULONGLONG Handle, AString* Cookie)
{
    return PlvSessionHooks.UserHttpSessionCookie != NULL ? PlvSessionHooks.UserHttpSessionCookie(State, Handle, Cookie)
                                                         : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS SessionHooks_UserHttpSessionTake(PlvDeviceState* State, ULONGLONG Handle, const SysuserId* Owner,
                                          AString* Cookie)
{
    if (PlvSessionHooks.UserHttpSessionTake == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return PlvSessionHooks.UserHttpSessionTake(State, Handle, Owner, Cookie);
}

NTSTATUS SessionHooks_SmAuth(PlvDeviceState* State, PlvMapSession* Session, PCANSI_STRING Form)
{
    return PlvSessionHooks.SmAuth != NULL ? PlvSessionHooks.SmAuth(State, Session, Form) : STATUS_NOT_FOUND;
}

VOID SessionHooks_RescueLeftPending(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot)
{
    if (PlvSessionHooks.RescueLeftPending != NULL)
        PlvSessionHooks.RescueLeftPending(State, VNetRoot);
}
