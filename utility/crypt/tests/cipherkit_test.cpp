// The crypt object made by class id from the registered CipherKit, in this
// process and in cipherkit_peer, a second process of the same user (and of
// another user).
#include "fs/sharedfolder.h"
#include "cipherkit.h"
#include "crypt/wincrypt.h"
#include "support/base64.h"
#include "support/regkey.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <sstream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
// Exercises the crypt object from outside, through COM and ILvCryptHelper: strings with and
// without a key, old-form texts, blocks, user names and file targets. SetUp registers the DLL,
// after which Make can create objects by class id; they stay owned by the fixture until TearDown
// releases them. Call folds a string method's result or error into one text, so success and
// failure are compared alike. Peer runs the same operations in a second process on the same root,
// which shows what a text needs besides the object that made it.
const CLSID ClsidCipherKit = {0xA0493514, 0xA25D, 0x11D1, {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};
// The pass phrase an object without a key must use for old-form texts as long as the registry
// names no other.
const std::string DefaultPhrase = "{5A1D7F20-3B4C-4e0d-86A5-0F9B2C4D6E83}";

// Widens char by char without decoding, so it suits ASCII such as base64 and the plain words used
// here.
std::u16string Wide(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }
std::string Narrow(const WCHAR* Text)
{
    std::string Out;
    for (; Text != NULL && *Text != 0; Text++)
        Out += (char)*Text;
    return Out;
}

// A text in the old form, as the base provider made it: RC2 keyed by the
// MD5 of the pass phrase, in base64.
std::u16string OldForm(const std::string& Phrase, const std::u16string& Text)
{
    HCRYPTPROV Provider = 0;
    HCRYPTHASH Hash = 0;
    HCRYPTKEY Key = 0;
    // The UTF-16 bytes go in without their terminator, two per character.
    std::vector<BYTE> Data((const BYTE*)Text.data(), (const BYTE*)Text.data() + Text.size() * 2);
    // Length is taken before the buffer grows, because CryptEncrypt reads it as the plaintext size
    // and writes back the cipher size. The 16 extra bytes are room for padding: "old secret" is 20
    // bytes, and RC2's 8-byte blocks make that 24.
    DWORD Length = (DWORD)Data.size();
    Data.resize(Data.size() + 16);
    // The chain stops at the first call that fails, leaving the later handles 0 and Made false.
    bool Made = CryptAcquireContextW(&Provider, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
                CryptCreateHash(Provider, CALG_MD5, 0, 0, &Hash) &&
                CryptHashData(Hash, (const BYTE*)Phrase.data(), (DWORD)Phrase.size(), 0) &&
                CryptDeriveKey(Provider, CALG_RC2, Hash, 0, &Key) &&
                CryptEncrypt(Key, 0, TRUE, 0, Data.data(), &Length, (DWORD)Data.size());
    CryptDestroyKey(Key);
    CryptDestroyHash(Hash);
    CryptReleaseContext(Provider, 0);
    char* Text64 = NULL;
    DWORD Length64 = 0;
    // An empty string reports failure to the test, since a padded cipher text is not empty.
    if (!Made || FAILED(Base64_EncodeGlobal(Data.data(), Length, &Text64, &Length64)))
        return u"";
    std::u16string Out = Wide(std::string(Text64, Length64));
    GlobalFree(Text64);
    return Out;
}

class CipherKitTest : public PlvRootTest {
protected:
    // The base fixture comes first, as the registration is written under its root. A failed
    // registration ends the test here, because Make could not create an object without it.
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RunProgram({PLV_REGSVR, "CipherKit.dll"}, &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
        EXPECT_EQ(Out, "CipherKit.dll: DllRegisterServer 0x00000000\n");
        // Reading the class's default value shows that this process sees what the registering
        // process wrote.
        WCHAR Name[64] = {};
        RegistryKey(HKEY_CLASSES_ROOT, u"CLSID\\{A0493514-A25D-11D1-BDB2-000086139E6F}").QueryString(NULL, 64, Name);
        EXPECT_EQ(std::u16string(Name), u"LVClient Message Encryption Library");
    }
    // The order matters: an in-process server can be unloaded once its objects are gone, so they
    // are released before CoFreeUnusedLibraries, and both happen before the base fixture is torn
    // down.
    void TearDown() override
    {
        for (ILvCryptHelper* Object : m_objects)
            Object->Release();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    // Hands out a borrowed pointer: m_objects holds the reference, so tests must not release it. A
    // failed creation is recorded as a test failure and returns NULL.
    ILvCryptHelper* Make()
    {
        ILvCryptHelper* Crypt = NULL;
        EXPECT_EQ(CoCreateInstance(ClsidCipherKit, NULL, CLSCTX_INPROC_SERVER, IID_ILvCryptHelper, (void**)&Crypt),
                  S_OK);
        if (Crypt != NULL)
            m_objects.push_back(Crypt);
        return Crypt;
    }

    // The result of a string method as text, or "error 0x...".
    static std::string Call(ILvCryptHelper* Crypt, bool Encrypt, const std::u16string& In,
                            const WCHAR* Target = NULL)
    {
        // The result pointer is also an input. NULL asks for the cipher text itself, while a file
        // name asks EncryptString to store the text there and return "@" plus that name. The cast
        // drops const because the parameter is an LPWSTR*.
        LPWSTR Result = (LPWSTR)Target;
        HRESULT Hr = Encrypt ? Crypt->EncryptString(In.c_str(), &Result) : Crypt->DecryptString(In.c_str(), &Result);
        // On failure Result is not freed, as it may still be the caller's Target and not a block
        // of the object's.
        if (FAILED(Hr)) {
            char Text[32];
            snprintf(Text, sizeof Text, "error 0x%08X", (unsigned)Hr);
            return Text;
        }
        // The text is copied out before its block goes back to the object.
        std::string Out = Narrow(Result);
        Crypt->FreeMemory(Result);
        return Out;
    }

    // cipherkit_peer's lines; its exit status must be 0.
    std::string Peer(const std::string& Words, int Uid = -1, int Gid = -1)
    {
        // Words are split at white space, so a text passed to the peer cannot contain a space. The
        // peer takes them in pairs, an operation and its argument, and runs them in order.
        std::vector<std::string> Argv = {PLV_CIPHERPEER};
        std::istringstream Split(Words);
        for (std::string Word; Split >> Word;)
            Argv.push_back(Word);
        int Status = -1;
        // PLV_ROOT gives the child this test's root, and with it the registration made in SetUp.
        // Uid and Gid of -1 leave the user as it is.
        std::string Out = PlvTest_RunProgram(Argv, &Status, {"PLV_ROOT=" + Root()}, Uid, Gid, true);
        EXPECT_EQ(Status, 0) << Out;
        return Out;
    }

private:
    std::vector<ILvCryptHelper*> m_objects;
};

// Without a key a string is sealed for the user, so another object of that user can open it with
// nothing set.
TEST_F(CipherKitTest, StringsWithoutKeyComeBackAndLeaveNoKey)
{
    ILvCryptHelper* Crypt = Make();
    ASSERT_NE(Crypt, nullptr);
    std::string Cipher = Call(Crypt, true, u"Geheimnis \u00e4");
    ASSERT_EQ(Cipher.rfind("error", 0), std::string::npos) << Cipher;
    BYTE* Key = NULL;
    DWORD Length = 0;
    // EncryptString must not make a key of its own here, unlike EncryptData, which does so when
    // none is set.
    EXPECT_EQ(Crypt->GetKey(&Key, &Length), E_FAIL);
    // Five base64 characters cover 30 bits, three whole bytes and six bits of the fourth, so the
    // comparison ends before the part that varies.
    EXPECT_EQ(Cipher.rfind("UExWU", 0), 0u) << "the sealed form's marker: " << Cipher;
    // Sealing the same text twice must give different cipher texts.
    EXPECT_NE(Call(Crypt, true, u"Geheimnis \u00e4"), Cipher);

    // Another object without key, and one whose user name differs.
    ILvCryptHelper* Other = Make();
    // Called directly and not through Call, so that the UTF-16 result is compared before Narrow
    // cuts it to bytes.
    LPWSTR Back = NULL;
    ASSERT_EQ(Other->DecryptString(Wide(Cipher).c_str(), &Back), S_OK);
    EXPECT_EQ(std::u16string(Back), u"Geheimnis \u00e4");
    Other->FreeMemory(Back);
    // The object's user name plays no part in opening a sealed text.
    EXPECT_EQ(Other->SetUserName(u"someone else"), S_OK);
    EXPECT_EQ(Call(Other, false, Wide(Cipher)), "Geheimnis \xe4");
}

TEST_F(CipherKitTest, KeyedStringsNeedTheirKey)
{
    ILvCryptHelper* Crypt = Make();
    // The length of 11 leaves out the literal's terminating zero, which would otherwise be part of
    // the key.
    ASSERT_EQ(Crypt->SetKey((const BYTE*)"pass phrase", 11), S_OK);
    std::string Cipher = Call(Crypt, true, u"keyed text");
    EXPECT_EQ(Cipher.rfind("UExWS", 0), 0u) << "the keyed form's marker: " << Cipher;
    EXPECT_EQ(Call(Crypt, false, Wide(Cipher)), "keyed text");

    ILvCryptHelper* Same = Make();
    ASSERT_EQ(Same->SetKey((const BYTE*)"pass phrase", 11), S_OK);
    EXPECT_EQ(Call(Same, false, Wide(Cipher)), "keyed text");
    ILvCryptHelper* Wrong = Make();
    // One letter in the other case is enough to make it another key.
    ASSERT_EQ(Wrong->SetKey((const BYTE*)"pass phrasE", 11), S_OK);
    EXPECT_EQ(Call(Wrong, false, Wide(Cipher)).rfind("error", 0), 0u);
    EXPECT_EQ(Call(Make(), false, Wide(Cipher)).rfind("error", 0), 0u) << "no key is not the key";
}

// Texts of the old form, written before new texts were AES, still read:
// without a key with the default pass phrase (or the one configured), with
// a key with that key.
TEST_F(CipherKitTest, OldFormTextsStillDecrypt)
{
    ILvCryptHelper* Crypt = Make();
    std::u16string Old = OldForm(DefaultPhrase, u"old secret");
    // Stops here if OldForm failed, since an empty text would test the argument check and not the
    // old form.
    ASSERT_FALSE(Old.empty());
    EXPECT_EQ(Call(Crypt, false, Old), "old secret");

    ILvCryptHelper* Keyed = Make();
    ASSERT_EQ(Keyed->SetKey((const BYTE*)"app key", 7), S_OK);
    EXPECT_EQ(Call(Keyed, false, OldForm("app key", u"keyed old")), "keyed old");
    // A key that is set replaces the default pass phrase; there is no second try with the default.
    EXPECT_EQ(Call(Keyed, false, Old).rfind("error", 0), 0u);

    // Crypt has already decrypted with the built-in phrase by now. That it follows the new setting
    // shows the phrase is looked up again for a later call and not fixed once per object.
    RegistryKey Setting(HKEY_LOCAL_MACHINE, u"Software\\Pelam\\LumavaultDrive\\CipherKit");
    ASSERT_EQ(Setting.Create(), ERROR_SUCCESS);
    Setting.SetString(u"{00000000-1111-2222-3333-444444444444}", u"DefaultPassPhrase");
    EXPECT_EQ(Call(Crypt, false, OldForm("{00000000-1111-2222-3333-444444444444}", u"site phrase")), "site phrase");
    // The configured phrase takes the place of the built-in one, so texts under the built-in one
    // no longer open.
    EXPECT_EQ(Call(Crypt, false, Old).rfind("error", 0), 0u);
}

// Each case has one thing wrong. "QUJD" is well-formed base64, so the missing result pointer is
// what fails there. "QUJDR" fails by its length, not a multiple of four, with E_INVALIDARG, while
// "QU!D" has a valid length and fails later in decoding with E_FAIL.
TEST_F(CipherKitTest, StringArgumentsAreChecked)
{
    ILvCryptHelper* Crypt = Make();
    const struct {
        const char* What;
        bool Encrypt;
        const WCHAR* Text;
        bool NullResult;
        HRESULT Expected;
    } Cases[] = {
        {"encrypt nothing", true, u"", false, E_INVALIDARG},
        {"encrypt NULL", true, NULL, false, E_INVALIDARG},
        {"encrypt into no result", true, u"x", true, E_POINTER},
        {"decrypt nothing", false, u"", false, E_INVALIDARG},
        {"decrypt into no result", false, u"QUJD", true, E_POINTER},
        {"five characters", false, u"QUJDR", false, E_INVALIDARG},
        {"outside the alphabet", false, u"QU!D", false, E_FAIL},
    };
    for (const auto& C : Cases) {
        // Starts as NULL, both because a string here would be taken as a target and so that the
        // check below can tell that a refused call left it alone.
        LPWSTR Result = NULL;
        LPWSTR* Out = C.NullResult ? NULL : &Result;
        HRESULT Hr = C.Encrypt ? Crypt->EncryptString(C.Text, Out) : Crypt->DecryptString(C.Text, Out);
        EXPECT_EQ(Hr, C.Expected) << C.What;
        EXPECT_EQ(Result, nullptr) << C.What;
    }
    EXPECT_EQ(Crypt->FreeMemory(NULL), E_INVALIDARG);
}

// EncryptData makes a key when none is set and keeps it, so the caller can fetch it with GetKey
// and give it to another object.
TEST_F(CipherKitTest, BlocksTakeAKeyThatStays)
{
    ILvCryptHelper* Crypt = Make();
    // Zero bytes and values above 127 show that blocks are handled by length and not as text.
    const BYTE Data[] = {0, 1, 2, 3, 250, 251, 252};
    BYTE* Cipher = NULL;
    DWORD CipherLength = 0;
    ASSERT_EQ(Crypt->EncryptData(Data, sizeof Data, &Cipher, &CipherLength), S_OK);
    BYTE* Key = NULL;
    DWORD KeyLength = 0;
    ASSERT_EQ(Crypt->GetKey(&Key, &KeyLength), S_OK);
    EXPECT_EQ(KeyLength, 16u);
    // GetKey's copy is two bytes longer than the length it reports, 16 + 2 = 18, and the OR below
    // is 0 only when both extra bytes are zero.
    EXPECT_EQ(GlobalSize(Key), 18u);
    EXPECT_EQ(Key[16] | Key[17], 0);

    ILvCryptHelper* Fresh = Make();
    BYTE* Plain = NULL;
    DWORD PlainLength = 0;
    // Decrypting does not make a key; without one it fails, and the same call succeeds once the
    // key is set.
    EXPECT_EQ(Fresh->DecryptData(Cipher, CipherLength, &Plain, &PlainLength), E_UNEXPECTED);
    ASSERT_EQ(Fresh->SetKey(Key, KeyLength), S_OK);
    ASSERT_EQ(Fresh->DecryptData(Cipher, CipherLength, &Plain, &PlainLength), S_OK);
    EXPECT_EQ(std::vector<BYTE>(Plain, Plain + PlainLength), std::vector<BYTE>(Data, Data + sizeof Data));
    // The same key encrypts again without a new one.
    BYTE* Second = NULL;
    DWORD SecondLength = 0;
    ASSERT_EQ(Crypt->EncryptData(Data, sizeof Data, &Second, &SecondLength), S_OK);
    BYTE* KeyAgain = NULL;
    ASSERT_EQ(Crypt->GetKey(&KeyAgain, &KeyLength), S_OK);
    // Compares the contents, as GetKey hands out a separate copy per call and both copies are
    // freed below.
    EXPECT_EQ(memcmp(Key, KeyAgain, 16), 0);
    // Plain came from Fresh but is freed through Crypt: a block need not go back to the object
    // that returned it.
    for (void* Block : {(void*)Cipher, (void*)Key, (void*)Plain, (void*)Second, (void*)KeyAgain})
        EXPECT_EQ(Crypt->FreeMemory(Block), S_OK);
}

TEST_F(CipherKitTest, UserNameIsKeptAsGiven)
{
    ILvCryptHelper* Crypt = Make();
    LPWSTR Name = NULL;
    // GetUserName alone does not look up the Windows user; it fails until a name is set or a
    // string operation has filled it in.
    EXPECT_EQ(Crypt->GetUserName(&Name), E_FAIL);
    EXPECT_EQ(Crypt->SetUserName(u"carol"), S_OK);
    ASSERT_EQ(Crypt->GetUserName(&Name), S_OK);
    EXPECT_EQ(std::u16string(Name), u"carol");
    // Five characters and the terminator, two bytes each: (5 + 1) * 2 = 12.
    EXPECT_EQ(GlobalSize(Name), 12u);
    Crypt->FreeMemory(Name);
    // A string operation fills the name from the Windows user only when none is set.
    ILvCryptHelper* Other = Make();
    ASSERT_EQ(Call(Other, true, u"x").rfind("error", 0), std::string::npos);
    ASSERT_EQ(Other->GetUserName(&Name), S_OK);
    WCHAR User[129] = {};
    DWORD Size = 129;
    ASSERT_TRUE(GetUserNameW(User, &Size));
    EXPECT_EQ(std::u16string(Name), std::u16string(User));
    Other->FreeMemory(Name);
}

TEST_F(CipherKitTest, TextsPassToAnotherProcessOfTheUserOnly)
{
    ILvCryptHelper* Crypt = Make();
    std::string Sealed = Call(Crypt, true, u"shared");
    // Set after the first encryption, so the one object yields a sealed text and then a keyed one.
    ASSERT_EQ(Crypt->SetKey((const BYTE*)"k1", 2), S_OK);
    std::string Keyed = Call(Crypt, true, u"keyed");
    // The order of words is part of the test: the sealed text is opened while the peer's object
    // has no key, the keyed one after its key is set.
    EXPECT_EQ(Peer("decrypt " + Sealed + " key k1 decrypt " + Keyed),
              "decrypt 0x00000000 shared\nkey 0x00000000\ndecrypt 0x00000000 keyed\n");
    // What the peer encrypts comes back here.
    std::string Out = Peer("encrypt frompeer");
    ASSERT_EQ(Out.rfind("encrypt 0x00000000 ", 0), 0u) << Out;
    // "encrypt 0x00000000 " is 19 characters long and a newline ends the line, so the cipher text
    // is the size less 20.
    std::string FromPeer = Out.substr(19, Out.size() - 20);
    EXPECT_EQ(Call(Make(), false, Wide(FromPeer)), "frompeer");

    passwd* Other = getpwnam("plvtest2");
    // Starting the peer as another user takes root. In CI a missing user is a failure, so that
    // this half cannot drop out unnoticed.
    if (getuid() != 0 || Other == nullptr) {
        if (PlvTest_InCi())
            FAIL() << "CI runs as root with the user plvtest2";
        GTEST_SKIP() << "needs root and the user plvtest2";
    }
    // The other user must be able to enter the test's root.
    chmod(Root().c_str(), 0755);
    // The system makes each user's shared folders.
    ASSERT_EQ(plvfs::PrepareUserFolders(Other->pw_uid), STATUS_SUCCESS);
    Out = Peer("decrypt " + Sealed + " key k1 decrypt " + Keyed, (int)Other->pw_uid, (int)Other->pw_gid);
    // The text after the code is empty because a failed call leaves the peer's result NULL. The
    // peer carries on after an error, so the keyed text is still tried.
    EXPECT_EQ(Out.rfind("decrypt 0x80090005 \n", 0), 0u) << "the sealed text is alice's alone: " << Out;
    EXPECT_NE(Out.find("decrypt 0x00000000 keyed\n"), std::string::npos) << "a key is anyone's who has it: " << Out;
}

// The "@" form: the cipher's base64 text stored in the credential file that
// the target names, read back by DecryptString; python3-olefile reads it.
TEST_F(CipherKitTest, TextsStoredUnderAFileTargetComeBack)
{
    // Fixes the name of the storage that the record goes into, which the script below opens by
    // that name.
    SetEnvironmentVariableW(u"USERDOMAIN", u"HOME");
    ILvCryptHelper* Crypt = Make();
    ASSERT_EQ(Crypt->SetKey((const BYTE*)"k", 1), S_OK);
    EXPECT_EQ(Call(Crypt, true, u"in a file", u"C:\\creds.dat"), "@C:\\creds.dat");
    EXPECT_EQ(Call(Crypt, false, u"@C:\\creds.dat"), "in a file");
    // A missing file surfaces as E_INVALIDARG here, whereas CredTarget_Read reports 0x80070002 for
    // one.
    EXPECT_EQ(Call(Crypt, false, u"@C:\\missing.dat"), "error 0x80070057");

    WCHAR User[129] = {};
    DWORD Size = 129;
    ASSERT_TRUE(GetUserNameW(User, &Size));
    // Opens the stream named after the Windows user in storage HOME and prints its first eight
    // bytes, the record's tag with its zero byte.
    static const char* Script = R"(
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
data = ole.openstream(['HOME', sys.argv[2]]).read()
print(data[:8])
)";
    int Status = -1;
    std::string Out = PlvTest_RunProgram({PLV_PYTHON3, "-c", Script, Root() + "/C/creds.dat", Narrow(User)}, &Status,
                                         {}, -1, -1, true);
    EXPECT_EQ(Out, "b'RYT-1.0\\x00'\n");
    // The environment belongs to the process, so the variable would otherwise carry over into
    // later tests.
    SetEnvironmentVariableW(u"USERDOMAIN", NULL);
}
}
