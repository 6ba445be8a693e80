// The change file as the elevated instance meets it: the image its lines
// make, the allowed values applied in order and the file deleted, and
// every file it must refuse whole: another hash, a line outside the
// allowed values, an entry past the end, a root given as another handle.
#include "prefs/changescript.h"

#include "crypt/wincrypt.h"
#include "support/productkeys.h"
#include "testing/plvtest.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace {
// Drives PrefsChangeScript from both ends: one object collects lines and gives the file image,
// another applies a file made from it, and the registry shows the outcome. The fixture's Write
// puts any bytes into the file and pairs them with any hash in the command tail, so a case can
// break the content, the hash or both. The first test fixes the byte layout, and the refusal test
// patches images at those same offsets. There a value counts as unchanged when it is still absent,
// so nothing may write those values beforehand.
const WCHAR Parameters[] = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";

std::string Sha256Hex(const std::string& Bytes)
{
    HCRYPTPROV Provider = 0;
    HCRYPTHASH Hash = 0;
    BYTE Value[32];
    DWORD Size = sizeof Value;
    EXPECT_TRUE(CryptAcquireContextW(&Provider, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_TRUE(CryptCreateHash(Provider, CALG_SHA_256, 0, 0, &Hash));
    EXPECT_TRUE(CryptHashData(Hash, (const BYTE*)Bytes.data(), (DWORD)Bytes.size(), 0));
    EXPECT_TRUE(CryptGetHashParam(Hash, HP_HASHVAL, Value, &Size, 0));
    CryptDestroyHash(Hash);
    CryptReleaseContext(Provider, 0);
    std::string Hex;
    char Digits[3];
    // Each byte gives two uppercase digits, so 10 becomes "0A" and the 32 bytes become 64
    // characters; the third element of Digits is for the NUL.
    for (BYTE B : Value) {
        snprintf(Digits, sizeof Digits, "%02X", B);
        Hex += Digits;
    }
    return Hex;
}

class ChangeScriptTest : public PlvRootTest {
protected:
    // The bytes as a change file in C:\Temp; the command tail naming it.
    std::string Write(const std::string& Bytes, const std::string& Hash)
    {
        CreateDirectoryW(u"C:\\Temp", NULL);
        // CREATE_ALWAYS replaces what an earlier call left, since a refused file is not deleted.
        HANDLE File = CreateFileW(u"C:\\Temp\\plvp1A.tmp", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        EXPECT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Written = 0;
        WriteFile(File, Bytes.data(), (DWORD)Bytes.size(), &Written, NULL);
        CloseHandle(File);
        return "-s@\"C:\\Temp\\plvp1A.tmp\" " + Hash;
    }
    static bool FileThere() { return GetFileAttributesW(u"C:\\Temp\\plvp1A.tmp") != INVALID_FILE_ATTRIBUTES; }
    static DWORD MachineDword(const WCHAR* Path, const WCHAR* Name)
    {
        // 0xDEAD is the default handed to the query and so stands for an absent value; the tests
        // never store it.
        return RegistryKeyHolder(HKEY_LOCAL_MACHINE, Path, NULL).QueryDword(Name, 0xDEAD);
    }
    static std::u16string ClassText(const WCHAR* Path)
    {
        WCHAR Text[80] = {};
        RegistryKeyHolder(HKEY_CLASSES_ROOT, Path, NULL).QueryString(NULL, 80, Text);
        return Text;
    }
};

TEST_F(ChangeScriptTest, TheImageHoldsTheHeaderTheTableAndTheLines)
{
    PrefsChangeScript Empty;
    std::string Image = Empty.Image();
    // The header is 16 bytes: the mark, the total size 16, the count 0 and the offset of the
    // texts, also 16 as there is no table. The explicit length is needed because the literal
    // contains NULs.
    EXPECT_EQ(Image, std::string("Plv1\x10\0\0\0\0\0\0\0\x10\0\0\0", 16));

    PrefsChangeScript Script;
    ASSERT_EQ(Script.AddParametersDword(u"EventLogOptions", 0), S_OK);
    ASSERT_EQ(Script.AddChangeLineDword(HKEY_LOCAL_MACHINE, u"A\\B", NULL, 0xFFFFFFFF), S_OK);
    ASSERT_EQ(Script.AddChangeLineDeleteKey(HKEY_CLASSES_ROOT, u".x\\ShellEx", u"DropHandler"), S_OK);
    Image = Script.Image();
    auto U32 = [&](size_t At) {
        DWORD V;
        memcpy(&V, Image.data() + At, 4);
        return V;
    };
    // The stored byte length includes the UTF-16 terminator: "dword:0" takes 16 bytes, and 16 / 2
    // - 1 gives its 7 characters.
    auto Text = [&](size_t At, size_t Bytes) { return std::u16string((const char16_t*)(Image.data() + At), Bytes / 2 - 1); };
    ASSERT_EQ(U32(4), Image.size());
    EXPECT_EQ(U32(8), 3u);
    // Three entries of 12 bytes follow the header, so the texts start at 52.
    EXPECT_EQ(U32(12), 16u + 36u);
    // The root is written as the predefined handle's value sign-extended to 64 bits, and a null
    // value name as "(Default)".
    const std::u16string Lines[3][2] = {
        {u"FFFFFFFF80000002\\SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters\\EventLogOptions", u"dword:0"},
        {u"FFFFFFFF80000002\\A\\B\\(Default)", u"dword:FFFFFFFF"},
        {u"FFFFFFFF80000000\\.x\\ShellEx\\DropHandler", u"delkey:DropHandler"},
    };
    size_t At = 52;
    for (int i = 0; i < 3; i++) {
        DWORD Key = U32(16 + 12 * i + 4), Value = U32(16 + 12 * i + 8);
        // An entry holds the pair's total bytes, then those of the key and of the value; no offset
        // is stored, so each pair begins where the last one ended.
        EXPECT_EQ(U32(16 + 12 * i), Key + Value);
        EXPECT_EQ(Text(At, Key), Lines[i][0]);
        EXPECT_EQ(Text(At + Key, Value), Lines[i][1]);
        At += Key + Value;
    }
    EXPECT_EQ(At, Image.size());
}

// The file is a new one that only its user may open.
TEST_F(ChangeScriptTest, TheChangeFileIsNewAndTheUsersAlone)
{
    CreateDirectoryW(u"C:\\Temp", NULL);
    PrefsChangeScript Script;
    Script.AddParametersDword(u"EventLogOptions", 0x10000);
    Script.Path.Assign(u"C:\\Temp\\plvp2B.tmp");
    ASSERT_TRUE(Script.Serialize());
    struct stat Info = {};
    ASSERT_EQ(stat((Root() + "/C/Temp/plvp2B.tmp").c_str(), &Info), 0);
    // No permission bit for group or others may be set.
    EXPECT_EQ(Info.st_mode & 077, 0u);
    EXPECT_EQ((size_t)Info.st_size, Script.Image().size());
    // Never over a file that is there.
    EXPECT_FALSE(Script.Serialize());
}

TEST_F(ChangeScriptTest, TheAllowedLinesAreAppliedInOrderAndTheFileGoes)
{
    // The old value 7 lets the check below show that applying overwrites it with 0x10000.
    ASSERT_EQ(RegistryKeyHolder(HKEY_LOCAL_MACHINE, Parameters, NULL).WriteDword(u"EventLogOptions", 7), ERROR_SUCCESS);
    PrefsChangeScript Script;
    Script.AddParametersString(u"LogFolder", u"C:\\Logs: driver");
    Script.AddParametersDword(u"TroubleshootOptions", 1);
    // The second line for the same value must win, which shows that lines are applied in order.
    Script.AddParametersDword(u"TroubleshootOptions", 0x82120002);
    Script.AddParametersDword(u"EventLogOptions", 0x10000);
    Script.AddCommonSettingsDword(u"VersionDropFileTypes", u"Word.Document.12", 3);
    Script.AddChangeLineString(HKEY_CLASSES_ROOT, u"Word.Document.12\\ShellEx\\DropHandler", NULL,
                               u"{22e85b01-9726-11d3-BA5D-00104BC64064}");
    // These lines create a key, delete its default value and then delete the key; in another order
    // the key could remain and the check for ERROR_FILE_NOT_FOUND would fail.
    Script.AddChangeLineString(HKEY_CLASSES_ROOT, u"Excel.Sheet\\ShellEx\\DropHandler", NULL,
                               u"{22e85b01-9726-11d3-BA5D-00104BC64064}");
    Script.AddChangeLineDeleteValue(HKEY_CLASSES_ROOT, u"Excel.Sheet\\ShellEx\\DropHandler", NULL);
    Script.AddChangeLineDeleteKey(HKEY_CLASSES_ROOT, u"Excel.Sheet\\ShellEx", u"DropHandler");
    std::string Image = Script.Image();

    PrefsChangeScript Elevated;
    ASSERT_TRUE(Elevated.Apply(Write(Image, Sha256Hex(Image)).c_str()));
    EXPECT_FALSE(FileThere());
    WCHAR Folder[64] = {};
    RegistryKeyHolder(HKEY_LOCAL_MACHINE, Parameters, NULL).QueryString(u"LogFolder", 64, Folder);
    EXPECT_EQ(std::u16string(Folder), u"C:\\Logs: driver");
    EXPECT_EQ(MachineDword(Parameters, u"TroubleshootOptions"), 0x82120002u);
    EXPECT_EQ(MachineDword(Parameters, u"EventLogOptions"), 0x10000u);
    EXPECT_EQ(MachineDword(u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\VersionDropFileTypes",
                           u"Word.Document.12"),
              3u);
    EXPECT_EQ(ClassText(u"Word.Document.12\\ShellEx\\DropHandler"), u"{22e85b01-9726-11d3-BA5D-00104BC64064}");
    HKEY Gone = NULL;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Excel.Sheet\\ShellEx\\DropHandler", 0, KEY_READ, &Gone),
              ERROR_FILE_NOT_FOUND);

    // The empty script changes nothing and is applied.
    PrefsChangeScript Empty, Again;
    Image = Empty.Image();
    EXPECT_TRUE(Again.Apply(Write(Image, Sha256Hex(Image)).c_str()));
    EXPECT_FALSE(FileThere());
}

TEST_F(ChangeScriptTest, AFileThatIsNotWhatWasHandedOverChangesNothing)
{
    auto ScriptOf = [](auto Add) {
        PrefsChangeScript Script;
        // Each image begins with a permitted line, so applying lines before meeting the bad one
        // would leave 0x10000 in EventLogOptions and fail the check below.
        Script.AddParametersDword(u"EventLogOptions", 0x10000);
        Add(Script);
        return Script.Image();
    };
    std::string Good = ScriptOf([](PrefsChangeScript&) {});
    std::string PastEnd = Good;
    DWORD Huge = 0x7FFFFFF0;
    // Offset 24 is the value length in the first table entry. The hash is taken after the change,
    // so it matches and the file has to be refused for its content.
    memcpy(&PastEnd[16 + 8], &Huge, 4);    // the value line runs past the file
    std::string Unterminated = Good;
    // The last two bytes are the terminator; changing the low byte turns it into the letter x.
    Unterminated[Unterminated.size() - 2] = 'x';    // the value line's NUL overwritten
    std::string Machine = ScriptOf([](PrefsChangeScript& S) {
        S.AddChangeLineString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", u"Evil",
                              u"C:\\evil.exe");
    });
    std::string OtherHandler = ScriptOf([](PrefsChangeScript& S) {
        S.AddChangeLineString(HKEY_CLASSES_ROOT, u".txt\\ShellEx\\DropHandler", NULL, u"{00000000-0000-0000-0000-000000000001}");
    });
    // The test above has one class name before ShellEx; here two path parts stand before it.
    std::string DeepClass = ScriptOf([](PrefsChangeScript& S) {
        S.AddChangeLineDeleteKey(HKEY_CLASSES_ROOT, u"CLSID\\{1}\\ShellEx", u"DropHandler");
    });
    std::string OtherParameter = ScriptOf([](PrefsChangeScript& S) { S.AddParametersDword(u"Start", 0); });
    std::string OtherRoot = ScriptOf([](PrefsChangeScript& S) {
        // Path, name and type are permitted ones; only the root is not a predefined handle.
        S.AddChangeLineDword((HKEY)(ULONG_PTR)0x1234, Parameters, u"EventLogOptions", 1);
    });
    // The first case pairs its bytes with the hash of others, and the last has no hash; the rest
    // carry matching hashes, so it is their content that must be refused.
    const struct {
        const char* What;
        std::string Bytes;
        std::string Hash;
    } Cases[] = {
        {"swapped after hashing", ScriptOf([](PrefsChangeScript& S) { S.AddParametersDword(u"EventLogOptions", 1); }),
         Sha256Hex(Good)},
        {"entry past the end", PastEnd, Sha256Hex(PastEnd)},
        {"text without its NUL", Unterminated, Sha256Hex(Unterminated)},
        {"length one short", Good.substr(0, Good.size() - 1), Sha256Hex(Good.substr(0, Good.size() - 1))},
        {"machine key outside", Machine, Sha256Hex(Machine)},
        {"another drop handler", OtherHandler, Sha256Hex(OtherHandler)},
        {"a class path below a class", DeepClass, Sha256Hex(DeepClass)},
        {"another driver parameter", OtherParameter, Sha256Hex(OtherParameter)},
        {"a root handle of the file's", OtherRoot, Sha256Hex(OtherRoot)},
        {"no hash", Good, ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        PrefsChangeScript Elevated;
        EXPECT_FALSE(Elevated.Apply(Write(C.Bytes, C.Hash).c_str()));
        EXPECT_EQ(MachineDword(Parameters, u"EventLogOptions"), 0xDEADu);
        EXPECT_EQ(MachineDword(Parameters, u"Start"), 0xDEADu);
        HKEY Run = NULL;
        EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_READ,
                                &Run),
                  ERROR_SUCCESS);
        // The file is deleted after a successful apply; a refused one stays.
        EXPECT_TRUE(FileThere());
    }
    // A path with blanks that is not quoted is two words and no path.
    PrefsChangeScript Unquoted;
    EXPECT_FALSE(Unquoted.Apply(("-s@C:\\Temp\\plvp 1A.tmp " + Sha256Hex(Good)).c_str()));
}
}
