// The read path's order of sources, each case answered by the one source
// that should serve it: the work file of new and local content, the RAM
// cache of a refreshed open, the pseudo texts, the seeded and range-mapped
// temporary copy, the prefetch of a large file, and the ranged server read
// widened to the read-ahead block (nginx); with end-of-file clipping.
#include "badservertest.h"
#include "nginxtest.h"
#include "rangemaptest.h"

#include "contentops.h"
#include "desktopini.h"
#include "driveconn.h"
#include "mrxread.h"
#include "savedconn.h"
#include "settings.h"
#include "tempread.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr LONGLONG ServerSize = 1 << 20;

UCHAR ServerByte(LONGLONG Offset) { return (UCHAR)((Offset * 7 >> 2) ^ 0x5A); }
std::vector<UCHAR> ServerBytes(LONGLONG Offset, ULONG Count)
{
    std::vector<UCHAR> Out(Count);
    for (ULONG i = 0; i < Count; i++)
        Out[i] = ServerByte(Offset + i);
    return Out;
}

KEVENT Completed;

NTSTATUS SignalCompletion(PRX_CONTEXT)
{
    KeSetEvent(&Completed, IO_NO_INCREMENT, FALSE);
    return STATUS_SUCCESS;
}

class ReadPathTest : public RangeMapTest {
protected:
    void SetUp() override
    {
        RangeMapTest::SetUp();
        Alice.Fcb.Header.FileSize.QuadPart = ServerSize;
        Alice.Open.StandardInfo.EndOfFile.QuadPart = ServerSize;
        Alice.Open.OpenKind = PlvOpenKind_ServerObject;
        Alice.Open.CreateAction = FILE_OPENED;
        S()->ReadBlockSize = 0;
        S()->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_SYNC_READ)] = TRUE;
    }
    void TearDown() override
    {
        if (NginxStarted)
            PlvSavedConnections_Reset(&Alice.Session, TRUE);
        // The connections that the replies of a version query store.
        Connection_FreeAll(State.get());
        Nginx.Stop();
        // Posted reads started the library's workers; no test keeps them.
        RxUnload(NULL);
        RangeMapTest::TearDown();
    }

    // nginx serves Document-7 with the server's bytes; the open reads File-7.
    bool StartNginx()
    {
        if (!NginxTest_Installed())
            return false;
        // A whole-file download is taken only when the reply names the
        // object it carries, as the server's does.
        Nginx.AddServerLines("    location /lvcgi/lv.py/Get/ { add_header Lumavault-Handle File-7; }\n");
        EXPECT_TRUE(Nginx.Start(Root()));
        NginxTest_Serve(Nginx, "Document-7", ServerBytes(0, (ULONG)ServerSize));
        NginxTest_Point(Nginx, Alice);
        Alice.SetObject(u"File-7");
        NginxStarted = true;
        return true;
    }

    // A prefetch may download the file: the download asks for the handle as
    // given, and the open is a viewer's.
    void ServeDownloads()
    {
        fs::create_hard_link(Nginx.Folder() + "/lvcgi/lv.py/Get/Document-7",
                             Nginx.Folder() + "/lvcgi/lv.py/Get/File-7");
        Alice.Open.BasicInfo.LastWriteTime.QuadPart = Time;
        TestSetSlot(Alice.Open.ImageName, PLV_OPEN_IMAGE_CHARS, u"viewer.exe");
    }

    // Another client checks in Bytes as Document-7's new version. nginx
    // names a version by its time and length, so the file's time moves on.
    void CheckIn(const std::vector<UCHAR>& Bytes)
    {
        NginxTest_Serve(Nginx, "Document-7", Bytes);
        fs::path File = NginxTest_GetFolder(Nginx) + "/Document-7";
        CheckIns++;
        fs::last_write_time(File, fs::last_write_time(File) + std::chrono::seconds(10 * CheckIns));
    }

    // The open is made again after the check-ins: a version of Size bytes
    // written later than the one it read, no version read yet.
    void ReopenAfterCheckIn(LONGLONG Size)
    {
        memset(Alice.Open.ETag, 0, sizeof Alice.Open.ETag);
        Alice.Open.BasicInfo.LastWriteTime.QuadPart += 10LL * CheckIns * 10000000;
        Alice.Fcb.Header.FileSize.QuadPart = Size;
        Alice.Open.StandardInfo.EndOfFile.QuadPart = Size;
    }

    // One read through the read path; the bytes returned.
    std::vector<UCHAR> Read(LONGLONG Offset, ULONG Count, NTSTATUS* Status, bool MapBuffer = true)
    {
        std::vector<UCHAR> Out(Count + 1);
        PMDL Mdl = IoAllocateMdl(Out.data(), Count, FALSE, FALSE, NULL);
        EXPECT_NE(Mdl, nullptr);
        MmBuildMdlForNonPagedPool(Mdl);
        auto& P = Alice.Rx.LowIoContext.ParamsFor.ReadWrite;
        P.Buffer = MapBuffer ? Mdl : NULL;
        P.ByteOffset = Offset;
        P.ByteCount = Count;
        Alice.Rx.InformationToReturn = 0;
        *Status = PlvMRxReadSync(&Alice.Rx);
        IoFreeMdl(Mdl);
        P.Buffer = NULL;
        Out.resize(Alice.Rx.InformationToReturn <= Count ? Alice.Rx.InformationToReturn : 0);
        return Out;
    }

    // One read through the low-I/O routine, completed on a worker; the
    // request's status and the bytes returned.
    std::vector<UCHAR> ReadPosted(LONGLONG Offset, ULONG Count, NTSTATUS* Status)
    {
        std::vector<UCHAR> Out(Count);
        PMDL Mdl = IoAllocateMdl(Out.data(), Count, FALSE, FALSE, NULL);
        MmBuildMdlForNonPagedPool(Mdl);
        FILE_OBJECT File{};
        auto& P = Alice.Rx.LowIoContext.ParamsFor.ReadWrite;
        P.Buffer = Mdl;
        P.ByteOffset = Offset;
        P.ByteCount = Count;
        Alice.Rx.MajorFunction = IRP_MJ_READ;
        Alice.Rx.pRelevantFileObject = &File;
        Alice.Rx.ReferenceCount = 2;  // the test's frame keeps the context
        Alice.Rx.LowIoContext.CompletionRoutine = SignalCompletion;
        Alice.Rx.InformationToReturn = 0;
        KeInitializeEvent(&Completed, NotificationEvent, FALSE);
        EXPECT_EQ(PlvMRxRead(&Alice.Rx), STATUS_PENDING);
        LARGE_INTEGER Limit;
        Limit.QuadPart = -600000000LL;
        EXPECT_EQ(KeWaitForSingleObject(&Completed, Executive, KernelMode, FALSE, &Limit), STATUS_SUCCESS);
        // The completion drops its reference right after the signal.
        for (int Try = 0; Try < 5000 && Alice.Rx.ReferenceCount != 1; Try++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(Alice.Rx.ReferenceCount, 1u);
        *Status = Alice.Rx.StoreStatus;
        IoFreeMdl(Mdl);
        P.Buffer = NULL;
        if (*Status == STATUS_SUCCESS) {
            EXPECT_EQ(File.CurrentByteOffset.QuadPart, Offset + (LONGLONG)Alice.Rx.InformationToReturn);
        }
        Alice.Rx.pRelevantFileObject = NULL;
        Alice.Rx.MajorFunction = 0;
        Out.resize(Alice.Rx.InformationToReturn <= Count ? Alice.Rx.InformationToReturn : 0);
        return Out;
    }

    // A work file of Size bytes of Fill for the open, opened for it.
    void GiveWorkFile(size_t Size, char Fill)
    {
        MakeFile(Disk("[Collection-12]report.docx"));
        std::ofstream(Disk("[Collection-12]report.docx"), std::ios::binary) << std::string(Size, Fill);
        Alice.Open.WorkFileHandle = Filesys_Open(Work16(u"[Collection-12]report.docx").c_str(), FSOPEN_READWRITE);
        ASSERT_NE(Alice.Open.WorkFileHandle, nullptr);
        Alice.Open.StandardInfo.EndOfFile.QuadPart = (LONGLONG)Size;
    }

    PlvNginx Nginx;
    bool NginxStarted = false;
    int CheckIns = 0;
};

TEST_F(ReadPathTest, RequestsWithoutBufferCountOrHandleAreRefused)
{
    NTSTATUS Status;
    Alice.SetObject(u"File-7");
    EXPECT_TRUE(Read(0, 10, &Status, false).empty());
    EXPECT_EQ(Status, STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(Read(0, 0, &Status).empty());
    EXPECT_EQ(Status, STATUS_INVALID_PARAMETER);
    Alice.SetObject(u"");
    Read(0, 10, &Status);
    EXPECT_EQ(Status, STATUS_INVALID_PARAMETER);
}

TEST_F(ReadPathTest, NewContentComesFromTheWorkFileWithoutClipping)
{
    GiveWorkFile(6000, 'n');
    // The header still has the size of before the create.
    Alice.Fcb.Header.FileSize.QuadPart = 10;
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 10;
    for (ULONG Action : {(ULONG)FILE_CREATED, (ULONG)FILE_OVERWRITTEN}) {
        Alice.Open.CreateAction = Action;
        NTSTATUS Status;
        std::vector<UCHAR> Out = Read(1000, 4000, &Status);
        ASSERT_EQ(Status, STATUS_SUCCESS) << Action;
        EXPECT_EQ(Out, std::vector<UCHAR>(4000, 'n'));
        EXPECT_EQ(Alice.Open.FilePosition, 5000);
    }
}

TEST_F(ReadPathTest, LocalContentIsClippedAtTheEnd)
{
    GiveWorkFile(5000, 'l');
    struct Case {
        ULONG Kind;
        LONGLONG Offset;
        ULONG Count;
        NTSTATUS Status;
        size_t Returned;
    } Cases[] = {
        {PlvOpenKind_LocalOnly, 0, 100, STATUS_SUCCESS, 100},
        {PlvOpenKind_LocalOnly, 4900, 1000, STATUS_SUCCESS, 100},   // crosses the end
        {PlvOpenKind_LocalOnly, 5000, 10, STATUS_END_OF_FILE, 0},   // exactly at the end
        {PlvOpenKind_TempName, 10, 20, STATUS_SUCCESS, 20},
        {PlvOpenKind_Hidden, 10, 20, STATUS_SUCCESS, 20},
        {PlvOpenKind_SaveTemp, 10, 20, STATUS_SUCCESS, 20},
        {PlvOpenKind_LocalFolder, 4999, 20, STATUS_SUCCESS, 1},
    };
    for (const Case& C : Cases) {
        Alice.Open.OpenKind = C.Kind;
        Alice.Open.FilePosition = 0;
        NTSTATUS Status;
        std::vector<UCHAR> Out = Read(C.Offset, C.Count, &Status);
        EXPECT_EQ(Status, C.Status) << C.Kind << " at " << C.Offset;
        EXPECT_EQ(Out, std::vector<UCHAR>(C.Returned, 'l')) << C.Kind << " at " << C.Offset;
        if (C.Status == STATUS_SUCCESS) {
            EXPECT_EQ(Alice.Open.FilePosition, C.Offset + (LONGLONG)C.Returned);
        }
    }
    // A position past the size (after a write) moves the end with it.
    Alice.Open.OpenKind = PlvOpenKind_LocalOnly;
    Alice.Open.FilePosition = 5000;
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 4000;
    NTSTATUS Status;
    EXPECT_EQ(Read(4500, 1000, &Status).size(), 500u);
    EXPECT_EQ(Status, STATUS_SUCCESS);

    // Without a work file local content cannot be read.
    CloseWork(Alice.Open);
    Read(0, 10, &Status);
    EXPECT_EQ(Status, STATUS_INTERNAL_ERROR);
}

TEST_F(ReadPathTest, ARefreshedOpenIsServedFromTheRamCache)
{
    GiveWorkFile(8192, 'w');
    Alice.SetObject(u"Document-5");
    Alice.Open.RefreshedFromWorkFile = 1;
    std::vector<UCHAR> Cached(8192, 'r');
    ASSERT_EQ(PlvFileReadRamCache_AddForContext(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, 0, 8192,
                                                Cached.data()),
              STATUS_SUCCESS);
    NTSTATUS Status;
    EXPECT_EQ(Read(100, 50, &Status), std::vector<UCHAR>(50, 'r'));
    EXPECT_EQ(Status, STATUS_SUCCESS);
    // A work file marked invalid sends the read on: a server document
    // without server here, so the kind decides.
    Alice.Open.WorkFileInvalid = 1;
    Alice.Open.OpenKind = PlvOpenKind_LocalOnly;
    Read(100, 50, &Status);
    EXPECT_EQ(Status, STATUS_INTERNAL_ERROR);
    Alice.Open.WorkFileInvalid = 0;
}

TEST_F(ReadPathTest, PseudoFilesServeTheirTexts)
{
    // A local-folder share has its own desktop.ini.
    Alice.Session.NetRootKind = PlvNetRoot_OfflineFiles;
    Alice.Open.OpenKind = PlvOpenKind_PseudoFile;
    Alice.Fcb.Header.FileSize.QuadPart = 4096;
    const std::string Text =
        "[.ShellClassInfo]\r\nCLSID={22e85b01-971F-11d4-BA5D-00104BC64064}\r\nNoSharing=1\r\n";
    NTSTATUS Status;
    std::vector<UCHAR> Out = Read(0, 4096, &Status);
    EXPECT_EQ(Status, STATUS_SUCCESS);
    EXPECT_EQ(std::string(Out.begin(), Out.end()), Text);
    Out = Read(19, 5, &Status);
    EXPECT_EQ(std::string(Out.begin(), Out.end()), "CLSID");
    EXPECT_EQ(Alice.Open.FilePosition, 24);
    Read((LONGLONG)Text.size() + 1, 10, &Status);
    EXPECT_EQ(Status, STATUS_INVALID_PARAMETER);

    // Other folders take the text of their kind; a missing one is an error.
    Alice.Session.NetRootKind = PlvNetRoot_Home;
    for (auto [Parent, Kind] : {std::pair{u"Collection-3", PlvDesktopIni_WebCheckouts},
                                std::pair{u"Workspace-9", PlvDesktopIni_Workspace},
                                std::pair{u"Collection-2", PlvDesktopIni_Shortcuts},
                                std::pair{u"Collection-44", PlvDesktopIni_PersonalCollection}}) {
        Alice.SetParent(Parent);
        Read(0, 100, &Status);
        EXPECT_EQ(Status, STATUS_INTERNAL_ERROR);
        char Own[] = "[.ShellClassInfo]\r\nIconIndex=-7\r\n";
        PlvDesktopIniFiles[Kind].Text = Own;
        Out = Read(0, 100, &Status);
        PlvDesktopIniFiles[Kind].Text = NULL;
        EXPECT_EQ(Status, STATUS_SUCCESS);
        EXPECT_EQ(std::string(Out.begin(), Out.end()), Own);
    }

    // An object without content of its own reads as an Internet shortcut.
    Alice.Open.OpenKind = PlvOpenKind_NoContent;
    Alice.SetObject(u"Link-31");
    std::u16string Url = u"https://srv1.example";
    memset(Alice.Map.ServerAddress, 0, sizeof Alice.Map.ServerAddress);
    Url.copy(Alice.Map.ServerAddress, Url.size());
    Out = Read(0, 4096, &Status);
    ASSERT_EQ(Status, STATUS_SUCCESS);
    std::string Shortcut(Out.begin(), Out.end());
    EXPECT_EQ(Shortcut.rfind("[InternetShortcut]\r\nURL=https://srv1.example", 0), 0u) << Shortcut;
    EXPECT_NE(Shortcut.find("Link-31"), std::string::npos) << Shortcut;
}

TEST_F(ReadPathTest, ACurrentWorkFileSeedsTheTemporaryCopy)
{
    // A server document whose work file is current: the first read turns
    // it into the temporary copy and is answered from there, no server.
    MakeFile(Disk("[Collection-12]report.docx"));
    std::ofstream(Disk("[Collection-12]report.docx"), std::ios::binary) << std::string(5000, 's');
    Alice.SetObject(u"Document-5");
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 5000;
    Alice.Fcb.Header.FileSize.QuadPart = 5000;
    NTSTATUS Status;
    EXPECT_EQ(Read(4000, 2000, &Status), std::vector<UCHAR>(1000, 's'));
    EXPECT_EQ(Status, STATUS_SUCCESS);
    ASSERT_NE(FindFor(Alice), nullptr);
    EXPECT_EQ(RangesOf(FindFor(Alice)), (RangeList{{0, 5000}}));
    EXPECT_EQ(fs::file_size(TempDisk("alice")), 5000u);
    EXPECT_EQ(Read(5000, 1, &Status).size(), 0u);
    EXPECT_EQ(Status, STATUS_END_OF_FILE);
}

TEST_F(ReadPathTest, ARangedReadIsWidenedToTheReadAheadBlock)
{
    if (!StartNginx())
        GTEST_SKIP() << PlvNginx::Program << " is missing";
    NTSTATUS Status;
    EXPECT_EQ(Read(70000, 100, &Status), ServerBytes(70000, 100));
    ASSERT_EQ(Status, STATUS_SUCCESS);
    EXPECT_EQ(Alice.Open.FilePosition, 70100);
    ASSERT_NE(FindFor(Alice), nullptr);
    EXPECT_EQ(RangesOf(FindFor(Alice)), (RangeList{{65536, 65536}}));
    EXPECT_EQ(TestDiskBytes(TempDisk("alice", "File-7"), 65536, 65536), ServerBytes(65536, 65536));

    // The next reads of the block are local: the RAM cache, then the
    // temporary copy once the cache is gone.
    Nginx.Stop();
    EXPECT_EQ(Read(70100, 100, &Status), ServerBytes(70100, 100));
    EXPECT_EQ(Status, STATUS_SUCCESS);
    PlvFileReadRamCache_FreeAll(S());
    S()->ReadCacheLimit = 0;
    EXPECT_EQ(Read(131000, 72, &Status), ServerBytes(131000, 72));
    EXPECT_EQ(Status, STATUS_SUCCESS);
    EXPECT_NE(FindFor(Alice)->LastReadTime, 0);
    // Outside the block the server is needed, and it is gone.
    Read(131072, 10, &Status);
    EXPECT_FALSE(NT_SUCCESS(Status));
}

// Another client checks in a new version while the file is open, of the
// same length, longer or shorter: a read the server must answer fails
// instead of mixing the new version's bytes into what the open read of the
// old one, and what the open read before is still answered from its own
// version. An open made after the check-in reads the new version whole.
TEST_F(ReadPathTest, AReadOfAVersionCheckedInSinceTheOpenFails)
{
    if (!StartNginx())
        GTEST_SKIP() << PlvNginx::Program << " is missing";
    NTSTATUS Status;
    EXPECT_EQ(Read(70000, 100, &Status), ServerBytes(70000, 100));
    ASSERT_EQ(Status, STATUS_SUCCESS);
    for (LONGLONG Size : {ServerSize, ServerSize + 4096, (LONGLONG)300000}) {
        SCOPED_TRACE(Size);
        CheckIn(std::vector<UCHAR>((size_t)Size, 0xA5));
        std::vector<UCHAR> Got = Read(200000, 100, &Status);
        EXPECT_EQ(Status, STATUS_INVALID_NETWORK_RESPONSE);
        EXPECT_TRUE(Got.empty()) << Got.size();
        EXPECT_EQ(Read(70100, 100, &Status), ServerBytes(70100, 100));
        EXPECT_EQ(Status, STATUS_SUCCESS);
    }
    CheckIn(std::vector<UCHAR>((size_t)ServerSize, 0x3C));
    ReopenAfterCheckIn(ServerSize);
    for (LONGLONG Offset : {70000, 200000}) {
        EXPECT_EQ(Read(Offset, 100, &Status), std::vector<UCHAR>(100, 0x3C)) << Offset;
        EXPECT_EQ(Status, STATUS_SUCCESS) << Offset;
    }
}

// An open served only from the local copies so far reads the version
// their blocks hold: a version checked in before its first server read is
// another one, and that read fails instead of mixing it in.
TEST_F(ReadPathTest, AnOpenServedFromTheCachesReadsTheVersionTheyHold)
{
    if (!StartNginx())
        GTEST_SKIP() << PlvNginx::Program << " is missing";
    NTSTATUS Status;
    EXPECT_EQ(Read(70000, 100, &Status), ServerBytes(70000, 100));
    ASSERT_EQ(Status, STATUS_SUCCESS);
    // Another open of the same version, no version read yet.
    memset(Alice.Open.ETag, 0, sizeof Alice.Open.ETag);
    EXPECT_EQ(Read(70100, 100, &Status), ServerBytes(70100, 100));
    ASSERT_EQ(Status, STATUS_SUCCESS);
    CheckIn(std::vector<UCHAR>((size_t)ServerSize, 0xA5));
    std::vector<UCHAR> Got = Read(200000, 100, &Status);
    EXPECT_EQ(Status, STATUS_INVALID_NETWORK_RESPONSE);
    EXPECT_TRUE(Got.empty()) << Got.size();
}

// Blocks that an open of a newer version of the same size cached never
// serve an open of the older one, whose read then fails.
TEST_F(ReadPathTest, BlocksOfANewerVersionNeverServeAnOlderOpen)
{
    if (!StartNginx())
        GTEST_SKIP() << PlvNginx::Program << " is missing";
    NTSTATUS Status;
    EXPECT_EQ(Read(70000, 100, &Status), ServerBytes(70000, 100));
    ASSERT_EQ(Status, STATUS_SUCCESS);
    PlvFobxExtension Older = Alice.Open;
    CheckIn(std::vector<UCHAR>((size_t)ServerSize, 0x3C));
    ReopenAfterCheckIn(ServerSize);
    EXPECT_EQ(Read(200000, 100, &Status), std::vector<UCHAR>(100, 0x3C));
    ASSERT_EQ(Status, STATUS_SUCCESS);
    memcpy(Alice.Open.ETag, Older.ETag, sizeof Older.ETag);
    Alice.Open.BasicInfo.LastWriteTime = Older.BasicInfo.LastWriteTime;
    std::vector<UCHAR> Got = Read(200050, 50, &Status);
    EXPECT_EQ(Status, STATUS_INVALID_NETWORK_RESPONSE);
    EXPECT_TRUE(Got.empty()) << Got.size();
}

// A server whose ranged answers are short or broken: a 206 holding a third
// of the range, a range that claims the file ends at 10 bytes, a chunked
// body with a size line of letters. Each read of the 51-byte document
// fails; none is a short success.
TEST_F(ReadPathTest, ShortOrBrokenRangeAnswersFailTheRead)
{
    Alice.Fcb.Header.FileSize.QuadPart = 51;
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 51;
    Alice.SetObject(u"File-7");
    for (const char* Mode : {"short-range", "wrong-total", "chunk-letters"}) {
        SCOPED_TRACE(Mode);
        PlvBadServer Bad;
        if (!Bad.Start(Root(), Mode, {"--file-size", "51"})) {
            ADD_FAILURE() << "the bad server did not start";
            continue;
        }
        BadServerTest_Point(Bad, Alice);
        for (bool Widened : {true, false}) {
            S()->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_SYNC_READ)] = Widened;
            NTSTATUS Status = STATUS_SUCCESS;
            std::vector<UCHAR> Got = Read(0, 50, &Status);
            EXPECT_FALSE(NT_SUCCESS(Status)) << std::hex << Status;
            EXPECT_TRUE(Got.empty()) << Got.size();
        }
        PlvSavedConnections_Reset(&Alice.Session, TRUE);
    }
}

// A streamed read whose reply trickles in ends with a time-out once a whole
// progress window brings too few bytes; one that comes slowly but steadily
// is read whole.
TEST_F(ReadPathTest, AStreamedReadThatTricklesInEndsWithATimeOut)
{
    PlvResponseProgressWindow = 2 * PLV_TICKS_PER_SECOND;
    constexpr ULONG Count = 20000;
    Alice.Fcb.Header.FileSize.QuadPart = Count;
    Alice.Open.StandardInfo.EndOfFile.QuadPart = Count;
    Alice.Open.SeqReadEnabled = 1;
    Alice.Rx.Flags = RX_CONTEXT_FLAG_ASYNC_OPERATION;
    Alice.SetObject(u"File-7");
    struct Case {
        const char* Rate;  // bytes a second
        NTSTATUS Status;
    } Cases[] = {{"300", STATUS_IO_TIMEOUT}, {"8000", STATUS_SUCCESS}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Rate);
        PlvBadServer Bad;
        ASSERT_TRUE(Bad.Start(Root(), "trickle-range", {"--file-size", std::to_string(Count), "--rate", C.Rate}));
        BadServerTest_Point(Bad, Alice);
        auto Start = std::chrono::steady_clock::now();
        NTSTATUS Status = STATUS_SUCCESS;
        std::vector<UCHAR> Got = ReadPosted(0, Count, &Status);
        EXPECT_EQ(C.Status, Status) << std::hex << Status;
        std::vector<UCHAR> Want;
        for (ULONG i = 0; NT_SUCCESS(C.Status) && i < Count; i++)
            Want.push_back((UCHAR)('a' + i % 26));
        EXPECT_EQ(Want, Got);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count(), 20.0);
        PlvSavedConnections_Reset(&Alice.Session, TRUE);
    }
}

TEST_F(ReadPathTest, BlockShapesOfServerReads)
{
    if (!StartNginx())
        GTEST_SKIP() << PlvNginx::Program << " is missing";
    struct Case {
        LONGLONG Offset;
        ULONG Count;
        bool ReadAhead;
        LONGLONG BlockSize64K;  // FileReadBlock64KB
        RangeList Stored;
    } Cases[] = {
        {131072, 65536, true, 0, {{131072, 65536}}},          // aligned whole block: fetched as it is
        {65530, 20, true, 0, {{0, 131072}}},                  // crosses a block border: both blocks
        {1000, 10, false, 0, {{1000, 10}}},                   // read-ahead off: the range alone
        {1000, 10, true, 64, {{0, 131072}}},                  // 1 MiB file, 4 MiB limit: a tenth, 128 KiB
        {ServerSize - 100, 1000, true, 0, {{ServerSize - 65536, 65536}}},  // clipped at the end
    };
    for (const Case& C : Cases) {
        PlvFileReadSLSPrefetch_FreeAll(S());
        PlvFileReadRamCache_FreeAll(S());
        Alice.Open.RangeMapRefs = 0;
        S()->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_SYNC_READ)] = C.ReadAhead;
        S()->ReadBlockSize = (ULONG)(C.BlockSize64K * 65536);
        NTSTATUS Status;
        ULONG Expect = (ULONG)std::min<LONGLONG>(C.Count, ServerSize - C.Offset);
        EXPECT_EQ(Read(C.Offset, C.Count, &Status), ServerBytes(C.Offset, Expect)) << C.Offset;
        EXPECT_EQ(Status, STATUS_SUCCESS) << C.Offset;
        ASSERT_NE(FindFor(Alice), nullptr) << C.Offset;
        EXPECT_EQ(RangesOf(FindFor(Alice)), C.Stored) << C.Offset;
    }
    // At the end of the document: end of file, no request.
    NTSTATUS Status;
    EXPECT_TRUE(Read(ServerSize, 10, &Status).empty());
    EXPECT_EQ(Status, STATUS_END_OF_FILE);
}

TEST_F(ReadPathTest, SequentialOpensReadWithoutRangeMaps)
{
    if (!StartNginx())
        GTEST_SKIP() << PlvNginx::Program << " is missing";
    for (ULONG Options : {(ULONG)FILE_SEQUENTIAL_ONLY, (ULONG)FILE_NO_INTERMEDIATE_BUFFERING}) {
        Alice.Open.CreateOptions = Options;
        NTSTATUS Status;
        EXPECT_EQ(Read(70000, 100, &Status), ServerBytes(70000, 100));
        EXPECT_EQ(Status, STATUS_SUCCESS);
        EXPECT_EQ(FindFor(Alice), nullptr);
    }
}

TEST_F(ReadPathTest, ALargeFileIsPrefetched)
{
    if (!StartNginx())
        GTEST_SKIP() << PlvNginx::Program << " is missing";
    ServeDownloads();
    // Just below the threshold: ranged reads.
    PlvFileReadSLSThreshold = (ULONG)ServerSize;
    NTSTATUS Status;
    EXPECT_EQ(Read(500000, 1000, &Status), ServerBytes(500000, 1000));
    ASSERT_NE(FindFor(Alice), nullptr);
    EXPECT_EQ(FindFor(Alice)->Prefetch.Flags, 0u);
    PlvFileReadSLSPrefetch_FreeAll(S());
    PlvFileReadRamCache_FreeAll(S());
    Alice.Open.RangeMapRefs = 0;

    PlvFileReadSLSThreshold = (ULONG)ServerSize - 1;
    EXPECT_EQ(Read(700000, 1000, &Status), ServerBytes(700000, 1000));
    EXPECT_EQ(Status, STATUS_SUCCESS);
    ASSERT_NE(FindFor(Alice), nullptr);
    EXPECT_NE(FindFor(Alice)->Prefetch.Flags, 0u);
}

// A prefetch started after a check-in brings the new version: an open that
// read the older one is not served from it, and its read fails.
TEST_F(ReadPathTest, APrefetchOfAVersionCheckedInSinceTheOpenDoesNotServeIt)
{
    if (!StartNginx())
        GTEST_SKIP() << PlvNginx::Program << " is missing";
    ServeDownloads();
    PlvFileReadSLSThreshold = (ULONG)ServerSize;
    NTSTATUS Status;
    EXPECT_EQ(Read(500000, 1000, &Status), ServerBytes(500000, 1000));
    ASSERT_EQ(Status, STATUS_SUCCESS);
    // Another open of the version reads it from the RAM cache alone, so it
    // holds no part of the range map and may start a prefetch.
    memset(Alice.Open.ETag, 0, sizeof Alice.Open.ETag);
    Alice.Open.RangeMapRefs = 0;
    EXPECT_EQ(Read(500100, 100, &Status), ServerBytes(500100, 100));
    ASSERT_EQ(Status, STATUS_SUCCESS);
    CheckIn(std::vector<UCHAR>((size_t)ServerSize, 0xA5));
    PlvFileReadSLSThreshold = (ULONG)ServerSize - 1;
    std::vector<UCHAR> Got = Read(700000, 1000, &Status);
    EXPECT_EQ(Status, STATUS_INVALID_NETWORK_RESPONSE);
    EXPECT_TRUE(Got.empty()) << Got.size();
    // The prefetch downloaded the new version whole; the read went on to the
    // server, which holds it too.
    std::vector<std::string> Lines = Nginx.AccessLines();
    auto IsDownload = [](const std::string& Line) { return Line.find("Get/File-7 HTTP/1.1\" 200") != std::string::npos; };
    EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(), IsDownload), 1);
}

TEST_F(ReadPathTest, APostedReadCompletesOnAWorker)
{
    if (!StartNginx())
        GTEST_SKIP() << PlvNginx::Program << " is missing";
    // An asynchronous request of an open that does not stream takes the
    // worker road, with its range map.
    Alice.Rx.Flags = RX_CONTEXT_FLAG_ASYNC_OPERATION;
    NTSTATUS Status;
    EXPECT_EQ(ReadPosted(200000, 3000, &Status), ServerBytes(200000, 3000));
    EXPECT_EQ(Status, STATUS_SUCCESS);
    EXPECT_EQ(Alice.Open.FilePosition, 203000);
    ASSERT_NE(FindFor(Alice), nullptr);
    EXPECT_EQ(RangesOf(FindFor(Alice)), (RangeList{{196608, 65536}}));
    // A refusal completes the same way.
    EXPECT_TRUE(ReadPosted(ServerSize, 10, &Status).empty());
    EXPECT_EQ(Status, STATUS_END_OF_FILE);
}

TEST_F(ReadPathTest, AStreamingOpenReadsAsynchronously)
{
    if (!StartNginx())
        GTEST_SKIP() << PlvNginx::Program << " is missing";
    Alice.Open.SeqReadEnabled = 1;
    Alice.Rx.Flags = RX_CONTEXT_FLAG_ASYNC_OPERATION;
    NTSTATUS Status;
    EXPECT_EQ(ReadPosted(400000, 5000, &Status), ServerBytes(400000, 5000));
    EXPECT_EQ(Status, STATUS_SUCCESS);
    EXPECT_EQ(Alice.Open.FilePosition, 405000);
    // The range goes to no local copy: the file streams by once.
    EXPECT_EQ(FindFor(Alice), nullptr);
    // A range of a version checked in since then fails the read.
    CheckIn(std::vector<UCHAR>((size_t)ServerSize, 0xA5));
    EXPECT_TRUE(ReadPosted(405000, 5000, &Status).empty());
    EXPECT_EQ(Status, STATUS_INVALID_NETWORK_RESPONSE);
    // Without a handle it is refused before any request.
    Alice.SetObject(u"");
    std::vector<UCHAR> Out(10);
    PMDL Mdl = IoAllocateMdl(Out.data(), 10, FALSE, FALSE, NULL);
    MmBuildMdlForNonPagedPool(Mdl);
    Alice.Rx.LowIoContext.ParamsFor.ReadWrite.Buffer = Mdl;
    Alice.Rx.LowIoContext.ParamsFor.ReadWrite.ByteCount = 10;
    EXPECT_EQ(PlvMRxReadAsync(&Alice.Rx), STATUS_INVALID_PARAMETER);
    // An open that does not stream never takes that road.
    Alice.Open.SeqReadEnabled = 0;
    EXPECT_EQ(PlvMRxReadAsync(&Alice.Rx), STATUS_NOT_IMPLEMENTED);
    IoFreeMdl(Mdl);
    Alice.Rx.LowIoContext.ParamsFor.ReadWrite.Buffer = NULL;
}

}  // namespace
