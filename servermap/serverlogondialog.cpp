// Asking the user for a map's password: RunLogonDialog, the dialog step of
// a logon and the password stored for the map. Typed and stored passwords
// pass through the dialogs' texts and the object's Password alone; each
// copy that goes is zeroed first.
#include "servermap/server.h"

#include "servermap/logondlg.h"
#include "servermap/logonmode.h"
#include "servermap/mapcredentials.h"
#include "servermap/storedcredentials.h"
#include "servermap/weblogon.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/wstring.h"

#include <ctime>

namespace {

constexpr LONG FlagsPasswordExpired = 0x10000;
constexpr LONG FlagsAuthenticate = 0x100000;
constexpr LONG FlagsNoDialog = 0x20000;
constexpr LONG ErrorNotAuthenticated = 1244;
// Added to Options while the dialog for an expired password runs; RunLogonDialog then restores the
// old value.
constexpr DWORD ServerOptChangingPassword = 0x3000;

// Takes a number or the exact text "Password-Expired", which becomes 0x10001: the expired bit
// 0x10000 plus bit 0. NULL, other types and other texts count as no flags.
LONG FlagsOf(const VARIANT* flags)
{
    if (flags == NULL)
        return 0;
    if (flags->vt == VT_I4)
        return flags->lVal;
    if (flags->vt == VT_BSTR && flags->bstrVal != NULL && wcscmp(flags->bstrVal, u"Password-Expired") == 0)
        return 0x10001;
    return 0;
}

// A new BSTR of the text (empty for NULL) in the VARIANT.
HRESULT GiveText(VARIANT* out, const WCHAR* text)
{
    out->bstrVal = SysAllocString(text != NULL ? text : u"");
    // The type is set only after the allocation succeeded, so a failed call does not leave a
    // VARIANT that claims to hold a string.
    if (out->bstrVal == NULL)
        return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    return S_OK;
}

// NULL becomes an empty BSTR, so a Password not yet set can go into a dialog. A NULL result means
// the allocation failed.
BSTR Copy(const WCHAR* text) { return SysAllocString(text != NULL ? text : u""); }

// Replaces a secret BSTR with a copy of text, the old one zeroed.
void ReplaceSecret(BSTR& member, const WCHAR* text)
{
    WipeBstr(&member);
    member = Copy(text);
}

}  // namespace

// The stored owner window may have been closed since it was set, so the handle is tested on each
// use. GetActiveWindow can itself return NULL, which leaves the dialog without an owner.
HWND CServer::DialogOwner() const
{
    HWND Owner = (HWND)(UINT_PTR)OwnerHwnd;
    return IsWindow(Owner) ? Owner : GetActiveWindow();
}

// The dialog works on copies, so cancelling it leaves the map unchanged; TakeLogonDialog writes
// the texts back after IDOK. For a guest the credentials are locked.
void CServer::FillLogonDialog(CLogonDlg& dialog)
{
    dialog.server = Copy(Map.Text(SlotBaseURL).GetText());
    dialog.domain = Copy(Map.Text(SlotDomain).GetText());
    dialog.userName = Copy(Map.Text(SlotUserName).GetText());
    dialog.password = Copy(Password);
    dialog.serverAndUserFixed = (Options & 0x1) != 0;
    dialog.credentialsLocked = (StateWord() & ServerStateGuest) != 0;
    dialog.topMost = (Options & ServerOptTopmost) != 0;
}

void CServer::TakeLogonDialog(const CLogonDlg& dialog)
{
    Map.Text(SlotBaseURL).SetText(dialog.server != NULL ? dialog.server : u"");
    Map.Text(SlotDomain).SetText(dialog.domain != NULL ? dialog.domain : u"");
    Map.Text(SlotUserName).SetText(dialog.userName != NULL ? dialog.userName : u"");
    ReplaceSecret(Password, dialog.password);
}

// True means the logon can go on without asking: a password was found, or the user name equals the
// guest name from the resources, for which an empty password will do. The former Password is wiped
// even when reading fails.
bool CServer::TakeStoredPassword()
{
    WipeBstr(&Password);
    if (FAILED(CryptReadMapPassword(Map, &Password)))
        return false;
    Map.Set<LONGLONG>(MapSecondTime, (LONGLONG)time(nullptr));
    WString Guest;
    Guest.LoadModuleResourceText(5462);
    return (Password != NULL && *Password != 0) || wcscmp(Map.Text(SlotUserName).GetText(), Guest.GetText()) == 0;
}

// Returns 0 when the user confirmed, 2 when they did not, -101 when dialogs are ruled out, or the
// answer of a failed Protect.
LONG CServer::LogonDialogStep(int again)
{
    if (Options & ServerOptNoDialog)
        return -101;
    bool Protected = false;
    // Protects the map while the dialog is open, unless it is protected already. A refusal ends
    // the step, except for an orphaned map, whose dialog is shown without protection. Protected
    // records that the token was taken here, so one held by the caller is not given up below.
    if (ProtectionToken == 0) {
        LONG Answer = 0;
        Protect(&Answer);
        if (Answer != 0 && !(StateWord() & ServerStateOrphaned))
            return Answer;
        Protected = Answer == 0 && ProtectionToken != 0;
    }
    HWND Owner = (HWND)(UINT_PTR)OwnerHwnd;
    // Windows hides the dialogs of a minimized owner, so the owner is restored first.
    if (IsWindow(Owner) && IsIconic(Owner))
        ShowWindow(Owner, SW_RESTORE);
    LONG Result = 2;
    // When URL, domain and user name are all known and neither of the two lowest option bits is
    // set, PromptForCredentials asks instead of the dialogs below.
    if (again == 0 && Map.Text(SlotBaseURL).GetLength() != 0 && Map.Text(SlotDomain).GetLength() != 0 &&
        Map.Text(SlotUserName).GetLength() != 0 && !(Options & 0x3)) {
        int Single = 0;
        BOOL Confirm = CheckSinglePasswordMode(Map, &Single) != 0;
        Result = PromptForCredentials(Map, Confirm, Owner, &Password) == S_OK ? 0 : 2;
    } else {
        WipeBstr(&LogonPassword);
        // The major version is the high byte: 0x0300 gives 3 and leads to CLogonDlg3, 0x02FF gives
        // 2 and leads to CLogonDlg.
        bool Version3 = (Map.Get<WORD>(MapVersion) >> 8) >= 3;
        if (again != 0) {
            CLogonDlg4 Dialog(GetIServer(), Owner, false, true);
            FillLogonDialog(Dialog);
            if (Dialog.DoModal() == IDOK) {
                TakeLogonDialog(Dialog);
                LogonPassword = Copy(Dialog.newPassword);
                Result = 0;
            }
        } else if (!Version3) {
            CLogonDlg Dialog(LogonTemplate, Owner);
            FillLogonDialog(Dialog);
            if (Dialog.DoModal() == IDOK) {
                TakeLogonDialog(Dialog);
                Result = 0;
            }
        } else {
            CLogonDlg3 Dialog(LogonTemplateDomain, Owner);
            FillLogonDialog(Dialog);
            Dialog.keepUserEditable = (Options & 0x2) != 0;
            if (Dialog.DoModal() == IDOK) {
                TakeLogonDialog(Dialog);
                Result = 0;
            }
        }
    }
    if (Protected) {
        LONG Ignored = 0;
        Unprotect(&Ignored);
    }
    return Result;
}

// Answers from one of three sources: the dialog for an expired password, the stored password, or
// the ordinary dialog. A cancelled dialog returns 1 with an empty text; 2 means that the user is
// not authenticated.
HRESULT CServer::RunLogonDialog(VARIANT* Flags, VARIANT* Result)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(Result));
    put_LastError(0);
    LONG Asked = FlagsOf(Flags);
    if (Asked & FlagsPasswordExpired) {
        DWORD Saved = Options;
        Options |= ServerOptChangingPassword;
        CLogonDlg4 Dialog(GetIServer(), DialogOwner(), (Asked & FlagsAuthenticate) != 0, true);
        FillLogonDialog(Dialog);
        HRESULT Hr = 1;
        if (Dialog.DoModal() == IDOK) {
            // Without changeOnServer the object keeps its present Password, and the new one goes
            // to the caller alone.
            if (Dialog.changeOnServer)
                ReplaceSecret(Password, Dialog.newPassword);
            Hr = GiveText(Result, Dialog.newPassword);
        } else {
            GiveText(Result, u"");
        }
        Options = Saved;
        return Hr;
    }
    if (!(Options & ServerOptNoStoredCredential) && Map.Text(SlotBaseURL).GetLength() != 0 &&
        Map.Text(SlotUserName).GetLength() != 0 && TakeStoredPassword()) {
        // Without the authenticate flag the stored password is handed out without being tried on
        // the server.
        if (!(Asked & FlagsAuthenticate))
            return GiveText(Result, Password);
        WipeBstr(&LogonPassword);
        LONG Status = -1;
        HRESULT Hr = AuthenticateUser(&Status);
        if (Hr != S_OK)
            return Hr;
        HRESULT Given = GiveText(Result, Password);
        return Status != 0 ? 2 : Given;
    }
    if (Asked & FlagsNoDialog) {
        // 1244 is the Win32 code ERROR_NOT_AUTHENTICATED; it tells the caller why no dialog
        // appeared.
        put_LastError(ErrorNotAuthenticated);
        return 2;
    }
    CLogonDlg3b Dialog(LogonTemplateAgain, DialogOwner());
    FillLogonDialog(Dialog);
    Dialog.keepUserEditable = (Options & 0x2) != 0;
    if (Dialog.DoModal() != IDOK) {
        GiveText(Result, u"");
        return 1;
    }
    if (!(Asked & FlagsAuthenticate))
        return GiveText(Result, Dialog.password);
    WipeBstr(&LogonPassword);
    ReplaceSecret(Password, Dialog.password);
    // With a web method of 0 the password just typed is what counts, so auto-logon is switched off
    // before the attempt; other methods keep the bit.
    if (MapWebMethod(Map) == 0)
        SetDataWord(DataWord() & ~ServerDataAutoLogon);
    LONG Status = -1;
    if (AuthenticateUser(&Status) != S_OK) {
        GiveText(Result, u"");
        return 2;
    }
    GiveText(Result, Password);
    return Status != 0 ? 2 : S_OK;
}
