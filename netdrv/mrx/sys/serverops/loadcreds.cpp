// The credentials of a login or directory query: the map's web credentials
// when it has a whole set, else by the map's method the logon identity, the
// password the system user logged on with, or the stored credentials and
// the login dialog.
#include "login.h"

#include "altcred.h"
#include "authparams.h"
#include "devstate.h"
#include "settings.h"
#include "textutil.h"

namespace {

BOOLEAN HasSlot(const WCHAR* Slot, ULONG Chars) { return WStr_SlotLength(Slot, Chars) != 0; }
#define HAS(Field) HasSlot(Field, RTL_NUMBER_OF(Field))

// Frees the old text before looking at the slot, so an empty slot leaves the target empty instead
// of keeping an earlier value. Utf8 picks the conversion; without it the plain
// AString_AssignUniStr is used.
void Assign(AString* Target, const WCHAR* Slot, ULONG Chars, BOOLEAN Utf8)
{
    UNICODE_STRING View = UniStr_SlotView(Slot, Chars);
    AString_Free(Target);
    if (View.Length != 0)
        Utf8 ? AString_AssignUniStrUtf8(Target, &View) : AString_AssignUniStr(Target, &View);
}
#define ASSIGN(Target, Field, Utf8) Assign(Target, Field, RTL_NUMBER_OF(Field), Utf8)

// Tests the bits in a fixed order, so a map that carries both NTLM and Basic yields NTLM. The
// result is a single HTTP_AUTH_ method, or 0 when none of the three bits is set.
ULONG MethodFromAccess(ULONG Access)
{
    if (Access & SERVERMAP_ACCESS_NTLM)
        return HTTP_AUTH_NTLM;
    if (Access & SERVERMAP_ACCESS_BASIC)
        return HTTP_AUTH_BASIC;
    return (Access & SERVERMAP_ACCESS_SITEMINDER_FORM) != 0 ? HTTP_AUTH_SITEMINDER_FORM : 0;
}

// The logon password of the map owner's system user, unless the map names a
// web user other than him. FALSE when there is none.
BOOLEAN CopyLogonPassword(PlvDeviceState* State, const PlvServerMap* Map, WCHAR (&Password)[40], WCHAR (&User)[40])
{
    BOOLEAN Found = FALSE;
    // The lock covers the walk and the copying, since the nodes belong to a list shared by the
    // whole device. The caller gets its own copies and can use them after the release.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // The NULL test ends the walk at once when the list head is still zeroed.
    for (PLIST_ENTRY Link = State->SysUsers.Flink; Link != NULL && Link != &State->SysUsers; Link = Link->Flink) {
        const PlvSysUser* Node = CONTAINING_RECORD(Link, PlvSysUser, Links);
        if (!UserKey_Equal(&Node->Key, &Map->SysuserId))
            continue;
        // A map set up for another web user must not be sent this user's logon password, so the
        // search ends without a result.
        if (HAS(Map->WwwAuthUserName) && WStr_CompareN(Map->WwwAuthUserName, Node->Logon.UserName, 40, FALSE) != 0)
            break;
        if (HAS(Node->Logon.Password)) {
            RtlCopyMemory(Password, Node->Logon.Password, sizeof Password);
            RtlCopyMemory(User, Node->Logon.UserName, sizeof User);
            Found = TRUE;
        }
        // The first node with the owner's key decides, even when it holds no password.
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Found;
}

}  // namespace

void PlvRequest_LoadCredentials(PlvServerOp* Op, PlvDeviceState* State, PlvMapSession* Session)
{
    PlvServerMap* Map = Session != NULL ? Session->ServerMap : NULL;
    ULONG Access = Map != NULL ? Map->AccessFlags & SERVERMAP_ACCESS_AUTH_MASK : 0;
    // Parameters that already name Basic are kept as they are. Others, NTLM ones included, are
    // filled in again from the map.
    if (Access == 0 || (Op->AuthParams != NULL && (Op->AuthParams->AuthMethod & HTTP_AUTH_BASIC) != 0))
        return;
    if (Op->AuthParams == NULL && (Op->AuthParams = HttpAuthParams_New()) == NULL)
        return;
    HttpAuthParams* Auth = Op->AuthParams;
    BOOLEAN HasRealm = HAS(Map->WwwAuthRealm) || HAS(Map->WwwAuthDomain);
    BOOLEAN HasWebCredentials = HAS(Map->WwwAuthUserName) && HAS(Map->WwwAuthPassword);
    // A whole set is a user and a password plus a realm or a domain. It wins over the logon
    // password and the dialog whatever the method. A user and password without realm and domain go
    // on to the choice by method below.
    if (HasRealm && HasWebCredentials) {
        Auth->AuthMethod = MethodFromAccess(Access);
        ASSIGN(&Auth->ServerUrl, Map->ServerAddress, FALSE);
        ASSIGN(&Auth->Realm, Map->WwwAuthRealm, FALSE);
        ASSIGN(&Auth->Domain, Map->WwwAuthDomain, FALSE);
        ASSIGN(&Auth->User, Map->WwwAuthUserName, FALSE);
        ASSIGN(&Auth->Password, Map->WwwAuthPassword, FALSE);
        return;
    }
    Auth->UserKey = Map->SysuserId;
    if (Access & SERVERMAP_ACCESS_NTLM) {
        Auth->AuthMethod = HTTP_AUTH_NTLM;
        ASSIGN(&Auth->ServerUrl, Map->ServerAddress, FALSE);
        ASSIGN(&Auth->Realm, Map->WwwAuthRealm, TRUE);
        // Without a domain of its own the map's realm stands in: realm "CORP" and an empty domain
        // slot give Domain "CORP".
        if (HAS(Map->WwwAuthDomain))
            ASSIGN(&Auth->Domain, Map->WwwAuthDomain, TRUE);
        else
            ASSIGN(&Auth->Domain, Map->WwwAuthRealm, TRUE);
        // Under this option the map's user and password are taken even when they are empty, and
        // the return skips both the logon password and Cred_GetOrPrompt.
        if ((PlvAdminOptions & PLV_ADMIN_NO_STORED_PROXY_CREDS) != 0) {
            ASSIGN(&Auth->User, Map->WwwAuthUserName, TRUE);
            ASSIGN(&Auth->Password, Map->WwwAuthPassword, TRUE);
            Map->StateFlags &= ~SERVERMAP_STATE_PROMPT;
            return;
        }
        WCHAR Password[40], User[40];
        if (State != NULL && CopyLogonPassword(State, Map, Password, User)) {
            // CopyLogonPassword has already matched a user named by the map with the logon user,
            // so the password belongs to either name.
            if (HAS(Map->WwwAuthUserName))
                ASSIGN(&Auth->User, Map->WwwAuthUserName, TRUE);
            else
                ASSIGN(&Auth->User, User, TRUE);
            ASSIGN(&Auth->Password, Password, TRUE);
            // Wipes the stack copy of the password once the parameters have been filled from it.
            RtlZeroMemory(Password, sizeof Password);
            Map->StateFlags &= ~SERVERMAP_STATE_PROMPT;
            return;
        }
    } else if ((Access & SERVERMAP_ACCESS_BASIC) != 0) {
        Auth->AuthMethod = HTTP_AUTH_BASIC;
        ASSIGN(&Auth->ServerUrl, Map->ServerAddress, FALSE);
    } else {
        // The form method gets no user or password here; just the method is recorded, and
        // Cred_GetOrPrompt is not called.
        if (Access & SERVERMAP_ACCESS_SITEMINDER_FORM)
            Auth->AuthMethod = HTTP_AUTH_SITEMINDER_FORM;
        return;
    }
    // Reached by Basic, and by NTLM when no logon password was found.
    Cred_GetOrPrompt(State, Session, Auth, TRUE);
}
