// The check of what a person sees, on the program's compiled resource
// script: a form with an edit, a combo box, a three-state check box, a
// radio group and a list view, and a three-page wizard on CPropSheet and
// CPropPage, filled in and pressed through as a person would; their
// snapshots become pictures of the dialogs' size.
#include "servermap/propsheet.h"

#include "win32/win32player.h"
#include "win32/win32test.h"

#include "testing/plvtest.h"
#include "testing/uishot.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {
// Plays a form and a three-page wizard by script. Each test first hands Win32Test_Play a lambda
// and the caption of the dialog it is for, then enters the modal call; the lambda fills in and
// presses while that call runs, and the results are compared after it returns. The dialog
// procedure and the pages append what they are told to a log, whose exact order is checked.
// Picture then turns the saved snapshots into PNG files and reads back their size. The ids must
// agree with the resource script and with the literal numbers in the expected logs, such as 1001
// and 110.
enum : WORD {
    IddForm = 100,
    IddServer = 110,
    IddOptions = 111,
    IddDone = 112,
    IdcServer = 1001,
    IdcProtocol = 1002,
    IdcOffline = 1003,
    IdcFolders = 1004,
    IdcWindows = 1010,
    IdcOther = 1011,
    IdcAddress = 1020,
    IdcSummary = 1021,
};

// Belongs to the test and reaches FormProc as the dialog's creation parameter, so it must outlive
// the modal call. Log grows throughout; the other fields are filled at IDOK only. Folder's -1 is
// also what the list view answers when nothing is selected.
struct Form {
    std::vector<std::string> Log;
    std::u16string Server;
    std::u16string Protocol;
    UINT Offline = 0;
    bool Other = false;
    int Folder = -1;
};

INT_PTR FormProc(HWND Dialog, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    // Windows sends some messages, WM_SETFONT among them, before WM_INITDIALOG has stored the
    // pointer; F is null for those, hence the test further down.
    auto* F = (Form*)GetWindowLongPtrW(Dialog, DWLP_USER);
    if (Msg == WM_INITDIALOG) {
        F = (Form*)LParam;
        SetWindowLongPtrW(Dialog, DWLP_USER, LParam);
        F->Log.push_back("WM_INITDIALOG");
        for (const char16_t* Name : {u"WebDAV", u"HTTPS"})
            SendDlgItemMessageW(Dialog, IdcProtocol, CB_ADDSTRING, 0, (LPARAM)Name);
        HWND List = GetDlgItem(Dialog, IdcFolders);
        LVCOLUMNW Col = {};
        Col.mask = LVCF_TEXT | LVCF_WIDTH;
        Col.pszText = (LPWSTR)u"Ordner";
        Col.cx = 200;
        SendMessageW(List, LVM_INSERTCOLUMNW, 0, (LPARAM)&Col);
        for (const char16_t* Name : {u"Projekte", u"Archiv"}) {
            LVITEMW Item = {};
            Item.mask = LVIF_TEXT;
            // An index past the end makes the list view append the item: Projekte becomes 0 and
            // Archiv 1, the index the test expects in Folder.
            Item.iItem = 99;
            Item.pszText = (LPWSTR)Name;
            SendMessageW(List, LVM_INSERTITEMW, 0, (LPARAM)&Item);
        }
        // The expected log has no entry for 1010, so this first choice must not be logged as a
        // click.
        CheckRadioButton(Dialog, IdcWindows, IdcOther, IdcWindows);
        return TRUE;
    }
    if (F == nullptr)
        return FALSE;
    if (Msg == WM_COMMAND) {
        // The codes are compared without asking which control sent them, so a new control whose
        // code equals one of those left out would go unlogged too.
        WORD Code = HIWORD(WParam);
        // Focus changes are not what this check follows.
        if (Code != EN_SETFOCUS && Code != EN_KILLFOCUS && Code != CBN_SETFOCUS && Code != CBN_KILLFOCUS &&
            Code != EN_UPDATE)
            F->Log.push_back("WM_COMMAND " + std::to_string(LOWORD(WParam)) + " " + std::to_string(Code));
        // The press has been logged by now, which makes "WM_COMMAND 1 0" the last entry. The
        // values are read here because the controls are gone once DialogBoxParamW returns.
        if (LOWORD(WParam) == IDOK) {
            WCHAR Text[128];
            GetDlgItemTextW(Dialog, IdcServer, Text, 128);
            F->Server = Text;
            GetDlgItemTextW(Dialog, IdcProtocol, Text, 128);
            F->Protocol = Text;
            F->Offline = IsDlgButtonChecked(Dialog, IdcOffline);
            F->Other = IsDlgButtonChecked(Dialog, IdcOther) == BST_CHECKED;
            // Starting at -1 searches from the first item on.
            F->Folder = (int)SendDlgItemMessageW(Dialog, IdcFolders, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
            EndDialog(Dialog, IDOK);
        }
        return TRUE;
    }
    // The notice also comes when an item loses its selection; testing uNewState logs the gain
    // alone.
    if (Msg == WM_NOTIFY && ((NMHDR*)LParam)->code == (UINT)LVN_ITEMCHANGED) {
        auto* N = (NMLISTVIEW*)LParam;
        if (N->uNewState & LVIS_SELECTED)
            F->Log.push_back("LVN_ITEMCHANGED " + std::to_string(N->iItem));
    }
    return FALSE;
}

// Logs its notifications under its template id and hands them on to CPropPage. The public fields
// are set by the test before the sheet runs, except Typed, which is read after it.
class WizardPage : public CPropPage {
public:
    WizardPage(UINT Id, std::vector<std::string>& Log) : CPropPage(Id), m_log(Log), m_name(std::to_string(Id)) {}
    int OnSetActive() override
    {
        m_log.push_back(m_name + " PSN_SETACTIVE");
        CPropPage::OnSetActive();
        // The buttons belong to the sheet, not the page, so they are set anew at every activation.
        Sheet->SetWizardButtons(Buttons);
        if (Summary != nullptr)
            SetDlgItemTextW(Window, IdcSummary, Summary->c_str());
        // Replaces the base class's answer: 1 lets the page appear, 0 has the sheet pass on to the
        // next one.
        return Show;
    }
    LRESULT OnWizardNext() override
    {
        m_log.push_back(m_name + " PSN_WIZNEXT");
        // The zeroed buffer leaves Typed empty on a page that has no address field.
        WCHAR Text[128] = {};
        GetDlgItemTextW(Window, IdcAddress, Text, 128);
        Typed = Text;
        return CPropPage::OnWizardNext();
    }
    int OnKillActive() override
    {
        m_log.push_back(m_name + " PSN_KILLACTIVE");
        return CPropPage::OnKillActive();
    }
    int OnWizardFinish() override
    {
        m_log.push_back(m_name + " PSN_WIZFINISH");
        // Sheet.Run() is expected to return the 7 stored here.
        Sheet->ResultSet = TRUE;
        Sheet->ResultValue = 7;
        return CPropPage::OnWizardFinish();
    }
    DWORD Buttons = PSWIZB_NEXT;
    int Show = 1;
    // Borrowed: the text must live until the sheet has run.
    const std::u16string* Summary = nullptr;
    std::u16string Typed;

private:
    // One log shared by the three pages, so the order between pages is checked as well.
    std::vector<std::string>& m_log;
    std::string m_name;
};

// Renders a snapshot with tools/uishot (lint first); the picture's size,
// 0 x 0 when it was not made.
std::pair<int, int> Picture(const std::string& Snapshot, const std::string& Png, std::string& Lint)
{
    int Status = -1;
    Lint = PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {"--lint", Snapshot}, &Status);
    // Callers only compare Lint with an empty text, so a failure that printed nothing needs words
    // of its own.
    if (Status != 0 && Lint.empty())
        Lint = "uishot --lint failed";
    PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {Snapshot, "-o", Png}, &Status);
    if (Status != 0)
        return {0, 0};
    std::ifstream In(Png, std::ios::binary);
    // A PNG begins with an 8-byte signature, then the IHDR chunk's length and name, 4 bytes each;
    // width and height follow at 16 and 20. A shorter file fails the read.
    unsigned char Head[24] = {};
    In.read((char*)Head, sizeof Head);
    if (!In || Head[1] != 'P' || Head[2] != 'N' || Head[3] != 'G')
        return {0, 0};
    // Big-endian: the bytes 00 00 01 4A give 256 + 74 = 330.
    auto Big = [&](int At) { return (Head[At] << 24) | (Head[At + 1] << 16) | (Head[At + 2] << 8) | Head[At + 3]; };
    return {Big(16), Big(20)};
}

class UiCheckTest : public PlvRootTest {};

TEST_F(UiCheckTest, FormIsFilledInAndReadBack)
{
    Form F;
    std::string Snapshot = Root() + "/form.html";
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            EXPECT_EQ(D.Text(0xFFFF), u"&Server:");
            D.Type(IdcServer, u"dms.beispiel.de");
            D.Choose(IdcProtocol, u"HTTPS");
            D.Check(IdcOffline, BST_INDETERMINATE);
            D.Check(IdcOther);
            D.Choose(IdcFolders, u"Archiv");
            EXPECT_TRUE(D.Snapshot(Snapshot));
            D.Press(IDOK);
        },
        u"Einstellungen");
    ASSERT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IddForm), nullptr, FormProc, (LPARAM)&F), IDOK);
    EXPECT_EQ(F.Server, u"dms.beispiel.de");
    EXPECT_EQ(F.Protocol, u"HTTPS");
    EXPECT_EQ(F.Offline, (UINT)BST_INDETERMINATE);
    EXPECT_TRUE(F.Other);
    EXPECT_EQ(F.Folder, 1);
    std::vector<std::string> Expected = {"WM_INITDIALOG"};
    // "dms.beispiel.de" has 15 characters, and each one typed sends its own EN_CHANGE.
    for (int Letter = 0; Letter < 15; Letter++)
        Expected.push_back("WM_COMMAND 1001 " + std::to_string(EN_CHANGE));
    for (WORD Code : {CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP})
        Expected.push_back("WM_COMMAND 1002 " + std::to_string(Code));
    // Two clicks: the three-state box goes from unchecked to checked and then to indeterminate.
    Expected.push_back("WM_COMMAND 1003 0");
    Expected.push_back("WM_COMMAND 1003 0");
    Expected.push_back("WM_COMMAND 1011 0");
    Expected.push_back("LVN_ITEMCHANGED 1");
    Expected.push_back("WM_COMMAND 1 0");
    EXPECT_EQ(F.Log, Expected);

    std::string Lint;
    // A dialog unit is a quarter of the character's width and an eighth of its height: 220 x 6 / 4
    // = 330, and 150 x 13 / 8 = 243.75, rounded to 244.
    auto Size = Picture(Snapshot, Root() + "/form.png", Lint);
    // 220 x 150 dialog units at 6 x 13 pixels a character: 330 x 244, and the caption bar.
    EXPECT_EQ(Size, std::make_pair(330, 244 + 20));
    EXPECT_EQ(Lint, "");
}

TEST_F(UiCheckTest, WizardIsPressedThroughAndItsPagesSeeTheirNotificationsInOrder)
{
    std::vector<std::string> Log;
    std::u16string Summary = u"Alles bereit.";
    CPropSheet Sheet;
    Sheet.Caption = u"Laufwerk verbinden";
    Sheet.SetWizardMode();
    WizardPage Server(IddServer, Log), Options(IddOptions, Log), Done(IddDone, Log);
    Options.Show = 0;
    Done.Buttons = PSWIZB_BACK | PSWIZB_FINISH;
    Done.Summary = &Summary;
    Sheet.AddPage(&Server);
    Sheet.AddPage(&Options);
    Sheet.AddPage(&Done);
    std::string First = Root() + "/wizard1.html";
    std::string Last = Root() + "/wizard3.html";
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            EXPECT_EQ(D.TemplateId(), IddServer);
            D.Type(IdcAddress, u"https://dms.beispiel.de/");
            EXPECT_TRUE(D.Snapshot(First));
            D.Press(IDD_PROPSHEET_NEXT);
            EXPECT_EQ(D.TemplateId(), IddDone);
            EXPECT_EQ(D.Text(IdcSummary), u"Alles bereit.");
            EXPECT_TRUE(D.Snapshot(Last));
            D.Press(IDD_PROPSHEET_FINISH);
        },
        u"Laufwerk verbinden");
    EXPECT_EQ(Sheet.Run(), 7);
    EXPECT_EQ(Server.Typed, u"https://dms.beispiel.de/");
    // Page 111 declines to appear, so it gets neither PSN_WIZNEXT nor PSN_KILLACTIVE, and one
    // press of Next leads from 110 to 112. Finishing sends page 112 no PSN_KILLACTIVE.
    EXPECT_EQ(Log, (std::vector<std::string>{"110 PSN_SETACTIVE", "110 PSN_WIZNEXT", "110 PSN_KILLACTIVE",
                                             "111 PSN_SETACTIVE", "112 PSN_SETACTIVE", "112 PSN_WIZFINISH"}));
    for (const std::string& Snapshot : {First, Last}) {
        SCOPED_TRACE(Snapshot);
        std::string Lint;
        // Both pages must give the same size. In height, 7 + 140 + 7 + 14 + 7 = 175 units, and 175
        // x 13 / 8 = 284.375 comes to 284; in width, 264 x 6 / 4 = 396.
        auto Size = Picture(Snapshot, Snapshot + ".png", Lint);
        // The sheet: room for the page (250 units wide; at least 140 high) in a margin of 7 units and the
        // buttons' row of 14 below, 264 x 175 units: 396 x 284 pixels, and the caption bar.
        EXPECT_EQ(Size, std::make_pair(396, 284 + 20));
        EXPECT_EQ(Lint, "");
    }
}
}
