/*
 * Exercises the base provider's key containers, hashes, RC2 keys and random bytes, checking
 * results against published digests and against RC2 done separately with OpenSSL. The fixture
 * holds one provider, one hash and one key, each built on the one before: a phrase is hashed with
 * MD5, the hash yields the key, and the key encrypts. State carries over between calls: reading a
 * digest or deriving a key finishes a hash, and a Final call ends a cipher chain. Several tests
 * check exactly those transitions and the error codes for handles that are used up or of the wrong
 * kind.
 */
#include "fs/sharedfolder.h"
#include "crypt/wincrypt.h"
#include "win32/tests/inchild.h"

#include "testing/plvtest.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
using Bytes = std::vector<BYTE>;

// Writes the high half of a byte first and keeps leading zeros, so 0x0a becomes "0a" and the text
// has twice Length characters.
std::string Hex(const BYTE* Data, size_t Length)
{
    static const char Digits[] = "0123456789abcdef";
    std::string Text;
    for (size_t I = 0; I < Length; I++) {
        Text += Digits[Data[I] >> 4];
        Text += Digits[Data[I] & 15];
    }
    return Text;
}

// Takes the characters without a terminator, so the hashes and ciphers see just the text.
Bytes Text(const std::string& S) { return Bytes(S.begin(), S.end()); }

// Owns the handles that Provider, Md5Of and KeyOf return, so tests must not destroy those. Md5Of
// ends the hash it returned before, and KeyOf ends both the earlier key and, through Md5Of, the
// earlier hash.
class CryptTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        // Released in the reverse order of making: key, hash, then the provider they were made
        // from.
        if (m_key != 0)
            CryptDestroyKey(m_key);
        if (m_hash != 0)
            CryptDestroyHash(m_hash);
        if (m_prov != 0)
            CryptReleaseContext(m_prov, 0);
        PlvRootTest::TearDown();
    }
    HCRYPTPROV Provider()
    {
        // Acquired on first use and then shared. CRYPT_VERIFYCONTEXT needs no key container, so
        // tests that just hash or encrypt make none. The check is an EXPECT because gtest's ASSERT
        // macros need a function returning void.
        if (m_prov == 0) {
            EXPECT_TRUE(CryptAcquireContextW(&m_prov, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
        }
        return m_prov;
    }
    HCRYPTHASH Md5Of(const Bytes& Data)
    {
        if (m_hash != 0)
            CryptDestroyHash(m_hash);
        // Cleared before the new one is made, so that a failed create does not leave an old handle
        // for TearDown to destroy a second time.
        m_hash = 0;
        EXPECT_TRUE(CryptCreateHash(Provider(), CALG_MD5, 0, 0, &m_hash));
        EXPECT_TRUE(CryptHashData(m_hash, Data.data(), (DWORD)Data.size(), 0));
        return m_hash;
    }
    // The key CipherKit's strings use: RC2 from the MD5 of a pass phrase.
    HCRYPTKEY KeyOf(const std::string& Phrase)
    {
        if (m_key != 0)
            CryptDestroyKey(m_key);
        m_key = 0;
        // The hash stays in m_hash but is finished by this call. Calling KeyOf again with the same
        // phrase makes a new hash and an equal key.
        EXPECT_TRUE(CryptDeriveKey(Provider(), CALG_RC2, Md5Of(Text(Phrase)), 0, &m_key)) << std::hex << GetLastError();
        return m_key;
    }
    // Encrypts in a single Final call, so each result stands alone. Data is passed by value
    // because the cipher works in place and the caller's text must stay as it was.
    Bytes Encrypt(HCRYPTKEY Key, Bytes Data)
    {
        DWORD Length = (DWORD)Data.size();
        // Padding adds 1 to 8 bytes, so 16 more are enough. Length goes in as the size of the text
        // and comes back as that of the ciphertext.
        Data.resize(Data.size() + 16);
        EXPECT_TRUE(CryptEncrypt(Key, 0, TRUE, 0, Data.data(), &Length, (DWORD)Data.size()));
        Data.resize(Length);
        return Data;
    }

    // Zero means not made yet, both for the helpers that make these handles and for TearDown.
    HCRYPTPROV m_prov = 0;
    HCRYPTHASH m_hash = 0;
    HCRYPTKEY m_key = 0;
};

// The base provider's RC2 key of a pass phrase, made here with OpenSSL's
// RC2 as any reader of old data would: the first five bytes of the MD5,
// eleven zero bytes of salt, 40 effective bits, CBC from a zero IV, PKCS#5.
Bytes ReferenceEncrypt(const std::string& Phrase, const Bytes& Plain)
{
    BYTE Digest[16];
    unsigned int DigestLength = 0;
    EVP_Digest(Phrase.data(), Phrase.size(), Digest, &DigestLength, EVP_md5(), NULL);
    // Starts as zeros, so the bytes behind the five copied ones are the salt.
    BYTE Key[16] = {};
    memcpy(Key, Digest, 5);
    const BYTE Iv[8] = {};
    // RC2 sits in OpenSSL's legacy provider. A library context of its own keeps loading it from
    // changing the process's default one.
    OSSL_LIB_CTX* Library = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* Legacy = OSSL_PROVIDER_load(Library, "legacy");
    EVP_CIPHER* Rc2 = EVP_CIPHER_fetch(Library, "RC2-CBC", NULL);
    EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
    // Two separate settings: the cipher is fed 16 key bytes, but RC2's key setup reduces them to
    // 40 effective bits. With the length alone the result would differ.
    size_t KeyLength = 16, Bits = 40;
    OSSL_PARAM Params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_KEYLEN, &KeyLength),
                           OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_RC2_KEYBITS, &Bits),
                           OSSL_PARAM_construct_end()};
    Bytes Out(Plain.size() + 16);
    int Length = 0, Last = 0;
    // The order matters: the cipher is chosen first, then its parameters are set, and the key
    // comes last, since both parameters shape the key setup. The chain stops at the first failure.
    bool Done = Rc2 != nullptr && EVP_EncryptInit_ex2(Context, Rc2, NULL, NULL, NULL) == 1 &&
                EVP_CIPHER_CTX_set_params(Context, Params) == 1 &&
                EVP_EncryptInit_ex2(Context, NULL, Key, Iv, NULL) == 1 &&
                EVP_EncryptUpdate(Context, Out.data(), &Length, Plain.data(), (int)Plain.size()) == 1 &&
                EVP_EncryptFinal_ex(Context, Out.data() + Length, &Last) == 1;
    EVP_CIPHER_CTX_free(Context);
    EVP_CIPHER_free(Rc2);
    OSSL_PROVIDER_unload(Legacy);
    OSSL_LIB_CTX_free(Library);
    // An empty result means failure. It can't be mistaken for a real one, because padding makes
    // even an empty text 8 bytes long.
    Out.resize(Done ? Length + Last : 0);
    return Out;
}

// Follows containers through making, finding, naming and deleting, and looks at the files behind
// them.
TEST_F(CryptTest, KeyContainersAreMadeFoundAndRemovedPerUser)
{
    HCRYPTPROV P = 0;
    // Opening does not create: without CRYPT_NEWKEYSET a name that is unknown is an error.
    EXPECT_FALSE(CryptAcquireContextW(&P, u"alice", MS_DEF_PROV_W, PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    ASSERT_TRUE(CryptAcquireContextW(&P, u"alice", MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_TRUE(CryptReleaseContext(P, 0));
    // With no provider named the default is used, the same one as before, so the container already
    // exists.
    EXPECT_FALSE(CryptAcquireContextW(&P, u"alice", NULL, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), NTE_EXISTS);
    // The provider's name is matched without regard to case, unlike the container names below.
    ASSERT_TRUE(CryptAcquireContextW(&P, u"alice", u"microsoft base cryptographic provider v1.0", PROV_RSA_FULL, 0));
    EXPECT_TRUE(CryptReleaseContext(P, 0));

    std::string Folder = Root() + "/crypt/" + std::to_string(getuid());
    struct stat St;
    ASSERT_EQ(stat(Folder.c_str(), &St), 0);
    // The folder is closed to other users and each container file is readable and writable by its
    // owner alone.
    EXPECT_EQ(St.st_mode & 07777, 0700u);
    ASSERT_EQ(stat((Folder + "/alice").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0600u);

    // Names are kept apart by case and cannot leave the folder.
    EXPECT_FALSE(CryptAcquireContextW(&P, u"ALICE", NULL, PROV_RSA_FULL, 0));
    ASSERT_TRUE(CryptAcquireContextW(&P, u"..\\..\\x/y", NULL, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_TRUE(CryptReleaseContext(P, 0));
    // A dot, backslash or slash in a name is written as % and four hex digits, so ".." becomes
    // %002E%002E and the whole name stays one file in this folder. The letters x and y stand as
    // they are.
    EXPECT_EQ(stat((Folder + "/%002E%002E%005C%002E%002E%005Cx%002Fy").c_str(), &St), 0);

    // Starts with a nonzero value to show that deleting sets the handle to 0. There is no context
    // to release afterwards.
    P = 1;
    EXPECT_TRUE(CryptAcquireContextW(&P, u"alice", NULL, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    EXPECT_EQ(P, 0u);
    EXPECT_FALSE(CryptAcquireContextW(&P, u"alice", NULL, PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    EXPECT_FALSE(CryptAcquireContextW(&P, u"alice", NULL, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);

    // The default container is the user's name.
    ASSERT_TRUE(CryptAcquireContextW(&P, NULL, NULL, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_TRUE(CryptReleaseContext(P, 0));
    // The file is named after the login name that getpwuid gives for this user.
    EXPECT_EQ(stat((Folder + "/" + getpwuid(getuid())->pw_name).c_str(), &St), 0);
}

// Checks that one container name stands for separate containers under two users. It needs root,
// because the child runs as the other user.
TEST_F(CryptTest, AnotherUserHasContainersOfItsOwn)
{
    passwd* Other = getpwnam("plvtest2");
    if (getuid() != 0 || Other == nullptr) {
        if (PlvTest_InCi())
            FAIL() << "CI runs as root with the user plvtest2";
        GTEST_SKIP() << "needs root and the user plvtest2";
    }
    chmod(Root().c_str(), 0755);
    // The system makes each user's shared folders.
    ASSERT_EQ(plvfs::PrepareUserFolders(Other->pw_uid), STATUS_SUCCESS);
    HCRYPTPROV P = 0;
    ASSERT_TRUE(CryptAcquireContextW(&P, u"shared-name", NULL, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    CryptReleaseContext(P, 0);
    EXPECT_EQ(Win32Test_InChild(
                  [] {
                      HCRYPTPROV Q = 0;
                      // The child must first fail to find the name, with NTE_BAD_KEYSET and no
                      // other error, and can then make a container of that name for itself.
                      if (CryptAcquireContextW(&Q, u"shared-name", NULL, PROV_RSA_FULL, 0) ||
                          GetLastError() != NTE_BAD_KEYSET)
                          return false;
                      return CryptAcquireContextW(&Q, u"shared-name", NULL, PROV_RSA_FULL, CRYPT_NEWKEYSET) &&
                             CryptReleaseContext(Q, 0);
                  },
                  (int)Other->pw_uid, (int)Other->pw_gid),
              0);
    struct stat St;
    ASSERT_EQ(stat((Root() + "/crypt/" + std::to_string(Other->pw_uid)).c_str(), &St), 0);
    // The folder belongs to the other user, not to root, which prepared it.
    EXPECT_EQ(St.st_uid, Other->pw_uid);
    EXPECT_EQ(St.st_mode & 07777, 0700u);
}

// Each case changes one thing about a request and expects its own error code.
TEST_F(CryptTest, AcquireRefusesWhatTheBaseProviderDoesNotOffer)
{
    const std::u16string Long(261, u'n');
    // What labels the case in a failure message; Error is the code the call must leave.
    struct Case {
        const char* What;
        LPCWSTR Container;
        LPCWSTR Provider;
        DWORD Type;
        DWORD Flags;
        DWORD Error;
    } Cases[] = {
        {"another provider", NULL, u"Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL,
         CRYPT_VERIFYCONTEXT, NTE_KEYSET_NOT_DEF},
        {"another type", NULL, NULL, 24, CRYPT_VERIFYCONTEXT, NTE_PROV_TYPE_NOT_DEF},
        {"unknown flag", u"c", NULL, PROV_RSA_FULL, 0x20, NTE_BAD_FLAGS},
        {"two kinds at once", u"c", NULL, PROV_RSA_FULL, CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET, NTE_BAD_FLAGS},
        {"verify with a container", u"c", NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, NTE_BAD_FLAGS},
        {"name too long", Long.c_str(), NULL, PROV_RSA_FULL, CRYPT_NEWKEYSET, NTE_BAD_KEYSET_PARAM},
        {"empty name", u"", NULL, PROV_RSA_FULL, CRYPT_NEWKEYSET, NTE_BAD_KEYSET_PARAM},
    };
    for (const Case& C : Cases) {
        // Reset for each case, so the last check shows that a refused call hands out no handle.
        HCRYPTPROV P = 0;
        EXPECT_FALSE(CryptAcquireContextW(&P, C.Container, C.Provider, C.Type, C.Flags)) << C.What;
        EXPECT_EQ(GetLastError(), C.Error) << C.What;
        EXPECT_EQ(P, 0u) << C.What;
    }
    EXPECT_FALSE(CryptAcquireContextW(NULL, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    HCRYPTPROV P = 0;
    // CRYPT_SILENT is accepted along with CRYPT_VERIFYCONTEXT, so it does not count as one of the
    // unknown flags.
    ASSERT_TRUE(CryptAcquireContextW(&P, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT));
    // A release with nonzero flags is refused and leaves the handle valid, which is why the next
    // release succeeds. The one after that finds the handle gone.
    EXPECT_FALSE(CryptReleaseContext(P, 1));
    EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
    EXPECT_TRUE(CryptReleaseContext(P, 0));
    EXPECT_FALSE(CryptReleaseContext(P, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_UID);
}

TEST_F(CryptTest, Md5AndSha256GiveThePublishedDigests)
{
    const struct {
        ALG_ID Algorithm;
        std::string Input;
        const char* Digest;
    } Cases[] = {
        {CALG_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {CALG_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {CALG_MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {CALG_MD5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {CALG_SHA_256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {CALG_SHA_256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& C : Cases) {
        // Whole and in pieces of 7 bytes.
        for (size_t Piece : {C.Input.size() + 1, (size_t)7}) {
            // The first piece size is one more than the input, so everything goes in one call. The
            // second cuts the 80 digits into eleven pieces of 7 and one of 3. An empty input makes
            // no call at all and must still give its digest.
            HCRYPTHASH H = 0;
            ASSERT_TRUE(CryptCreateHash(Provider(), C.Algorithm, 0, 0, &H));
            for (size_t At = 0; At < C.Input.size(); At += Piece)
                ASSERT_TRUE(CryptHashData(H, (const BYTE*)C.Input.data() + At,
                                          (DWORD)std::min(Piece, C.Input.size() - At), 0));
            BYTE Value[40] = {};
            // Goes in as the room available and comes back as the digest's length, so it has to be
            // set again before each read.
            DWORD Size = sizeof Value;
            ASSERT_TRUE(CryptGetHashParam(H, HP_HASHVAL, Value, &Size, 0));
            EXPECT_EQ(Size, C.Algorithm == CALG_MD5 ? 16u : 32u);
            EXPECT_EQ(Hex(Value, Size), C.Digest) << C.Input << " in pieces of " << Piece;
            // The value stays; the finished hash takes no more data.
            Size = sizeof Value;
            ASSERT_TRUE(CryptGetHashParam(H, HP_HASHVAL, Value, &Size, 0));
            EXPECT_EQ(Hex(Value, Size), C.Digest);
            // Reading the value finished the hash; adding more would make it disagree with the
            // digest already given out.
            EXPECT_FALSE(CryptHashData(H, (const BYTE*)"x", 1, 0));
            EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
            EXPECT_TRUE(CryptDestroyHash(H));
        }
    }
}

TEST_F(CryptTest, HashParametersAnswerSizesAndRefuseWhatIsNotOffered)
{
    // This hash belongs to the fixture and is not destroyed here.
    HCRYPTHASH H = Md5Of(Text("abc"));
    DWORD Word = 0, Size = sizeof Word;
    ASSERT_TRUE(CryptGetHashParam(H, HP_ALGID, (BYTE*)&Word, &Size, 0));
    EXPECT_EQ(Word, (DWORD)CALG_MD5);
    ASSERT_TRUE(CryptGetHashParam(H, HP_HASHSIZE, (BYTE*)&Word, &Size, 0));
    EXPECT_EQ(Word, 16u);
    Size = 0;
    // Without a buffer the call just reports the size, and the hash stays open.
    ASSERT_TRUE(CryptGetHashParam(H, HP_HASHVAL, NULL, &Size, 0));
    EXPECT_EQ(Size, 16u);
    // One byte less than an MD5 digest. The call fails but still puts the 16 bytes needed into
    // Size.
    BYTE Small[15];
    Size = sizeof Small;
    EXPECT_FALSE(CryptGetHashParam(H, HP_HASHVAL, Small, &Size, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(Size, 16u);
    // Asking sizes does not finish the hash.
    EXPECT_TRUE(CryptHashData(H, (const BYTE*)"d", 1, 0));
    // Parameter 3 is not among those offered. It is refused for its type, although the buffer is
    // short as well.
    EXPECT_FALSE(CryptGetHashParam(H, 3, Small, &Size, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_TYPE);

    HCRYPTHASH Other = 0;
    EXPECT_FALSE(CryptCreateHash(Provider(), 0x8004, 0, 0, &Other));
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
    EXPECT_FALSE(CryptCreateHash(Provider(), CALG_MD5, 0, 1, &Other));
    EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
    // A number that was not handed out as a provider is recognised as such.
    EXPECT_FALSE(CryptCreateHash(12345, CALG_MD5, 0, 0, &Other));
    EXPECT_EQ(GetLastError(), NTE_BAD_UID);
    // A live handle of the wrong kind is refused too: a provider is not taken for a hash.
    EXPECT_FALSE(CryptHashData(Provider(), (const BYTE*)"x", 1, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH);
}

// Texts as the base provider encrypted them decrypt, and what we encrypt is
// what it would have made.
TEST_F(CryptTest, Rc2KeyOfAHashIsTheBaseProvidersKey)
{
    // The texts cover the padding cases: 0 and 6 bytes both give 8, exactly 16 give 24 with a
    // whole block of padding, and 1004 give 1008.
    const struct {
        std::string Phrase;
        std::string Plain;
    } Cases[] = {
        {"{5A1D7F20-3B4C-4e0d-86A5-0F9B2C4D6E83}", ""},
        {"{5A1D7F20-3B4C-4e0d-86A5-0F9B2C4D6E83}", "secret"},
        {"pass phrase", "exactly 16 bytes"},
        {"x", std::string(1000, 'q') + "tail"},
    };
    for (const auto& C : Cases) {
        Bytes Expected = ReferenceEncrypt(C.Phrase, Text(C.Plain));
        ASSERT_FALSE(Expected.empty());
        HCRYPTKEY Key = KeyOf(C.Phrase);
        EXPECT_EQ(Encrypt(Key, Text(C.Plain)), Expected) << C.Phrase << " / " << C.Plain.size();
        // Decryption works in place, so it gets a copy, and Expected keeps the ciphertext.
        Bytes Data = Expected;
        DWORD Length = (DWORD)Data.size();
        ASSERT_TRUE(CryptDecrypt(Key, 0, TRUE, 0, Data.data(), &Length));
        // Length came back without the padding; the buffer itself is still as long as the
        // ciphertext.
        EXPECT_EQ(std::string(Data.begin(), Data.begin() + Length), C.Plain);
    }
    // The key length may be named as the one the provider uses.
    HCRYPTKEY Named = 0;
    // The upper 16 bits of the flags hold the key length in bits. Naming 40 must give the same key
    // as leaving it 0, as the next check shows.
    ASSERT_TRUE(CryptDeriveKey(Provider(), CALG_RC2, Md5Of(Text("pass phrase")), 40 << 16, &Named));
    EXPECT_EQ(Encrypt(Named, Text("exactly 16 bytes")), ReferenceEncrypt("pass phrase", Text("exactly 16 bytes")));
    CryptDestroyKey(Named);
}

TEST_F(CryptTest, DeriveKeyRefusesOtherAlgorithmsAndLengths)
{
    // Requests for another algorithm, another key length and an exportable key. The length is
    // refused as a bad flag, since it travels in the flags.
    const struct {
        const char* What;
        ALG_ID Algid;
        DWORD Flags;
        DWORD Error;
    } Cases[] = {
        {"RC4", 0x6801, 0, NTE_BAD_ALGID},
        {"128-bit key", CALG_RC2, 128 << 16, NTE_BAD_FLAGS},
        {"exportable", CALG_RC2, 1, NTE_BAD_FLAGS},
    };
    for (const auto& C : Cases) {
        HCRYPTKEY K = 0;
        // Each case hashes the phrase anew, so a hash finished by an earlier case can't be the
        // reason for the refusal.
        EXPECT_FALSE(CryptDeriveKey(Provider(), C.Algid, Md5Of(Text("k")), C.Flags, &K)) << C.What;
        EXPECT_EQ(GetLastError(), C.Error) << C.What;
    }
    HCRYPTKEY K = 0;
    EXPECT_FALSE(CryptDeriveKey(Provider(), CALG_RC2, Provider(), 0, &K));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH);
    // Deriving finishes the hash.
    HCRYPTHASH H = Md5Of(Text("k"));
    // This key is the test's own and not the fixture's, so it is destroyed below. The second
    // destroy shows that the handle is gone.
    ASSERT_TRUE(CryptDeriveKey(Provider(), CALG_RC2, H, 0, &K));
    EXPECT_FALSE(CryptHashData(H, (const BYTE*)"x", 1, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
    EXPECT_TRUE(CryptDestroyKey(K));
    EXPECT_FALSE(CryptDestroyKey(K));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
}

// A chain of calls that are not Final gives what one Final call gives, and
// each Final call starts afresh.
TEST_F(CryptTest, ChainsRunAcrossCallsUntilAFinalOne)
{
    HCRYPTKEY Key = KeyOf("chain");
    // 34 bytes: 24 that fill three blocks and a tail of 10, which padding brings to 16. The whole
    // ciphertext is 40 bytes long.
    const std::string Plain = "twenty-four bytes here!!and a tail";
    Bytes Whole = Encrypt(Key, Text(Plain));
    // The same key and text give the same bytes again, because the Final call set the chain back
    // to its start.
    EXPECT_EQ(Encrypt(Key, Text(Plain)), Whole);

    Bytes Data = Text(Plain);
    // Leaves 24 bytes behind the first three blocks, enough for the padded tail.
    Data.resize(48);
    Bytes Chained;
    for (DWORD At = 0; At < 24; At += 8) {
        DWORD Length = 8;
        // A call that is not Final adds no padding, so 8 bytes stay 8 and the chain goes on from
        // this block.
        ASSERT_TRUE(CryptEncrypt(Key, 0, FALSE, 0, Data.data() + At, &Length, 8));
        EXPECT_EQ(Length, 8u);
    }
    DWORD Length = (DWORD)Plain.size() - 24;
    ASSERT_TRUE(CryptEncrypt(Key, 0, TRUE, 0, Data.data() + 24, &Length, 24));
    // Length is now 16, which makes 40 in all, the size of Whole.
    Data.resize(24 + Length);
    EXPECT_EQ(Data, Whole);

    // Decrypting in blocks then a Final one.
    Length = 16;
    ASSERT_TRUE(CryptDecrypt(Key, 0, FALSE, 0, Data.data(), &Length));
    // Both blocks must come out at once; the call may not hold the last one back in case it is
    // padding.
    EXPECT_EQ(Length, 16u);
    Length = (DWORD)Data.size() - 16;
    // The remaining 24 bytes give 18 bytes of text, and with the 16 before them the 34 of Plain.
    ASSERT_TRUE(CryptDecrypt(Key, 0, TRUE, 0, Data.data() + 16, &Length));
    EXPECT_EQ(std::string(Data.begin(), Data.begin() + 16 + Length), Plain);
}

TEST_F(CryptTest, EncryptAndDecryptCheckLengthsAndPadding)
{
    HCRYPTKEY Key = KeyOf("lengths");
    // The length the output needs: the next whole block after the text.
    for (DWORD Plain : {0u, 1u, 7u, 8u, 9u, 100u}) {
        DWORD Length = Plain;
        ASSERT_TRUE(CryptEncrypt(Key, 0, TRUE, 0, NULL, &Length, 0));
        // Even a text of whole blocks gets one more: 7 gives 8, 8 gives 16, and 100 gives 104.
        EXPECT_EQ(Length, (Plain / 8 + 1) * 8) << Plain;
        // One byte short of what was asked for, so the call has to refuse. Length is set back to
        // the text's size first, because the query overwrote it.
        Bytes Buffer(Length - 1, 'a');
        Length = Plain;
        EXPECT_FALSE(CryptEncrypt(Key, 0, TRUE, 0, Buffer.data(), &Length, (DWORD)Buffer.size()));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
        EXPECT_EQ(Length, (Plain / 8 + 1) * 8);
    }
    Bytes Block(16, 'b');
    DWORD Length = 5;
    // Padding comes with the Final call alone, so 5 bytes in a call that is not Final can't be
    // encrypted.
    EXPECT_FALSE(CryptEncrypt(Key, 0, FALSE, 0, Block.data(), &Length, 16));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);

    Bytes Cipher = Encrypt(Key, Text("padding check"));
    // Damage of three kinds to a ciphertext of 16 bytes: one byte missing, everything missing, and
    // the last byte altered. The last garbles its whole block and with it the padding.
    const struct {
        const char* What;
        Bytes Data;
        DWORD Error;
    } Cases[] = {
        {"not whole blocks", Bytes(Cipher.begin(), Cipher.end() - 1), NTE_BAD_DATA},
        {"nothing", Bytes(), NTE_BAD_DATA},
        {"last block damaged", [&] { Bytes D = Cipher; D.back() ^= 0x55; return D; }(), NTE_BAD_DATA},
    };
    for (const auto& C : Cases) {
        Bytes Data = C.Data;
        Length = (DWORD)Data.size();
        EXPECT_FALSE(CryptDecrypt(Key, 0, TRUE, 0, Data.data(), &Length)) << C.What;
        EXPECT_EQ(GetLastError(), C.Error) << C.What;
    }
    // Another pass phrase's key does not give the text back.
    Bytes Data = Cipher;
    Length = (DWORD)Data.size();
    // KeyOf destroys the earlier key, so Key must not be used from here on.
    HCRYPTKEY Other = KeyOf("another");
    // A wrong key can by chance leave bytes that look like padding, so the call may succeed. What
    // must not happen is that it succeeds and also returns the text.
    EXPECT_FALSE(CryptDecrypt(Other, 0, TRUE, 0, Data.data(), &Length) &&
                 std::string(Data.begin(), Data.begin() + Length) == "padding check");
    // A failed Final call still ends its chain.
    Bytes Again = Encrypt(Other, Text("after"));
    Length = (DWORD)Again.size();
    // Decrypts correctly only if the chain begins from its start again, whatever the failed call
    // had read.
    ASSERT_TRUE(CryptDecrypt(Other, 0, TRUE, 0, Again.data(), &Length));
    EXPECT_EQ(std::string(Again.begin(), Again.begin() + Length), "after");

    Length = 8;
    // Hashing along with the encryption is not offered, so any hash given here is refused, even a
    // good one.
    EXPECT_FALSE(CryptEncrypt(Other, Md5Of(Text("h")), TRUE, 0, Block.data(), &Length, 16));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH);
    EXPECT_FALSE(CryptDecrypt(Other, 0, TRUE, 1, Block.data(), &Length));
    EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
    // The provider's handle is valid, but it is not a key.
    EXPECT_FALSE(CryptEncrypt(Provider(), 0, TRUE, 0, Block.data(), &Length, 16));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
}

TEST_F(CryptTest, GenRandomFillsWithFreshBytes)
{
    BYTE First[16] = {}, Second[16] = {};
    ASSERT_TRUE(CryptGenRandom(Provider(), sizeof First, First));
    ASSERT_TRUE(CryptGenRandom(Provider(), sizeof Second, Second));
    // Two draws of 16 bytes being equal by chance is out of the question in practice, so equality
    // would mean repeated output.
    EXPECT_NE(memcmp(First, Second, 16), 0);
    // The buffer started as zeros, so this shows that the call wrote into it.
    EXPECT_NE(Hex(First, 16), std::string(32, '0'));
    EXPECT_FALSE(CryptGenRandom(0, sizeof First, First));
    EXPECT_EQ(GetLastError(), NTE_BAD_UID);
}
}
