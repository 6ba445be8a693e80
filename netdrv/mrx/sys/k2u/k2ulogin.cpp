// LoginDlg: the session's server map goes to the owner's reflector, which
// answers with the map it logged in with; that map replaces the session's
// copy and the stored map.
#include "k2uchannel.h"

#include "eventlog.h"
#include "mapsession.h"
#include "pool.h"
#include "servermap.h"
#include "textutil.h"
#include "userflags.h"

namespace {

// The START and STOP lines: a web login names its web domain and user.
void LogStep(const PlvServerMap* Map, PCSTR Step, NTSTATUS Status)
{
    BOOLEAN Web = (Map->StateFlags & SERVERMAP_STATE_PROMPT) != 0;
    UNICODE_STRING Server = UniStr_SlotView(Map->ServerName, ARRAYSIZE(Map->ServerName));
    UNICODE_STRING Domain = Web ? UniStr_SlotView(Map->WwwAuthDomain, ARRAYSIZE(Map->WwwAuthDomain))
                                : UniStr_SlotView(Map->Domain, ARRAYSIZE(Map->Domain));
    UNICODE_STRING User = Web ? UniStr_SlotView(Map->WwwAuthUserName, ARRAYSIZE(Map->WwwAuthUserName))
                              : UniStr_SlotView(Map->UserName, ARRAYSIZE(Map->UserName));
    PLVSYSLOGPRINTF(Web ? u"WWWAuth" : u"LVLogin", Status, 0, 0, 0, 0, 0, "%s: %wZ (%wZ\\%wZ)", Step, &Server,
                    &Domain, &User);
}

// The answered map of a request whose user was Key: STATUS_SUCCESS when it
// may replace the session's.
NTSTATUS CheckAnsweredMap(const PlvK2UWaiter* Answer, const SysuserId* Key)
{
    if (Answer->Length != sizeof(PlvServerMap))
        return STATUS_INSUFFICIENT_RESOURCES;
    const auto* Map = (const PlvServerMap*)Answer->Answer;
    if (!UserKey_Equal(&Map->SysuserId, Key))
        return STATUS_UNSUCCESSFUL;
    if ((Map->StateFlags & (SERVERMAP_STATE_CREDENTIALS | SERVERMAP_STATE_WWW_CREDENTIALS)) == 0)
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS K2uRequest_LoginDlg(PlvDeviceState* State, PlvMapSession* Session)
{
    if (Session == NULL || Session->ServerMap == NULL)
        return STATUS_BAD_NETWORK_NAME;
    if (!K2uChannel_MayAsk(State, MapSession_GetUserFlags(State, Session)))
        return STATUS_REQUEST_ABORTED;
    auto* Map = (PlvServerMap*)Pool_Duplicate(Session->ServerMap, sizeof(PlvServerMap), PLV_TAG_NONPAGED);
    if (Map == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    LogStep(Map, "START", STATUS_SUCCESS);
    PlvK2USend Request = {&Map->SysuserId,
                          PLV_K2U_LOGIN_DLG,
                          0,
                          Map,
                          sizeof *Map,
                          PLV_K2U_REQUEST_PAYLOAD + 4,
                          PLV_K2U_REQUEST_PAYLOAD + 4,
                          PLV_K2U_LOGIN_ANSWER};
    PlvK2UWaiter* Answer;
    NTSTATUS Status = K2uChannel_Send(State, &Request, &Answer);
    if (NT_SUCCESS(Status)) {
        Status = CheckAnsweredMap(Answer, &Map->SysuserId);
        if (NT_SUCCESS(Status)) {
            PlvServerMap* Copy = Session->ServerMap;
            RtlCopyMemory(Copy, Answer->Answer, sizeof *Copy);
            if (Copy->StateFlags & SERVERMAP_STATE_CREDENTIALS)
                Copy->StateFlags &= ~SERVERMAP_STATE_SESSION_EXPIRED;
            if (Copy->StateFlags & SERVERMAP_STATE_WWW_CREDENTIALS)
                Copy->StateFlags &= ~SERVERMAP_STATE_PROMPT;
            ServerMap_Update(State, Copy, 0);
        }
        Pool_Free(Answer);
    }
    LogStep(Map, "STOP", Status);
    RtlZeroMemory(Map, sizeof *Map);
    Pool_Free(Map);
    return Status;
}
