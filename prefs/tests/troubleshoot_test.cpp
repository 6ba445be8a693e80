// The troubleshooting settings as an administrator sees and changes them:
// what the dialog shows of the machine's values, what its Apply writes,
// and the System event log cleared with or without its copy.
#include "prefs/troubleshoot.h"

#include "support/productkeys.h"
#include "testing/pictures.h"
#include "win32/win32dialog.h"
#include "win32/win32evtlog.h"
#include "win32/win32test.h"

#include "testing/plvtest.h"

#include <string>

namespace {
// Runs the troubleshooting dialog against prepared registry values and a prepared System log, then
// checks what it showed and left behind. Parameters is the key of the values in force, Defaults
// that of the template the dialog edits. The first two tests set values with Set, play steps
// through Run and read the result with Get, where -1 stands for a missing value. The last one
// fills the log with Append, counts it with Records and queues its message box answers before Run,
// since the dialog blocks until it is closed.
const WCHAR Parameters[] = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";
const WCHAR Defaults[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options\\DefaultSettings";

class TroubleshootTest : public PlvRootTest {
protected:
    void Set(const WCHAR* Path, const WCHAR* Name, DWORD Value)
    {
        RegistryKeyHolder Key(HKEY_LOCAL_MACHINE, Path, NULL);
        ASSERT_EQ(Key.WriteDword(Name, Value), ERROR_SUCCESS);
    }
    // The value; -1 when there is none.
    long long Get(const WCHAR* Path, const WCHAR* Name)
    {
        RegistryKey Key(HKEY_LOCAL_MACHINE, Path);
        DWORD Value = 0;
        // The wider type keeps a missing value apart from every DWORD: 0xFFFFFFFF comes back as
        // 4294967295, not as -1.
        return Key.QueryValue(Name, &Value) == ERROR_SUCCESS ? (long long)Value : -1;
    }
    void Append(int Count)
    {
        for (int i = 0; i < Count; i++) {
            plvfs::EventRecordParts Parts;
            Parts.EventId = 0x402A0006;
            Parts.Source = u"PLVMRX";
            Parts.Computer = u"HOST";
            ASSERT_EQ(plvfs::EventLog_Append(u"System", Parts), STATUS_SUCCESS);
        }
    }
    DWORD Records(HANDLE Log)
    {
        // 99 is a count no test expects, so a failed call cannot pass for an empty log.
        DWORD Count = 99;
        EXPECT_TRUE(GetNumberOfEventLogRecords(Log, &Count));
        return Count;
    }
    // Runs the dialog with Steps; its result.
    INT_PTR Run(std::function<void(Win32TestDialog&)> Steps)
    {
        AdminTroubleshootConfigDlg Dialog(NULL);
        // The steps are queued before DoModal, which does not return until they have closed the
        // dialog.
        Win32Test_Play(Steps, u"Admin Troubleshooting Settings");
        return Dialog.DoModal();
    }
};

// The template's options shown as they stand: level and categories, the
// editable boxes, the debugger settings shown but fixed, Apply off until
// something changes, and Cancel writing nothing.
TEST_F(TroubleshootTest, TheDialogShowsTheMachinesValues)
{
    // The low word is the level, here 2. The high word holds the categories, bit 16 + i for box
    // 1200 + i: 0x8212 has bits 1, 4, 9 and 15, the boxes expected ticked below.
    Set(Defaults, u"TroubleshootOptions", 0x82120002);
    // The high word 0x0003 ticks the first two debugger boxes, 1220 and 1221; the low word 0x0101
    // goes with the ticks at 1301 and 1302.
    Set(Parameters, u"DbgLoggingOptions", 0x00030101);
    std::string Faults;
    INT_PTR Result = Run([&](Win32TestDialog& D) {
        EXPECT_EQ(D.Text(1146), u"Critical and major events");
        // No buffer size was written, so the dialog shows its default.
        EXPECT_EQ(D.Text(1147), u"64 KB");
        for (int i = 0; i < 16; i++) {
            bool Set = i == 1 || i == 4 || i == 9 || i == 15;
            EXPECT_EQ(D.Checked(1200 + i), Set ? BST_CHECKED : BST_UNCHECKED) << i;
            // Boxes 0, 7 and 12 cannot be changed by the user.
            EXPECT_EQ(D.Enabled(1200 + i), i != 0 && i != 7 && i != 12) << i;
            EXPECT_FALSE(D.Enabled(1220 + i)) << i;
            EXPECT_EQ(D.Checked(1220 + i), i < 2 ? BST_CHECKED : BST_UNCHECKED) << i;
        }
        EXPECT_EQ(D.Checked(1301), (UINT)BST_CHECKED);
        EXPECT_EQ(D.Checked(1302), (UINT)BST_CHECKED);
        EXPECT_FALSE(D.Enabled(1301));
        EXPECT_FALSE(D.Enabled(IDOK));
        D.Check(1202);
        EXPECT_TRUE(D.Enabled(IDOK));
        // Taking the tick back turns Apply off again, so the dialog must compare with the values
        // it loaded and not just note that something was touched.
        D.Check(1202, BST_UNCHECKED);
        EXPECT_FALSE(D.Enabled(IDOK));
        Faults = PlvTest_PictureFaults(D, Root() + "/troubleshoot.html");
        D.Press(IDCANCEL);
    });
    EXPECT_EQ(Result, IDCANCEL);
    EXPECT_EQ(Faults, "");
    EXPECT_EQ(Get(Defaults, u"TroubleshootOptions"), 0x82120002);
    EXPECT_EQ(Get(Parameters, u"TroubleshootOptions"), -1);
    EXPECT_EQ(Get(Parameters, u"TraceLogBufferSize"), -1);
}

// What Apply writes: the template always, the driver's value only while
// troubleshooting runs; a level or size that matches no item is kept as
// none; the debugger bytes come from the template's.
TEST_F(TroubleshootTest, ApplyWritesWhatChanged)
{
    // The first five numbers are the state before the dialog, those ending in 2 the state after
    // it. In Buffer2 and Debugger2, -1 means left as set up. Checking 1202 sets bit 18, so
    // 0x00020001 becomes 0x00060001. In the last case the value in force keeps its high word
    // 0x0001 and takes the template's low word 0x0202, giving 0x00010202.
    struct Case {
        const char* Name;
        DWORD Template, Active, Buffer, Debugger, DebuggerTemplate;
        std::function<void(Win32TestDialog&)> Change;
        long long Template2, Active2, Buffer2, Debugger2;
    } Cases[] = {
        {"inactive: the template alone", 0x00020001, 0, 0x10000, 0, 0xCFFF0101, [](Win32TestDialog& D) { D.Check(1202); },
         0x00060001, 0, -1, -1},
        {"active: both", 0x00020001, 0x00020001, 0x10000, 0, 0xCFFF0101,
         [](Win32TestDialog& D) { D.Choose(1146, u"Debugging info as well"); }, 0x00020004, 0x00020004, -1, -1},
        {"a level of 7 becomes 0", 0x00020007, 0, 0x10000, 0, 0xCFFF0101, [](Win32TestDialog& D) { D.Check(1203); },
         0x000A0000, 0, -1, -1},
        {"an unlisted size stays", 0x00020001, 0, 0x20000, 0, 0xCFFF0101, [](Win32TestDialog& D) { D.Check(1203); },
         0x000A0001, 0, 0x20000, -1},
        {"a listed size", 0x00020001, 0, 0x20000, 0, 0xCFFF0101, [](Win32TestDialog& D) { D.Choose(1147, u"1 MB"); },
         0x00020001, 0, 0x100000, -1},
        {"the template's debugger bytes", 0x00020001, 0, 0x10000, 0x00010101, 0xCFFF0202,
         [](Win32TestDialog& D) { D.Check(1205); }, 0x00220001, 0, -1, 0x00010202},
    };
    for (const Case& C : Cases) {
        // Values outlive a case, so they are deleted first; otherwise a size written by one case
        // would be found by the next.
        for (const WCHAR* Path : {Parameters, Defaults}) {
            RegistryKeyHolder Key(HKEY_LOCAL_MACHINE, Path, NULL);
            for (const WCHAR* Name : {u"TroubleshootOptions", u"TraceLogBufferSize", u"DbgLoggingOptions"})
                Key.DeleteValue(Name);
        }
        Set(Defaults, u"TroubleshootOptions", C.Template);
        Set(Defaults, u"DbgLoggingOptions", C.DebuggerTemplate);
        // This is written even when 0, so an inactive case expects 0 afterwards and not -1.
        Set(Parameters, u"TroubleshootOptions", C.Active);
        // 0x10000, the 64 KB default, stands for no stored size, which lets the test see that
        // Apply does not add one.
        if (C.Buffer != 0x10000)
            Set(Parameters, u"TraceLogBufferSize", C.Buffer);
        if (C.Debugger != 0)
            Set(Parameters, u"DbgLoggingOptions", C.Debugger);
        INT_PTR Result = Run([&](Win32TestDialog& D) {
            C.Change(D);
            EXPECT_TRUE(D.Enabled(IDOK)) << C.Name;
            D.Press(IDOK);
        });
        EXPECT_EQ(Result, 1) << C.Name;
        EXPECT_EQ(Get(Defaults, u"TroubleshootOptions"), C.Template2) << C.Name;
        EXPECT_EQ(Get(Parameters, u"TroubleshootOptions"), C.Active2) << C.Name;
        // An expected -1 becomes the starting value if one was written; otherwise the value must
        // still be missing.
        EXPECT_EQ(Get(Parameters, u"TraceLogBufferSize"), C.Buffer != 0x10000 && C.Buffer2 == -1 ? C.Buffer : C.Buffer2)
            << C.Name;
        EXPECT_EQ(Get(Parameters, u"DbgLoggingOptions"), C.Debugger2 == -1 && C.Debugger != 0 ? C.Debugger : C.Debugger2)
            << C.Name;
    }
}

// Clearing the System log: with its copy in the temporary folder, without
// one, or not at all.
TEST_F(TroubleshootTest, TheSystemLogIsClearedWithOrWithoutItsCopy)
{
    WCHAR Temp[MAX_PATH + 1] = {};
    ASSERT_NE(GetTempPathW(MAX_PATH + 1, Temp), 0u);
    std::u16string Folder = Temp;
    for (size_t At = Folder.find(u'\\', 3); At != std::u16string::npos; At = Folder.find(u'\\', At + 1))
        CreateDirectoryW(Folder.substr(0, At).c_str(), NULL);
    struct Case {
        int Answer;
        const char16_t* Result;    // NULL: no result shown
        DWORD Left;
        bool Copy;
    } Cases[] = {
        {IDCANCEL, nullptr, 3, false},
        {IDYES, u"System Event Log is cleared. A copy of the log was saved in the file,\n\n", 0, true},
        {IDNO, u"System Event Log is cleared.", 0, false},
    };
    for (const Case& C : Cases) {
        // The list of shown boxes grows over the cases, so its length is noted here and the
        // earlier boxes are dropped below.
        size_t Shown = Win32Test_MessageBoxes().size();
        HANDLE Log = OpenEventLogW(NULL, u"System");
        ASSERT_NE(Log, nullptr);
        // The cancelled case leaves its three records, so the log is emptied before each case gets
        // its own three.
        ASSERT_TRUE(ClearEventLogW(Log, NULL));
        ASSERT_NO_FATAL_FAILURE(Append(3));
        Win32Test_AnswerMessageBox(C.Answer, u"Do you want to save the system events");
        // Cancel ends with the question, so a second answer is queued only when a result box will
        // follow.
        if (C.Result != nullptr)
            Win32Test_AnswerMessageBox(IDOK, C.Result);
        Run([](Win32TestDialog& D) {
            D.Press(1320);
            D.Press(IDCANCEL);
        });
        EXPECT_EQ(Records(Log), C.Left);
        CloseEventLog(Log);
        std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
        Boxes.erase(Boxes.begin(), Boxes.begin() + (ptrdiff_t)Shown);
        ASSERT_EQ(Boxes.size(), C.Result != nullptr ? 2u : 1u);
        EXPECT_EQ(Boxes[0].Caption, u"Clear System Event Log");
        // The low four bits of the type hold the button set; icon and default button are left out
        // of the comparison.
        EXPECT_EQ(Boxes[0].Type & 0xF, (UINT)MB_YESNOCANCEL);
        EXPECT_EQ(Boxes[0].Text, u"Do you want to save the system events to a file before clearing it?");
        if (C.Result == nullptr)
            continue;
        EXPECT_EQ(Boxes[1].Caption, u"Lumavault Drive (Administrator)");
        EXPECT_EQ(Boxes[1].Text.rfind(C.Result, 0), 0u);
        if (!C.Copy)
            continue;
        // The expected text ends with the blank line, so the rest of the message is the path
        // alone.
        std::u16string Path = Boxes[1].Text.substr(std::u16string(C.Result).size());
        EXPECT_EQ(Path.rfind(std::u16string(Temp) + u"LVDriveSyseventLog@", 0), 0u);
        EXPECT_EQ(Path.substr(Path.size() - 5), u".evtx");
        HANDLE Copy = OpenBackupEventLogW(NULL, Path.c_str());
        ASSERT_NE(Copy, nullptr) << GetLastError();
        // The copy holds all three records while the log itself is empty, so it must have been
        // made before the clearing.
        EXPECT_EQ(Records(Copy), 3u);
        CloseEventLog(Copy);
    }
}
}
