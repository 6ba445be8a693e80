// Ranged reads of a file served by nginx through its temporary copy: the
// fetched range is written into the copy and recorded, a repeated read is
// answered from the copy, a copy of another version is not used, two users
// never share a copy, and a copy that vanished or was cut short is not trusted.
#include "nginxtest.h"
#include "rangemaptest.h"

#include "contentops.h"
#include "rxcontexttest.h"
#include "savedconn.h"
#include "sessionstate.h"
#include "tempread.h"

namespace {

namespace fs = std::filesystem;

constexpr LONGLONG FileSize = 1 << 20;

std::vector<UCHAR> FileBytes(LONGLONG Offset, ULONG Count)
{
    std::vector<UCHAR> Out(Count);
    for (ULONG i = 0; i < Count; i++)
        Out[i] = (UCHAR)(((Offset + i) * 7 >> 2) ^ 0x5A);
    return Out;
}

class TempReadTest : public RangeMapTest {
protected:
    void SetUp() override
    {
        RangeMapTest::SetUp();
        for (WorkShare* Share : {&Alice, &Bob}) {
            Share->SetObject(u"File-7");
            Share->Open.StandardInfo.EndOfFile.QuadPart = FileSize;
        }
    }
    void TearDown() override
    {
        PlvSavedConnections_Reset(&Alice.Session, TRUE);
        Nginx.Stop();
        RangeMapTest::TearDown();
    }
    bool StartNginx()
    {
        if (!NginxTest_Installed())
            return false;
        EXPECT_TRUE(Nginx.Start(Root()));
        NginxTest_Serve(Nginx, "Document-7", FileBytes(0, (ULONG)FileSize));
        NginxTest_Point(Nginx, Alice);
        return true;
    }

    // What the read path does for alice: the local copies, else a ranged
    // server read that is then written through. The bytes, or an empty
    // vector; FromServer tells which.
    std::vector<UCHAR> Read(LONGLONG Offset, ULONG Count, bool* FromServer)
    {
        std::vector<UCHAR> Out(Count);
        *FromServer = false;
        if (PlvReadFromCaches(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, Offset, Count, Out.data()) ==
            STATUS_SUCCESS)
            return Out;
        *FromServer = true;
        TestRxContext Rx(&Alice.Session);
        TestSetSlot(Rx.FcbExt.ObjectHandle, PLV_OPEN_HANDLE_CHARS, u"File-7");
        PlvServerOp Op{};
        EXPECT_TRUE(PlvServerOp_Init(PLVOP_READFILE, &Op, &Alice.Session, u"File-7"));
        PlvServerOp_SetRange(&Op, Offset, Count, Out.data());
        NTSTATUS Status = PlvHttp_ReadFile(&Rx.Rx, &Op);
        Pool_Free(Op.Results);
        PlvServerOp_FreeStrings(&Op.Result);
        PlvServerOp_Free(&Op);
        if (Status != STATUS_SUCCESS)
            return {};
        EXPECT_EQ(PlvReadRangeAndCache(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, Offset, Count, Out.data()),
                  STATUS_SUCCESS);
        return Out;
    }

    PlvNginx Nginx;
};

TEST_F(TempReadTest, ARangedReadReturnsTheServersBytesAndRecordsItsRange)
{
    if (!StartNginx())
        GTEST_SKIP() << PlvNginx::Program << " is missing";
    bool FromServer;
    ASSERT_EQ(Read(300000, 5000, &FromServer), FileBytes(300000, 5000));
    EXPECT_TRUE(FromServer);
    PlvRangeMap* Map = FindFor(Alice);
    ASSERT_NE(Map, nullptr);
    EXPECT_EQ(RangesOf(Map), (RangeList{{300000, 5000}}));
    EXPECT_EQ(Map->FileSize, FileSize);
    EXPECT_EQ(Map->WriteTime, Time);
    EXPECT_EQ(TestDiskBytes(TempDisk("alice", "File-7"), 300000, 5000), FileBytes(300000, 5000));
    EXPECT_EQ(Alice.Open.RangeMapRefs, 1);

    // A range that adjoins it grows the one range.
    ASSERT_EQ(Read(305000, 3000, &FromServer), FileBytes(305000, 3000));
    EXPECT_EQ(RangesOf(FindFor(Alice)), (RangeList{{300000, 8000}}));
}

TEST_F(TempReadTest, ASecondReadOfTheRangeIsAnsweredFromTheCopy)
{
    if (!StartNginx())
        GTEST_SKIP() << PlvNginx::Program << " is missing";
    bool FromServer;
    ASSERT_EQ(Read(65536, 65536, &FromServer), FileBytes(65536, 65536));
    ASSERT_TRUE(FromServer);
    // Neither the RAM cache nor the server can answer now.
    PlvFileReadRamCache_FreeAll(S());
    S()->ReadCacheLimit = 0;
    Nginx.Stop();
    std::vector<UCHAR> Out(1000);
    ASSERT_EQ(PlvReadFromCaches(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, 70000, 1000, Out.data()),
              STATUS_SUCCESS);
    EXPECT_EQ(Out, FileBytes(70000, 1000));
    EXPECT_NE(FindFor(Alice)->LastReadTime, 0);
    EXPECT_EQ(Alice.Open.RangeMapRefs, 2);
    // A read the range does not wholly cover is not served from the copy.
    EXPECT_EQ(PlvReadFromCaches(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, 130000, 2000, Out.data()),
              STATUS_NOT_FOUND);
}

class TempReadStaleTest : public TempReadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TempReadStaleTest, ACopyOfAnotherVersionIsNotUsed)
{
    if (!StartNginx())
        GTEST_SKIP() << PlvNginx::Program << " is missing";
    bool FromServer;
    ASSERT_EQ(Read(4096, 4096, &FromServer), FileBytes(4096, 4096));
    ASSERT_TRUE(fs::exists(TempDisk("alice", "File-7")));
    PlvFileReadRamCache_FreeAll(S());
    // The server's file changed: another size, or another write time.
    if (GetParam())
        Alice.Open.StandardInfo.EndOfFile.QuadPart = FileSize - 1;
    else
        Alice.Open.BasicInfo.LastWriteTime.QuadPart = Time + 1;
    std::vector<UCHAR> Out(4096);
    EXPECT_EQ(PlvReadFromCaches(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, 4096, 4096, Out.data()),
              STATUS_NOT_FOUND);
    EXPECT_EQ(FindFor(Alice), nullptr);
    EXPECT_FALSE(fs::exists(TempDisk("alice", "File-7")));
    EXPECT_EQ(Alice.Open.RangeMapRefs, 0);
    // The read goes to the server and starts a copy of the new version.
    ASSERT_EQ(Read(4096, 4096, &FromServer), FileBytes(4096, 4096));
    EXPECT_TRUE(FromServer);
    ASSERT_NE(FindFor(Alice), nullptr);
    EXPECT_EQ(FindFor(Alice)->FileSize, Alice.Open.StandardInfo.EndOfFile.QuadPart);
    EXPECT_EQ(FindFor(Alice)->WriteTime, Alice.Open.BasicInfo.LastWriteTime.QuadPart);
}

INSTANTIATE_TEST_SUITE_P(SizeOrWriteTime, TempReadStaleTest, ::testing::Bool());

TEST_F(TempReadTest, TwoUsersNeverShareACopy)
{
    if (!StartNginx())
        GTEST_SKIP() << PlvNginx::Program << " is missing";
    bool FromServer;
    ASSERT_EQ(Read(0, 8192, &FromServer), FileBytes(0, 8192));
    // Bob's map has the same name and his file the same handle, but his
    // read finds no copy of alice's.
    std::vector<UCHAR> Out(8192);
    EXPECT_EQ(PlvReadFromCaches(S(), &Bob.Session, &Bob.FcbExt, &Bob.Open, 0, 8192, Out.data()), STATUS_NOT_FOUND);
    EXPECT_EQ(FindFor(Bob), nullptr);
    // His own bytes of the range go into his own copy.
    std::vector<UCHAR> Other(8192, 0xEE);
    ASSERT_EQ(PlvReadRangeAndCache(S(), &Bob.Session, &Bob.FcbExt, &Bob.Open, 0, 8192, Other.data()),
              STATUS_SUCCESS);
    ASSERT_NE(FindFor(Bob), nullptr);
    EXPECT_NE(FindFor(Bob), FindFor(Alice));
    EXPECT_EQ(TestDiskBytes(TempDisk("bob", "File-7"), 0, 8192), Other);
    EXPECT_EQ(TestDiskBytes(TempDisk("alice", "File-7"), 0, 8192), FileBytes(0, 8192));
    PlvFileReadRamCache_FreeAll(S());
    ASSERT_EQ(PlvReadFromCaches(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, 0, 8192, Out.data()),
              STATUS_SUCCESS);
    EXPECT_EQ(Out, FileBytes(0, 8192));
    ASSERT_EQ(PlvReadFromCaches(S(), &Bob.Session, &Bob.FcbExt, &Bob.Open, 0, 8192, Out.data()), STATUS_SUCCESS);
    EXPECT_EQ(Out, Other);
}

}  // namespace

namespace {

TEST_F(TempReadTest, AVanishedCopyDropsItsRecordAndAShortOneItsRange)
{
    if (!StartNginx())
        GTEST_SKIP() << PlvNginx::Program << " is missing";
    bool FromServer;
    ASSERT_EQ(Read(0, 4096, &FromServer), FileBytes(0, 4096));
    PlvFileReadRamCache_FreeAll(S());
    S()->ReadCacheLimit = 0;
    fs::remove(TempDisk("alice", "File-7"));
    std::vector<UCHAR> Out(4096);
    EXPECT_EQ(PlvReadFromCaches(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, 0, 4096, Out.data()),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(FindFor(Alice), nullptr);
    EXPECT_EQ(Alice.Open.RangeMapRefs, 0);

    // The next read starts a new copy; cut short, it loses the range that
    // promised the bytes.
    ASSERT_EQ(Read(0, 4096, &FromServer), FileBytes(0, 4096));
    EXPECT_TRUE(FromServer);
    ASSERT_NE(FindFor(Alice), nullptr);
    fs::resize_file(TempDisk("alice", "File-7"), 2048);
    EXPECT_EQ(PlvReadFromCaches(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, 0, 4096, Out.data()),
              STATUS_END_OF_FILE);
    ASSERT_NE(FindFor(Alice), nullptr);
    EXPECT_TRUE(RangesOf(FindFor(Alice)).empty());
}

}  // namespace
