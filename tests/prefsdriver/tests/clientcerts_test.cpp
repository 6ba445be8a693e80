// The client certificates of the driver in plvmrxd through the Network
// page's dialogs: a .pfx that openssl made is imported with its password,
// listed from the driver's cache with its subject and issuer, and removed;
// a wrong password imports nothing and says so; the server chosen from the
// server-map store names the certificate.
#include "prefs/clientcerts.h"

#include "servermap/tests/storefixture.h"

#include "crypt/tests/certpki.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "testing/hosttest.h"
#include "testing/pictures.h"
#include "tests/driver/tests/userlogon.h"
#include "win32/win32test.h"

#include "nt/nttest.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {
const CertTestPki& Pki() { return CertTestPki::Get(); }

class ClientCertsTest : public PlvHostTestOf<StoreFixture> {
protected:
    void SetUp() override
    {
        PlvHostTestOf<StoreFixture>::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(Pki().Ready()) << "the openssl command made no certificates";
        if (!CanMount())
            GTEST_SKIP() << "the host needs root and /dev/fuse";
        ASSERT_NO_FATAL_FAILURE(RegisterDriver(PLV_DRIVER));
        ASSERT_NO_FATAL_FAILURE(StartHost(PLV_HOST));
        ASSERT_NO_FATAL_FAILURE(PlvTest_LogonUser(u"C:\\Users\\cert"));
        // The client libraries' Cache folder is the one below the home the driver knows.
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Users\\cert\\Cache", NULL));
        LVClientRegistryKey(u"Location").SetString(u"C:\\Users\\cert\\Cache", u"Cache");
        LvsupModuleCore.InitLib(NULL, "PLV", "PlvPrefs", "test");
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Certs", NULL));
        for (const char* Name : {"client", "serveronly"}) {
            std::string Pfx = Pki().Pfx(Name);
            std::ofstream(Root() + "/C/Certs/" + Name + ".pfx", std::ios::binary)
                .write(Pfx.data(), (std::streamsize)Pfx.size());
        }
    }

    // Dialog 214 filled as a person would.
    std::function<void(Win32TestDialog&)> Fill(const char16_t* Server, const char16_t* Password,
                                               const char16_t* File = u"C:\\Certs\\client.pfx")
    {
        return [=](Win32TestDialog& D) {
            D.Type(1143, Server);
            D.Type(1056, File);
            D.Type(411, Password);
            D.Press(IDOK);
        };
    }
};

TEST_F(ClientCertsTest, APfxIsImportedListedAndRemoved)
{
    std::vector<std::vector<std::u16string>> Shown, Reopened;
    std::string Faults, AddFaults;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            EXPECT_TRUE(D.Rows(1080).empty());
            EXPECT_EQ(D.Columns(1080), (std::vector<std::u16string>{u"Server", u"Zertifikat", u"Aussteller",
                                                                    u"Gültigkeit"}));
            EXPECT_FALSE(D.Enabled(1082));
            D.Press(1081);
            Shown = D.Rows(1080);
            Faults = PlvTest_PictureFaults(D, Root() + "/clientcerts.html");
            D.Press(IDOK);
        },
        u"Client-Zertifikat SSL-Server zuweisen");
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            AddFaults = PlvTest_PictureFaults(D, Root() + "/clientcertadd.html");
            Fill(u"docs.example:8443", u"pass")(D);
        },
        u"Zertifikat Server zuweisen");
    EXPECT_EQ(ClientCertMappingsDlg(NULL).DoModal(), IDOK);
    EXPECT_EQ(Faults, "");
    EXPECT_EQ(AddFaults, "");
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0][0], u"docs.example:8443");
    EXPECT_EQ(Shown[0][1], u"Plv Test User");
    EXPECT_EQ(Shown[0][2], u"Plv Cert Test CA");
    EXPECT_NE(Shown[0][3].find(u" - "), std::u16string::npos);
    EXPECT_TRUE(std::filesystem::exists(Root() + "/C/Users/cert/Cache/Certs/docs.example@8443.pk12"));
    RegistryKey User(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvOstra\\User\\docs.example@8443");
    WCHAR Subject[64] = {};
    EXPECT_EQ(User.QueryString(u"Certificate.Client.Subject", 64, Subject), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(Subject), u"Plv Test User");

    // A new opening asks the driver again; the removal takes the file away.
    Win32Test_AnswerMessageBox(IDYES, u"Fortfahren?");
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            Reopened = D.Rows(1080);
            D.Choose(1080, u"docs.example:8443");
            EXPECT_TRUE(D.Enabled(1082));
            D.Press(1082);
            EXPECT_TRUE(D.Rows(1080).empty());
            D.Press(IDOK);
        },
        u"Client-Zertifikat SSL-Server zuweisen");
    EXPECT_EQ(ClientCertMappingsDlg(NULL).DoModal(), IDOK);
    EXPECT_EQ(Reopened, Shown);
    EXPECT_FALSE(std::filesystem::exists(Root() + "/C/Users/cert/Cache/Certs/docs.example@8443.pk12"));
    ClientCertMaps Maps;
    EXPECT_EQ(Maps.LoadAll(NULL), TRUE);
}

// A wrong password: string 151 with the import's error code, and nothing
// in the driver's cache or the personal store.
TEST_F(ClientCertsTest, AWrongPasswordImportsNothing)
{
    Win32Test_AnswerMessageBox(IDOK, u"Zertifikat konnte nicht hinzugefügt werden (Fehlercode 0x");
    std::vector<std::vector<std::u16string>> Shown;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Press(1081);
            Shown = D.Rows(1080);
            D.Press(IDOK);
        },
        u"Client-Zertifikat SSL-Server zuweisen");
    Win32Test_Play(Fill(u"docs.example", u"wrong"), u"Zertifikat Server zuweisen");
    EXPECT_EQ(ClientCertMappingsDlg(NULL).DoModal(), IDOK);
    EXPECT_TRUE(Shown.empty());
    std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, u"Lumavault Drive");
    EXPECT_FALSE(std::filesystem::exists(Root() + "/C/Users/cert/Cache/Certs/docs.example@443.pk12"));
    HCERTSTORE My = CertOpenSystemStoreW(0, u"MY");
    ASSERT_NE(My, nullptr);
    EXPECT_EQ(CertEnumCertificatesInStore(My, NULL), nullptr);
    CertCloseStore(My, 0);
}

// The form is refused while a part is missing: no file, no password, no host.
TEST_F(ClientCertsTest, AnIncompleteFormStays)
{
    Win32Test_AnswerMessageBox(IDOK, u"Formular unvollständig oder ungültiger Eintrag.");
    ClientCertMapAddDlg Add(NULL);
    bool Stayed = false;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Type(1143, u":8443");
            D.Type(1056, u"C:\\Certs\\client.pfx");
            D.Type(411, u"pass");
            D.Press(IDOK);
            Stayed = !D.Ended();
            D.Type(1143, u"docs.example");
            D.Press(IDOK);
        },
        u"Zertifikat Server zuweisen");
    EXPECT_EQ(Add.DoModal(), IDOK);
    EXPECT_TRUE(Stayed);
    EXPECT_EQ(Add.Host, u"docs.example");
    EXPECT_EQ(Add.Port, 443);
}

// A host typed alone is port 443 and names its registry key alone; a
// certificate not meant for client authentication, or one past its
// validity, is announced as it is listed; one the personal store holds
// already is listed and leaves the names as they were.
TEST_F(ClientCertsTest, EachCertificateIsFiledAndJudgedAsItIs)
{
    struct Case {
        const char16_t* Server;
        const char16_t* File;
        const char16_t* Key;
        const char16_t* SubKey;
        const char16_t* Announced;    // NULL: nothing
        LONGLONG Later;               // the clock moved on by this many days before the import
        bool Filed;                   // false: the personal store had the certificate, its names stay unwritten
    } Cases[] = {
        {u"docs.example", u"C:\\Certs\\client.pfx", u"docs.example:443", u"docs.example", nullptr, 0, true},
        {u"other.example:9443", u"C:\\Certs\\serveronly.pfx", u"other.example:9443", u"other.example@9443",
         u"Zertifikat für Client-Authentifizierung u. U. nicht geeignet.", 0, true},
        {u"late.example", u"C:\\Certs\\client.pfx", u"late.example:443", u"late.example",
         u"Zertifikat ist nicht mehr gültig.", 60, false},
    };
    for (const Case& C : Cases) {
        // The driver's cache holds this case's certificate alone.
        std::filesystem::remove_all(Root() + "/C/Users/cert/Cache/Certs");
        NtTest_SetClockOffset(C.Later * 24 * 3600 * 10000000LL);
        if (C.Announced != nullptr)
            Win32Test_AnswerMessageBox(IDOK, C.Announced);
        std::vector<std::vector<std::u16string>> Shown;
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                D.Press(1081);
                Shown = D.Rows(1080);
                D.Press(IDOK);
            },
            u"Client-Zertifikat SSL-Server zuweisen");
        Win32Test_Play(Fill(C.Server, u"pass", C.File), u"Zertifikat Server zuweisen");
        EXPECT_EQ(ClientCertMappingsDlg(NULL).DoModal(), IDOK);
        NtTest_SetClockOffset(0);
        bool Listed = false;
        for (const std::vector<std::u16string>& Row : Shown)
            Listed = Listed || Row[0] == C.Key;
        EXPECT_TRUE(Listed) << std::string(C.Key, C.Key + std::char_traits<char16_t>::length(C.Key));
        const std::u16string Path = std::u16string(u"Software\\Pelam\\Lumavault Client\\LvOstra\\User\\") + C.SubKey;
        RegistryKey User(HKEY_CURRENT_USER, Path.c_str());
        WCHAR Subject[64] = {};
        EXPECT_EQ(User.QueryString(u"Certificate.Client.Subject", 64, Subject),
                  C.Filed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND)
            << std::string(C.SubKey, C.SubKey + std::char_traits<char16_t>::length(C.SubKey));
        // Each announcement fits its case alone: the fixture fails a box no answer took.
        std::string Failures = Win32Test_TakeMessageBoxFailures();
        EXPECT_EQ(Failures, "");
    }
}

// The server button offers the store's secure server maps (no plain HTTP,
// no folder maps); a cancelled choice keeps what was typed, and the chosen
// map's host and port fill the form and name the imported certificate.
TEST_F(ClientCertsTest, TheServerChosenFromTheStoreNamesTheCertificate)
{
    LvComPtr<IStore> Store = LoadedStore();
    const struct {
        TestMap Map;
        LONG FolderType;
    } Maps[] = {{{u"Plain", u"Plain", u"http://plain.example/", u"Plain"}, 1},
                {{u"Secure", u"Secure", u"https://secure.example:8443/docs/", u"Secure"}, 1},
                {{u"Folder", u"Folder", u"https://folder.example/", u"Folder"}, 2},
                {{u"Other", u"Other", u"https://other.example/", u"Other"}, 1}};
    LONG Id = 51, Result = -1;
    for (const auto& M : Maps) {
        LvComPtr<IServer> Server = MapOf(M.Map, Id++);
        Server->put_FolderType(M.FolderType);
        ASSERT_EQ(Store->Add(Server.Get(), &Result), S_OK);
    }
    ASSERT_EQ(Store->Save(&Result), S_OK);

    std::vector<std::u16string> Listed;
    std::u16string AfterCancel, Chosen;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Press(1081);
            D.Press(IDOK);
        },
        u"Client-Zertifikat SSL-Server zuweisen");
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Type(1143, u"typed.example");
            D.Press(1145);
            AfterCancel = D.Text(1143);
            D.Press(1145);
            Chosen = D.Text(1143);
            D.Type(1056, u"C:\\Certs\\client.pfx");
            D.Type(411, u"pass");
            D.Press(IDOK);
        },
        u"Zertifikat Server zuweisen");
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            for (const auto& Row : D.Rows(225))
                Listed.push_back(Row.empty() ? u"" : Row[0]);
            D.Press(IDCANCEL);
        },
        u"Select Secure Server");
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Choose(225, u"Secure");
            D.Press(IDOK);
        },
        u"Select Secure Server");
    EXPECT_EQ(ClientCertMappingsDlg(NULL).DoModal(), IDOK);
    EXPECT_EQ(Listed, (std::vector<std::u16string>{u"Other", u"Secure"}));
    EXPECT_EQ(AfterCancel, u"typed.example");
    EXPECT_EQ(Chosen, u"secure.example:8443");
    EXPECT_TRUE(std::filesystem::exists(Root() + "/C/Users/cert/Cache/Certs/secure.example@8443.pk12"));
}
}
