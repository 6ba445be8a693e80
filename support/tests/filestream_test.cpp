/*
 * Drives CStreamOnFile through its IStream methods on real files: creating, opening, writing,
 * committing, reverting, copying and cloning. The fixture makes an unopened stream for each test,
 * which must call Create or Open before using it, and releases it afterwards. The file position is
 * state shared by nearly all calls, so the helpers Where and Size ask for position and length
 * without moving it. RecordingStream takes the receiving end of CopyTo to show how the data was
 * cut up.
 */
#include "support/filestream.h"

#include "support/comptr.h"

#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {
const WCHAR Name[] = u"C:\\Bodies\\body.bin";

// A target stream that records the size of every write.
struct RecordingStream : IStream {
    // One entry for each Write call in order, while Data holds the bytes of all calls joined.
    std::vector<ULONG> Writes;
    std::string Data;
    // Hands out itself for whatever interface is asked and counts nothing.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = this;
        return S_OK;
    }
    // The counts are constant because the object lives on the test's stack and must not delete
    // itself.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override { return E_NOTIMPL; }
    // Accepts the whole block each time, so a copy that ends early does so because of the source.
    // The caller must pass a valid pcbWritten.
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        Writes.push_back(cb);
        Data.append((const char*)pv, cb);
        *pcbWritten = cb;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

class FileStreamTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Bodies", NULL));
        // A new stream already holds one reference, which TearDown gives back.
        Stream = new CStreamOnFile;
    }
    void TearDown() override
    {
        // Stream is still null when SetUp stopped at its assertion, since TearDown runs even then.
        // The release comes before the base class tears down.
        if (Stream != nullptr)
            Stream->Release();
        PlvRootTest::TearDown();
    }

    static LARGE_INTEGER Move(LONGLONG To)
    {
        LARGE_INTEGER M;
        M.QuadPart = To;
        return M;
    }
    // A move of zero from the current place reports the position without changing it.
    ULONGLONG Where()
    {
        ULARGE_INTEGER At = {};
        Stream->Seek(Move(0), STREAM_SEEK_CUR, &At);
        return At.QuadPart;
    }
    ULONGLONG Size()
    {
        STATSTG Stat;
        // Without the name there is no string for the caller to free.
        Stream->Stat(&Stat, STATFLAG_NONAME);
        return Stat.cbSize.QuadPart;
    }
    // Writes at the current position, so what it overwrites or appends depends on earlier seeks.
    void Put(const std::string& Bytes)
    {
        ULONG Written = 0;
        ASSERT_EQ(Stream->Write(Bytes.data(), (ULONG)Bytes.size(), &Written), S_OK);
        ASSERT_EQ(Written, Bytes.size());
    }
    static void MakeFile(const std::string& Bytes)
    {
        // Goes around the stream under test, and closes the handle so that the stream can open the
        // file afterwards.
        HANDLE File = CreateFileW(Name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        DWORD Written;
        WriteFile(File, Bytes.data(), (DWORD)Bytes.size(), &Written, NULL);
        CloseHandle(File);
    }

    CStreamOnFile* Stream = nullptr;
};

TEST_F(FileStreamTest, RevertReturnsToTheCommittedSize)
{
    ASSERT_EQ(Stream->Create(Name, 0), S_OK);
    // Mode 0 given to Create means reading and writing; given to Open it means reading only, as
    // ModesAndSeeks shows.
    EXPECT_EQ(Stream->GetMode(), StreamRead | StreamWrite);
    Put("committed!");
    ASSERT_EQ(Stream->Commit(0), S_OK);
    // Ten committed bytes and ten more make 20, and Revert cuts the file back to the 10 of the
    // last commit.
    Put("0123456789");
    EXPECT_EQ(Size(), 20u);
    ASSERT_EQ(Stream->Revert(), S_OK);
    EXPECT_EQ(Size(), 10u);
    // A revert without a commit goes back to nothing.
    LvComPtr<CStreamOnFile> Fresh = LvComPtr_Make<CStreamOnFile>();
    ASSERT_EQ(Fresh->Create(u"C:\\Bodies\\other.bin", 0), S_OK);
    // The count of written bytes is optional.
    Fresh->Write("abc", 3, NULL);
    EXPECT_EQ(Fresh->Revert(), S_OK);
    STATSTG Stat;
    Fresh->Stat(&Stat, STATFLAG_NONAME);
    EXPECT_EQ(Stat.cbSize.QuadPart, 0u);
    Fresh.Reset();

    EXPECT_EQ(Stream->Commit(2), E_INVALIDARG);
    EXPECT_EQ(Stream->Commit(1), S_OK);
}

// A commit (also the one a copy makes first) keeps the position the caller
// moved to.
TEST_F(FileStreamTest, CopyToGoesInChunksAndKeepsThePosition)
{
    ASSERT_EQ(Stream->Create(Name, 0), S_OK);
    std::string Body;
    // The alphabet repeats every 26 bytes, so a copy from a slightly wrong offset would give
    // different text.
    for (int i = 0; i < 3100; i++)
        Body += (char)('a' + i % 26);
    Put(Body);
    ASSERT_EQ(Stream->Seek(Move(100), STREAM_SEEK_SET, NULL), S_OK);
    RecordingStream Target;
    // The counts must start at zero, because CopyTo adds to them and does not set them.
    ULARGE_INTEGER Read = {}, Written = {}, Want;
    Want.QuadPart = 3000;
    ASSERT_EQ(Stream->CopyTo(&Target, Want, &Read, &Written), S_OK);
    // From position 100 there are exactly 3000 of the 3100 bytes left, sent as 1024 + 1024 + 952.
    EXPECT_EQ(Target.Writes, (std::vector<ULONG>{1024, 1024, 952}));
    EXPECT_EQ(Target.Data, Body.substr(100, 3000));
    EXPECT_EQ(Read.QuadPart, 3000u);
    EXPECT_EQ(Written.QuadPart, 3000u);
    EXPECT_EQ(Where(), 100u);

    // A short read ends it; the counts add to what the caller had.
    Stream->Seek(Move(3000), STREAM_SEEK_SET, NULL);
    // Only the sizes are cleared. From position 3000 just 100 bytes remain of the 3000 asked for,
    // so one write of 100 follows and both counts go from 3000 to 3100.
    Target.Writes.clear();
    ASSERT_EQ(Stream->CopyTo(&Target, Want, &Read, &Written), S_OK);
    EXPECT_EQ(Target.Writes, (std::vector<ULONG>{100}));
    EXPECT_EQ(Read.QuadPart, 3100u);
    EXPECT_EQ(Written.QuadPart, 3100u);
    // The smallest count that does not fit in 32 bits is refused.
    Want.QuadPart = 0x100000000ull;
    EXPECT_EQ(Stream->CopyTo(&Target, Want, NULL, NULL), E_INVALIDARG);
}

TEST_F(FileStreamTest, ModesAndSeeks)
{
    MakeFile("existing");
    ASSERT_EQ(Stream->Open(Name, 0), S_OK);
    EXPECT_EQ(Stream->GetMode(), StreamRead);
    EXPECT_EQ(Stream->Write("x", 1, NULL), STG_E_ACCESSDENIED);
    EXPECT_EQ(Stream->Commit(0), E_INVALIDARG);
    // Refused although one byte before the end would be position 7 of this 8-byte file.
    EXPECT_EQ(Stream->Seek(Move(-1), STREAM_SEEK_END, NULL), E_INVALIDARG);
    ULARGE_INTEGER At;
    ASSERT_EQ(Stream->Seek(Move(2), STREAM_SEEK_SET, &At), S_OK);
    EXPECT_EQ(At.QuadPart, 2u);
    ASSERT_EQ(Stream->Seek(Move(3), STREAM_SEEK_CUR, &At), S_OK);
    EXPECT_EQ(At.QuadPart, 5u);
    ASSERT_EQ(Stream->Seek(Move(0), STREAM_SEEK_END, &At), S_OK);
    EXPECT_EQ(At.QuadPart, 8u);
    char Byte;
    // Starts at 1 so that the 0 below proves Read stored it. Reading at the end of the file is
    // S_OK with no bytes, so callers must look at the count to find the end.
    ULONG Got = 1;
    EXPECT_EQ(Stream->Read(&Byte, 1, &Got), S_OK);
    EXPECT_EQ(Got, 0u);
    EXPECT_EQ(Stream->Open(u"C:\\Bodies\\missing.bin", 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    ULARGE_INTEGER Range = {};
    EXPECT_EQ(Stream->LockRegion(Range, Range, 0), E_NOTIMPL);
}

TEST_F(FileStreamTest, ReadOnlyAndHiddenFilesAreOpened)
{
    MakeFile("old");
    ASSERT_TRUE(SetFileAttributesW(Name, FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(Stream->Create(Name, 0), S_OK);    // deleted and made anew
    Put("new");
    Stream->Close();
    ASSERT_TRUE(SetFileAttributesW(Name, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    // A read-only file could not be opened for writing as it is, so Open first resets the
    // attributes. Both the read-only and the hidden flag are gone afterwards.
    ASSERT_EQ(Stream->Open(Name, StreamRead | StreamWrite), S_OK);
    EXPECT_EQ(GetFileAttributesW(Name), (DWORD)FILE_ATTRIBUTE_NORMAL);
    char Text[4] = {};
    ULONG Got = 0;
    // Open leaves the contents alone even when writing is allowed, and starts at the first byte.
    Stream->Read(Text, 3, &Got);
    EXPECT_EQ(std::string(Text, Got), "new");
}

TEST_F(FileStreamTest, DeleteOnCloseLeavesNoFile)
{
    ASSERT_EQ(Stream->Create(Name, StreamRead | StreamWrite | StreamDeleteOnClose), S_OK);
    Put("temporary");
    // The file can be seen on disk while the stream is open and goes only at Close, which also
    // forgets the name.
    EXPECT_NE(GetFileAttributesW(Name), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Stream->Close(), S_OK);
    EXPECT_EQ(GetFileAttributesW(Name), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Stream->GetFileName(), nullptr);
}

TEST_F(FileStreamTest, InterfacesAndIdentity)
{
    IStream* AsStream = Stream;
    IStream* Same = NULL;
    ASSERT_EQ(AsStream->QueryInterface(IID_CStreamOnFile, (void**)&Same), S_OK);
    EXPECT_EQ(Same, AsStream);
    // The fixture's own reference makes the third. The two releases below bring the count back to
    // one, so Same still points to a live object when it is compared afterwards.
    EXPECT_EQ(AsStream->AddRef(), 3u);    // one from the query, one here
    AsStream->Release();
    Same->Release();
    EXPECT_EQ(static_cast<CStreamOnFile*>(Same), Stream);
    // Set to something other than null so that the check shows a failed query clears the pointer.
    // ISequentialStream is refused even though IStream derives from it.
    void* Other = &Other;
    EXPECT_EQ(AsStream->QueryInterface(IID_ISequentialStream, &Other), E_NOINTERFACE);
    EXPECT_EQ(Other, nullptr);

    // Serial numbers count the streams of the module.
    LvComPtr<CStreamOnFile> Second = LvComPtr_Make<CStreamOnFile>();
    // The difference is exactly one because this test makes no other stream after the fixture's.
    EXPECT_EQ(Second->GetSerialNumber(), Stream->GetSerialNumber() + 1);
}

TEST_F(FileStreamTest, StatCloneAndWholeReads)
{
    ASSERT_EQ(Stream->Create(Name, 0), S_OK);
    Put("0123456789");
    STATSTG Stat;
    ASSERT_EQ(Stream->Stat(&Stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(Stat.type, (DWORD)STGTY_STREAM);
    EXPECT_EQ(Stat.cbSize.QuadPart, 10u);
    ASSERT_NE(Stat.pwcsName, nullptr);
    // Only the last part of the path is returned, in memory that the caller frees with
    // CoTaskMemFree.
    EXPECT_EQ(std::u16string(Stat.pwcsName), u"body.bin");
    EXPECT_NE(Stat.mtime.dwHighDateTime, 0u);
    CoTaskMemFree(Stat.pwcsName);
    EXPECT_EQ(Stream->Stat(NULL, 0), E_POINTER);

    // Both read from the position and leave it; the clone is a copy.
    Stream->Seek(Move(4), STREAM_SEEK_SET, NULL);
    HGLOBAL Block = NULL;
    ASSERT_EQ(Stream->ReadAllToGlobal(&Block), S_OK);
    // The block has the size of the whole file, 10, but only the 6 bytes from position 4 to the
    // end are checked. Its size therefore does not tell how many bytes were read.
    ASSERT_EQ(GlobalSize(Block), 10u);
    EXPECT_EQ(std::string((const char*)GlobalLock(Block), 6), "456789");
    GlobalUnlock(Block);
    GlobalFree(Block);
    EXPECT_EQ(Where(), 4u);

    // The clone takes its data from the position on, so it has to start at 0 to get all ten
    // digits.
    Stream->Seek(Move(0), STREAM_SEEK_SET, NULL);
    LvComPtr<IStream> Copy;
    ASSERT_EQ(Stream->Clone(Copy.Put()), S_OK);
    // Overwrites the first seven bytes of the file, since Clone left the position at 0. The copy
    // still reads the old digits, and the cast below shows it is another kind of stream.
    Put("changed");
    char Text[16] = {};
    ULONG Got = 0;
    ASSERT_EQ(Copy->Read(Text, sizeof(Text), &Got), S_OK);
    EXPECT_EQ(std::string(Text, Got), "0123456789");
    EXPECT_EQ(dynamic_cast<CStreamOnFile*>(Copy.Get()), nullptr);
}

TEST_F(FileStreamTest, RecreateEmptiesTheFile)
{
    ASSERT_EQ(Stream->Open(Name, StreamRead), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    MakeFile("old body");
    ASSERT_EQ(Stream->Open(Name, StreamRead), S_OK);
    // Uses the name given to Open and turns a stream opened for reading into one that can also
    // write.
    ASSERT_EQ(Stream->Recreate(), S_OK);
    EXPECT_EQ(Stream->GetMode(), StreamRead | StreamWrite);
    EXPECT_EQ(Size(), 0u);
    Put("new");
    ASSERT_EQ(Stream->Commit(0), S_OK);
    EXPECT_EQ(Size(), 3u);
}
}
