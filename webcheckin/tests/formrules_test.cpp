// The rules a check-in form's dialog keeps: which pages are of another
// site, how a page's control maps are found by name, and where the form
// comes from (the client's form files or the server's language folder).
#include "webcheckin/formdlg.h"
#include "webcheckin/formlocation.h"

#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>

namespace {

// Checks the form rules from tables whose rows hold the input and the expected answer, with the
// failing row named in the message. The site and name rules are plain functions over strings and
// need no fixture. The location rule depends on a server object's version and an installer value
// in the registry, so its tests use FormLocationTest, which registers the server map module and
// makes such objects.
TEST(FormRulesTest, ForeignSitesDifferInSchemeHostOrPort)
{
    struct Case {
        const WCHAR* Form;
        const WCHAR* Target;
        bool Foreign;
    };
    // Hosts compare without regard to case, and a missing port counts as the scheme's default:
    // port 80 written out is the same site for http, as 443 is for https, but 8080 is another. A
    // form opened from a local path treats no web page here as foreign, and about:blank is not
    // foreign either.
    const Case Cases[] = {
        {u"http://docs.example/en/Form.htm", u"http://docs.example/lvweb/View/x", false},
        {u"http://docs.example/en/Form.htm", u"http://DOCS.example/other", false},
        {u"http://docs.example/en/Form.htm", u"http://docs.example:80/", false},
        {u"https://docs.example/en/Form.htm", u"https://docs.example:443/x", false},
        {u"http://docs.example/en/Form.htm", u"http://docs.example:8080/", true},
        {u"http://docs.example/en/Form.htm", u"https://docs.example/", true},
        {u"http://docs.example/en/Form.htm", u"http://login.example/", true},
        {u"http://docs.example:8123/a", u"http://docs.example:8124/a", true},
        {u"C:\\Data\\Scripts\\Forms\\LvWebCheckinUI\\DocCheckin.htm", u"http://elsewhere.example/", false},
        {u"http://docs.example/", u"about:blank", false},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(IsForeignSite(C.Form, C.Target), C.Foreign)
            << std::string(C.Target, C.Target + wcslen(C.Target));
}

TEST(FormRulesTest, ControlMapsAreFoundByNameOrSuffix)
{
    struct Case {
        const WCHAR* Pattern;
        const WCHAR* Name;
        bool Matches;
    };
    // Without a star the whole name must match, in any case. With a star the rest must stand at
    // the end in the same case, so *.title finds doc.title but not doc.Title. It also finds the
    // bare title, without the dot. A lone star accepts even an empty name, while titletitle is
    // refused for *title.
    const Case Cases[] = {
        {u"Title", u"title", true},          {u"Title", u"doc.title", false},   {u"*.title", u"doc.title", true},
        {u"*.title", u"title", true},        {u"*title", u"doc.title", true},   {u"*title", u"title2", false},
        {u"*.title", u"doc.Title", false},   {u"*title", u"titletitle", false}, {u"*", u"", true},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(ControlMap_NameMatches(C.Pattern, C.Name), C.Matches)
            << std::string(C.Pattern, C.Pattern + wcslen(C.Pattern)) << " / "
            << std::string(C.Name, C.Name + wcslen(C.Name));
}

// No emulated server is started, because the choice of the form's place needs the version set on
// the object and no connection.
class FormLocationTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LVSvrMap.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    static LvComPtr<IServer> NewServer(LONG version)
    {
        CLSID Clsid;
        LvComPtr<IServer> Server;
        EXPECT_EQ(CLSIDFromProgID(u"LVServerMap.Server", &Clsid), S_OK);
        EXPECT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Server.PutVoid()), S_OK);
        // The version can be set only on an object that was made; otherwise the empty pointer goes
        // back and the test asserts on it.
        if (Server)
            Server->put_Version(version);
        return Server;
    }
};

// Servers before 3.0 always get the client's forms, servers from 6.0 on
// when the installer put them there; others the server's own.
TEST_F(FormLocationTest, TheFormsComeFromTheClientOrTheServer)
{
    struct Case {
        LONG Version;
        bool Installed;
        bool Local;
    };
    // The installer value counts from 6.0 on: 0x60000 changes its answer with it, while 0x50003
    // stays with the server even when it is set, and 0x20000 stays with the client even when it is
    // not.
    const Case Cases[] = {
        {0x20000, false, true}, {0x20005, true, true},  {0x30000, false, false},
        {0x50003, true, false}, {0x60000, false, false}, {0x60000, true, true},
    };
    for (const Case& C : Cases) {
        {
            // The inner block ends the key object's life before the rule reads the value. The
            // value is written in each pass, also as 0, since a 1 from the row before would
            // otherwise remain.
            RegistryKey Options(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options");
            ASSERT_EQ(Options.Create(), ERROR_SUCCESS);
            Options.SetDword(u"CheckinForms.Installed", C.Installed ? 1 : 0);
        }
        LvComPtr<IServer> Server = NewServer(C.Version);
        ASSERT_TRUE(Server);
        EXPECT_EQ(UsesLocalForms(Server.Get(), NULL), C.Local) << std::hex << C.Version << " " << C.Installed;
    }
    WString Folder;
    ASSERT_TRUE(LocalFormFolder(Folder));
    WCHAR Data[MAX_PATH] = {};
    // The expected path is built from the module's own data folder, so the test holds wherever
    // that lies. The closing backslash is part of the result, so a form's file name can be
    // appended as it is.
    LvsupModuleCore.CopyDataFolder(Data, MAX_PATH);
    EXPECT_EQ(std::u16string(Folder.GetText()), std::u16string(Data) + u"\\Scripts\\Forms\\LvWebCheckinUI\\");
}

}  // namespace
