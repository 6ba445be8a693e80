// The go-to-URL history to gotourl.xml and back: titles in UTF-8 and texts
// that markup would end survive the round trip, screenshots travel with
// their addresses (the export replaces a saved copy, the import keeps the
// user's own), the failures answer their statuses, and a hostile file can
// neither place a screenshot outside its folder nor store a non-address.
#include "console/gotourlmaps.h"

#include "support/productkeys.h"
#include "console/tests/tempcachefolders.h"
#include "console/xmlfile.h"
#include "support/lvsupcore.h"
#include "support/texthelpers.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Logger that gathers its output in memory, so tests can search it for messages and print it when
// a call fails. Open accepts any arguments and creates no file.
class TextLog : public ProtoEventLogger {
public:
    bool Open(const WCHAR*, const WCHAR*, const char*) override { return true; }
    void WriteLine(const char* text) override { Text += std::string(text) + "\n"; }
    void WriteLineW(const WCHAR* text) override { WriteLine(Wide_ToUtf8(text).c_str()); }
    // Output beyond 2047 characters is cut, since vsnprintf leaves room for the terminating zero.
    DWORD WriteFormat(const char* format, ...) override
    {
        char Buffer[2048];
        va_list Arguments;
        va_start(Arguments, format);
        vsnprintf(Buffer, sizeof Buffer, format, Arguments);
        va_end(Arguments);
        Text += Buffer;
        return 0;
    }
    DWORD Write(const char* text, int count) override
    {
        // A negative count means that the text is zero-terminated.
        Text.append(text, count < 0 ? strlen(text) : (size_t)count);
        return 0;
    }
    DWORD WriteW(const WCHAR* text, int count) override
    {
        // The count is in UTF-16 units and does not fit the UTF-8 bytes, so it is applied before
        // the conversion and -1 is passed on.
        return Write(Wide_ToUtf8(count < 0 ? std::u16string(text) : std::u16string(text, count)).c_str(), -1);
    }
    std::string Text;
};

struct Entry {
    std::u16string Address;
    std::u16string Title;
};

// Fixture that points the temp and cache folders below the test root, so Export and Import work on
// files the test can lay out and inspect. WriteHistory and History are the registry side, Put and
// Get the file side.
class GotoUrlMapsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Folders.Set(Root());
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the folders go back before the base class tears
        // down its root.
        Folders.Restore();
        PlvRootTest::TearDown();
    }
    static void WriteHistory(const std::vector<Entry>& Entries)
    {
        for (size_t N = 0; N < Entries.size(); N++) {
            std::u16string Name = Utf8_ToWide("URL-" + std::to_string(N));
            PreferencesKey(u"GotoUrl").SetString(Entries[N].Address.c_str(), Name.c_str());
            // Titles are kept for the address without its query.
            std::u16string Bare = Entries[N].Address.substr(0, Entries[N].Address.find(u'?'));
            if (!Entries[N].Title.empty())
                PreferencesKey(u"GotoUrl\\NameMaps").SetString(Entries[N].Title.c_str(), Bare.c_str());
        }
        PreferencesKey(u"GotoUrl").SetDword(u"Count", (DWORD)Entries.size());
    }
    // Deletes the NameMaps subkey along with the addresses, so titles seen after an import must
    // come from the file.
    static void ForgetHistory()
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\GotoUrl");
    }
    // The history as the registry holds it, each address with its title.
    static std::vector<Entry> History()
    {
        PreferencesKey Key(u"GotoUrl");
        std::vector<Entry> Out;
        DWORD Count = Key.QueryDword(u"Count", 0);
        for (DWORD N = 0; N < Count; N++) {
            WCHAR Address[300] = {}, Title[300] = {};
            Key.QueryStringOrEmpty(Utf8_ToWide("URL-" + std::to_string(N)).c_str(), 300, Address);
            // An entry with an empty address has no title to look up and is reported with an empty
            // one, yet it still takes its place in the result.
            if (Address[0] != 0)
                PreferencesKey(u"GotoUrl\\NameMaps").QueryStringOrEmpty(Address, 300, Title);
            Out.push_back({Address, Title});
        }
        return Out;
    }
    std::string Local(const std::string& Relative) const { return Root() + "/C/" + Relative; }
    // Binary mode keeps the bytes as given, line ends included. The temporary stream closes at the
    // end of its statement, so the file is complete before the code under test opens it.
    static void Put(const std::string& Path, const std::string& Bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
        std::ofstream(Path, std::ios::binary) << Bytes;
    }
    // A missing file reads as an empty string, so a test for absence has to use exists instead.
    static std::string Get(const std::string& Path)
    {
        std::ifstream In(Path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), {});
    }
    TempAndCacheFolders Folders;
    TextLog Log;
};

// EXPECT_EQ on vectors of Entry needs this comparison, and PrintTo makes a mismatch readable; both
// sit in the namespace of Entry so that lookup by argument finds them.
bool operator==(const Entry& A, const Entry& B) { return A.Address == B.Address && A.Title == B.Title; }
void PrintTo(const Entry& E, std::ostream* Out) { *Out << Wide_ToUtf8(E.Address) << " (" << Wide_ToUtf8(E.Title) << ")"; }

TEST_F(GotoUrlMapsTest, HistoryRoundTripsThroughTheFile)
{
    // The entries cover a query that must go, characters outside ASCII, an empty title, and a
    // title with markup characters and "]]>", the sequence that ends a CDATA section.
    WriteHistory({{u"https://harbour.example/lvweb/View/Collection-123?tab=2", u"Jahresbericht \u00C4\u20AC"},
                  {u"https://harbour.example/lvweb/Get/Document-456/foobar.docx", u""},
                  {u"https://pier.example/lvweb/View/Workspace-7", u"a < b & c ]]> d"}});
    ASSERT_EQ(GotoUrlMaps::Export(Log), S_OK) << Log.Text;
    std::string File = Get(Local("temp/LVDriveUninstall/gotourl.xml"));
    // rfind with position 0 can match only at the start, so this tests a prefix. In the title
    // U+00C4 must become the bytes C3 84 and U+20AC the bytes E2 82 AC.
    EXPECT_EQ(File.rfind("<?xml version=\"1.0\"?>\r\n<urlmaps>\r\n"
                         "<urlmap><name>URL-0</name><url>https://harbour.example/lvweb/View/Collection-123</url>"
                         "<title>Jahresbericht \xC3\x84\xE2\x82\xAC</title></urlmap>\r\n"
                         "<urlmap><name>URL-1</name><url>https://harbour.example/lvweb/Get/Document-456/"
                         "foobar.docx</url><title></title></urlmap>\r\n",
                         0),
              0u)
        << File;
    // The closing tag has 10 characters and the line end 2, hence 12.
    EXPECT_EQ(File.substr(File.size() - 12), "</urlmaps>\r\n");
    EXPECT_NE(Log.Text.find("GotoUrlMaps::Export stopped"), std::string::npos) << Log.Text;

    // Without this the import could appear to work on entries that had never left the registry.
    ForgetHistory();
    ASSERT_EQ(GotoUrlMaps::Import(Log), S_OK) << Log.Text;
    EXPECT_EQ(History(), (std::vector<Entry>{{u"https://harbour.example/lvweb/View/Collection-123",
                                              u"Jahresbericht \u00C4\u20AC"},
                                             {u"https://harbour.example/lvweb/Get/Document-456/foobar.docx", u""},
                                             {u"https://pier.example/lvweb/View/Workspace-7", u"a < b & c ]]> d"}}));
}

TEST_F(GotoUrlMapsTest, ScreenshotsTravelWithTheirAddresses)
{
    // The picture's name comes from the address without its query: the colon and the slashes
    // become underscores, so "://" turns into three, and ".bmp" is appended.
    const std::string Name = "https___harbour.example_lvweb_View_Collection-1.bmp";
    WriteHistory({{u"https://harbour.example/lvweb/View/Collection-1?x=1", u"One"},
                  {u"https://harbour.example/lvweb/View/Collection-2", u"Two"}});
    Put(Local("cache/GotoUrl/" + Name), "current picture");
    Put(Local("temp/LVDriveUninstall/Saved/GotoUrl/" + Name), "older copy");
    ASSERT_EQ(GotoUrlMaps::Export(Log), S_OK) << Log.Text;
    EXPECT_EQ(Get(Local("temp/LVDriveUninstall/Saved/GotoUrl/" + Name)), "current picture");
    // Collection-2 has no picture in the cache; the export still succeeds and creates no file for
    // it.
    EXPECT_FALSE(std::filesystem::exists(
        Local("temp/LVDriveUninstall/Saved/GotoUrl/https___harbour.example_lvweb_View_Collection-2.bmp")));

    // The user's own screenshot stays; a missing one comes back.
    Put(Local("cache/GotoUrl/" + Name), "user's own");
    Put(Local("temp/LVDriveUninstall/Saved/GotoUrl/https___harbour.example_lvweb_View_Collection-2.bmp"), "second");
    ASSERT_EQ(GotoUrlMaps::Import(Log), S_OK) << Log.Text;
    EXPECT_EQ(Get(Local("cache/GotoUrl/" + Name)), "user's own");
    EXPECT_EQ(Get(Local("cache/GotoUrl/https___harbour.example_lvweb_View_Collection-2.bmp")), "second");
}

TEST_F(GotoUrlMapsTest, FailuresAnswerTheirStatus)
{
    // S_FALSE counts as success for the SUCCEEDED macro, so a caller who needs to know whether a
    // file was written must compare with S_OK.
    EXPECT_EQ(GotoUrlMaps::Export(Log), S_FALSE);
    EXPECT_FALSE(std::filesystem::exists(Local("temp/LVDriveUninstall/gotourl.xml")));
    EXPECT_NE(Log.Text.find("No URL maps exist."), std::string::npos) << Log.Text;

    WriteHistory({{u"https://harbour.example/", u"Kept"}});
    // The order of these steps matters: here the folder does not exist yet. Once it is created
    // below, with the file still absent, the status changes to E_ACCESSDENIED.
    EXPECT_EQ(GotoUrlMaps::Import(Log), E_UNEXPECTED);
    EXPECT_EQ(History(), (std::vector<Entry>{{u"https://harbour.example/", u"Kept"}}));

    std::filesystem::create_directories(Local("temp/LVDriveUninstall"));
    EXPECT_EQ(GotoUrlMaps::Import(Log), E_ACCESSDENIED);
    // The first text is well formed but has the wrong root element; the second has the right root
    // but breaks off before its elements are closed.
    const char* Broken[] = {"<?xml version=\"1.0\"?>\r\n<maps></maps>\r\n", "<urlmaps><urlmap><url>x</url>"};
    for (const char* Text : Broken) {
        SCOPED_TRACE(Text);
        Put(Local("temp/LVDriveUninstall/gotourl.xml"), Text);
        EXPECT_EQ(GotoUrlMaps::Import(Log), E_FAIL);
    }
    // None of the failed imports may have touched the existing history, so a file that cannot be
    // read costs the user nothing.
    EXPECT_EQ(History(), (std::vector<Entry>{{u"https://harbour.example/", u"Kept"}}));
}

TEST_F(GotoUrlMapsTest, AHostileFileChangesNoPathOrAddress)
{
    // Together with its 18 leading characters the address for c.example becomes 318 long.
    const std::string Long(300, 'a');
    Put(Local("temp/LVDriveUninstall/gotourl.xml"),
        "<urlmaps>\r\n"
        "<urlmap><url>https://a.example/..\\..\\..\\evil</url><title>Up</title></urlmap>\r\n"
        "<urlmap><url></url><title>No address</title></urlmap>\r\n"
        "<urlmap><url>https://b.example/x\r\nInjected</url></urlmap>\r\n"
        "<urlmap><url>https://c.example/" + Long + "</url></urlmap>\r\n"
        "<urlmap><url>https://d.example/?q=1</url><title>Tab\there\x01</title></urlmap>\r\n"
        "</urlmaps>\r\n");
    // The backslashes become underscores like the slashes. The dots remain, but without separators
    // they are just part of one file name.
    const std::string Name = "https___a.example_.._.._.._evil.bmp";
    Put(Local("temp/LVDriveUninstall/Saved/GotoUrl/" + Name), "picture");
    ASSERT_EQ(GotoUrlMaps::Import(Log), S_OK) << Log.Text;
    // Refused addresses keep their positions as empty entries, so five elements give a count of 5.
    // An empty address, a line break within it and excessive length all end this way. The last
    // title loses its tab and its 0x01 character. The elements carry no name, so the positions
    // follow their order in the file.
    EXPECT_EQ(History(), (std::vector<Entry>{{u"https://a.example/..\\..\\..\\evil", u"Up"},
                                             {u"", u""},
                                             {u"", u""},
                                             {u"", u""},
                                             {u"https://d.example/", u"Tabhere"}}));
    EXPECT_EQ(Get(Local("cache/GotoUrl/" + Name)), "picture");
    // Had the dots acted as parent folders, the picture could have landed further up, so the two
    // levels above the cache folder are checked.
    EXPECT_FALSE(std::filesystem::exists(Local("evil.bmp")));
    EXPECT_FALSE(std::filesystem::exists(Root() + "/evil.bmp"));
}

}
