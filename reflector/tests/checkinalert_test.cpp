// The failed check-in's alert and its rescue copy as a person meets them:
// the alert's text, the save dialog with its types, a folder of the drive
// refused, a file there replaced only when the person agrees, and the work
// copy moved to where the person chose.
#include "reflector/checkinalert.h"
#include "reflector/tests/hostfixture.h"

#include "ole32/ole32.h"
#include "support/regkey.h"
#include "shell/filedialog.h"
#include "testing/messagewindow.h"
#include "testing/pictures.h"
#include "win32/win32test.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

class CheckinAlertTest : public ReflectorHostTest {
protected:
    void SetUp() override
    {
        ReflectorHostTest::SetUp();
        // The save dialog's class, registered as the system has it.
        HMODULE Shell = LoadLibraryW(u"shellclasses.dll");
        ASSERT_NE(Shell, nullptr);
        auto Register = (HRESULT(*)())GetProcAddress(Shell, "DllRegisterServer");
        ASSERT_NE(Register, nullptr);
        ASSERT_EQ(Register(), S_OK);
        FreeLibrary(Shell);
        ASSERT_TRUE(SetEnvironmentVariableW(u"TMP", u"C:\\Temp"));
        for (const char16_t* Folder : {u"C:\\Temp", u"C:\\Rescue"})
            ASSERT_TRUE(CreateDirectoryW(Folder, NULL));
        // The friendly name of .docx.
        RegistryKey(HKEY_CLASSES_ROOT, u".docx").SetString(u"PlvTest.Document", NULL);
        RegistryKey(HKEY_CLASSES_ROOT, u"PlvTest.Document").SetString(u"Textdokument", NULL);
    }
    // Writes a file of the drive C: with Text.
    void Write(const std::string& Path, const std::string& Text)
    {
        std::string Linux = Root() + "/C/" + Path;
        for (size_t At = Linux.find('/', Root().size() + 3); At != std::string::npos; At = Linux.find('/', At + 1))
            mkdir(Linux.substr(0, At).c_str(), 0700);
        std::ofstream(Linux) << Text;
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        ReflectorHostTest::TearDown();
    }
    std::string Read(const std::string& Path)
    {
        std::ifstream In(Root() + "/C/" + Path);
        if (!In)
            return "(none)";
        std::stringstream Text;
        Text << In.rdbuf();
        return Text.str();
    }
    EventRecord Failure(ULONG ChangeCode = K2UEVT_CODE_CHECKIN_ALERT)
    {
        EventRecord E(u"\\Home\\Docs\\report.docx", ChangeCode);
        E.Head()->Value3 = 4 | (ULONGLONG)2 << 32;    // the parent Collection-4
        return E;
    }
};

TEST_F(CheckinAlertTest, TheRescueCopyGoesWhereThePersonChoosesAndReplacesOnlyWithConsent)
{
    Write("Work/report.docx", "draft");
    Write("Rescue/report.docx", "older");
    EventRecord E = Failure();
    PlvCheckinFailureAlertUI Alert(Window.get(), E.Head());
    Alert.FileName.Assign(u"report.docx");

    // The name of a file there: the person declines to replace it, and
    // takes another name.
    ShellTest_ChooseFile(u"C:\\Rescue\\report.docx");
    Win32Test_AnswerMessageBox(IDNO, u"report.docx already exists");
    ShellTest_ChooseFile(u"C:\\Rescue\\report (gerettet).docx");
    EXPECT_EQ(Alert.SaveAs(u"C:\\Work\\report.docx"), 1);
    EXPECT_EQ(Read("Rescue/report.docx"), "older");
    EXPECT_EQ(Read("Rescue/report (gerettet).docx"), "draft");
    EXPECT_EQ(Read("Work/report.docx"), "(none)");
    EXPECT_TRUE(Console.HasLine(u"User saved failed check-in as 'C:\\Rescue\\report (gerettet).docx'"));
    auto Shown = ShellTest_FileDialogs();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_TRUE(Shown[0].Save);
    EXPECT_EQ(Shown[0].FileName, u"report.docx");
    using Type = std::pair<std::u16string, std::u16string>;
    EXPECT_EQ(Shown[0].Types, (std::vector<Type>{{u"Alle Dateien (*.*)", u"*.*"}, {u"Textdokument (*.docx)", u"*.docx"}}));
    EXPECT_EQ(Shown[0].TypeIndex, 1u);
    EXPECT_EQ(Shown[0].DefaultExtension, u"docx");
    EXPECT_NE(Shown[0].Options & FOS_FORCEFILESYSTEM, 0u);

    // With consent the file there gives way.
    Write("Work/report.docx", "second draft");
    ShellTest_ChooseFile(u"C:\\Rescue\\report.docx");
    Win32Test_AnswerMessageBox(IDYES, u"report.docx already exists");
    EXPECT_EQ(Alert.SaveAs(u"C:\\Work\\report.docx"), 1);
    EXPECT_EQ(Read("Rescue/report.docx"), "second draft");

    // Cancelled: the work copy stays.
    Write("Work/report.docx", "third draft");
    ShellTest_CancelFileDialog();
    EXPECT_EQ(Alert.SaveAs(u"C:\\Work\\report.docx"), 0);
    EXPECT_EQ(Read("Work/report.docx"), "third draft");
    EXPECT_TRUE(Console.HasLine(u"User canceled saving of failed check-in"));
}

TEST_F(CheckinAlertTest, AFolderOfTheDriveIsRefused)
{
    // The drive's share as the mount shows it to this user.
    std::string Share = Root() + "/mount/" + std::to_string(geteuid()) + "/PLV@srv/Home";
    for (const std::string& Folder : {Root() + "/mount", Root() + "/mount/" + std::to_string(geteuid()),
                                      Root() + "/mount/" + std::to_string(geteuid()) + "/PLV@srv", Share})
        mkdir(Folder.c_str(), 0700);
    Write("Work/report.docx", "draft");
    EventRecord E = Failure();
    PlvCheckinFailureAlertUI Alert(Window.get(), E.Head());
    Alert.FileName.Assign(u"report.docx");
    ShellTest_ChooseFile(u"\\\\PLV@srv\\Home\\report.docx");
    Win32Test_AnswerMessageBox(IDOK, u"Als Speicherziel darf kein Lumavault-Server");
    ShellTest_ChooseFile(u"C:\\Rescue\\report.docx");
    EXPECT_EQ(Alert.SaveAs(u"C:\\Work\\report.docx"), 1);
    auto Shown = ShellTest_FileDialogs();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].Refused, std::vector<std::u16string>{u"\\\\PLV@srv\\Home"});
    EXPECT_EQ(Shown[0].Result, u"C:\\Rescue\\report.docx");
    auto Boxes = Win32Test_MessageBoxes();
    ASSERT_FALSE(Boxes.empty());
    EXPECT_EQ(Boxes[0].Caption, u"Lumavault Drive");
    EXPECT_EQ(Boxes[0].Type & MB_ICONMASK, (UINT)MB_ICONERROR);
    EXPECT_EQ(Read("Rescue/report.docx"), "draft");

    struct Case {
        const char16_t* Path;
        BOOL OnDrive;
    } Cases[] = {{u"\\\\plv@srv\\Home", TRUE}, {u"\\\\PLV@", TRUE}, {u"C:\\Rescue", FALSE}, {u"\\\\other\\share", FALSE},
                 {u"C:", FALSE}};
    for (const Case& C : Cases)
        EXPECT_EQ(IsPlvUncFolder(C.Path), C.OnDrive) << std::string(C.Path, C.Path + 4);
}

TEST_F(CheckinAlertTest, TheWorkCopyIsLookedForUnderTheServerAndTheDestination)
{
    Write("Temp/LVDrive/srv/Collection-4/report.docx", "draft");
    EventRecord E = Failure();
    PlvCheckinFailureAlertUI Alert(Window.get(), E.Head());
    Alert.ServerName.Assign(u"srv");
    Alert.Destination.Assign(u"Collection-4");
    Alert.FileName.Assign(u"report.docx");
    WString Found;
    EXPECT_TRUE(Alert.FindWork(Found));
    EXPECT_EQ(std::u16string(Found.GetText()), u"C:\\Temp\\LVDrive\\srv\\Collection-4\\report.docx");
    EXPECT_TRUE(Console.HasLine(u"Work found for failed check-in: 'C:\\Temp\\LVDrive\\srv\\Collection-4\\report.docx'"));

    // A name from the server that would lead elsewhere finds nothing.
    Write("Temp/LVDrive/report.docx", "elsewhere");
    Alert.ServerName.Assign(u"srv\\..");
    Alert.Destination.Assign(u"..");
    EXPECT_FALSE(Alert.FindWork(Found));
}

// An event without error status, and no work copy: the alert with OK
// only, on a thread of its own that the host forgets when it ends.
TEST_F(CheckinAlertTest, TheAlertRunsOnItsOwnThreadAndNamesAnUnknownError)
{
    Win32Test_AnswerMessageBox(IDOK, u"(UNBEKANNT)");
    EventRecord E = Failure();
    Window->HandleEvent(K2UEVT_CHECKINFAILED, E.Head(), &Map);
    EXPECT_TRUE(Console.HasLine(u"Checkin failed."));
    EXPECT_TRUE(Console.HasLine(u"File: \\Home\\Docs\\report.docx"));
    ASSERT_TRUE(PlvMessageWindow::PumpUntil(
        [&] {
            Window->Lock();
            int Running = Window->m_alertThreads.GetCount();
            Window->Unlock();
            return Running == 0 && !Win32Test_MessageBoxes().empty();
        },
        20));
    auto Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, u"Lumavault Drive");
    EXPECT_EQ(Boxes[0].Text, u"Die Datei konnte aufgrund eines Fehlers nicht eingecheckt werden. \n\nDatei: report.docx\n"
                             u"Server: \nZiel: \\Home\\Docs\n\nFehler: (UNBEKANNT)");
    EXPECT_EQ(Boxes[0].Type, (UINT)(MB_SYSTEMMODAL | MB_ICONWARNING | MB_OK));
    EXPECT_TRUE(Console.Alerts().empty());

    // Flag bit 0 at byte 84: no thread, the console's alert instead.
    EventRecord Plain = Failure();
    Plain.Head()->Value4 = 1ULL << 32;
    Window->HandleEvent(K2UEVT_CHECKINFAILED, Plain.Head(), &Map);
    auto Alerts = Console.Alerts();
    ASSERT_EQ(Alerts.size(), 1u);
    EXPECT_EQ(Alerts[0].Caption, u"Datei konnte nicht eingecheckt werden");
    EXPECT_EQ(Alerts[0].Text, u"report.docx");
    EXPECT_EQ(Win32Test_MessageBoxes().size(), 1u);
}

// The alert and the rescue copy's save dialog as the person sees them:
// every label its template's, the alert's message whole above its OK
// button.
TEST_F(CheckinAlertTest, TheAlertAndTheSaveDialogShowTheirTextsWhole)
{
    std::string Alert;
    std::u16string Message;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            Alert = PlvTest_PictureFaults(D, Root() + "/alert.html");
            Message = D.Text(0xFFFF);
            D.Press(IDOK);
        },
        u"Lumavault Drive");
    EventRecord E = Failure();
    Window->HandleEvent(K2UEVT_CHECKINFAILED, E.Head(), &Map);
    ASSERT_TRUE(PlvMessageWindow::PumpUntil(
        [&] {
            Window->Lock();
            int Running = Window->m_alertThreads.GetCount();
            Window->Unlock();
            return Running == 0 && !Message.empty();
        },
        20));
    EXPECT_NE(Message.find(u"Fehler: (UNBEKANNT)"), std::u16string::npos);
    EXPECT_EQ(Alert, "");

    Write("Work/report.docx", "draft");
    PlvCheckinFailureAlertUI Rescue(Window.get(), E.Head());
    Rescue.FileName.Assign(u"report.docx");
    std::string Save;
    Win32Test_Play([&](Win32TestDialog& D) {
        Save = PlvTest_PictureFaults(D, Root() + "/rescue.html");
        D.Press(IDCANCEL);
    });
    EXPECT_EQ(Rescue.SaveAs(u"C:\\Work\\report.docx"), 0);
    EXPECT_EQ(Save, "");
    EXPECT_EQ(ShellTest_FileDialogs().size(), 1u);
}
}
