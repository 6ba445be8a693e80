// The credential store's records in compound files, read back here and by
// python3-olefile.
#include "utility/crypt/credstore.h"
#include "support/comptr.h"
#include "win32/win32account.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>
#include <sys/stat.h>

namespace {
// Checks the credential store's file format from both sides: records written by the store are read
// back by it and by an independent reader, and records built by hand are given to it to read. A
// record lives in a compound file, in a storage named after the domain and a stream named after
// the user. Reading is not told either name, so a test has to set the domain variables to match
// what it wrote. SetUp clears those variables and keeps the Windows user's name in m_user for the
// stream. Read and Olefile turn their outcome into text, errors included, so that one comparison
// covers both.
class CredStoreTest : public PlvRootTest {
protected:
    // Domain variables inherited from the environment would change which storage is searched
    // first, so both are removed before each test.
    void SetUp() override
    {
        PlvRootTest::SetUp();
        for (LPCWSTR Name : {u"USERDNSDOMAIN", u"USERDOMAIN"})
            SetEnvironmentVariableW(Name, NULL);
        WCHAR Name[129] = {};
        DWORD Size = 129;
        ASSERT_TRUE(GetUserNameW(Name, &Size));
        m_user = Name;
    }
    // Removes what a test set, since the variables would outlive it in this process.
    void TearDown() override
    {
        for (LPCWSTR Name : {u"USERDNSDOMAIN", u"USERDOMAIN"})
            SetEnvironmentVariableW(Name, NULL);
        PlvRootTest::TearDown();
    }

    // python3-olefile's view: "storage/stream size hex" per stream.
    std::string Olefile(const std::string& Name) const
    {
        // Lists streams in sorted order, which keeps the output stable. The size is printed next
        // to the bytes so that a test can see where a stream ends.
        static const char* Script = R"(
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
for entry in sorted(ole.listdir(streams=True, storages=False)):
    print('/'.join(entry), ole.get_size(entry), ole.openstream(entry).read().hex())
)";
        int Status = -1;
        std::string Out =
            PlvTest_RunProgram({PLV_PYTHON3, "-c", Script, Root() + "/C/" + Name}, &Status, {}, -1, -1, true);
        // A failed run returns the script's output after "failed: ", so a mismatch in the caller
        // shows the reason.
        return Status == 0 ? Out : "failed: " + Out;
    }

    // ReadRecord's outcome: "domain|user|secret" or "error 0x...".
    static std::string Read(LPCWSTR File)
    {
        // Set to NULL and 0 first; on failure they are neither read nor freed.
        LPWSTR Domain = NULL, User = NULL;
        BYTE* Secret = NULL;
        DWORD Length = 0;
        HRESULT Hr = CredentialStore_ReadRecord(File, &Domain, &User, &Secret, &Length);
        if (FAILED(Hr)) {
            char Text[32];
            snprintf(Text, sizeof Text, "error 0x%08X", (unsigned)Hr);
            return Text;
        }
        std::string Out;
        for (LPWSTR Text : {Domain, User}) {
            for (WCHAR* C = Text; *C != 0; C++)
                Out += (char)*C;
            Out += '|';
        }
        // The secret is bytes with a length and not a terminated string, so it is appended by that
        // length.
        Out.append((const char*)Secret, Length);
        // The store hands its results over as global memory blocks that the caller frees.
        GlobalFree(Domain);
        GlobalFree(User);
        GlobalFree(Secret);
        return Out;
    }

    // A stream written by hand into storage Domain, stream user.
    void WriteRaw(LPCWSTR File, LPCWSTR Domain, const std::string& Bytes)
    {
        // Declared first and so destroyed last: the exclusive hold on the file ends when this
        // method returns, which lets the next Read open it. STGM_CREATE replaces the file left by
        // the case before.
        LvComPtr<IStorage> Root;
        ASSERT_EQ(StgCreateDocfile(File, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, Root.Put()), S_OK);
        LvComPtr<IStorage> Storage;
        ASSERT_EQ(Root->CreateStorage(Domain, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, Storage.Put()),
                  S_OK);
        LvComPtr<IStream> Stream;
        ASSERT_EQ(Storage->CreateStream(m_user.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                        Stream.Put()),
                  S_OK);
        ASSERT_EQ(Stream->Write(Bytes.data(), (ULONG)Bytes.size(), NULL), S_OK);
        // The children are let go before the root commits.
        Storage.Reset();
        Stream.Reset();
        ASSERT_EQ(Root->Commit(STGC_DEFAULT), S_OK);
    }

    // Byte-wise narrowing, good for an ASCII user name.
    std::string UserNarrow() const { return std::string(m_user.begin(), m_user.end()); }
    std::u16string m_user;
};

// Matches the form of Python's bytes.hex(), two lower-case digits per byte. The loop variable is
// unsigned because a negative char would give a negative index after the shift.
std::string Hex(const std::string& Bytes)
{
    static const char Digits[] = "0123456789abcdef";
    std::string Out;
    for (unsigned char C : Bytes) {
        Out += Digits[C >> 4];
        Out += Digits[C & 15];
    }
    return Out;
}

// Copies the value as it lies in memory, so on a little-endian machine 12 gives the bytes 0C 00 00
// 00.
std::string U32(uint32_t Value) { return std::string((const char*)&Value, 4); }

// A long secret overwritten by a short one leaves no byte of it behind.
TEST_F(CredStoreTest, ARecordIsWrittenWholeAndCutToItsLength)
{
    // Makes the domain search that Read relies on arrive at the storage written here.
    SetEnvironmentVariableW(u"USERDOMAIN", u"CORP");
    const std::string Long(120, 'L');
    ASSERT_EQ(CredentialStore_WriteRecord(u"CORP", u"C:\\store.dat", m_user.c_str(), (const BYTE*)Long.data(),
                                          (DWORD)Long.size()),
              S_OK);
    EXPECT_EQ(Read(u"C:\\store.dat"), "CORP|" + UserNarrow() + "|" + Long);
    ASSERT_EQ(CredentialStore_WriteRecord(u"CORP", u"C:\\store.dat", m_user.c_str(), (const BYTE*)"pw", 2), S_OK);
    EXPECT_EQ(Read(u"C:\\store.dat"), "CORP|" + UserNarrow() + "|pw");

    // The record, byte for byte apart from the time: the tag, then three
    // base64 fields ("CORP" in UTF-16LE is QwBPAFIAUAA=, "pw" cHc=).
    std::string Listing = Olefile("store.dat");
    // The user's field is encoded by hand, so the expected bytes do not depend on the base64 code
    // that the library uses.
    std::string UserField;
    {
        std::string Utf16;
        for (char16_t C : m_user)
            Utf16 += std::string((const char*)&C, 2);
        static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // Takes three bytes at a time as a 24-bit group and cuts it into four 6-bit digits, with
        // "=" for digits that have no byte behind them. For a user "ab" the bytes 61 00 62 00 make
        // the groups "YQBi" and "AA==".
        for (size_t I = 0; I < Utf16.size(); I += 3) {
            uint32_t Group = (unsigned char)Utf16[I] << 16;
            if (I + 1 < Utf16.size())
                Group |= (unsigned char)Utf16[I + 1] << 8;
            if (I + 2 < Utf16.size())
                Group |= (unsigned char)Utf16[I + 2];
            UserField += Alphabet[Group >> 18];
            UserField += Alphabet[(Group >> 12) & 63];
            UserField += I + 1 < Utf16.size() ? Alphabet[(Group >> 6) & 63] : '=';
            UserField += I + 2 < Utf16.size() ? Alphabet[Group & 63] : '=';
        }
    }
    // The counts are those of the base64 text, not of the decoded bytes: 12 for "QwBPAFIAUAA=" and
    // 4 for "cHc=".
    std::string Tail = U32(12) + "QwBPAFIAUAA=" + U32((uint32_t)UserField.size()) + UserField + U32(4) + "cHc=";
    // The 16 bytes ahead of the fields are the 8-byte tag and an 8-byte time. With a user field of
    // U characters the stream is 16 + 16 + (4 + U) + 8 = 44 + U bytes, so a remnant of the
    // 120-byte secret would show in the size.
    std::string Prefix = "CORP/" + UserNarrow() + " " + std::to_string(16 + Tail.size()) + " " +
                         Hex(std::string("RYT-1.0\0", 8));
    ASSERT_EQ(Listing.rfind(Prefix, 0), 0u) << Listing;
    // Skips 16 hex digits, the 8 bytes of time, which differ from run to run.
    EXPECT_EQ(Listing.substr(Prefix.size() + 16), Hex(Tail) + "\n") << Listing;

    // Owner-only, and hidden between writes.
    struct stat St;
    ASSERT_EQ(stat((Root() + "/C/store.dat").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0600u);
    EXPECT_NE(GetFileAttributesW(u"C:\\store.dat") & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// Reading picks the storage by the domain search: USERDNSDOMAIN, then
// USERDOMAIN, then the user-modals domain, then "NODOMAIN".
TEST_F(CredStoreTest, ReadingSearchesTheDomainsInOrder)
{
    // With no domain configured, the computer's name is what the user-modals step of the search is
    // expected to yield.
    WCHAR Computer[64] = {};
    DWORD Chars = 64;
    ASSERT_TRUE(GetComputerNameW(Computer, &Chars));
    // Listed from the last place searched to the first. Each round adds a storage that outranks
    // those already in the file, so each read must switch to the new one.
    const struct {
        LPCWSTR Storage;
        const char* Secret;
    } Stored[] = {{u"NODOMAIN", "nodomain"}, {Computer, "machine"}, {u"HOME", "userdomain"}, {u"CORP.EXAMPLE", "dns"}};
    SetEnvironmentVariableW(u"USERDNSDOMAIN", u"CORP.EXAMPLE");
    SetEnvironmentVariableW(u"USERDOMAIN", u"HOME");
    // STG_E_FILENOTFOUND: a missing file is reported with the storage error as it is.
    std::string Expected = "error 0x80030002";
    EXPECT_EQ(Read(u"C:\\search.dat"), Expected) << "no file";
    for (const auto& S : Stored) {
        ASSERT_EQ(CredentialStore_WriteRecord(S.Storage, u"C:\\search.dat", m_user.c_str(), (const BYTE*)S.Secret,
                                              (DWORD)strlen(S.Secret)),
                  S_OK);
        // The newest storage is the one searched first of those there.
        std::string Name(S.Storage, S.Storage + std::char_traits<char16_t>::length(S.Storage));
        EXPECT_EQ(Read(u"C:\\search.dat"), Name + "|" + UserNarrow() + "|" + S.Secret);
    }
    // A domain written without a name is the search's first; its empty
    // domain field cannot be read back.
    ASSERT_EQ(CredentialStore_WriteRecord(NULL, u"C:\\nameless.dat", m_user.c_str(), (const BYTE*)"x", 1), S_OK);
    // The storage still gets a name, the first one the search yields, although the domain field
    // inside the record stays empty.
    EXPECT_NE(Olefile("nameless.dat").find("CORP.EXAMPLE/"), std::string::npos);
    EXPECT_EQ(Read(u"C:\\nameless.dat"), "error 0x80004003");
}

TEST_F(CredStoreTest, DamagedRecordsAreRefused)
{
    // The smallest useful record: tag, a time of zeros, then "A" and "B" in UTF-16LE and the bytes
    // "pw", each as a count and four base64 characters. That is 16 + 3 * 8 = 40 bytes.
    std::string Good = std::string("RYT-1.0\0", 8) + std::string(8, '\0') + U32(4) + "QQA=" + U32(4) + "QgA=" +
                       U32(4) + "cHc=";
    SetEnvironmentVariableW(u"USERDOMAIN", u"D");
    // The cases patch that record by offset: the tag's text is bytes 0 to 6, its zero byte 7, the
    // time 8 to 15, the first count 16 to 19 and the first field's text 20 to 23. Tag, time and
    // three counts take 16 + 3 * 4 = 28 bytes, so 27 cannot hold a record. Cutting one byte off
    // the end leaves 3 characters where the last count says 4.
    const struct {
        const char* What;
        std::string Bytes;
        const char* Result;
    } Cases[] = {
        {"whole", Good, "A|B|pw"},
        {"27 bytes", Good.substr(0, 27), "error 0x8000FFFF"},
        {"another tag", "RYT-2.0" + Good.substr(7), "error 0x80070057"},
        {"time and zero byte not checked", "RYT-1.0x" + std::string(8, '\x7f') + Good.substr(16), "A|B|pw"},
        {"last field past the end", Good.substr(0, Good.size() - 1), "error 0x80004005"},
        {"length past the end", Good.substr(0, 16) + U32(1000) + Good.substr(20), "error 0x80004005"},
        {"not base64", Good.substr(0, 20) + "Q!A=" + Good.substr(24), "error 0x80004005"},
    };
    for (const auto& C : Cases) {
        // A failed ASSERT inside WriteRaw ends just that method; this wrapper ends the test too,
        // so that Read does not run on a file left by an earlier case.
        ASSERT_NO_FATAL_FAILURE(WriteRaw(u"C:\\raw.dat", u"D", C.Bytes));
        EXPECT_EQ(Read(u"C:\\raw.dat"), C.Result) << C.What;
    }
}

TEST_F(CredStoreTest, WritingChecksItsFileAndKeepsItHidden)
{
    // An empty name is refused as an argument, while an existing folder gets as far as the file
    // and fails with E_FAIL.
    EXPECT_EQ(CredentialStore_WriteRecord(u"D", u"", m_user.c_str(), (const BYTE*)"x", 1), E_INVALIDARG);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\folder", NULL));
    EXPECT_EQ(CredentialStore_WriteRecord(u"D", u"C:\\folder", m_user.c_str(), (const BYTE*)"x", 1), E_FAIL);
    // A file that is no compound file is not overwritten.
    HANDLE File = CreateFileW(u"C:\\plain.txt", GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    DWORD Written = 0;
    WriteFile(File, "text", 4, &Written, NULL);
    // Opened with no sharing, so it has to be closed before the store tries the file.
    CloseHandle(File);
    EXPECT_EQ(CredentialStore_WriteRecord(u"D", u"C:\\plain.txt", m_user.c_str(), (const BYTE*)"x", 1), E_FAIL);
    // The write clears the hidden attribute before it finds that this is no compound file, and the
    // failure does not set it again.
    EXPECT_EQ(GetFileAttributesW(u"C:\\plain.txt") & FILE_ATTRIBUTE_HIDDEN, 0u) << "as it was after unhiding";
    EXPECT_EQ(PlvTest_ReadFile(Root() + "/C/plain.txt"), "text");

    // A hidden store is written and hidden again.
    ASSERT_EQ(CredentialStore_WriteRecord(u"D", u"C:\\h.dat", m_user.c_str(), (const BYTE*)"1", 1), S_OK);
    // Makes sure the second write does start from a hidden file, which is the case under test.
    ASSERT_NE(GetFileAttributesW(u"C:\\h.dat") & FILE_ATTRIBUTE_HIDDEN, 0u);
    ASSERT_EQ(CredentialStore_WriteRecord(u"D", u"C:\\h.dat", m_user.c_str(), (const BYTE*)"2", 1), S_OK);
    EXPECT_NE(GetFileAttributesW(u"C:\\h.dat") & FILE_ATTRIBUTE_HIDDEN, 0u);

    // A reader holding the file shuts a writer out at once.
    LvComPtr<IStorage> Held;
    // Held keeps its exclusive open until the test ends, so the write below meets it.
    ASSERT_EQ(StgOpenStorage(u"C:\\h.dat", NULL, STGM_READ | STGM_SHARE_EXCLUSIVE, NULL, 0, Held.Put()), S_OK);
    EXPECT_EQ(CredentialStore_WriteRecord(u"D", u"C:\\h.dat", m_user.c_str(), (const BYTE*)"3", 1), E_FAIL);
}
}
