/*
 * Renews server sessions that the status table marks as logged out or as having an expired
 * password. RenewExpiredLogons takes one marked entry, clears the mark and picks the kind of
 * renewal from the map's logon method. Both kinds open the map from a freshly loaded store, alert
 * the user, run their own logon and, on success, hand the new token to the driver service.
 */
#include "console/logonrenewal.h"

#include "console/driverservice.h"
#include "console/serverhelpers.h"
#include "console/serverstore.h"
#include "console/serverstorebyhandle.h"
#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/texthelpers.h"
#include "support/variantholder.h"
#include "support/weblogontoken.h"
#include "support/wstring.h"

#include "itemcat.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr DWORD FrameModalPrompt = DRVUIFLAG_EXITCONFIRM;
constexpr int AuthMethodSiteMinder = 6;
constexpr LONG RenewalOptions = 0x24;
constexpr LONG DialogLoggedOut = 0x100004;
constexpr LONG DialogPasswordExpired = 0x100001;
constexpr LONG LoadCancelled = -1;
constexpr DWORD LogEventClass1 = 0x1;

enum : UINT {
    StringRenewing = 1236,
    StringSessionExpired = 1237,
    StringLoggedOut = 1240,
    StringPasswordChange = 1241,
    StringPasswordExpired = 1242,
};

// The full name's buffer is released with free(), so a plain unique_ptr with delete would not do.
struct FreeText {
    void operator()(WCHAR* Text) const { free(Text); }
};

// The loaded store's map of MapId and its full name: E_UNEXPECTED without
// a loaded store, E_HANDLE without the map.
HRESULT OpenMap(ULONG MapId, LvComPtr<IStore>& Store, LvComPtr<IServer>& Server, std::u16string& Name)
{
    // Load reports in two places: its HRESULT must be S_OK and Result must be 0.
    LONG Result = 0;
    if (FAILED(CreateServerStore(Store.Put())) || !Store || Store->Load(&Result) != S_OK || Result != 0)
        return E_UNEXPECTED;
    if (FAILED(FindServerMapByInstanceId(Store.Get(), MapId, Server.Put())))
        return E_HANDLE;
    std::unique_ptr<WCHAR, FreeText> Full(GetServerFullName(Server.Get()));
    // A map without a full name still opens, with an empty name.
    Name = Full ? Full.get() : u"";
    return S_OK;
}

void AlertWithName(ProtoFrame* Frame, UINT TextId, UINT CaptionId, const std::u16string& Name)
{
    WString Text, Caption;
    Text.FormatResource(TextId, Name.c_str());
    Caption.FormatResource(CaptionId);
    Frame->Alert(Text.GetText(), Caption.GetText(), NULL);
}

// The map's token (in the ANSI code page) and the password, if any, to the
// driver under the map's id; the token's copy is wiped.
void HandOverToken(ProtoFrame* Frame, IServer* Server, const std::u16string& Name, const WCHAR* Password)
{
    LvBstr Token;
    Server->get_AuthToken(Token.Put());
    std::string Ansi = Wide_ToNarrow(Token.Get(), CP_ACP);
    // The BSTR is overwritten as soon as the ANSI text exists, and the ANSI text once the driver
    // call has used it.
    if (Token.Get() != NULL)
        ZeroSecret(Token.Get(), SysStringByteLen(Token.Get()));
    LONG Instance = 0;
    Server->get_InstanceId(&Instance);
    DriverServiceControl(Frame).SaveLVAuthToken((ULONG)Instance, Name.c_str(), Password, Ansi.c_str());
    ZeroSecret(Ansi.data(), Ansi.size());
}

}

void RenewExpiredLogons(ProtoFrame* Frame, ServerStatusTable& Table)
{
    // The flag also guards against re-entry: the alerts and dialogs below run message loops, so
    // another status tick may arrive before this one is done. It must therefore be removed at the
    // end whatever the renewal returned.
    if (Frame->GetFlags() & FrameModalPrompt)
        return;
    Frame->ModifyFlags(0, FrameModalPrompt);
    ServerStatusEntry Entry = {};
    if (Table.FindNext(-1, SERVERSTATUS_AUTOLOGOUT, &Entry) >= 0) {
        // The mark is cleared and stored before the logon runs, so a cancelled or failed logon is
        // not offered again until the entry is marked anew.
        Entry.Flags &= ~(ULONG)SERVERSTATUS_AUTOLOGOUT;
        Table.Set(Entry);
        // Method 0, which is also the answer for a map that cannot be opened, takes the logon
        // dialog's path.
        if (GetServerAuthMethod(Frame, Entry.Handle) == AuthMethodSiteMinder)
            RenewSMLogonSession(Frame, Entry.Handle);
        else
            RenewLVLogonSession(Frame, LOGONCHANGE_LOGGEDOUT, Entry.Handle, 0);
    } else if (Table.FindNext(-1, SERVERSTATUS_PASSWORDEXPIRED, &Entry) >= 0) {
        Entry.Flags &= ~(ULONG)SERVERSTATUS_PASSWORDEXPIRED;
        Table.Set(Entry);
        RenewLVLogonSession(Frame, LOGONCHANGE_PASSWORDEXPIRED, Entry.Handle, 0);
    }
    Frame->ModifyFlags(FrameModalPrompt, 0);
}

int GetServerAuthMethod(ProtoFrame* Frame, ULONG MapId)
{
    LvComPtr<IStore> Store;
    LvComPtr<IServer> Server;
    std::u16string Name;
    LONG Flags = 0;
    if (FAILED(OpenMap(MapId, Store, Server, Name)) || FAILED(Server->get_SessionFlags(&Flags)))
        return 0;
    // SessionFlags of 0x00600000 shifted right by 20 gives 6, the SiteMinder method.
    int Method = (int)(((ULONG)Flags >> 20) & 0xF);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"SessionFlags=%X, AuthMethod=%d", (unsigned)Flags, Method);
    return Method;
}

HRESULT RenewLVLogonSession(ProtoFrame* Frame, ULONG Change, ULONG MapId, int Silent)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"RenewLVLogonSession");
    LvComPtr<IStore> Store;
    LvComPtr<IServer> Server;
    std::u16string Name;
    LV_RETURN_IF_FAILED(OpenMap(MapId, Store, Server, Name));
    Frame->LogFormat(DRVUILOG_PROGRAM, u"ChangeCode=0x%X; Server=%s (0x%X); SilentLogin=%d", (unsigned)Change,
                     Name.c_str(), (unsigned)MapId, Silent);
    LvVariant Flags;
    Flags.Value.vt = VT_I4;
    if (Change == LOGONCHANGE_LOGGEDOUT) {
        AlertWithName(Frame, StringLoggedOut, StringSessionExpired, Name);
        Flags.Value.lVal = DialogLoggedOut;
    } else if (Change == LOGONCHANGE_PASSWORDEXPIRED) {
        AlertWithName(Frame, StringPasswordChange, StringPasswordExpired, Name);
        Flags.Value.lVal = DialogPasswordExpired;
    } else {
        return E_INVALIDARG;
    }
    LONG Options = 0;
    Server->get_Options(&Options);
    // The renewal's bits are added to the map's options; those already set stay.
    Server->put_Options(Options | RenewalOptions);
    LvVariant Password;
    HRESULT Hr = Server->RunLogonDialog(Flags.Get(), Password.Put());
    LONG LastError = 0;
    Server->get_LastError(&LastError);
    // The password counts only when it came back as a BSTR; otherwise NULL goes to the driver. The
    // pointer borrows the variant's string, so it must not outlive Password.
    const WCHAR* NewPassword =
        Password.Value.vt == VT_BSTR && Password.Value.bstrVal != NULL ? Password.Value.bstrVal : NULL;
    // Of the password only its length is logged.
    Frame->LogFormat(DRVUILOG_PROGRAM, u"RunLogonDialog: HR=%X, RES=%d, PW=%d", (unsigned)Hr, (int)LastError,
                     NewPassword != NULL ? (int)SysStringLen(Password.Value.bstrVal) : 0);
    HRESULT Answer = S_OK;
    // 1 is S_FALSE, which a SUCCEEDED test would take for success, so the cancel is told apart by
    // value before the other results.
    if (Hr == 1) {
        Frame->LogText(DRVUILOG_PROGRAM, u"Login canceled");
        Answer = 1;
    } else if (Hr != S_OK || LastError != 0) {
        Frame->LogFormat(DRVUILOG_PROGRAM, u"Login failed: HR=%X, RES=%d", (unsigned)Hr, (int)LastError);
        Answer = E_ACCESSDENIED;
    } else {
        Frame->LogText(DRVUILOG_PROGRAM, u"Login successful");
        HandOverToken(Frame, Server.Get(), Name, NewPassword);
    }
    // The new password lives no longer than its hand-over.
    if (NewPassword != NULL)
        ZeroSecret(Password.Value.bstrVal, SysStringByteLen(Password.Value.bstrVal));
    return Answer;
}

HRESULT RenewSMLogonSession(ProtoFrame* Frame, ULONG MapId)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"RenewSMLogonSession");
    LvComPtr<IStore> Store;
    LvComPtr<IServer> Server;
    std::u16string Name;
    LV_RETURN_IF_FAILED(OpenMap(MapId, Store, Server, Name));
    AlertWithName(Frame, StringRenewing, StringSessionExpired, Name);
    LvComPtr<IDispatch> Object;
    HRESULT Hr = Server->CreateObject(NULL, Object.Put());
    LvComPtr<IItemObj> Item;
    // The call can succeed and still yield no object, or one without IItemObj. Both become
    // E_NOINTERFACE, so Item can be used below without a further check.
    if (SUCCEEDED(Hr) && (!Object || FAILED(Object->QueryInterface(IID_IItemObj, Item.PutVoid())) || !Item))
        Hr = E_NOINTERFACE;
    if (FAILED(Hr)) {
        Frame->LogFormat(LogEventClass1, u"Server.CreateObject failed (HR=%X)", (unsigned)Hr);
        return Hr;
    }
    LONG Result = 0;
    Hr = Item->LVLoadProps(&Result);
    // Tested first, because the cancel code is not 0 either and would be reported as a plain
    // failure by the next test.
    if (Result == LoadCancelled) {
        Frame->LogText(LogEventClass1, u"Server.LVLoadProps canceled");
        return E_ABORT;
    }
    if (FAILED(Hr) || Result != 0) {
        Frame->LogFormat(LogEventClass1, u"Server.LVLoadProps failed (HR=%X, RES=%d)", (unsigned)Hr, (int)Result);
        return E_FAIL;
    }
    Frame->LogText(LogEventClass1, u"Server.LVLoadProps succeeded");
    // This kind of logon returns no password to the console, so only the token is handed over.
    HandOverToken(Frame, Server.Get(), Name, NULL);
    return S_OK;
}
