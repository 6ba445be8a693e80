// The banner of the reflector's prompts: its text by kind, the form titles
// with their character references, and how it raises the prompt it stands
// beside.
#include "loginframe.h"

#include "reflector/banner.h"

#include "nt/nttest.h"
#include "support/lvsupcore.h"
#include "testing/plvtest.h"

#include <string>

namespace {

class BannerTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        wcscpy(LvsupModuleCore.DataFolder, u"C:\\LvData");
        ASSERT_TRUE(CreateDirectoryW(u"C:\\LvData", NULL));
    }
    void TearDown() override
    {
        LvsupModuleCore.DataFolder[0] = 0;
        PlvRootTest::TearDown();
    }
    static void Write(const char16_t* Path, const std::string& Bytes)
    {
        HANDLE File = CreateFileW(Path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Written = 0;
        ASSERT_TRUE(WriteFile(File, Bytes.data(), (DWORD)Bytes.size(), &Written, NULL));
        CloseHandle(File);
    }
    static void WriteForm(const char16_t* Name, const std::string& Page)
    {
        CreateDirectoryW(u"C:\\LvData\\Scripts", NULL);
        CreateDirectoryW(u"C:\\LvData\\Scripts\\Forms", NULL);
        CreateDirectoryW(u"C:\\LvData\\Scripts\\Forms\\LvWebCheckinUI", NULL);
        Write((std::u16string(u"C:\\LvData\\Scripts\\Forms\\LvWebCheckinUI\\") + Name + u".htm").c_str(), Page);
    }
    static std::u16string Decoded(const char16_t* Text)
    {
        WHTMLInnerString S(Text);
        S.DecodeEntities();
        return S.GetText();
    }

    LoginFrame Host;
};

TEST_F(BannerTest, ReferencesAreDecodedWithTheTable)
{
    Write(u"C:\\LvData\\HTMLEscapeCharacterList.htm",
          "<table>\n<tr>\t<td>&#38;</td>\t<td>&amp;#38;</td>\t<td>&amp;amp;</td></tr>\n"
          "<tr>\t<td>&#228;</td>\t<td>&amp;#228;</td>\t<td>&amp;auml;</td></tr>\n</table>\n");
    EXPECT_EQ(Decoded(u"Neu &amp; ge&auml;ndert"), u"Neu & ge\u00e4ndert");
    EXPECT_EQ(Decoded(u"&#228;"), u"\u00e4");
    // A name the table lacks leaves the whole text as it was.
    EXPECT_EQ(Decoded(u"A &amp; B &nbsp; C"), u"A &amp; B &nbsp; C");
    // An ampersand without a semicolon after it stays.
    EXPECT_EQ(Decoded(u"Smith & Sons"), u"Smith & Sons");
    EXPECT_EQ(Decoded(u"x &amp; y &"), u"x & y &");
}

TEST_F(BannerTest, WithoutTheTableOnlyItsBuiltInRowIsKnown)
{
    EXPECT_EQ(Decoded(u"Gr&uuml;&#252;e"), u"Gr\u00fc\u00fce");
    EXPECT_EQ(Decoded(u"A &amp; B"), u"A &amp; B");
}

TEST_F(BannerTest, FormTitleIsDecodedAndTrimmed)
{
    WriteForm(u"DocCheckin", "<HTML><HEAD><TITLE>  Neue Datei &uuml;bertragen\t</TITLE></HEAD></HTML>");
    WriteForm(u"DocVersionCheckin", "<html><head><title>lower case</title></head></html>");
    WHTMLInnerString Title;
    EXPECT_EQ(GetCheckinFormTitle(u"DocCheckin", Title), S_OK);
    EXPECT_EQ(std::u16string(Title.GetText()), u"Neue Datei \u00fcbertragen");
    EXPECT_EQ(GetCheckinFormTitle(u"DocVersionCheckin", Title), E_FAIL) << "the tags are matched as written";
    EXPECT_TRUE(FAILED(GetCheckinFormTitle(u"NoSuchForm", Title)));
    LvsupModuleCore.DataFolder[0] = 0;
    EXPECT_EQ(GetCheckinFormTitle(u"DocCheckin", Title), E_INVALIDARG);
}

TEST_F(BannerTest, TextByKind)
{
    WriteForm(u"DocVersionCheckin", "<TITLE>Neue Version</TITLE>");
    struct {
        int Kind;
        const char16_t* Text;
    } Cases[] = {{PlvBannerConnect, u"Mit Lumavault-Server verbinden"},
                 {PlvBannerUserLogon, u"Lumavault-Benutzeranmeldung"},
                 {PlvBannerJ5Logon, u"Pelam J5-Anmeldung"},
                 {PlvBannerVersionCheckin, u"Neue Version"},
                 // No form, no title: the product's name.
                 {PlvBannerNewFileCheckin, u"Lumavault Drive"},
                 {PlvBannerNone, u"Lumavault Drive"}};
    for (const auto& C : Cases) {
        PlvSimpleDlg2 Banner(&Host, C.Kind);
        HWND Window = Banner.Open(NULL);
        ASSERT_NE(Window, nullptr);
        EXPECT_EQ(std::u16string(Banner.BannerText()), C.Text) << C.Kind;
        WCHAR Shown[128];
        GetDlgItemTextW(Window, IDC_K2UBANNER_TEXT, Shown, 128);
        EXPECT_EQ(std::u16string(Shown), C.Text) << C.Kind;
        DestroyWindow(Window);
    }
}

// A top-level dialog standing for a prompt, with its caption.
HWND PromptStandIn(const char16_t* Caption, HWND Owner)
{
    return CreateWindowExW(0, WC_DIALOG, Caption, WS_POPUP | WS_VISIBLE, 0, 0, 100, 50, Owner, NULL, NULL, NULL);
}

// Runs the thread's due timers.
void RunTimers()
{
    MSG Message;
    while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
        DispatchMessageW(&Message);
}

TEST_F(BannerTest, BannerRaisesThePromptForSixRounds)
{
    PlvSimpleDlg2 Banner(&Host, PlvBannerUserLogon);
    HWND Window = Banner.Open(NULL);
    ASSERT_NE(Window, nullptr);
    HWND Other = PromptStandIn(u"Anderes Fenster", NULL);
    HWND Prompt = PromptStandIn(u"Lumavault-Benutzeranmeldung", Window);
    int Rounds = 0;
    for (int I = 0; I < 10; I++) {
        SetForegroundWindow(Other);
        NtTest_AdvanceClock(10000000);
        RunTimers();
        if (GetForegroundWindow() == Prompt)
            Rounds++;
        EXPECT_EQ(Banner.Target(), Prompt);
    }
    // The first round finds it and makes it topmost; the five after it
    // bring it to the front; then the banner stops.
    EXPECT_EQ(Rounds, 5);
    EXPECT_NE(GetWindowLongW(Prompt, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    DestroyWindow(Prompt);
    DestroyWindow(Other);
    DestroyWindow(Window);
}

TEST_F(BannerTest, NoActivateLeavesThePromptAlone)
{
    Host.Flags = K2UFRAME_NOACTIVATE;
    PlvSimpleDlg2 Banner(&Host, PlvBannerUserLogon);
    HWND Window = Banner.Open(NULL);
    HWND Prompt = PromptStandIn(u"Lumavault-Benutzeranmeldung", Window);
    NtTest_AdvanceClock(10000000);
    RunTimers();
    EXPECT_EQ(Banner.Target(), nullptr);
    DestroyWindow(Prompt);
    DestroyWindow(Window);
}

TEST_F(BannerTest, CheckinBannerTakesOnlyADialogItOwns)
{
    WriteForm(u"DocCheckin", "<TITLE>Einchecken</TITLE>");
    PlvSimpleDlg2 Banner(&Host, PlvBannerNewFileCheckin);
    HWND Window = Banner.Open(NULL);
    HWND Foreign = PromptStandIn(u"Einchecken", NULL);
    NtTest_AdvanceClock(10000000);
    RunTimers();
    EXPECT_EQ(Banner.Target(), nullptr);
    HWND Owned = PromptStandIn(u"Einchecken - Formular", Window);
    NtTest_AdvanceClock(10000000);
    RunTimers();
    EXPECT_EQ(Banner.Target(), Owned);
    DestroyWindow(Owned);
    DestroyWindow(Foreign);
    DestroyWindow(Window);
}

}  // namespace
