// New-file templates from the Windows ShellNew folder and the user's
// Templates folder, empty files where the file type asks for one, and the
// small shell helpers.
#include "items/shellnew.h"

#include "shell/namespace.h"
#include "shell/shell.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"

#include "testing/plvtest.h"

#include <string>

namespace {

// Checks how template files are found and copied into the cache folder, and what happens when an
// extension has none. SetUp points the cache path shared by the whole module at C:\Cache, creates
// that folder and both template folders, and keeps the old path for TearDown to put back. The
// tests then place files or registry values, let MakeFile work, and compare the path it reports
// and the bytes it left there.
class ShellNewTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        memcpy(m_saved, LvsupModuleCore.CacheFolder, sizeof m_saved);
        wcscpy(LvsupModuleCore.CacheFolder, u"C:\\Cache");
        MakeFolders(u"C:\\Cache");
        m_shellNew = LvShellNewFolder();
        MakeFolders(m_shellNew);
        WCHAR Templates[MAX_PATH];
        ASSERT_EQ(SHGetFolderPathW(NULL, CSIDL_TEMPLATES, NULL, 0, Templates), S_OK);
        m_templates = Templates;
        MakeFolders(m_templates);
    }
    void TearDown() override
    {
        memcpy(LvsupModuleCore.CacheFolder, m_saved, sizeof m_saved);
        PlvRootTest::TearDown();
    }

    // CreateDirectoryW makes one level at a time, so each parent is created first. The search
    // starts behind the drive: in C:\Windows\ShellNew it finds the backslash at 10, makes
    // C:\Windows, then the full path. Folders that exist already just make the call fail, which is
    // ignored.
    static void MakeFolders(const std::u16string& Path)
    {
        for (size_t At = Path.find(u'\\', 3); At != std::u16string::npos; At = Path.find(u'\\', At + 1))
            CreateDirectoryW(Path.substr(0, At).c_str(), NULL);
        CreateDirectoryW(Path.c_str(), NULL);
    }
    static void Put(const std::u16string& Path, const std::string& Bytes)
    {
        HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Written = 0;
        WriteFile(File, Bytes.data(), (DWORD)Bytes.size(), &Written, NULL);
        CloseHandle(File);
    }
    // Reads at most 256 bytes, enough for the short texts used here. The marker for a missing file
    // keeps it apart from an empty one, and building the string by length preserves NUL bytes.
    static std::string Get(const std::u16string& Path)
    {
        HANDLE File = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (File == INVALID_HANDLE_VALUE)
            return "(missing)";
        char Buffer[256];
        DWORD Read = 0;
        ReadFile(File, Buffer, sizeof Buffer, &Read, NULL);
        CloseHandle(File);
        return std::string(Buffer, Read);
    }
    // A NULL name writes the key's default value, which is where an extension names its class.
    static void SetValue(const std::u16string& Key, const WCHAR* Name, const WCHAR* Value)
    {
        RegistryKey Entry(HKEY_CLASSES_ROOT, Key.c_str());
        Entry.SetString(Value, Name);
    }

    std::u16string m_shellNew, m_templates;

private:
    WCHAR m_saved[MAX_PATH];
};

TEST_F(ShellNewTest, TheShellNewFolderWinsAndOddNamesAreNeverListed)
{
    EXPECT_EQ(m_shellNew, u"C:\\Windows\\ShellNew");
    Put(m_shellNew + u"\\Sheet.xlsx", "from ShellNew");
    // Same extension as the file in ShellNew apart from case, so this one has to lose.
    Put(m_templates + u"\\Workbook.XLSX", "from Templates");
    Put(m_templates + u"\\Letter.docx", "a letter");
    Put(m_templates + u"\\README", "no extension");
    Put(m_templates + u"\\odd.my ext", "a blank in the extension");
    Put(m_templates + u"\\trailing.", "an empty extension");

    CShellNewTemplateList List;
    ASSERT_EQ(CShellNewTemplate::ListTemplates(List), S_OK);
    std::u16string Seen;
    // The loop runs over the capacity, not the number of entries, so slots that give no entry are
    // skipped.
    for (int i = 0; i < List.GetCapacity(); i++) {
        CShellNewTemplate* Entry = NULL;
        if (List.GetAt(i, &Entry) != S_OK)
            continue;
        Seen += std::u16string(Entry->FileName) + u"=" + (Entry->Kind == TemplateInShellNew ? u"1" : u"0") + u";";
        EXPECT_EQ(Entry->List, &List);
    }
    // ShellNew entries come first, marked 1. Workbook.XLSX is absent because its extension was
    // already taken, and the three odd names never appear.
    EXPECT_EQ(Seen, u"Sheet.xlsx=1;Letter.docx=0;");

    CShellNewTemplate Record;
    wcscpy(Record.Extension, u".XLSX");
    Record.TargetName.Assign(u"\\\\server\\share\\Budget 2027.xlsx");
    WCHAR Made[MAX_PATH];
    // The record names no file, only an extension, and finds Sheet.xlsx despite the capitals. Of
    // the target only the last part counts: the server and share are dropped and the copy lands in
    // the cache folder.
    ASSERT_EQ(Record.MakeFile(Made), S_OK);
    EXPECT_EQ(std::u16string(Made), u"C:\\Cache\\Budget 2027.xlsx");
    EXPECT_EQ(Get(Made), "from ShellNew");

    wcscpy(Record.Extension, u".docx");
    Record.TargetName.Assign(u"");
    // Without a target name the copy takes the template's own name.
    ASSERT_EQ(Record.MakeFile(Made), S_OK);
    EXPECT_EQ(std::u16string(Made), u"C:\\Cache\\Letter.docx");
    EXPECT_EQ(Get(Made), "a letter");
}

TEST_F(ShellNewTest, WithoutATemplateTheFileTypeDecides)
{
    // ".lvnote" asks for an empty file itself, ".lvdraw" through its class.
    SetValue(u".lvnote\\ShellNew", u"NullFile", u"");
    SetValue(u".lvdraw", NULL, u"LvTest.Drawing");
    SetValue(u".lvdraw\\LvTest.Drawing\\ShellNew", u"NullFile", u"");
    // This type has a class but no NullFile value, so it must end like an extension that is not
    // registered at all.
    SetValue(u".lvplain", NULL, u"LvTest.Plain");
    struct Case {
        const WCHAR* Extension;
        const WCHAR* Target;
        HRESULT Answer;
        const WCHAR* Made;
    } Cases[] = {
        {u".lvnote", u"", 0, u"C:\\Cache\\NewFile.lvnote"},
        {u".lvdraw", u"Sketch.lvdraw", 0, u"C:\\Cache\\Sketch.lvdraw"},
        {u".lvdraw", u"..\\..\\escape.lvdraw", 0, u"C:\\Cache\\escape.lvdraw"},
        {u".lvplain", u"", 1, u""},
        {u".unregistered", u"", 1, u""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Extension, C.Extension + wcslen(C.Extension)));
        // Content left under the default name must be emptied, not kept, when the file is made
        // anew.
        Put(u"C:\\Cache\\NewFile.lvnote", "left over");
        CShellNewTemplate Record;
        wcscpy(Record.Extension, C.Extension);
        Record.TargetName.Assign(C.Target);
        // The initial "x" proves that MakeFile clears the path itself when it makes nothing.
        WCHAR Made[MAX_PATH] = u"x";
        EXPECT_EQ(Record.MakeFile(Made), C.Answer);
        EXPECT_EQ(std::u16string(Made), C.Made);
        if (C.Answer == 0) {
            EXPECT_EQ(Get(Made), "");
        }
    }
    // A named template file that is missing.
    CShellNewTemplate Missing;
    wcscpy(Missing.FileName, u"Gone.docx");
    Missing.Kind = TemplateInShellNew;
    WCHAR Made[MAX_PATH];
    // A record that names its file does not fall back to the file type: the missing template is an
    // error, not the answer 1.
    EXPECT_EQ(Missing.MakeFile(Made), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(ShellNewTest, SmallHelpers)
{
    WCHAR Path[MAX_PATH];
    DWORD Length = GetTempPathW(MAX_PATH, Path);
    // GetTempPathW ends the path with a backslash and does not count the NUL, so one character
    // less gives the bare folder.
    MakeFolders(std::u16string(Path, Length - 1));
    // Path is both input and output: the folder goes in and the new file's full name comes back.
    ASSERT_EQ(LvCreateOneByteTempFile(Path), (DWORD)ERROR_SUCCESS);
    std::u16string Name(Path);
    EXPECT_NE(Name.find(u"\\LVX"), std::u16string::npos);
    // Built by count, because a literal holding just a NUL would make an empty string.
    EXPECT_EQ(Get(Name), std::string(1, '\0'));

    for (int Kind : {0, 1, 2, 3, 4})
        EXPECT_EQ(LvIsComponentInstalled(Kind), 0u) << Kind;
    // The same question is asked before and after this value is set, so the value alone accounts
    // for the new answer. Kind 2 stays at 0.
    SetValue(u"ODMA32\\LVODMA", NULL, u"provider");
    EXPECT_EQ(LvIsComponentInstalled(ComponentDocumentProvider), ComponentInstalled);
    EXPECT_EQ(LvIsComponentInstalled(2), 0u);

    EXPECT_EQ(std::u16string(LvTypeNameOfClass(3)), u"File");
    EXPECT_EQ(std::u16string(LvTypeNameOfClass(2)), u"Collection");

    ShellMalloc Malloc;
    ASSERT_NE(Malloc.Get(), nullptr);
    void* Block = Malloc.Get()->Alloc(16);
    ASSERT_NE(Block, nullptr);
    // The block goes back to the allocator it came from.
    Malloc.Free(Block);
}

}  // namespace
