// The open and save dialogs made through their registered classes: the
// person's choices and cancels, an event handler that vetoes a folder, the
// types and default extension, the replace question and a file that must
// exist, the test's player on the dialog itself, and a program's script.
#include "shell/filedialog.h"
#include "shellclassestest.h"

#include "com/comint.h"
#include "ole32/ole32.h"
#include "testing/plvtest.h"
#include "win32/win32int.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
// Vetoes the folders below one path and tells every call it hears.
class Handler final : public Com_Object<Handler, IFileDialogEvents, IID_IFileDialogEvents> {
public:
    // The path is matched as a prefix: C:\Drive also vetoes C:\Drive\Share. A path that no test
    // visits, such as C:\Nothing, makes the handler a mere recorder.
    explicit Handler(std::u16string Vetoed) : m_vetoed(std::move(Vetoed)) {}

    // The result can already be read during this call, before Show returns. S_OK lets the dialog
    // close with it.
    HRESULT OnFileOk(IFileDialog* pfd) override
    {
        IShellItem* Item = nullptr;
        std::u16string Chosen = u"(none)";
        if (pfd->GetResult(&Item) == S_OK) {
            LPWSTR Path = nullptr;
            if (Item->GetDisplayName(SIGDN_FILESYSPATH, &Path) == S_OK) {
                Chosen = Path;
                // The name comes from the task allocator and belongs to the caller, so it is
                // copied into Chosen and then freed. The item is a separate reference with its own
                // Release.
                CoTaskMemFree(Path);
            }
            Item->Release();
        }
        Calls.push_back(u"FileOk " + Chosen);
        return S_OK;
    }
    // This comes before the dialog moves, and a failure code keeps it where it is. CloseWith is
    // looked at first, so a handler that closes never gets as far as the veto.
    HRESULT OnFolderChanging(IFileDialog* pfd, IShellItem* psiFolder) override
    {
        LPWSTR Path = nullptr;
        if (psiFolder->GetDisplayName(SIGDN_FILESYSPATH, &Path) != S_OK)
            return E_FAIL;
        std::u16string Folder = Path;
        CoTaskMemFree(Path);
        if (CloseWith != S_OK) {
            Calls.push_back(u"Close " + Folder);
            // The value given to Close is what Show returns afterwards.
            return pfd->Close(CloseWith);
        }
        // The comparison ignores case and stops at the length of the vetoed path, which is what
        // makes it a prefix test.
        bool Veto = _wcsnicmp(Folder.c_str(), m_vetoed.c_str(), m_vetoed.size()) == 0;
        Calls.push_back((Veto ? u"Vetoed " : u"FolderChanging ") + Folder);
        return Veto ? E_FAIL : S_OK;
    }
    // This comes after the move, so the new folder is read from the dialog itself. GetFolder may
    // succeed and GetDisplayName fail, so the release stands outside the first block.
    HRESULT OnFolderChange(IFileDialog* pfd) override
    {
        IShellItem* Folder = nullptr;
        LPWSTR Path = nullptr;
        if (pfd->GetFolder(&Folder) == S_OK && Folder->GetDisplayName(SIGDN_FILESYSPATH, &Path) == S_OK) {
            Calls.push_back(u"FolderChange " + std::u16string(Path));
            CoTaskMemFree(Path);
        }
        if (Folder != nullptr)
            Folder->Release();
        return S_OK;
    }
    HRESULT OnSelectionChange(IFileDialog*) override
    {
        Calls.push_back(u"SelectionChange");
        return S_OK;
    }
    HRESULT OnShareViolation(IFileDialog*, IShellItem*, FDE_SHAREVIOLATION_RESPONSE*) override { return S_OK; }
    HRESULT OnTypeChange(IFileDialog* pfd) override
    {
        // Types count from one, so choosing the second is recorded as "TypeChange 2".
        UINT Index = 0;
        pfd->GetFileTypeIndex(&Index);
        Calls.push_back(u"TypeChange " + Win32_Widen(std::to_string(Index)));
        return S_OK;
    }
    HRESULT OnOverwrite(IFileDialog*, IShellItem*, FDE_OVERWRITE_RESPONSE* pResponse) override
    {
        // The call is recorded and the decision handed back: with FDEOR_DEFAULT the dialog asks
        // its own replace question, which the tests answer as a message box.
        Calls.push_back(u"Overwrite");
        *pResponse = FDEOR_DEFAULT;
        return S_OK;
    }

    // The order of the entries matters, since tests compare the whole list or look at a position
    // in it.
    std::vector<std::u16string> Calls;
    // Set: the handler ends the dialog with it at the first folder change.
    HRESULT CloseWith = S_OK;

private:
    std::u16string m_vetoed;
};

class FileDialogTest : public ShellClassesTest {
protected:
    void SetUp() override
    {
        ShellClassesTest::SetUp();
        for (const char* Folder : {"Local/Work", "Drive/Share", "Start"})
            fs::create_directories(Root() + "/C/" + Folder);
        // One file of each kind lets a type filter show a different list, and old.docx gives the
        // replace question something to find.
        std::ofstream(Root() + "/C/Start/old.docx") << "old";
        std::ofstream(Root() + "/C/Start/notes.txt") << "notes";
    }
    // Iid must be the id of I, because the pointer passes through void** unchecked. A failure is
    // reported here and gives null, so callers assert on the result, and they own the reference
    // they get. EXPECT is used because ASSERT needs a function returning void.
    template <class I>
    static I* New(const CLSID& Class, const IID& Iid)
    {
        I* Dialog = nullptr;
        EXPECT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, Iid, (void**)&Dialog), S_OK);
        return Dialog;
    }
    // A failed ASSERT leaves only this helper, not the test that called it.
    static void StartIn(IFileDialog* Dialog, LPCWSTR Folder)
    {
        IShellItem* Item = nullptr;
        ASSERT_EQ(SHCreateItemFromParsingName(Folder, nullptr, IID_IShellItem, (void**)&Item), S_OK);
        ASSERT_EQ(Dialog->SetFolder(Item), S_OK);
        Item->Release();
    }
    // "(none)" means the dialog has no result, "(no path)" that it has an item without a file
    // system path. Path stays null in the second case, which CoTaskMemFree accepts.
    static std::u16string ResultOf(IFileDialog* Dialog)
    {
        IShellItem* Item = nullptr;
        if (Dialog->GetResult(&Item) != S_OK)
            return u"(none)";
        LPWSTR Path = nullptr;
        std::u16string Out = Item->GetDisplayName(SIGDN_FILESYSPATH, &Path) == S_OK ? Path : u"(no path)";
        CoTaskMemFree(Path);
        Item->Release();
        return Out;
    }
};

TEST_F(FileDialogTest, ASaveDialogWhoseHandlerVetoesAFolderStaysThereAndTakesTheNextChoice)
{
    IFileSaveDialog* Dialog = New<IFileSaveDialog>(CLSID_FileSaveDialog, IID_IFileSaveDialog);
    ASSERT_NE(Dialog, nullptr);
    // The test holds its own reference to the handler, so it can read Calls after Show, and gives
    // it up with Release at the end.
    auto* Events = new Handler(u"C:\\Drive");
    DWORD Cookie = 0;
    ASSERT_EQ(Dialog->Advise(Events, &Cookie), S_OK);
    FILEOPENDIALOGOPTIONS Options = 0;
    ASSERT_EQ(Dialog->GetOptions(&Options), S_OK);
    ASSERT_EQ(Dialog->SetOptions(Options | FOS_FORCEFILESYSTEM), S_OK);
    COMDLG_FILTERSPEC Types[] = {{u"Alle Dateien (*.*)", u"*.*"}, {u"Dokument (*.docx)", u"*.docx"}};
    ASSERT_EQ(Dialog->SetFileTypes(2, Types), S_OK);
    // The types can be set once per dialog; even the same list is refused the second time.
    EXPECT_EQ(Dialog->SetFileTypes(2, Types), E_UNEXPECTED);
    ASSERT_EQ(Dialog->SetFileTypeIndex(1), S_OK);
    ASSERT_EQ(Dialog->SetFileName(u"report.docx"), S_OK);
    ASSERT_EQ(Dialog->SetDefaultExtension(u"docx"), S_OK);
    StartIn(Dialog, u"C:\\Start");

    // Each choice lies in another folder, so the dialog must first change folder. The veto of
    // C:\Drive\Share leaves it open in C:\Start, and the second queued choice is then tried.
    ShellTest_ChooseFile(u"C:\\Drive\\Share\\report.docx");
    ShellTest_ChooseFile(u"C:\\Local\\Work\\report.docx");
    ASSERT_EQ(Dialog->Show(NULL), S_OK);
    EXPECT_EQ(ResultOf(Dialog), u"C:\\Local\\Work\\report.docx");
    EXPECT_EQ(Dialog->GetOptions(&Options), S_OK);
    EXPECT_TRUE(Options & FOS_FORCEFILESYSTEM);

    // The starting folder is announced without being asked about. The vetoed folder has no
    // FolderChange after it, the accepted one has both calls, and FileOk comes last.
    std::vector<std::u16string> Expected = {u"FolderChange C:\\Start", u"Vetoed C:\\Drive\\Share",
                                            u"FolderChanging C:\\Local\\Work", u"FolderChange C:\\Local\\Work",
                                            u"FileOk C:\\Local\\Work\\report.docx"};
    EXPECT_EQ(Events->Calls, Expected);
    std::vector<SHELLTEST_FILEDIALOG> Shown = ShellTest_FileDialogs();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_TRUE(Shown[0].Save);
    EXPECT_EQ(Shown[0].Folder, u"C:\\Start");
    EXPECT_EQ(Shown[0].FileName, u"report.docx");
    ASSERT_EQ(Shown[0].Types.size(), 2u);
    EXPECT_EQ(Shown[0].Types[1].second, u"*.docx");
    EXPECT_EQ(Shown[0].DefaultExtension, u"docx");
    // Folder above is where the dialog opened; Refused and LastFolder tell what happened while it
    // was shown.
    EXPECT_EQ(Shown[0].Refused, std::vector<std::u16string>{u"C:\\Drive\\Share"});
    EXPECT_EQ(Shown[0].LastFolder, u"C:\\Local\\Work");

    ASSERT_EQ(Dialog->Unadvise(Cookie), S_OK);
    // A cookie is good for one Unadvise.
    EXPECT_EQ(Dialog->Unadvise(Cookie), E_INVALIDARG);
    Events->Release();
    Dialog->Release();
}

TEST_F(FileDialogTest, NamesTakeTheTypesExtensionAndAReplaceIsAsked)
{
    IFileSaveDialog* Dialog = New<IFileSaveDialog>(CLSID_FileSaveDialog, IID_IFileSaveDialog);
    ASSERT_NE(Dialog, nullptr);
    COMDLG_FILTERSPEC Types[] = {{u"All files", u"*.*"}, {u"Text", u"*.txt"}};
    Dialog->SetFileTypes(2, Types);
    // The extension may be given with its dot: the result below is old.docx, with a single dot.
    Dialog->SetDefaultExtension(u".docx");
    StartIn(Dialog, u"C:\\Start");
    auto* Events = new Handler(u"C:\\Nothing");
    DWORD Cookie;
    Dialog->Advise(Events, &Cookie);

    // The text type's extension, then the default for a name of "all files".
    ShellTest_ChooseFile(u"plan", 2);
    // "plan" is chosen with type 2, whose pattern *.txt gives the extension ahead of the default
    // docx. No plan.txt exists, so no replace question comes.
    ASSERT_EQ(Dialog->Show(NULL), S_OK);
    EXPECT_EQ(ResultOf(Dialog), u"C:\\Start\\plan.txt");
    UINT Index = 0;
    Dialog->GetFileTypeIndex(&Index);
    EXPECT_EQ(Index, 2u);
    // Entry 0 is the FolderChange for the starting folder, so the type change is entry 1.
    EXPECT_EQ(Events->Calls.at(1), u"TypeChange 2");
    // The last choice left the type at 2, which would turn "old" into old.txt. Type 1 is *.*, so
    // the default extension applies and gives old.docx, a file that exists.
    Dialog->SetFileTypeIndex(1);
    // A replace declined keeps the dialog open for the next choice.
    ShellTest_ChooseFile(u"old");
    Win32Test_AnswerMessageBox(IDNO, u"old.docx already exists");
    ShellTest_ChooseFile(u"old");
    Win32Test_AnswerMessageBox(IDYES, u"old.docx already exists");
    ASSERT_EQ(Dialog->Show(NULL), S_OK);
    EXPECT_EQ(ResultOf(Dialog), u"C:\\Start\\old.docx");
    // Each of the two questions, the one answered No and the one answered Yes, was announced to
    // the handler first.
    EXPECT_EQ(std::count(Events->Calls.begin(), Events->Calls.end(), u"Overwrite"), 2);

    ShellTest_CancelFileDialog();
    EXPECT_EQ(Dialog->Show(NULL), HRESULT_FROM_WIN32(ERROR_CANCELLED));
    // The cancelled Show also drops the result of the one before it, so old.docx is no longer
    // reported.
    EXPECT_EQ(ResultOf(Dialog), u"(none)");
    Dialog->Unadvise(Cookie);
    Events->Release();
    Dialog->Release();
}

TEST_F(FileDialogTest, AHandlerThatClosesTheDialogEndsItWithItsResult)
{
    IFileSaveDialog* Dialog = New<IFileSaveDialog>(CLSID_FileSaveDialog, IID_IFileSaveDialog);
    ASSERT_NE(Dialog, nullptr);
    auto* Events = new Handler(u"C:\\Nothing");
    Events->CloseWith = E_ABORT;
    DWORD Cookie;
    Dialog->Advise(Events, &Cookie);
    StartIn(Dialog, u"C:\\Start");
    // Close works only while the dialog is being shown; before Show it is refused.
    EXPECT_EQ(Dialog->Close(E_ABORT), E_UNEXPECTED);
    // The folder in this path starts a folder change, and there the handler closes the dialog. The
    // name is never accepted, so no FileOk is recorded and the result stays empty.
    ShellTest_ChooseFile(u"C:\\Local\\Work\\kept.txt");
    EXPECT_EQ(Dialog->Show(NULL), E_ABORT);
    EXPECT_EQ(ResultOf(Dialog), u"(none)");
    EXPECT_EQ(Events->Calls, (std::vector<std::u16string>{u"FolderChange C:\\Start", u"Close C:\\Local\\Work"}));
    EXPECT_TRUE(ShellTest_FileDialogs().at(0).Result.empty());
    Dialog->Unadvise(Cookie);
    Events->Release();
    Dialog->Release();
}

TEST_F(FileDialogTest, AnOpenDialogWantsAFileThatIsThereAndThePlayerMayAnswerIt)
{
    IFileOpenDialog* Dialog = New<IFileOpenDialog>(CLSID_FileOpenDialog, IID_IFileOpenDialog);
    ASSERT_NE(Dialog, nullptr);
    COMDLG_FILTERSPEC Types[] = {{u"Text files", u"*.txt"}, {u"All files", u"*.*"}};
    Dialog->SetFileTypes(2, Types);
    Dialog->SetTitle(u"Select a rendition file to upload.");
    StartIn(Dialog, u"C:\\Start");

    // An open dialog insists on an existing file though the test sets no option for it. After the
    // message it stays open, and the player below takes over.
    ShellTest_ChooseFile(u"missing.txt");
    Win32Test_AnswerMessageBox(IDOK, u"File not found");
    // The person looks at the dialog, picks a listed file and opens it.
    Win32Test_Play(
        [](Win32TestDialog& Seen) {
            // This runs while Show is still waiting. The first type is *.txt, so old.docx is not
            // listed until the type is changed.
            EXPECT_EQ(Seen.Text(FILEDLG_IDC_FOLDER), u"C:\\Start");
            EXPECT_EQ(Seen.Items(FILEDLG_IDC_FILES), std::vector<std::u16string>{u"notes.txt"});
            Seen.Choose(FILEDLG_IDC_TYPE, u"All files");
            EXPECT_EQ(Seen.Items(FILEDLG_IDC_FILES), (std::vector<std::u16string>{u"notes.txt", u"old.docx"}));
            // Picking a file puts its name in the name field, and OK then opens it.
            Seen.Choose(FILEDLG_IDC_FILES, u"old.docx");
            EXPECT_EQ(Seen.Text(FILEDLG_IDC_NAME), u"old.docx");
            Seen.Press(IDOK);
        },
        u"Select a rendition file");
    ASSERT_EQ(Dialog->Show(NULL), S_OK);
    EXPECT_EQ(ResultOf(Dialog), u"C:\\Start\\old.docx");
    Dialog->Release();
}

TEST_F(FileDialogTest, AProgramsScriptAnswersAndLogsItsDialogs)
{
    std::string Script = Root() + "/filedialog.script";
    // The stream is a temporary, closed at the end of the statement, so the script is complete on
    // disk before Show. Its first line names a folder, which moves the dialog; the second names a
    // file in that folder.
    std::ofstream(Script) << "CHOOSE C:\\Local\\Work\nCHOOSE result.txt\n";
    setenv("PLV_FILEDIALOG_SCRIPT", Script.c_str(), 1);
    IFileSaveDialog* Dialog = New<IFileSaveDialog>(CLSID_FileSaveDialog, IID_IFileSaveDialog);
    ASSERT_NE(Dialog, nullptr);
    StartIn(Dialog, u"C:\\Start");
    Dialog->SetFileName(u"draft.txt");
    HRESULT Hr = Dialog->Show(NULL);
    // The variable belongs to the whole process. It is removed before the assertion, which could
    // leave the test and pass the script on to later ones.
    unsetenv("PLV_FILEDIALOG_SCRIPT");
    ASSERT_EQ(Hr, S_OK);
    EXPECT_EQ(ResultOf(Dialog), u"C:\\Local\\Work\\result.txt");
    Dialog->Release();

    std::ifstream Log(Script + ".log");
    std::string Text((std::istreambuf_iterator<char>(Log)), {});
    // The log keeps what the dialog opened with, so draft.txt stands in the SHOW line though
    // result.txt was chosen.
    EXPECT_EQ(Text, "SHOW Save As\tC:\\Start\tdraft.txt\nFOLDER C:\\Local\\Work\nRESULT C:\\Local\\Work\\result.txt\n");
}
}  // namespace
