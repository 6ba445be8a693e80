// The maps' search-connector files in the user's Searches folder: made
// from the template with the map's name (escaped, one file-name part),
// the share and the port, kept once made, recorded and removed again;
// only connector files of the Searches folder are ever deleted.
#include "console/searchconnectors.h"

#include "support/productkeys.h"
#include "console/tests/logframe.h"
#include "servermap/tests/storefixture.h"

#include "shell/namespace.h"
#include "testing/xmllint.h"

#include "support/texthelpers.h"

#include <filesystem>
#include <string>

namespace {

// Gives each test a user profile, a data folder for the template and the path of the Searches
// folder. The path comes from the known-folder call and is not spelled out, so the expected file
// names follow whatever that call returns.
class SearchConnectorsTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so it has to be
        // checked here before going on.
        if (HasFatalFailure())
            return;
        WCHAR User[256];
        DWORD Size = 256;
        ASSERT_TRUE(GetUserNameW(User, &Size));
        std::filesystem::create_directories(Root() + "/C/Users/" + Wide_ToUtf8(User));
        std::filesystem::create_directories(Root() + "/C/data");
        Frame.DataFolder = u"C:\\data";
        LPWSTR Path = NULL;
        ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_SavedSearches, KF_FLAG_CREATE, NULL, &Path), S_OK);
        Searches = Path;
        // The path string belongs to the caller and is freed with the COM allocator once it has
        // been copied.
        CoTaskMemFree(Path);
    }

    LvComPtr<IServer> Map(const WCHAR* Name, LONG Id)
    {
        return MapOf({u"Title", Name, u"https://harbour.example/", u"Work"}, Id);
    }
    // CREATE_ALWAYS empties an existing file, so a shorter template leaves nothing of a longer one
    // behind. Callers wrap the call in ASSERT_NO_FATAL_FAILURE, since an ASSERT in here would not
    // stop them.
    static void WriteTemplate(const std::string& Text)
    {
        HANDLE File = CreateFileW(u"C:\\data\\PLV-SearchConnector-ms.xml", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Written = 0;
        ASSERT_TRUE(WriteFile(File, Text.data(), (DWORD)Text.size(), &Written, NULL));
        CloseHandle(File);
    }
    static std::string Read(const std::u16string& Path)
    {
        std::string Text;
        HANDLE File = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (File == INVALID_HANDLE_VALUE)
            return "<none>";
        char Buffer[4096];
        DWORD Got = 0;
        while (ReadFile(File, Buffer, sizeof Buffer, &Got, NULL) && Got > 0)
            Text.append(Buffer, Got);
        CloseHandle(File);
        return Text;
    }
    // The record's value name is the map's name and its data the full path of the file. A missing
    // record reads as an empty string.
    static std::u16string Recorded(const std::u16string& Name)
    {
        WCHAR Path[600] = {};
        RegistryKey Key(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Install\\SearchConnectors");
        return Key.QueryString(Name.c_str(), 600, Path) == ERROR_SUCCESS ? Path : u"";
    }

    LogFrame Frame;
    std::u16string Searches;
};

const char Template[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<c n=\"__PlvSearchServerName__\">"
    "<s>__PlvSearchServerShare__</s><u>__PlvSearchDomain__/plvdrive/__PlvSearchServerName__/</u></c>\n";

TEST_F(SearchConnectorsTest, AMapsFileIsMadeOnceFromTheTemplateAndRemovedWithItsRecord)
{
    struct Case {
        const char16_t* Name;
        const char16_t* File;      // below the Searches folder
        const char* Escaped;       // the name as the file's XML holds it
    };
    // The file name and the XML treat the same name differently. Characters a file name cannot
    // hold become underscores, so ..\..\evil turns into the single part .._.._evil and stays
    // inside the Searches folder, while the ampersand of R&D is kept. In the XML the ampersand,
    // angle brackets and quotes are escaped and backslashes stay.
    const Case Cases[] = {
        {u"harbour", u"Lumavault on harbour.searchconnector-ms", "harbour"},
        {u"R&D <\"quay\">", u"Lumavault on R&D __quay__.searchconnector-ms", "R&amp;D &lt;&quot;quay&quot;&gt;"},
        {u"..\\..\\evil", u"Lumavault on .._.._evil.searchconnector-ms", "..\\..\\evil"},
    };
    WCHAR Path[MAX_PATH];
    LvComPtr<IServer> First = Map(Cases[0].Name, 0x7401);
    EXPECT_EQ(SetupSearchConnectorPerServer(&Frame, First.Get(), Path), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        << "no template";
    ASSERT_NO_FATAL_FAILURE(WriteTemplate(Template));
    LONG Id = 0x7401;
    for (const Case& C : Cases) {
        std::string Name = Wide_ToUtf8(C.Name);
        // The ids run from 0x7401, so the first case has the same name and id as First, which
        // later removes that case's file.
        LvComPtr<IServer> Server = Map(C.Name, Id++);
        ASSERT_EQ(SetupSearchConnectorPerServer(&Frame, Server.Get(), Path), S_OK) << Name;
        std::u16string Expected = Searches + u"\\" + C.File;
        EXPECT_EQ(std::u16string(Path), Expected) << Name;
        std::string Text = Read(Expected);
        EXPECT_EQ(Text, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<c n=\"") + C.Escaped + "\"><s>\\" +
                            C.Escaped + "\\Home</s><u>http://localhost:8088/plvdrive/" + C.Escaped + "/</u></c>\n");
        // A real XML parser must give the unescaped name back, which shows that the escaping is
        // right and not just equal to the expected text. Starting at -1 keeps a status that was
        // never set from passing as 0.
        int Lint = -1;
        EXPECT_EQ(PlvTest_XmlLint(Root(), Text, "string(/c/@n)", &Lint), Name) << Text;
        EXPECT_EQ(Lint, 0);
        EXPECT_EQ(Recorded(C.Name), Expected);
        // Kept as it is, even with another port and template.
        PreferencesKey(u"Search").SetDword(u"Port", 9123);
        ASSERT_NO_FATAL_FAILURE(WriteTemplate("changed __PlvSearchDomain__"));
        EXPECT_EQ(SetupSearchConnectorPerServer(&Frame, Server.Get(), NULL), S_FALSE);
        EXPECT_EQ(Read(Expected), Text);
        // The port and the template are put back because the next case expects port 8088 and the
        // full template again.
        PreferencesKey(u"Search").DeleteValue(u"Port");
        ASSERT_NO_FATAL_FAILURE(WriteTemplate(Template));
    }

    // One map's file goes with its record; a second removal finds none.
    EXPECT_EQ(RemoveSearchConnectorPerServer(First.Get()), 1);
    EXPECT_EQ(Read(Searches + u"\\" + Cases[0].File), "<none>");
    EXPECT_EQ(Recorded(Cases[0].Name), u"");
    EXPECT_EQ(RemoveSearchConnectorPerServer(First.Get()), 0);
    // A file the user deleted is made again.
    ASSERT_EQ(SetupSearchConnectorPerServer(&Frame, First.Get(), Path), S_OK);
    EXPECT_NE(Read(Path), "<none>");

    // A record that names another file drops that record and leaves the file.
    ASSERT_NO_FATAL_FAILURE(WriteTemplate("precious"));
    {
        RegistryKey Key(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Install\\SearchConnectors");
        // SetString takes the data first and the value name second: the record called forged
        // points at the template, which lies outside the Searches folder.
        Key.SetString(u"C:\\data\\PLV-SearchConnector-ms.xml", u"forged");
    }
    // The same code comes back from the second call below, when no records are left, so it does
    // not tell whether files were removed. The loop that follows does: the sweep has gone through
    // the other records in spite of the forged one.
    EXPECT_EQ(RemoveSearchConnectors(), (DWORD)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Read(u"C:\\data\\PLV-SearchConnector-ms.xml"), "precious");
    for (const Case& C : Cases) {
        EXPECT_EQ(Read(Searches + u"\\" + C.File), "<none>") << Wide_ToUtf8(C.Name);
        EXPECT_EQ(Recorded(C.Name), u"");
    }
    EXPECT_EQ(Recorded(u"forged"), u"");
    EXPECT_EQ(RemoveSearchConnectors(), (DWORD)ERROR_PATH_NOT_FOUND);
}

}
