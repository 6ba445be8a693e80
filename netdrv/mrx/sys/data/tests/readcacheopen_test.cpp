#include "readcachetest.h"

#include "localstoretest.h"
#include "rxcontexttest.h"
#include "workfiletest.h"
#include "fshelp.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// An open of Document-5 on alice's map 1, of the version the fixture's
// blocks belong to.
class ReadCacheOpenTest : public ReadCacheTest {
protected:
    void SetUp() override
    {
        ReadCacheTest::SetUp();
        // The file helpers keep their last failure in the loaded driver's state.
        PlvDevice = S();
        Session.ServerMap = &Map;
        Rx = std::make_unique<TestRxContext>(&Session, u"\\doc.bin");
        std::u16string Handle = u"Document-5";
        std::copy(Handle.begin(), Handle.end(), Rx->FcbExt.ObjectHandle);
        Rx->Open.BasicInfo.LastWriteTime.QuadPart = Time;
        Rx->Open.StandardInfo.EndOfFile.QuadPart = Size;
        Rx->Open.ProcessId = 42;
    }
    void TearDown() override
    {
        if (Mdl != NULL)
            IoFreeMdl(Mdl);
        PlvDevice = NULL;
        ReadCacheTest::TearDown();
    }
    NTSTATUS AddForOpen(LONGLONG Offset, ULONG Length)
    {
        std::vector<UCHAR> Data = FileBytes(Offset, Length);
        return PlvFileReadRamCache_AddForContext(S(), &Session, &Rx->FcbExt, &Rx->Open, Offset, Length, Data.data());
    }
    // A read request of Count bytes at Offset into Buffer, of the fixture's
    // open or of Request.
    NTSTATUS ReadRequest(LONGLONG Offset, ULONG Count, RX_CONTEXT* Request = nullptr)
    {
        RX_CONTEXT* Target = Request != nullptr ? Request : &Rx->Rx;
        Buffer.assign(Count, 0xEE);
        if (Mdl != NULL)
            IoFreeMdl(Mdl);
        Mdl = IoAllocateMdl(Buffer.data(), Count, FALSE, FALSE, NULL);
        MmBuildMdlForNonPagedPool(Mdl);
        Target->LowIoContext.ParamsFor.ReadWrite.Buffer = Mdl;
        Target->LowIoContext.ParamsFor.ReadWrite.ByteOffset = Offset;
        Target->LowIoContext.ParamsFor.ReadWrite.ByteCount = Count;
        Target->InformationToReturn = 0;
        return PlvFileReadRamCache_ReadForContext(S(), Target);
    }

    PlvMapSession Session{};
    std::unique_ptr<TestRxContext> Rx;
    std::vector<UCHAR> Buffer;
    PMDL Mdl = NULL;
};

TEST_F(ReadCacheOpenTest, AddForContextRefusesWhatCannotBeCached)
{
    S()->ReadCacheLimit = 4096;
    EXPECT_EQ(AddForOpen(0, 4097), STATUS_BUFFER_TOO_SMALL);
    Session.ServerMap = NULL;
    EXPECT_EQ(AddForOpen(0, 100), STATUS_INVALID_PARAMETER);
    Session.ServerMap = &Map;
    Rx->FcbExt.ObjectHandle[0] = 0;
    EXPECT_EQ(AddForOpen(0, 100), STATUS_INVALID_PARAMETER);
    S()->ReadCacheLimit = 0;
    EXPECT_EQ(AddForOpen(0, 100), STATUS_NOT_IMPLEMENTED);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(ReadCacheOpenTest, AddForContextKeysByTheOpenAndMerges)
{
    ASSERT_EQ(AddForOpen(0, 4096), STATUS_SUCCESS);
    ASSERT_EQ(AddForOpen(4096, 4096), STATUS_SUCCESS);
    ASSERT_EQ(Spans(), (std::vector<Span>{{0, 8192}}));
    PlvReadCacheEntry* E = Entries()[0];
    EXPECT_EQ(E->ProcessId, 42u);
    EXPECT_EQ(E->WriteTime, Time);
    EXPECT_EQ(E->FileSize, Size);
    EXPECT_EQ(E->Key.MapIndex, 1u);
    EXPECT_TRUE(Hit(100, 8000));
    EXPECT_EQ(PlvReadCache_DropForProcess(S(), (HANDLE)42), 1u);
}

TEST_F(ReadCacheOpenTest, TakeWholeFileHandsOverOnlyTheWholeCurrentFile)
{
    Rx->Open.StandardInfo.EndOfFile.QuadPart = 8192;
    PlvReadCacheEntry* E = NULL;
    std::vector<UCHAR> Data = FileBytes(0, 8192);
    auto AddWith = [&](LONGLONG Offset, ULONG Length, LONGLONG FileSize) {
        return PlvFileReadRamCache_Add(S(), &Doc, 1, Time, FileSize, NULL, Offset, Length, Data.data() + Offset);
    };
    ASSERT_EQ(AddWith(0, 4096, 8192), STATUS_SUCCESS);
    EXPECT_EQ(PlvFileReadRamCache_TakeWholeFile(S(), &Session, &Rx->FcbExt, &Rx->Open, &E), STATUS_NOT_FOUND);
    ASSERT_EQ(AddWith(4096, 4096, 8192), STATUS_SUCCESS);
    ASSERT_EQ(PlvFileReadRamCache_Consolidate(S()), STATUS_SUCCESS);
    // A newer open, or one of another size, is not this version.
    Rx->Open.BasicInfo.LastWriteTime.QuadPart = Time + 1;
    EXPECT_EQ(PlvFileReadRamCache_TakeWholeFile(S(), &Session, &Rx->FcbExt, &Rx->Open, &E), STATUS_NOT_FOUND);
    Rx->Open.BasicInfo.LastWriteTime.QuadPart = Time;
    Rx->Open.StandardInfo.EndOfFile.QuadPart = 8191;
    EXPECT_EQ(PlvFileReadRamCache_TakeWholeFile(S(), &Session, &Rx->FcbExt, &Rx->Open, &E), STATUS_NOT_FOUND);
    Rx->Open.StandardInfo.EndOfFile.QuadPart = 8192;
    EXPECT_EQ(PlvFileReadRamCache_TakeWholeFile(S(), NULL, &Rx->FcbExt, &Rx->Open, &E), STATUS_INVALID_PARAMETER);

    ASSERT_EQ(PlvFileReadRamCache_TakeWholeFile(S(), &Session, &Rx->FcbExt, &Rx->Open, &E), STATUS_SUCCESS);
    ASSERT_NE(E, nullptr);
    EXPECT_TRUE(Entries().empty());
    std::vector<UCHAR> Taken;
    for (ULONG At = 0, Run = 0; At < E->Length; At += Run) {
        PUCHAR Bytes = PlvReadCache_Run(E, At, E->Length - At, &Run);
        Taken.insert(Taken.end(), Bytes, Bytes + Run);
    }
    EXPECT_EQ(Taken, Data);
    // Counted until the taker frees it, with the room the add left for
    // the entry to grow into.
    EXPECT_EQ(E->AllocSize, 16384u);
    EXPECT_EQ(S()->ReadCacheBytes, 16384u);
    PlvFileReadRamCache_FreeEntry(S(), E, FALSE);
    EXPECT_EQ(S()->ReadCacheBytes, 0u);
}

TEST_F(ReadCacheOpenTest, WorkFileReadsFillTheCacheAndAreAnsweredFromIt)
{
    // No work path: the read cannot go anywhere.
    EXPECT_EQ(ReadRequest(100, 500), STATUS_OBJECT_PATH_NOT_FOUND);

    // Alice's open of doc.bin in Collection-12 on her Home share of srv1.
    AddTestUser(S(), Root(), u"alice");
    WorkShare Alice{"ALICE"};
    Alice.SetFile(u"\\doc.bin");
    Alice.SetObject(u"Document-5");
    Alice.Open.BasicInfo.LastWriteTime.QuadPart = Time;
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 10000;
    fs::path Disk = TestDiskPath(Root(), "Users\\alice\\LVDrive\\WorkFiles\\srv1\\[Collection-12]doc.bin");
    fs::create_directories(Disk.parent_path());
    std::vector<UCHAR> Content = FileBytes(0, 10000);
    std::ofstream(Disk, std::ios::binary).write(reinterpret_cast<const char*>(Content.data()), Content.size());

    ASSERT_EQ(ReadRequest(100, 500, &Alice.Rx), STATUS_SUCCESS);
    EXPECT_EQ(Alice.Rx.InformationToReturn, 500u);
    EXPECT_EQ(Alice.Open.FilePosition, 600);
    EXPECT_EQ(Buffer, FileBytes(100, 500));
    EXPECT_EQ(Spans(), (std::vector<Span>{{100, 500}}));
    // The end of the file: only the bytes there are.
    ASSERT_EQ(ReadRequest(9900, 500, &Alice.Rx), STATUS_SUCCESS);
    EXPECT_EQ(Alice.Rx.InformationToReturn, 100u);
    EXPECT_EQ(Alice.Open.FilePosition, 10000);

    // With the work file gone, the cache still answers.
    fs::remove(Disk);
    ASSERT_EQ(ReadRequest(200, 300, &Alice.Rx), STATUS_SUCCESS);
    EXPECT_EQ(Buffer, FileBytes(200, 300));
    EXPECT_EQ(Alice.Open.FilePosition, 500);
    // Unless work-file reads skip it.
    PlvFileBufferingOptions = PLV_FILEBUFFERING_NO_CACHED_WORK_READS;
    EXPECT_EQ(ReadRequest(200, 300, &Alice.Rx), STATUS_SHARING_VIOLATION);
    SysUser_FreeAll(S());
}

TEST_F(ReadCacheOpenTest, WorkFileReadsUseTheOpensHandle)
{
    fs::path Disk = TestDiskPath(Root(), "work\\open.bin");
    fs::create_directories(Disk.parent_path());
    std::vector<UCHAR> Content = FileBytes(0, 3000);
    std::ofstream(Disk, std::ios::binary).write(reinterpret_cast<const char*>(Content.data()), Content.size());
    Rx->Open.WorkFileHandle = Filesys_Open(u"\\DosDevices\\C:\\work\\open.bin", FSOPEN_READ);
    ASSERT_NE(Rx->Open.WorkFileHandle, nullptr);
    S()->ReadCacheLimit = 0;
    // A cache that is off costs nothing but the cache.
    EXPECT_EQ(ReadRequest(1000, 1000), STATUS_SUCCESS);
    EXPECT_EQ(Buffer, FileBytes(1000, 1000));
    // A read past the end fails as the file does.
    EXPECT_EQ(ReadRequest(5000, 10), STATUS_END_OF_FILE);
    Filesys_Close(Rx->Open.WorkFileHandle);
}

}  // namespace
