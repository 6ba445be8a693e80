/*
 * Checks CryptProtectData and CryptUnprotectData by round trips, damaged blobs, a second process,
 * a second user, a tampered key file and bad arguments. Seal and Unseal turn the calls into plain
 * values the tests can compare: an empty vector means sealing failed, and "error" with a number
 * means unsealing did. The tests share the master key file under Root(), which a first successful
 * Seal leaves in place, so the order of seals and file changes within a test matters.
 */
#include "fs/sharedfolder.h"
#include "crypt/wincrypt.h"
#include "win32/tests/inchild.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
using Bytes = std::vector<BYTE>;

class DpapiTest : public PlvRootTest {};

// The blob borrows Text's bytes without copying them, so it is usable only while that string
// lives.
DATA_BLOB BlobOf(const std::string& Text) { return {(DWORD)Text.size(), (BYTE*)Text.data()}; }

// Seals Text (with Entropy when given) and gives the blob's bytes.
Bytes Seal(const std::string& Text, const std::string* Entropy = nullptr)
{
    DATA_BLOB In = BlobOf(Text), Extra = Entropy != nullptr ? BlobOf(*Entropy) : DATA_BLOB{}, Out = {};
    if (!CryptProtectData(&In, u"described", Entropy != nullptr ? &Extra : NULL, NULL, NULL,
                          CRYPTPROTECT_UI_FORBIDDEN, &Out))
        return {};
    // The output is copied first because it belongs to LocalFree, which ends its life on the next
    // line.
    Bytes Blob(Out.pbData, Out.pbData + Out.cbData);
    LocalFree(Out.pbData);
    return Blob;
}

// Unseals a blob: the text, or "error <code>".
std::string Unseal(const Bytes& Blob, const std::string* Entropy = nullptr)
{
    DATA_BLOB In = {(DWORD)Blob.size(), (BYTE*)Blob.data()}, Out = {};
    DATA_BLOB Extra = Entropy != nullptr ? BlobOf(*Entropy) : DATA_BLOB{};
    // A marker the call has to replace with NULL: Seal passes "described", yet no description may
    // come back, or the result reads "description kept" and the comparison fails.
    LPWSTR Description = (LPWSTR)u"untouched";
    if (!CryptUnprotectData(&In, &Description, Entropy != nullptr ? &Extra : NULL, NULL, NULL, 0, &Out))
        return "error " + std::to_string(GetLastError());
    std::string Text((const char*)Out.pbData, Out.cbData);
    LocalFree(Out.pbData);
    return Description == NULL ? Text : "description kept";
}

TEST_F(DpapiTest, SealedDataComesBackOnlyWhole)
{
    const std::string Entropy = "extra", Other = "other";
    for (const std::string& Text : {std::string(), std::string("s"), std::string(5000, 'x')}) {
        Bytes Blob = Seal(Text);
        // The overhead is the same for every length, so empty text gives a blob of exactly
        // CryptProtectOverhead bytes.
        ASSERT_EQ(Blob.size(), Text.size() + CryptProtectOverhead);
        EXPECT_EQ(std::string(Blob.begin(), Blob.begin() + 4), "PLVP");
        EXPECT_EQ(Unseal(Blob), Text);
        EXPECT_NE(Seal(Text), Blob) << "each seal takes a fresh nonce";
        Bytes WithEntropy = Seal(Text, &Entropy);
        EXPECT_EQ(Unseal(WithEntropy, &Entropy), Text);
        EXPECT_EQ(Unseal(WithEntropy), "error " + std::to_string(NTE_BAD_DATA));
        EXPECT_EQ(Unseal(WithEntropy, &Other), "error " + std::to_string(NTE_BAD_DATA));
    }
    Bytes Blob = Seal("secret");
    const std::string BadData = "error " + std::to_string(NTE_BAD_DATA);
    // One flipped bit is enough to spoil the blob, whether in the leading "PLVP" (0), just after
    // it (4), further in (16) or in the last byte.
    for (size_t At : {(size_t)0, (size_t)4, (size_t)16, Blob.size() - 1}) {
        Bytes Damaged = Blob;
        Damaged[At] ^= 1;
        EXPECT_EQ(Unseal(Damaged), BadData) << At;
    }
    // One byte less than the blob of an empty text, so too short to be any sealed data.
    EXPECT_EQ(Unseal(Bytes(Blob.begin(), Blob.begin() + CryptProtectOverhead - 1)), BadData);

    struct stat St;
    // The seals above have already made the key file, so stat finds it.
    ASSERT_EQ(stat((Root() + "/crypt/" + std::to_string(getuid()) + "/protect.key").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0600u);
    EXPECT_EQ(St.st_size, 32);
}

TEST_F(DpapiTest, EveryProcessOfTheUserSharesItsMasterKey)
{
    // A child makes the key; the parent, which had none, reads the child's blob.
    std::string Path = Root() + "/blob";
    // Only the child may seal here; a Seal in the parent beforehand would make the key itself and
    // defeat the test.
    ASSERT_EQ(Win32Test_InChild([&] {
                  Bytes Blob = Seal("from the child");
                  FILE* F = fopen(Path.c_str(), "wb");
                  bool Written = F != nullptr && !Blob.empty() && fwrite(Blob.data(), 1, Blob.size(), F) == Blob.size();
                  // fclose comes before Written so that the file is closed after a failed write
                  // too, and buffered data that cannot be flushed counts as failure.
                  return F != nullptr && fclose(F) == 0 && Written;
              }),
              0);
    std::string Blob = PlvTest_ReadFile(Path);
    EXPECT_EQ(Unseal(Bytes(Blob.begin(), Blob.end())), "from the child");
}

TEST_F(DpapiTest, AnotherUserCannotUnseal)
{
    passwd* Other = getpwnam("plvtest2");
    if (getuid() != 0 || Other == nullptr) {
        if (PlvTest_InCi())
            FAIL() << "CI runs as root with the user plvtest2";
        GTEST_SKIP() << "needs root and the user plvtest2";
    }
    // Lets the other user's process pass through the root directory.
    chmod(Root().c_str(), 0755);
    // The system makes each user's shared folders.
    ASSERT_EQ(plvfs::PrepareUserFolders(Other->pw_uid), STATUS_SUCCESS);
    Bytes Blob = Seal("alice's");
    // With an empty blob the child's error would say nothing about whose key was used.
    ASSERT_FALSE(Blob.empty());
    EXPECT_EQ(Win32Test_InChild([&] { return Unseal(Blob) == "error " + std::to_string(NTE_BAD_DATA); },
                                (int)Other->pw_uid, (int)Other->pw_gid),
              0);
}

TEST_F(DpapiTest, AMasterKeyFileThatIsNotPrivateIsNotUsed)
{
    // Makes the key file that the steps below alter.
    ASSERT_FALSE(Seal("first").empty());
    std::string Key = Root() + "/crypt/" + std::to_string(getuid()) + "/protect.key";
    ASSERT_EQ(chmod(Key.c_str(), 0644), 0);
    EXPECT_TRUE(Seal("second").empty());
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    ASSERT_EQ(unlink(Key.c_str()), 0);
    // The link's target is never created here; the seal must refuse the link itself, not make a
    // key through it.
    ASSERT_EQ(symlink((Root() + "/elsewhere").c_str(), Key.c_str()), 0);
    EXPECT_TRUE(Seal("third").empty());
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

TEST_F(DpapiTest, ArgumentsAreChecked)
{
    DATA_BLOB In = BlobOf("x"), Out = {};
    EXPECT_FALSE(CryptProtectData(NULL, NULL, NULL, NULL, NULL, 0, &Out));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(CryptProtectData(&In, NULL, NULL, NULL, NULL, 0, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(CryptProtectData(&In, NULL, NULL, NULL, NULL, 0x4, &Out));
    EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
    // Three bytes claimed without a pointer count as a bad argument, not as bad data.
    DATA_BLOB Broken = {3, NULL};
    EXPECT_FALSE(CryptUnprotectData(&Broken, NULL, NULL, NULL, NULL, 0, &Out));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}
}
