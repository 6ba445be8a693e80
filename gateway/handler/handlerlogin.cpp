// The handler's connection members: login (and password change), the
// logon dialog, the authentication token and shell notifications.
#include "gateway/handler/gatewayhandler.h"

#include "outside.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaytext.h"
#include "support/httpcookie.h"
#include "gateway/ui/logindialog.h"
#include "gateway/objects/lvauthenticator.h"

#include "support/comptr.h"
#include "support/records/itemhandle.h"

#include <new>

namespace {

// The user cookie of the server's login, kept out of a token handed on.
constexpr char UserCookie[] = "VelinUser";
// The gateway option that event ids 0 and -1 switch.
constexpr DWORD ShellNotifyOption = 16;

// The type must match exactly: an array passed by reference or with another element type is
// refused, and so is NULL, so callers can hand over an optional argument untested.
BOOL IsByteArray(const VARIANT* value) { return value != NULL && value->vt == (VT_ARRAY | VT_UI1); }

// A copy of a byte array's bytes; NULL when it cannot be had.
BYTE* CopyBytes(const VARIANT* value, ULONG* length)
{
    SAFEARRAY* Array = value->parray;
    if (Array == NULL)
        return NULL;
    // The bounds start as an empty range, so if both queries fail the length comes out as 0.
    // Bounds 0 and 9 give 10 bytes.
    LONG Low = 0, High = -1;
    SafeArrayGetLBound(Array, 1, &Low);
    SafeArrayGetUBound(Array, 1, &High);
    *length = High >= Low ? (ULONG)(High - Low + 1) : 0;
    void* Data = NULL;
    if (FAILED(SafeArrayAccessData(Array, &Data)))
        return NULL;
    // At least one byte is allocated, so an empty array still gives a pointer and NULL keeps
    // meaning failure. The caller owns the copy and releases it with free.
    BYTE* Copy = (BYTE*)malloc(*length > 0 ? *length : 1);
    if (Copy != NULL)
        memcpy(Copy, Data, *length);
    // The access lock is given back even when malloc failed; otherwise the caller's array would
    // stay locked.
    SafeArrayUnaccessData(Array);
    return Copy;
}

}  // namespace

HRESULT CGatewayHandler::InitiateUserAuth(BSTR pszUsername, BSTR pszPassword, BSTR pszServerUrl,
                                          BSTR pszProxyServer, LONG* Status)
{
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    if (accessData == NULL)
        return Answer(LVOSTR_E_FAIL, Status);
    InitFromAccessData();
    // Each argument that is NULL leaves the stored value as it is. DoLoginDialog relies on this
    // when it passes NULL for all four.
    if (pszUsername != NULL) {
        accessData->put_UserName(pszUsername);
        // A second part after the name's NUL is the domain.
        UINT Length = SysStringLen(pszUsername);
        // wcslen stops at the first NUL while SysStringLen counts the whole BSTR. "anna", NUL,
        // "SALES" has lengths 4 and 10; 5 is below 10, so the domain starts at index 5. A plain
        // "anna" leaves the stored domain alone.
        size_t NameLength = wcslen(pszUsername);
        if (NameLength + 1 < Length)
            accessData->put_Domain(pszUsername + NameLength + 1);
    }
    if (pszPassword != NULL)
        accessData->put_Password(pszPassword);
    if (pszServerUrl != NULL)
        accessData->SetServerUrl(pszServerUrl);
    if (pszProxyServer != NULL)
        accessData->proxyAddress = pszProxyServer;
    if (accessData->get_SupportLV1x())
        accessData->flags |= CLVAccessData::FlagLv2OrNoLv15;
    // The comparison comes after the arguments have been stored, so it sees the account and server
    // this login will use.
    accessData->ResetSession(!MatchesAccessData());

    CLvObject* Request;
    // A waiting new password selects the second XML request. Without the XML interface newPassword
    // is not looked at here.
    if (!UsesXmlInterface())
        Request = new (std::nothrow) CLvObjAuthenticator(accessData, this, settings);
    else if (accessData->newPassword.empty())
        Request = new (std::nothrow) CLvXmlAuthenticator(accessData, this, settings);
    else
        Request = new (std::nothrow) CLvXmlAuthenticator2(accessData, this, settings);
    return StartRequestAt(Request, UrlBase().c_str(), Status);
}

HRESULT CGatewayHandler::DoLoginDialog(LONG* Status)
{
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    LvComPtr<ILoginDialogObject> Dialog;
    if (FAILED(CoCreateInstance(CLSID_LoginDialogObject, NULL, CLSCTX_INPROC_SERVER, IID_ILoginDialogObject,
                                Dialog.PutVoid())) ||
        Dialog.Get() == NULL)
        return Answer(LVOSTR_E_SYSRES, Status);
    LONG Shown = 0;
    HRESULT Hr = Dialog->Show(settings, accessData, &Shown);
    // The dialog object is released before the login, so it is not held through the wait below.
    Dialog.Reset();
    if (Status != NULL)
        *Status = Shown;
    // Anything but S_OK, S_FALSE included, ends the call without a login, and the caller keeps the
    // status that Show gave.
    if (Hr != S_OK)
        return Hr;
    Hr = InitiateUserAuth(NULL, NULL, NULL, NULL, Status);
    // Unlike InitiateUserAuth alone, this call returns only after the wait for the started
    // request.
    if (Hr == S_OK)
        Hr = AwaitCompletion(Status);
    return Hr;
}

HRESULT CGatewayHandler::GetAuthToken(BSTR* pAuthToken, LONG* pUserId, LONG* Status)
{
    if (pUserId == NULL || pAuthToken == NULL)
        return E_POINTER;
    std::string Token = accessData != NULL ? accessData->cookieText : std::string();
    // Status selects the form of the call: with it the caller gets the user id and the whole
    // cookie text, without it a token from which the user cookie is removed.
    if (Status != NULL) {
        *pUserId = accessData != NULL ? (LONG)accessData->userHandle : 0;
        if (Token.empty())
            return Answer(LVOSTR_E_LOGIN, Status);
        UINT Room = *pAuthToken != NULL ? SysStringLen(*pAuthToken) : 0;
        if (Room > 0 && (*pAuthToken)[0] != 0) {
            // Into the caller's own buffer, as far as it reaches.
            int Written = MultiByteToWideChar(CP_ACP, 0, Token.c_str(), (int)Token.size(), *pAuthToken, (int)Room);
            // The NUL ends a shorter text, but the BSTR keeps its length: 20 characters in a
            // buffer of 64 put it at index 20, and SysStringLen still says 64.
            if (Written < (int)Room)
                (*pAuthToken)[Written] = 0;
            return Answer(0, Status);
        }
        BSTR Made = NULL;
        if (FAILED(Ansi_ToBstr(Token, &Made)))
            return Answer(LVOSTR_E_SYSRES, Status);
        *pAuthToken = Made;
        return Answer(0, Status);
    }
    // The form without Status must be asked for with -1 in *pUserId, which stays unchanged.
    if (*pUserId != -1)
        return E_POINTER;
    // The cookie is removed from a list made from the local copy, so the text in accessData keeps
    // it.
    HttpCookieList Cookies(Token.c_str());
    Cookies.RemoveByName(UserCookie);
    BSTR Made = NULL;
    if (FAILED(Ansi_ToBstr(Cookies.ToText(), &Made)))
        return S_FALSE;
    *pAuthToken = Made;
    return S_OK;
}

HRESULT CGatewayHandler::SetShellNotification(LONG nEventId, VARIANT* pvAbsIDL1, VARIANT* pvAbsIDL2, LONG* Status)
{
    // Cleared at the start because the plain S_OK returns below do not write it.
    if (Status != NULL)
        *Status = 0;
    if (nEventId == -2) {
        if (pvAbsIDL1 == NULL)
            return Answer(LVOSTR_E_BADPARAM, Status);
        // Event -2 with other argument types sends nothing and still returns S_OK.
        if (pvAbsIDL1->vt == VT_I4 && pvAbsIDL2 != NULL && pvAbsIDL2->vt == VT_BSTR) {
            LVXITEM_StringHandleOfCustomClass Handle(pvAbsIDL2->bstrVal);
            int Type = Handle.GetType();
            if (Type == 0 || accessData == NULL || accessData->serverAddress.empty())
                return Answer(LVOSTR_E_BADPARAM, Status);
            LvComPtr<IIpcChangeNotifier> Notifier;
            if (FAILED(CoCreateInstance(CLSID_IpcChangeNotifier, NULL, CLSCTX_INPROC_SERVER, IID_IIpcChangeNotifier,
                                        Notifier.PutVoid())) ||
                Notifier.Get() == NULL)
                return Answer(LVOSTR_E_SYSRES, Status);
            // The type fills the top byte and the number the lower 24 bits: type 1 and number
            // 0x123 make 0x01000123. The mask keeps a large or negative number out of the type
            // byte.
            DWORD Typed = ((DWORD)Type << 24) | ((DWORD)Handle.GetNumber() & 0xFFFFFF);
            HRESULT Hr = Notifier->Notify((DWORD)pvAbsIDL1->lVal, 0, Typed, 0, accessData->serverAddress.c_str());
            Notifier.Reset();
            if (FAILED(Hr))
                return Answer(LVOSTR_E_FAIL, Status);
        }
        return S_OK;
    }
    // With a list missing, the call is a switch: 0 turns the option on, -1 turns it off, and other
    // ids are refused.
    if (pvAbsIDL1 == NULL || pvAbsIDL2 == NULL) {
        if (nEventId != 0 && nEventId != -1)
            return Answer(LVOSTR_E_BADPARAM, Status);
        GatewayApp.Options().Change(ShellNotifyOption, nEventId == 0 ? 1 : 0);
        return S_OK;
    }
    // Tested before anything is freed, so a bad first argument leaves the stored event and lists
    // intact.
    if (!IsByteArray(pvAbsIDL1))
        return Answer(LVOSTR_E_BADPARAM, Status);
    free(shellIdList1);
    free(shellIdList2);
    // Cleared at once, so a copy that fails below cannot leave a freed pointer behind for the next
    // call to free again.
    shellIdList1 = shellIdList2 = NULL;
    shellIdLength1 = shellIdLength2 = 0;
    shellEventId = nEventId == 0 ? 4096 : nEventId;
    shellIdList1 = CopyBytes(pvAbsIDL1, &shellIdLength1);
    if (IsByteArray(pvAbsIDL2)) {
        // The length is kept in a local until the list is accepted, so a rejected second list
        // leaves shellIdLength2 at 0.
        ULONG Length = 0;
        BYTE* Second = CopyBytes(pvAbsIDL2, &Length);
        // An item-id list whose first size is 0 is empty.
        if (Second != NULL && Length >= 2 && (Second[0] != 0 || Second[1] != 0)) {
            shellIdList2 = Second;
            shellIdLength2 = Length;
        } else {
            // Also reached when the copy failed; free accepts NULL.
            free(Second);
        }
    }
    return S_OK;
}
