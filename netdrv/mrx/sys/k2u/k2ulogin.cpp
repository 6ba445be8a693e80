// The logins user mode does for a map session. LoginDlg: the session's
// server map goes to the owner's reflector, which answers with the map it
// logged in with; that map replaces the session's copy and the stored map.
// SmAuth: the map and the single-sign-on login text go out; the reflector
// logs in through a user HTTP session of its own and answers with the map
// and that session's handle, whose cookies the map session takes over.
#include "k2uchannel.h"

#include "eventlog.h"
#include "mappassword.h"
#include "mapsession.h"
#include "pool.h"
#include "servermap.h"
#include "sessionhooks.h"
#include "sessionstate.h"
#include "textutil.h"
#include "userflags.h"

namespace {

// The START and STOP lines: a web login names its web domain and user.
void LogStep(const PlvServerMap* Map, PCWSTR Name, PCSTR Step, NTSTATUS Status)
{
    BOOLEAN Web = (Map->StateFlags & SERVERMAP_STATE_PROMPT) != 0;
    UNICODE_STRING Server = UniStr_SlotView(Map->ServerName, ARRAYSIZE(Map->ServerName));
    UNICODE_STRING Domain = Web ? UniStr_SlotView(Map->WwwAuthDomain, ARRAYSIZE(Map->WwwAuthDomain))
                                : UniStr_SlotView(Map->Domain, ARRAYSIZE(Map->Domain));
    UNICODE_STRING User = Web ? UniStr_SlotView(Map->WwwAuthUserName, ARRAYSIZE(Map->WwwAuthUserName))
                              : UniStr_SlotView(Map->UserName, ARRAYSIZE(Map->UserName));
    if (Name == NULL)
        Name = Web ? u"WWWAuth" : u"LVLogin";
    PLVSYSLOGPRINTF(Name, Status, 0, 0, 0, 0, 0, "%s: %wZ (%wZ\\%wZ)", Step, &Server, &Domain, &User);
}

// The answered map of a request whose user was Key: STATUS_SUCCESS when it
// may replace the session's.
NTSTATUS CheckAnsweredMap(const PlvK2UWaiter* Answer, const SysuserId* Key)
{
    const auto* Map = (const PlvServerMap*)Answer->Answer;
    if (!UserKey_Equal(&Map->SysuserId, Key))
        return STATUS_UNSUCCESSFUL;
    if ((Map->StateFlags & (SERVERMAP_STATE_CREDENTIALS | SERVERMAP_STATE_WWW_CREDENTIALS)) == 0)
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

// The answered map into the session's copy and the store.
void TakeAnsweredMap(PlvDeviceState* State, PlvMapSession* Session, const PlvK2UWaiter* Answer)
{
    PlvServerMap* Copy = Session->ServerMap;
    RtlCopyMemory(Copy, Answer->Answer, sizeof *Copy);
    // User mode answers with the password typed; a failed scramble drops it.
    MapPassword_Seal(Copy);
    if (Copy->StateFlags & SERVERMAP_STATE_CREDENTIALS)
        Copy->StateFlags &= ~SERVERMAP_STATE_SESSION_EXPIRED;
    if (Copy->StateFlags & SERVERMAP_STATE_WWW_CREDENTIALS)
        Copy->StateFlags &= ~SERVERMAP_STATE_PROMPT;
    ServerMap_Update(State, Copy, 0);
}

void EndLogin(PlvServerMap* Map, ULONG BodyLength)
{
    RtlZeroMemory(Map, BodyLength);
    Pool_Free(Map);
}

// The session's map copied for a request body of BodyLength bytes (the map
// first); NULL when user mode may not be asked or memory is short, with
// the status in *Status.
PlvServerMap* StartLogin(PlvDeviceState* State, PlvMapSession* Session, ULONG BodyLength, NTSTATUS* Status)
{
    *Status = STATUS_BAD_NETWORK_NAME;
    if (Session == NULL || Session->ServerMap == NULL)
        return NULL;
    *Status = STATUS_REQUEST_ABORTED;
    if (!K2uChannel_MayAsk(State, MapSession_GetUserFlags(State, Session)))
        return NULL;
    *Status = STATUS_INSUFFICIENT_RESOURCES;
    auto* Map = (PlvServerMap*)Pool_AllocNonPaged(BodyLength);
    if (Map == NULL)
        return NULL;
    RtlZeroMemory(Map, BodyLength);
    // The owner's reflector gets the password as he typed it, and answers
    // it back so when he leaves it; EndLogin wipes the copy.
    *Status = MapPassword_OpenCopy(Session->ServerMap, Map);
    if (!NT_SUCCESS(*Status)) {
        EndLogin(Map, BodyLength);
        return NULL;
    }
    return Map;
}

}  // namespace

NTSTATUS K2uRequest_LoginDlg(PlvDeviceState* State, PlvMapSession* Session)
{
    NTSTATUS Status;
    PlvServerMap* Map = StartLogin(State, Session, sizeof(PlvServerMap), &Status);
    if (Map == NULL)
        return Status;
    LogStep(Map, NULL, "START", STATUS_SUCCESS);
    PlvK2USend Request = {&Map->SysuserId,
                          PLV_K2U_LOGIN_DLG,
                          0,
                          Map,
                          sizeof *Map,
                          PLV_K2U_REQUEST_PAYLOAD + 4,
                          PLV_K2U_REQUEST_PAYLOAD + 4,
                          PLV_K2U_LOGIN_ANSWER};
    PlvK2UWaiter* Answer;
    Status = K2uChannel_Send(State, &Request, &Answer);
    if (NT_SUCCESS(Status)) {
        Status = Answer->Length == sizeof(PlvServerMap) ? CheckAnsweredMap(Answer, &Map->SysuserId)
                                                        : STATUS_INSUFFICIENT_RESOURCES;
        if (NT_SUCCESS(Status))
            TakeAnsweredMap(State, Session, Answer);
        RtlZeroMemory(Answer->Answer, Answer->Capacity);
        Pool_Free(Answer);
    }
    LogStep(Map, NULL, "STOP", Status);
    EndLogin(Map, sizeof *Map);
    return Status;
}

NTSTATUS K2uRequest_SmAuth(PlvDeviceState* State, PlvMapSession* Session, PCANSI_STRING Form)
{
    // The login text goes behind the map with its NUL.
    ULONG TextLength = Form != NULL ? Form->Length : 0;
    ULONG BodyLength = sizeof(PlvServerMap) + TextLength + 1;
    NTSTATUS Status;
    PlvServerMap* Map = StartLogin(State, Session, BodyLength, &Status);
    if (Map == NULL)
        return Status;
    if (TextLength != 0)
        RtlCopyMemory((PUCHAR)Map + sizeof *Map, Form->Buffer, TextLength);
    LogStep(Map, u"SmAuth", "START", STATUS_SUCCESS);
    PlvK2USend Request = {&Map->SysuserId,
                          PLV_K2U_SM_AUTH,
                          0,
                          Map,
                          BodyLength,
                          PLV_K2U_REQUEST_HEAD + BodyLength + 4,
                          PLV_K2U_REQUEST_HEAD + BodyLength + 4,
                          PLV_K2U_SM_AUTH_ANSWER};
    PlvK2UWaiter* Answer;
    Status = K2uChannel_Send(State, &Request, &Answer);
    if (NT_SUCCESS(Status)) {
        ULONGLONG Handle = 0;
        if (Answer->Length != PLV_K2U_SM_AUTH_ANSWER)
            Status = STATUS_INSUFFICIENT_RESOURCES;
        else {
            RtlCopyMemory(&Handle, Answer->Answer + sizeof(PlvServerMap), sizeof Handle);
            Status = Handle == 0 ? STATUS_LOGON_FAILURE : CheckAnsweredMap(Answer, &Map->SysuserId);
        }
        if (NT_SUCCESS(Status)) {
            TakeAnsweredMap(State, Session, Answer);
            // Only a session of the request's own user hands its cookies over.
            AString Cookie;
            AString_Init(&Cookie);
            Status = SessionHooks_UserHttpSessionTake(State, Handle, &Map->SysuserId, &Cookie);
            if (Status == STATUS_OBJECT_NAME_NOT_FOUND)
                Status = STATUS_INTERNAL_ERROR;
            else if (NT_SUCCESS(Status))
                Status = PlvCookies_ApplyToRequest(&Session->CookieText, (PCANSI_STRING)&Cookie);
            AString_Free(&Cookie);
        }
        RtlZeroMemory(Answer->Answer, Answer->Capacity);
        Pool_Free(Answer);
    }
    LogStep(Map, u"SmAuth", "STOP", Status);
    EndLogin(Map, BodyLength);
    return Status;
}
