// Credential targets without a driver: what is refused before the driver
// is asked, the scheme names, the identity and the file targets. The
// driver's side is in the end-to-end test with the real host.
#include "utility/crypt/credstore.h"
#include "utility/crypt/credtargets.h"

#include "support/regkey.h"
#include "testing/plvtest.h"

#include <string>

namespace {
// Covers the part of credential targets that works with no driver present: telling the kinds of
// target apart, checking their form, finding the user's identity and passing file names on to the
// credential store. The error code shows how far a call came: E_INVALIDARG or E_NOTIMPL means it
// was refused by its form, E_FAIL that it was accepted and the driver could not be reached. The
// domain variables are cleared around each test because the identity and the store's search both
// read them.
class CredTargetsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        for (LPCWSTR Name : {u"USERDNSDOMAIN", u"USERDOMAIN"})
            SetEnvironmentVariableW(Name, NULL);
    }
    void TearDown() override
    {
        for (LPCWSTR Name : {u"USERDNSDOMAIN", u"USERDOMAIN"})
            SetEnvironmentVariableW(Name, NULL);
        PlvRootTest::TearDown();
    }
};

// A scheme name is matched without regard to case and must be whole, ending at "@" or at the end
// of the text: "Basics", "Bas" and "NTLMv2@x" give 0.
TEST_F(CredTargetsTest, SchemeNamesAndBits)
{
    const struct {
        const char* Text;
        DWORD Bits;
    } Cases[] = {
        {"Basic", 0x1},           {"basic@http://h/", 0x1}, {"DIGEST", 0x2},      {"NTLM@x", 0x10},
        {"Negotiate", 0x20},      {"Kerberos", 0x40},       {"SiteMinder", 0x100}, {"Lumavault", 0x10000},
        {"Basics", 0},            {"Bas", 0},               {"", 0},               {"NTLMv2@x", 0},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(CredTarget_SchemeBits(C.Text), C.Bits) << C.Text;
    EXPECT_STREQ(CredTarget_SchemeName(0x20), "Negotiate");
    EXPECT_STREQ(CredTarget_SchemeName(0x10000), "Lumavault");
    // Two bits at once name no scheme, so the result is an empty string and not NULL.
    EXPECT_STREQ(CredTarget_SchemeName(0x3), "");
}

TEST_F(CredTargetsTest, IdentityComesFromTheUserInfoKeyThenTheEnvironment)
{
    WCHAR User[40], Domain[40], Windows[129] = {};
    DWORD Size = 129;
    ASSERT_TRUE(GetUserNameW(Windows, &Size));
    // Nothing configured: only mode 4 (the LAN group) finds a domain.
    const BOOL Found[] = {FALSE, FALSE, FALSE, TRUE};
    for (int Mode = 1; Mode <= 4; Mode++) {
        EXPECT_EQ(GetUserIdentity(User, 40, Domain, 40, Mode), Found[Mode - 1]) << Mode;
        EXPECT_EQ(std::u16string(User), std::u16string(Windows));
    }
    // Domain still holds what the last round, mode 4, put there.
    EXPECT_EQ(std::u16string(Domain), u"WORKGROUP");

    // The key's Domain value serves mode 1, while its UserName replaces the Windows name in all
    // the modes tried below.
    RegistryKey Info(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\UserInfo");
    ASSERT_EQ(Info.Create(), ERROR_SUCCESS);
    Info.SetString(u"CORP", u"Domain");
    Info.SetString(u"jdoe", u"UserName");
    SetEnvironmentVariableW(u"USERDOMAIN", u"HOME");
    SetEnvironmentVariableW(u"USERDNSDOMAIN", u"CORP.EXAMPLE");
    // Each source has a different domain, so a mode that read the wrong one would show. Mode 5 is
    // outside the range and gives FALSE with an empty domain, yet still fills in the user.
    const struct {
        int Mode;
        BOOL Found;
        const WCHAR* Domain;
    } Cases[] = {
        {1, TRUE, u"CORP"}, {2, TRUE, u"HOME"}, {3, TRUE, u"CORP.EXAMPLE"}, {4, TRUE, u"WORKGROUP"}, {5, FALSE, u""},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(GetUserIdentity(User, 40, Domain, 40, C.Mode), C.Found) << C.Mode;
        EXPECT_EQ(std::u16string(User), u"jdoe");
        EXPECT_EQ(std::u16string(Domain), C.Domain) << C.Mode;
    }
    // With every source filled, the current identity takes the domain from the registry key.
    CredTarget_CurrentIdentity(User, Domain, 40);
    EXPECT_EQ(std::u16string(Domain), u"CORP");
}

// What is refused before the driver is asked; with no driver at all, a
// well-formed driver target ends with E_FAIL after its four attempts.
TEST_F(CredTargetsTest, BadTargetsAreRefusedBeforeTheDriver)
{
    const BYTE Secret40[40] = {'s'};
    // The rows pair a refused target with a similar one that passes: a web secret of 40 bytes
    // gives E_INVALIDARG, one of 38 reaches the driver step. The mixed-case prefix "pLvWwWaUtH" is
    // accepted too, so prefixes are compared without regard to case.
    const struct {
        const char* What;
        LPCWSTR Target;
        const BYTE* Secret;
        DWORD Length;
        HRESULT Expected;
    } Writes[] = {
        {"logon credentials", u"plvmrx", (const BYTE*)"p\0w\0", 4, E_NOTIMPL},
        {"map without server", u"PLV@\\CORP", (const BYTE*)"p\0", 2, E_INVALIDARG},
        {"map server of 56", u"PLV@SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS", NULL, 0, E_INVALIDARG},
        {"web without colon", u"PLVWWWAUTHBasic@http://h/", (const BYTE*)"p\0", 2, E_INVALIDARG},
        {"web scheme unknown", u"PLVWWWAUTH:Plain@http://h/", (const BYTE*)"p\0", 2, E_INVALIDARG},
        {"web secret of 40", u"PLVWWWAUTH:Basic@http://h/", Secret40, 40, E_INVALIDARG},
        {"web without @", u"PLVWWWAUTH:Basic", (const BYTE*)"p\0", 2, E_INVALIDARG},
        {"map, no driver", u"PLV@server\\CORP", (const BYTE*)"p\0", 2, E_FAIL},
        {"web, no driver", u"pLvWwWaUtH:ntlm@http://h/\nrealm", Secret40, 38, E_FAIL},
        {"no target", NULL, NULL, 0, E_INVALIDARG},
    };
    for (const auto& C : Writes)
        EXPECT_EQ(CredTarget_Write(C.Target, u"D", u"U", C.Secret, C.Length), C.Expected) << C.What;

    // One well-formed target of each driver kind. Reading fails for want of a driver and must
    // leave the secret pointer NULL.
    for (LPCWSTR Target : {u"PLVMRX", u"PLV@server", u"PLVWWWAUTH:Basic@http://h/"}) {
        LPWSTR Domain = NULL, User = NULL;
        BYTE* Secret = NULL;
        DWORD Length = 0;
        EXPECT_EQ(CredTarget_Read(Target, &Domain, &User, &Secret, &Length), E_FAIL);
        EXPECT_EQ(Secret, nullptr);
    }
}

TEST_F(CredTargetsTest, FileTargetsMustNameAFile)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\folder", NULL));
    SetEnvironmentVariableW(u"USERDOMAIN", u"HOME");
    // Read back under the Windows user's name, which the reader's stream has.
    WCHAR Windows[129] = {};
    DWORD Size = 129;
    ASSERT_TRUE(GetUserNameW(Windows, &Size));
    // Domain and user are chosen to match what reading looks for, HOME from USERDOMAIN and the
    // Windows user, as CredTarget_Read is given neither.
    ASSERT_EQ(CredTarget_Write(u"C:\\folder\\creds.dat", u"HOME", Windows, (const BYTE*)"s3", 2), S_OK);
    // 0x80070002 is ERROR_FILE_NOT_FOUND as an HRESULT. Folders, roots and wildcards get it just
    // like a missing file; "cred?.dat" would match the existing creds.dat, so a pattern is refused
    // and not expanded.
    const struct {
        LPCWSTR Target;
        HRESULT Expected;
    } Cases[] = {
        {u"C:\\folder\\creds.dat", S_OK},
        {u"C:\\folder", (HRESULT)0x80070002},
        {u"C:\\", (HRESULT)0x80070002},
        {u"\\", (HRESULT)0x80070002},
        {u"\\\\server\\", (HRESULT)0x80070002},
        {u"C:\\folder\\*.dat", (HRESULT)0x80070002},
        {u"C:\\folder\\cred?.dat", (HRESULT)0x80070002},
        {u"C:\\folder\\missing.dat", (HRESULT)0x80070002},
    };
    for (const auto& C : Cases) {
        LPWSTR Domain = NULL, User = NULL;
        BYTE* Secret = NULL;
        DWORD Length = 0;
        HRESULT Hr = CredTarget_Read(C.Target, &Domain, &User, &Secret, &Length);
        EXPECT_EQ(Hr, C.Expected);
        if (Hr == S_OK) {
            EXPECT_EQ(std::u16string(Domain), u"HOME");
            EXPECT_EQ(std::string((const char*)Secret, Length), "s3");
            // The results are global memory blocks owned by the caller.
            for (void* Block : {(void*)Domain, (void*)User, (void*)Secret})
                GlobalFree(Block);
        }
    }
    // A file that holds no record reads as a bad argument.
    HANDLE File = CreateFileW(u"C:\\folder\\plain.txt", GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    // Closed with nothing written, so the file exists but is empty. That separates E_INVALIDARG
    // below from the code for a missing file.
    CloseHandle(File);
    LPWSTR Domain = NULL, User = NULL;
    BYTE* Secret = NULL;
    DWORD Length = 0;
    EXPECT_EQ(CredTarget_Read(u"C:\\folder\\plain.txt", &Domain, &User, &Secret, &Length), E_INVALIDARG);
}
}
