// A person maps a server of the emulated server through the map-server
// wizard made by ProgID, over a fresh Server object made by ProgID, with the real gateway, item
// library and crypt object (plvmrxd's driver behind it): the address, the
// server's information read, an existing account, a \\PLV@ name and a free
// drive letter, then Finish. The console's part follows: the map added to
// a Store and saved. The map is in the store, the registry list and the
// crypt object's PLV@ target, its drive letter under DrivePreferences, and
// its password in no registry value and no text of the block's snapshot.
#include "providertest.h"

#include "cred/credtest.h"

#include "lvservermap.h"
#include "servermap/mapcredentials.h"
#include "servermap/mapsnaps.h"
#include "servermap/mapwizard.h"
#include "servermap/mapwizardpages.h"
#include "support/bstring.h"
#include "support/comptr.h"

#include "win32/win32player.h"
#include "win32/win32test.h"

#include <functional>

namespace {

class WizardMapTest : public ProviderTest {
protected:
    // The server's information is read before anyone logs on.
    std::vector<std::string> ServerOptions() override { return {"--guest"}; }
    // The seed with a class schema, which the map's completion caches.
    void PrepareServer() override
    {
        std::ofstream(Root() + "/seed.json")
            << R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}],)"
            << R"( "schema": {"version": "3", "classes": [{"name": "Invoice", "base_class": "Document",)"
            << R"( "label": "Invoice", "props": [{"name": "amount", "label": "Amount", "type": "Float"}]}]},)"
            << R"( "items": [{"kind": "Collection", "name": "Projects"}]})";
    }
    void SetUp() override
    {
        ProviderTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        int Status = -1;
        std::string Out = PlvTest_RunProgram({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                              "LVGateway.dll", "ITEMCAT.dll", "PlvOutsideObjects.dll",
                                              "LVSvrMap.dll", "CipherKit.dll"},
                                             &Status, {"PLV_ROOT=" + Root()}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
        SetUserValue(u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network", u"ProxyType", 0);
        // A logon mode that keeps a map's password in the credential stores.
        SetUserValue(u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network", u"LogonMode", 5);
        SetUserText(u"Software\\Pelam\\LumavaultDrive\\UserInfo", u"Domain", u"HOME");
    }
    void TearDown() override
    {
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        CoFreeUnusedLibraries();
        ProviderTest::TearDown();
    }
    template <class T>
    static LvComPtr<T> ByProgId(const WCHAR* ProgId, REFIID Iid)
    {
        CLSID Clsid;
        LvComPtr<T> Object;
        EXPECT_EQ(CLSIDFromProgID(ProgId, &Clsid), S_OK);
        EXPECT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, Iid, Object.PutVoid()), S_OK);
        return Object;
    }
    // Every text value below the key, each as "path\name=text".
    static void Texts(HKEY Root, const std::u16string& Path, std::vector<std::u16string>& Out)
    {
        HKEY Key = NULL;
        if (RegOpenKeyExW(Root, Path.c_str(), 0, KEY_READ, &Key) != ERROR_SUCCESS)
            return;
        for (DWORD i = 0;; i++) {
            WCHAR Name[256] = {}, Data[1024] = {};
            DWORD NameChars = 256, Bytes = sizeof Data - 2, Type = 0;
            if (RegEnumValueW(Key, i, Name, &NameChars, NULL, &Type, (BYTE*)Data, &Bytes) != ERROR_SUCCESS)
                break;
            if (Type == REG_SZ || Type == REG_EXPAND_SZ || Type == REG_MULTI_SZ)
                Out.push_back(Path + u"\\" + Name + u"=" + Data);
        }
        for (DWORD i = 0;; i++) {
            WCHAR Name[256] = {};
            DWORD NameChars = 256;
            if (RegEnumKeyExW(Key, i, Name, &NameChars, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
                break;
            Texts(Root, Path.empty() ? std::u16string(Name) : Path + u"\\" + Name, Out);
        }
        RegCloseKey(Key);
    }
};

TEST_F(WizardMapTest, APersonMapsTheServerAndItsPasswordGoesOnlyToTheCredentialStore)
{
    std::string Url = ServerUrl();
    std::u16string Address(Url.begin(), Url.end());
    LvComPtr<IServer> Map = ByProgId<IServer>(u"LVServerMap.Server", IID_IServer);
    LvComPtr<IWizard> Wizard = ByProgId<IWizard>(u"LVServerMap.Wizard", IID_IWizard);
    ASSERT_NE(Map.Get(), nullptr);
    ASSERT_NE(Wizard.Get(), nullptr);
    ASSERT_EQ(Wizard->put_Options(MapWizardExistingOnly), S_OK);
    ASSERT_EQ(Wizard->Init(Map.Get()), S_OK);
    std::u16string Drive;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            EXPECT_EQ(D.TemplateId(), MapPageAddress);
            D.Type(MapAddressCombo, Address);
            D.Press(IDD_PROPSHEET_NEXT);
            ASSERT_EQ(D.TemplateId(), MapPageExisting) << "the server's information was read";
            D.Type(MapUserCombo, u"alice");
            D.Type(MapPasswordField, u"pw");
            D.Press(IDD_PROPSHEET_NEXT);
            ASSERT_EQ(D.TemplateId(), MapPageFolder);
            D.Type(MapServerNameField, u"WizDocs");
            D.Check(MapMountCheck);
            D.Choose(MapDriveCombo, u"R:");
            Drive = D.Text(MapDriveCombo);
            D.Press(IDD_PROPSHEET_NEXT);
            ASSERT_EQ(D.TemplateId(), MapPageReview);
            EXPECT_EQ(D.Text(MapReviewServerName), u"WizDocs");
            D.Press(IDD_PROPSHEET_FINISH);
            EXPECT_TRUE(D.Ended()) << "the logon and the map's completion succeeded";
        },
        u"Map Server");
    LONG Result = -1;
    EXPECT_EQ(Wizard->Run(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    Wizard.Reset();
    EXPECT_EQ(Drive, u"R:");

    LvComPtr<IStore> Store = ByProgId<IStore>(u"LVServerMap.Store", IID_IStore);
    LONG Status = -1;
    ASSERT_EQ(Store->Load(&Status), S_OK);
    EXPECT_EQ(Store->Add(Map.Get(), &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Store->Save(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    LONG Id = 0;
    Map->get_InstanceId(&Id);
    Map.Reset();

    // In the store and in the registry list.
    VARIANT Criterion;
    VariantInit(&Criterion);
    Criterion.vt = VT_I4;
    Criterion.lVal = Id;
    LvComPtr<IServer> Found;
    EXPECT_EQ(Store->Find(&Criterion, 0x20, Found.Put()), S_OK);
    std::vector<std::u16string> All;
    Texts(HKEY_CURRENT_USER, u"", All);
    bool Listed = false;
    for (const std::u16string& Text : All)
        if (Text.find(u"LvKvt\\Servers\\Server") != std::u16string::npos && Text.ends_with(u"\\Title=WizDocs (alice)"))
            Listed = true;
    EXPECT_TRUE(Listed) << "a Server<n> entry titled by the map's name";

    // The crypt object's target holds the account.
    CredentialWork Work;
    ASSERT_EQ(Work.Open(), S_OK);
    EXPECT_EQ(Work.Read(u"PLV@WizDocs", NULL, NULL), S_OK);
    EXPECT_EQ(std::u16string(Work.Account2 != NULL ? Work.Account2 : u""), u"alice");
    PCREDENTIALW Stored = nullptr;
    ASSERT_TRUE(CredReadW(u"PLV@WizDocs", CRED_TYPE_GENERIC, 0, &Stored)) << "the Credential Manager's entry";
    EXPECT_EQ(std::u16string((const WCHAR*)Stored->CredentialBlob, Stored->CredentialBlobSize / 2), u"pw");
    CredFree(Stored);

    // The drive letter for the user and host.
    std::u16string Host = Address.substr(7, Address.find(u':', 7) - 7);
    HKEY Preferences = NULL;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LVKVT\\Servers\\DrivePreferences",
                            0, KEY_READ, &Preferences),
              ERROR_SUCCESS);
    DWORD Letter = 0, Bytes = sizeof Letter;
    EXPECT_EQ(RegQueryValueExW(Preferences, (u"Lumavault\\alice@" + Host).c_str(), NULL, NULL, (BYTE*)&Letter,
                               &Bytes),
              ERROR_SUCCESS);
    RegCloseKey(Preferences);
    EXPECT_EQ(Letter, (DWORD)u'R');

    // The password in no registry value and no text of the block's snapshot.
    for (const std::u16string& Text : All)
        EXPECT_FALSE(Text.ends_with(u"=pw")) << std::string(Text.begin(), Text.end());
    All.clear();
    Texts(HKEY_LOCAL_MACHINE, u"", All);
    for (const std::u16string& Text : All)
        EXPECT_FALSE(Text.ends_with(u"=pw")) << std::string(Text.begin(), Text.end());
    LvServerMapSnaps* Snaps = nullptr;
    if (ServerMapSnaps_Take(&Snaps) == S_OK) {
        for (int i = 0; i < Snaps->GetCapacity(); i++) {
            LvServerMapSnap* Snap = nullptr;
            if (FAILED(Snaps->GetAt(i, &Snap)) || Snap == nullptr)
                continue;
            for (const WString* Text : {&Snap->Title, &Snap->Second, &Snap->BaseURL, &Snap->UserName, &Snap->Proxy,
                                        &Snap->Sixth})
                EXPECT_NE(std::u16string(Text->GetText() != NULL ? Text->GetText() : u""), u"pw");
        }
        delete Snaps;
    }
}


// Someone without an account makes one on the way: the six pages, the
// account made on the site, which lets anyone sign up, and the map logged
// on as the new user.
TEST_F(WizardMapTest, APersonMakesANewAccountOnTheWayAndTheMapLogsOnWithIt)
{
    std::string Url = ServerUrl();
    std::u16string Address(Url.begin(), Url.end());
    LvComPtr<IServer> Map = ByProgId<IServer>(u"LVServerMap.Server", IID_IServer);
    LvComPtr<IWizard> Wizard = ByProgId<IWizard>(u"LVServerMap.Wizard", IID_IWizard);
    ASSERT_NE(Map.Get(), nullptr);
    ASSERT_NE(Wizard.Get(), nullptr);
    ASSERT_EQ(Wizard->put_Options(0), S_OK);
    ASSERT_EQ(Wizard->Init(Map.Get()), S_OK);
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Type(MapAddressCombo, Address);
            D.Press(IDD_PROPSHEET_NEXT);
            ASSERT_EQ(D.TemplateId(), MapPageChoice);
            D.Press(MapCreateNew);
            D.Press(IDD_PROPSHEET_NEXT);
            ASSERT_EQ(D.TemplateId(), MapPageNew);
            D.Type(MapUserCombo, u"carol");
            D.Type(MapPasswordField, u"carol-pw");
            D.Type(MapConfirmField, u"carol-pw");
            D.Type(MapFirstNameField, u"Carol");
            D.Press(IDD_PROPSHEET_NEXT);
            ASSERT_EQ(D.TemplateId(), MapPageFolder);
            D.Type(MapServerNameField, u"CarolDocs");
            D.Press(IDD_PROPSHEET_NEXT);
            ASSERT_EQ(D.TemplateId(), MapPageReview);
            D.Press(IDD_PROPSHEET_FINISH);
            EXPECT_TRUE(D.Ended()) << "the account was made and the logon succeeded";
        },
        u"Map Server");
    LONG Result = -1;
    EXPECT_EQ(Wizard->Run(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    LvBstr User, Token;
    Map->get_UserName(User.Put());
    Map->get_AuthToken(Token.Put());
    EXPECT_EQ(std::u16string(User.Get() != NULL ? User.Get() : u""), u"carol");
    EXPECT_NE(std::u16string(Token.Get() != NULL ? Token.Get() : u""), u"");
}

}
