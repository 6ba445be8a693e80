// The class-schema cache files: a class's record and label written by the
// server's id, read back from the file and its property set, counted,
// dated and deleted by server; the writer's failures; and class names from
// the server that would lead out of the cache folder.
#include "servermap/schemafiles.h"

#include "support/comptr.h"
#include "support/filelog.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "nt/nttest.h"
#include "support/tests/nameddispatch.h"
#include "testing/plvtest.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The ids are template arguments of NamedDispatch, so they must be named constants with static
// storage. The two differ in their first field alone, which is enough to keep the interfaces
// apart.
extern const IID IID_ServerOfTest;
const IID IID_ServerOfTest = {0x5c1b7a10, 0x2f43, 0x4d1e, {0x9a, 0x61, 0x0c, 0x3e, 0x55, 0x21, 0x7b, 0x01}};
extern const IID IID_ClassItemOfTest;
const IID IID_ClassItemOfTest = {0x5c1b7a11, 0x2f43, 0x4d1e, {0x9a, 0x61, 0x0c, 0x3e, 0x55, 0x21, 0x7b, 0x01}};

// A server object of an instance id and a host server id; a host server of
// -1 cannot be read.
class NumberedServer : public NamedDispatch<IID_ServerOfTest> {
public:
    NumberedServer(LONG instanceId, LONG hostServer)
        : NamedDispatch({u"InstanceId", u"HostServer"}), m_instanceId(instanceId), m_hostServer(hostServer)
    {
    }

protected:
    HRESULT Call(const std::u16string& name, WORD, DISPPARAMS&, VARIANT* result) override
    {
        // Only the host server's id fails. InstanceId still answers, so the code under test has
        // something to fall back on.
        if (name == u"HostServer" && m_hostServer < 0)
            return E_FAIL;
        result->vt = VT_I4;
        // The base is given just two names in the constructor, so whatever is not InstanceId is
        // HostServer.
        result->lVal = name == u"InstanceId" ? m_instanceId : m_hostServer;
        return S_OK;
    }

private:
    LONG m_instanceId, m_hostServer;
};

// A class item: GetPropStruct hands out Array (none: the call fails), the
// custom property "Class Label" of type 1 answers Label.
class ClassItem : public NamedDispatch<IID_ClassItemOfTest> {
public:
    ClassItem(std::string array, std::u16string label, bool hasRecord = true)
        : NamedDispatch({u"GetPropStruct", u"CustomProp"}), m_array(std::move(array)), m_label(std::move(label)),
          m_hasRecord(hasRecord)
    {
    }

protected:
    HRESULT Call(const std::u16string& name, WORD, DISPPARAMS& parameters, VARIANT* result) override
    {
        if (name == u"GetPropStruct") {
            if (!m_hasRecord)
                return E_FAIL;
            // The record goes back through a VARIANT passed by reference as the one argument, not
            // through the call's result, so any other form of call is turned away.
            if (parameters.cArgs != 1 || parameters.rgvarg[0].vt != (VT_VARIANT | VT_BYREF))
                return DISP_E_BADPARAMCOUNT;
            VARIANT* Out = (VARIANT*)parameters.rgvarg[0].byref;
            // The new array goes to the caller inside the VARIANT, and clearing that VARIANT frees
            // it. The array has the size of m_array, whatever length the record inside claims,
            // which lets tests hand out mismatched lengths.
            SAFEARRAY* Array = SafeArrayCreateVector(VT_UI1, 0, (ULONG)m_array.size());
            void* Data = NULL;
            SafeArrayAccessData(Array, &Data);
            memcpy(Data, m_array.data(), m_array.size());
            SafeArrayUnaccessData(Array);
            Out->vt = VT_ARRAY | VT_UI1;
            Out->parray = Array;
            return S_OK;
        }
        // CustomProp(Name, typeId): the arguments come last first.
        if (parameters.cArgs != 2 || parameters.rgvarg[1].vt != VT_BSTR || parameters.rgvarg[0].vt != VT_I4 ||
            std::u16string(parameters.rgvarg[1].bstrVal) != u"Class Label" || parameters.rgvarg[0].lVal != 1)
            return DISP_E_MEMBERNOTFOUND;
        result->vt = VT_BSTR;
        // The string is a fresh copy that the caller frees with the result.
        result->bstrVal = SysAllocString(m_label.c_str());
        return S_OK;
    }

private:
    std::string m_array;
    std::u16string m_label;
    bool m_hasRecord;
};

// A packed record: its own length first, then its bytes.
std::string Record(const std::string& body)
{
    std::string Out(4, '\0');
    // The length counts its own four bytes: "r" gives the length 5, stored as 05 00 00 00,
    // followed by the byte of the letter.
    ULONG Length = (ULONG)(4 + body.size());
    memcpy(&Out[0], &Length, 4);
    return Out + body;
}

// The cache folder is a field of a global that outlives each test, so SetUp saves and replaces it
// and TearDown puts it back. Tests look at the files in two ways: through Windows paths such as
// C:\cache, and through the host folder under Root() that stands behind them.
class SchemaFilesTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Must come before the copy below, or the old folder would be lost.
        memcpy(SavedCache, LvsupModuleCore.CacheFolder, sizeof SavedCache);
        ASSERT_TRUE(CreateDirectoryW(u"C:\\cache", NULL));
        wcscpy(LvsupModuleCore.CacheFolder, u"C:\\cache");
        RegistryKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters")
            .SetString(u"C:\\Logs", u"LogFolder");
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Logs", NULL));
        // Called only after the LogFolder value and the folder itself exist, since the path it
        // fills in is for the log that the first test searches.
        LvsupFileCreationLog::GetPath(LvsupModuleCore.LogPath, TRUE);
    }
    void TearDown() override
    {
        // Done here as well as in the test that moves the clock, because a failed ASSERT could
        // leave that test before its own reset.
        NtTest_SetClockOffset(0);
        memcpy(LvsupModuleCore.CacheFolder, SavedCache, sizeof SavedCache);
        PlvRootTest::TearDown();
    }
    std::string CacheFolder() const { return Root() + "/C/cache"; }
    // The names of the files in the cache folder, and what lies elsewhere
    // under the root's drive folder but for the file-creation log.
    std::vector<std::string> CacheFiles() const
    {
        std::vector<std::string> Names;
        // A folder gets a trailing slash, so it can't pass for an expected file of the same name.
        // The names are sorted because directory_iterator gives no fixed order.
        for (const auto& Entry : std::filesystem::directory_iterator(CacheFolder()))
            Names.push_back(Entry.path().filename().string() + (Entry.is_regular_file() ? "" : "/"));
        std::sort(Names.begin(), Names.end());
        return Names;
    }
    std::vector<std::string> OutsideCache() const
    {
        std::vector<std::string> Names;
        for (const auto& Entry : std::filesystem::recursive_directory_iterator(Root() + "/C"))
            if (Entry.path().string().rfind(CacheFolder(), 0) != 0 &&
                Entry.path().string().rfind(Root() + "/C/Logs", 0) != 0)
                Names.push_back(Entry.path().string());
        std::sort(Names.begin(), Names.end());
        return Names;
    }
    std::string FileBytes(const std::string& name) const
    {
        // Binary mode keeps the record's bytes unchanged. A file that cannot be opened also gives
        // an empty string, so the test for empty files checks CacheFiles first.
        std::ifstream In(CacheFolder() + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), {});
    }
    static void WriteFile(const WCHAR* path)
    {
        // CREATE_ALWAYS makes the file, or empties one that is there. The tests using this need
        // only the file's name and time, so nothing is written.
        HANDLE File = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        CloseHandle(File);
    }
    static std::string Narrow(const WCHAR* text)
    {
        std::string Out;
        // Characters outside ASCII become '?', so they show up as a mismatch instead of being cut
        // to a wrong letter.
        for (; *text != 0; text++)
            Out.push_back(*text < 0x80 ? (char)*text : '?');
        return Out;
    }
    WCHAR SavedCache[MAX_PATH] = {};
};

TEST_F(SchemaFilesTest, AClassIsWrittenUnderItsServersIdWithItsRecordAloneAndItsLabel)
{
    // The id in the file name is the host server's when that can be read and is not 0, otherwise
    // the server's own. So 9 with host 40 gives SCHEMA-40, while 7 with host 0 and 8 with an
    // unreadable host keep their own ids.
    struct Case {
        const char* Name;
        LONG InstanceId, HostServer;
        const char* File;
    } Cases[] = {
        {"own id", 7, 0, "SCHEMA-7-Document.dat"},
        {"host server unreadable", 8, -1, "SCHEMA-8-Document.dat"},
        {"host server's id", 9, 40, "SCHEMA-40-Document.dat"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        LvComPtr<NumberedServer> Server = LvComPtr_Make<NumberedServer>(C.InstanceId, C.HostServer);
        // The array is longer than the record; only the record is written.
        LvComPtr<ClassItem> Item =
            LvComPtr_Make<ClassItem>(Record("document class") + "\xEE\xEE\xEE", u"Dokument \u00C4");
        EXPECT_EQ(SchemaCache_WriteClass(Server.Get(), u"Document", Item.Get()), 0);
        // The text has 14 characters, so the record's length is 18 while the array holds 21 bytes.
        // The three 0xEE bytes behind the record must not reach the file.
        EXPECT_EQ(FileBytes(C.File), Record("document class"));
        WCHAR Path[SchemaCachePathChars];
        ASSERT_TRUE(SchemaCache_ServerFilePath(Server.Get(), u"Document", Path));
        // The path worked out from the server object must lead to the file that the writer made,
        // so both have to choose the id in the same way.
        EXPECT_EQ(Narrow(Path), std::string("C:\\cache\\") + C.File);
        WString Label;
        EXPECT_TRUE(SchemaCache_ReadClassLabel(Path, Label));
        EXPECT_EQ(std::u16string(Label.GetText()), u"Dokument \u00C4");
        CCheckFileLog Log(u"SchemaCacheHelper.CreateCache");
        EXPECT_EQ(Log.FindPath(Path, NULL), 1) << "the new file is in the file-creation log";
    }
}

TEST_F(SchemaFilesTest, AClassWithoutALabelHasNoPropertySet)
{
    LvComPtr<NumberedServer> Server = LvComPtr_Make<NumberedServer>(7, 0);
    LvComPtr<ClassItem> Item = LvComPtr_Make<ClassItem>(Record("r"), u"");
    EXPECT_EQ(SchemaCache_WriteClass(Server.Get(), u"Folder", Item.Get()), 0);
    WCHAR Path[SchemaCachePathChars];
    // The id can be given directly here because the server has no host, so its own id 7 is in the
    // name.
    ASSERT_TRUE(SchemaCache_FilePath(7, u"Folder", Path));
    WString Label;
    // A missing label does not make the writing fail: the call above returned 0 and the record is
    // in the file.
    EXPECT_FALSE(SchemaCache_ReadClassLabel(Path, Label));
    EXPECT_EQ(FileBytes("SCHEMA-7-Folder.dat"), Record("r"));
    // A rewrite with a label, then without: the old label goes with the file.
    Item = LvComPtr_Make<ClassItem>(Record("r"), u"Ordner");
    EXPECT_EQ(SchemaCache_WriteClass(Server.Get(), u"Folder", Item.Get()), 0);
    EXPECT_TRUE(SchemaCache_ReadClassLabel(Path, Label));
    Item = LvComPtr_Make<ClassItem>(Record("r2"), u"");
    EXPECT_EQ(SchemaCache_WriteClass(Server.Get(), u"Folder", Item.Get()), 0);
    EXPECT_FALSE(SchemaCache_ReadClassLabel(Path, Label));
}

TEST_F(SchemaFilesTest, TheWriterReportsEachFailureAsAGatewayStatus)
{
    LvComPtr<NumberedServer> Server = LvComPtr_Make<NumberedServer>(7, 0);
    // The array's bytes are given with an explicit count because they contain zeros. The second
    // item claims 9 bytes but has 6, the third claims 3, less than the length word's own 4, and
    // the fourth has only 2 bytes, too few to read a length from.
    struct Case {
        const char* Name;
        ClassItem* Item;
    } Cases[] = {
        {"no record", new ClassItem("", u"L", false)},
        {"a record longer than its array", new ClassItem(std::string("\x09\0\0\0ab", 6), u"L")},
        {"a record shorter than its length word", new ClassItem(std::string("\x03\0\0\0", 4), u"L")},
        {"an array too short for a length", new ClassItem("ab", u"L")},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(SchemaCache_WriteClass(Server.Get(), u"Broken", C.Item), -232);
        // The file made before the failure stays, with nothing in it.
        EXPECT_EQ(CacheFiles(), std::vector<std::string>{"SCHEMA-7-Broken.dat"});
        EXPECT_EQ(FileBytes("SCHEMA-7-Broken.dat"), "");
        // The items were made with plain new and no smart pointer holds them, so the reference is
        // given back here.
        C.Item->Release();
    }
    LvComPtr<ClassItem> Good = LvComPtr_Make<ClassItem>(Record("r"), u"L");
    EXPECT_EQ(SchemaCache_WriteClass(Server.Get(), u"*", Good.Get()), -220) << "the pattern is no class";
    // A folder must be empty before it can be removed. That the removal below succeeds also shows
    // that the refused "*" left no file behind.
    ASSERT_TRUE(DeleteFileW(u"C:\\cache\\SCHEMA-7-Broken.dat"));
    ASSERT_TRUE(RemoveDirectoryW(u"C:\\cache"));
    EXPECT_EQ(SchemaCache_WriteClass(Server.Get(), u"Document", Good.Get()), -211) << "the folder is gone";
    // With no cache folder set no path can be formed, so the writer gives -220, as for the
    // pattern, and not the -211 of a file that could not be created.
    LvsupModuleCore.CacheFolder[0] = 0;
    EXPECT_EQ(SchemaCache_WriteClass(Server.Get(), u"Document", Good.Get()), -220);
    WCHAR Path[SchemaCachePathChars];
    EXPECT_FALSE(SchemaCache_FilePath(7, u"Document", Path));
}

TEST_F(SchemaFilesTest, APathPastItsLimitIsRefusedRatherThanCut)
{
    // 259 characters in all: "C:\" + folder + "\SCHEMA-7-Doc.dat".
    std::u16string Folder = u"C:\\" + std::u16string(259 - 3 - 17, u'f');
    wcscpy(LvsupModuleCore.CacheFolder, Folder.c_str());
    WCHAR Path[SchemaCachePathChars];
    EXPECT_TRUE(SchemaCache_FilePath(7, u"Doc", Path));
    EXPECT_EQ(wcslen(Path), 259u);
    EXPECT_FALSE(SchemaCache_FilePath(7, u"Docs", Path));
    EXPECT_FALSE(SchemaCache_FilePath(70, u"Doc", Path));
}

TEST_F(SchemaFilesTest, FilesAreCountedDatedAndDeletedByServer)
{
    LvComPtr<NumberedServer> Server = LvComPtr_Make<NumberedServer>(7, 0);
    // Its own id is 8 and its host's is 7, so the checks below can tell which of the two each
    // function uses.
    LvComPtr<NumberedServer> Hosted = LvComPtr_Make<NumberedServer>(8, 7);
    EXPECT_FALSE(SchemaCache_IsComplete(Server.Get()));
    EXPECT_EQ(SchemaCache_NewestTime(Server.Get()), 0u);
    const WCHAR* Classes[] = {u"A", u"B", u"C", u"D", u"E"};
    for (const WCHAR* Class : Classes) {
        WCHAR Path[SchemaCachePathChars];
        ASSERT_TRUE(SchemaCache_FilePath(7, Class, Path));
        WriteFile(Path);
    }
    // Neither this file nor the next belongs to server 7. The id 70 begins with a 7, so the match
    // has to include the dash after the id.
    WriteFile(u"C:\\cache\\SCHEMA-70-A.dat");
    WriteFile(u"C:\\cache\\SCHEMA-8-A.dat");
    EXPECT_FALSE(SchemaCache_IsComplete(Server.Get())) << "five files";
    WriteFile(u"C:\\cache\\SCHEMA-7-F.dat");
    EXPECT_TRUE(SchemaCache_IsComplete(Server.Get())) << "six files";
    EXPECT_TRUE(SchemaCache_IsComplete(Hosted.Get())) << "a hosted map counts its host's files";

    // The newest of the InstanceId's files: one written in 2030.
    const LONGLONG In2030 = 1893456000;
    // The offset is in units of 100 nanoseconds, hence the factor of 10000000 on the seconds
    // between now and 2030.
    NtTest_SetClockOffset((In2030 - (LONGLONG)time(nullptr)) * 10000000);
    WriteFile(u"C:\\cache\\SCHEMA-7-G.dat");
    NtTest_SetClockOffset(0);
    EXPECT_GE(SchemaCache_NewestTime(Server.Get()), (DWORD)In2030);
    // Two seconds are allowed for the time that passes between reading the clock and writing the
    // file.
    EXPECT_LE(SchemaCache_NewestTime(Server.Get()), (DWORD)In2030 + 2);
    // Counting goes by the host's id but dating does not: the hosted server sees SCHEMA-8-A.dat,
    // written at the present time, and not the 2030 file of server 7.
    EXPECT_LT(SchemaCache_NewestTime(Hosted.Get()), (DWORD)In2030) << "dated by its own InstanceId";

    // All seven files of server 7 go, A to G, while those of 70 and 8 stay.
    SchemaCache_DeleteServerFiles(7);
    EXPECT_EQ(CacheFiles(), (std::vector<std::string>{"SCHEMA-70-A.dat", "SCHEMA-8-A.dat"}));
    EXPECT_EQ(SchemaCache_NewestTime(Server.Get()), 0u);
}

TEST_F(SchemaFilesTest, AClassNameIsTakenFromBetweenTheLastDashAndTheLastDot)
{
    // The cases without a result have nothing between dash and dot, no dash, no dot, or the dot
    // before the dash. A class with a dash in its name does not come back whole: Mail-Message
    // gives Message.
    struct Case {
        const WCHAR* File;
        BOOL Found;
        std::u16string Class;
    } Cases[] = {
        {u"SCHEMA-7-Document.dat", TRUE, u"Document"},
        {u"SCHEMA-7-Mail-Message.dat", TRUE, u"Message"},
        {u"SCHEMA-7-.dat", FALSE, u""},
        {u"SCHEMA7Document.dat", FALSE, u""},
        {u"SCHEMA-7-Document", FALSE, u""},
        {u"SCHEMA.7-Document", FALSE, u""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Narrow(C.File));
        WString Class;
        EXPECT_EQ(SchemaCache_ClassNameFromFileName(C.File, Class), C.Found);
        if (C.Found) {
            EXPECT_EQ(std::u16string(Class.GetText()), C.Class);
        }
    }
}

TEST_F(SchemaFilesTest, AClassNameFromTheServerNeverLeadsOutOfTheCacheFolder)
{
    // Each character that is not allowed becomes one underscore, so "../x" turns into three of
    // them and an x. A dot inside a name stays, as in v1.2. The device names con and Lpt1 get an
    // underscore in front, even with an extension, but Console, which only begins like one, does
    // not.
    struct Case {
        const WCHAR* Class;
        const char* File;
    } Cases[] = {
        {u"../x", "SCHEMA-7-___x.dat"},
        {u"../../x", "SCHEMA-7-______x.dat"},
        {u"..\\..\\x", "SCHEMA-7-______x.dat"},
        {u"../../../x", "SCHEMA-7-_________x.dat"},
        {u"a\\b", "SCHEMA-7-a_b.dat"},
        {u"a/b", "SCHEMA-7-a_b.dat"},
        {u"con", "SCHEMA-7-_con.dat"},
        {u"Lpt1.txt", "SCHEMA-7-_Lpt1.txt.dat"},
        {u"c:x", "SCHEMA-7-c_x.dat"},
        {u"a*?\"<>|\tb", "SCHEMA-7-a_______b.dat"},
        {u"v1.2", "SCHEMA-7-v1.2.dat"},
        {u"Console", "SCHEMA-7-Console.dat"},
    };
    LvComPtr<NumberedServer> Server = LvComPtr_Make<NumberedServer>(7, 0);
    // Taken before the first write, so a file that any of the cases leaves outside the cache
    // folder shows as a difference.
    std::vector<std::string> Outside = OutsideCache();
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.File);
        LvComPtr<ClassItem> Item = LvComPtr_Make<ClassItem>(Record("r"), u"Label");
        EXPECT_EQ(SchemaCache_WriteClass(Server.Get(), C.Class, Item.Get()), 0);
        EXPECT_EQ(CacheFiles(), std::vector<std::string>{C.File});
        EXPECT_EQ(OutsideCache(), Outside);
        // Empties the folder for the next case, which expects exactly one file there. It also
        // means that the changed names must still be found by the server's id.
        SchemaCache_DeleteServerFiles(7);
    }
}

}  // namespace
