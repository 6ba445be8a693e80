// Asking for a map's password: the dialog a logon shows by the map's
// version and its retry, the dialogs barred, the map protected while one is
// open, and RunLogonDialog's expired-password, barred and asking paths.
#include "servermap/logondlg.h"
#include "serverfixture.h"

#include "support/variantholder.h"
#include "win32/win32player.h"

namespace {

// Each test queues its dialog script with Win32Test_Play before calling the method that opens the
// dialog, since that call does not return until the script has pressed a button.
class LogonDialogTest : public ServerFixture {
protected:
    // Version and domain are set after SavedServer returns and are not saved again here, so the
    // tests rely on them only through this object.
    CServer* Map(DWORD handle, SHORT index, WORD version, const WCHAR* domain = u"")
    {
        CServer* Server = SavedServer(handle, index, u"Docs");
        Server->Map.Set<WORD>(MapVersion, version);
        PutText(Server, &IServer::put_Domain, domain);
        return Server;
    }
    // Reads entry value 9, which the tests expect to be nonzero while a dialog is open and 0
    // afterwards. Starting at 99 keeps a read that fills in nothing from passing for a cleared
    // mark.
    static DWORD Mark(DWORD handle)
    {
        DWORD Value = 99;
        ServerMapStore->GetEntryValue(handle, 9, &Value);
        return Value;
    }
    // A null BSTR reads as "(null)", so a password that was never set stays distinct from an empty
    // one.
    static std::u16string Secret(BSTR text) { return text != NULL ? std::u16string(text) : u"(null)"; }
};

TEST_F(LogonDialogTest, TheLogonDialogFollowsTheVersionAndTheRetry)
{
    struct Case {
        const char* Name;
        WORD Version;
        // Handed to LogonDialogStep; nonzero also makes the script fill in the new password and
        // its confirmation.
        int Again;
        UINT Template;
    } Cases[] = {
        {"version 2", 0x0205, 0, LogonTemplate},
        {"version 3 and later", 0x0605, 0, LogonTemplateDomain},
        {"a retry asks for a new password too", 0x0605, 1, LogonTemplateExpired},
    };
    // Each case gets its own map: handles 0x40 to 0x42 give indexes 16 to 18.
    DWORD Handle = 0x40;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        CServer* Server = Map(Handle, (SHORT)(Handle - 0x30), C.Version);
        DWORD MarkInside = 0;
        Win32Test_Play([&](Win32TestDialog& D) {
            EXPECT_EQ(D.TemplateId(), C.Template);
            EXPECT_EQ(D.Text(LogonServerField), u"https://docs.example/");
            EXPECT_EQ(D.Text(LogonUserField), u"jo");
            // Taken inside the script because the mark is back to 0 once the step returns.
            MarkInside = Mark(Handle);
            D.Type(LogonPasswordField, u"typed-pw");
            if (C.Again) {
                D.Type(LogonNewPasswordField, u"brand-new");
                D.Type(LogonConfirmField, u"brand-new");
            }
            D.Press(IDOK);
        });
        EXPECT_EQ(Server->LogonDialogStep(C.Again), 0);
        EXPECT_NE(MarkInside, 0u) << "protected while the dialog is open";
        EXPECT_EQ(Mark(Handle), 0u);
        // The password field ends up in Password; the new one goes to LogonPassword, which stays
        // null on a first attempt.
        EXPECT_EQ(Secret(Server->Password), u"typed-pw");
        EXPECT_EQ(Secret(Server->LogonPassword), C.Again ? u"brand-new" : u"(null)");
        Handle++;
    }

    CServer* Server = Map(0x50, 30, 0x0605);
    Win32Test_Play([&](Win32TestDialog& D) { D.Press(IDCANCEL); });
    // The step tells its ends apart: 0 for OK, 2 for Cancel, -101 when dialogs are barred. The
    // barred call needs no script.
    EXPECT_EQ(Server->LogonDialogStep(0), 2);
    Server->put_Options((LONG)ServerOptNoDialog);
    EXPECT_EQ(Server->LogonDialogStep(0), -101) << "no dialog is shown";
}

TEST_F(LogonDialogTest, RunLogonDialogAsksForTheExpiredPassword)
{
    CServer* Server = Map(0x51, 31, 0x0605);
    PutText(Server, &IServer::put_Password, u"old-pw");
    // A starting value that shows the options are restored: 0x3000 is added while the dialog is
    // open, giving 0x3010, and 0x10 is back afterwards.
    Server->put_Options(0x10);
    LONG OptionsInside = 0;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            EXPECT_EQ(D.TemplateId(), LogonTemplateExpired);
            Server->get_Options(&OptionsInside);
            D.Type(LogonPasswordField, u"old-pw");
            D.Type(LogonNewPasswordField, u"new-pw-1");
            D.Type(LogonConfirmField, u"new-pw-1");
            D.Press(IDOK);
        },
        u"Password Expired");
    LvVariant Flags, Result;
    // A string in the flags selects the expired-password path; the next test passes a number
    // instead.
    Flags.Value.vt = VT_BSTR;
    Flags.Value.bstrVal = SysAllocString(u"Password-Expired");
    EXPECT_EQ(Server->RunLogonDialog(Flags.Get(), Result.Get()), S_OK);
    ASSERT_EQ(Result.Value.vt, VT_BSTR);
    EXPECT_EQ(Secret(Result.Value.bstrVal), u"new-pw-1");
    EXPECT_EQ(OptionsInside, 0x3010);
    EXPECT_EQ(GetNumber(Server, &IServer::get_Options), 0x10);
    EXPECT_EQ(Secret(Server->Password), u"old-pw") << "not changed on the server";

    Win32Test_Play([&](Win32TestDialog& D) { D.Press(IDCANCEL); }, u"Password Expired");
    EXPECT_EQ(Server->RunLogonDialog(Flags.Get(), Result.Put()), 1);
    ASSERT_EQ(Result.Value.vt, VT_BSTR);
    // Result held "new-pw-1" from the first call; cancelling replaces it with an empty, non-null
    // string.
    EXPECT_EQ(Secret(Result.Value.bstrVal), u"");
}

TEST_F(LogonDialogTest, RunLogonDialogAsksAgainOrIsBarred)
{
    CServer* Server = Map(0x52, 32, 0x0605);
    LvVariant Flags, Result;
    Flags.Value.vt = VT_I4;
    // With this bit the call returns 2 without a dialog, so no script is queued, and leaves 1244
    // as the last error.
    Flags.Value.lVal = 0x20000;
    EXPECT_EQ(Server->RunLogonDialog(Flags.Get(), Result.Get()), 2);
    EXPECT_EQ(GetNumber(Server, &IServer::get_LastError), 1244);

    Flags.Value.lVal = 0;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            EXPECT_EQ(D.TemplateId(), LogonTemplateAgain);
            EXPECT_EQ(D.Text(LogonUserField), u"jo");
            D.Type(LogonPasswordField, u"again-pw");
            D.Press(IDOK);
        },
        u"Please Login Again");
    EXPECT_EQ(Server->RunLogonDialog(Flags.Get(), Result.Put()), S_OK);
    // The successful call clears the 1244 left by the barred one.
    EXPECT_EQ(GetNumber(Server, &IServer::get_LastError), 0);
    ASSERT_EQ(Result.Value.vt, VT_BSTR);
    EXPECT_EQ(Secret(Result.Value.bstrVal), u"again-pw");
    // Unlike LogonDialogStep, this path leaves the map's Password alone; the caller gets the typed
    // text only through Result.
    EXPECT_EQ(Secret(Server->Password), u"(null)") << "only handed out";

    Win32Test_Play([&](Win32TestDialog& D) { D.Press(IDCANCEL); }, u"Please Login Again");
    // Null flags ask just as a zero number does, whereas a null result is refused with E_POINTER.
    EXPECT_EQ(Server->RunLogonDialog(nullptr, Result.Put()), 1);
    EXPECT_EQ(Secret(Result.Value.bstrVal), u"");
    EXPECT_EQ(Server->RunLogonDialog(nullptr, nullptr), E_POINTER);
}

}  // namespace
