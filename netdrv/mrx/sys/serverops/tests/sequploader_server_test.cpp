// The sequential uploader against the emulated server: writes streamed into
// one ApplyUpload for each variant (direct, block files, asynchronous), checked against the whole-file upload of
// the same bytes; new versions, empty files, cancellation, and writers and
// a close that never wait for a worker that has failed.
#include "sequploader.h"

#include "localstoretest.h"
#include "testing/loopback.h"
#include "servertest.h"

#include "changeops.h"
#include "defaultprops.h"
#include "contentops.h"
#include "fshelp.h"
#include "openfile.h"
#include "pool.h"
#include "reloginwrap.h"
#include "serveropshooks.h"
#include "settings.h"
#include "sysuser.h"
#include "uploadjob.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

const char Seed[] = R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}],
  "items": [{"kind": "Collection", "name": "Reports", "handle": "Collection-12", "children": [
              {"kind": "File", "handle": "File-20", "name": "Q1",
               "versions": [{"document": "q1.txt", "content": "one"}]}]}]})";

std::string Text(const AString& A) { return A.Buffer != nullptr ? std::string(A.Buffer, A.Length) : std::string(); }

std::string Pattern(size_t Size, int Seed)
{
    std::string Out(Size, '\0');
    for (size_t I = 0; I < Size; I++)
        Out[I] = (char)((I * 7 + (size_t)Seed * 13) % 251);
    return Out;
}

enum Variant { WholeFile, Direct, BlockFiles, Async };

// Asynchronous writes complete through their context's low-I/O completion
// routine; the statuses they completed with, in order.
std::mutex CompletionLock;
std::condition_variable CompletionSignal;
std::vector<NTSTATUS> Completions;

NTSTATUS RecordCompletion(PRX_CONTEXT RxContext)
{
    std::lock_guard<std::mutex> Guard(CompletionLock);
    Completions.push_back(RxContext->StoreStatus);
    CompletionSignal.notify_all();
    return STATUS_SUCCESS;
}

class SeqUploaderTest : public ServerTest {
protected:
    void Start(std::vector<std::string> Options = {})
    {
        StartServer(Seed, std::move(Options));
        if (Started) {
            ASSERT_EQ(STATUS_SUCCESS, Login());
        }
        std::filesystem::create_directories(Root() + "/C/work");
        // Block files go to alice's temporary folder of the map.
        AddTestUser(&State, Root(), u"alice");
        memcpy(Map.SysuserId.Name, "ALICE", 5);
        memcpy(Map.ServerName, u"srv", 6);
    }

    void TearDown() override
    {
        SysUser_FreeAll(&State);
        ServerTest::TearDown();
    }

    std::filesystem::path BlockFolder() const { return TestDiskPath(Root(), "Temp\\alice\\LVDrive\\srv"); }
    // No block file is left in the block folder.
    void ExpectNoBlockFiles() const
    {
        for (const auto& E : std::filesystem::directory_iterator(BlockFolder()))
            EXPECT_NE(".blk", E.path().extension().string()) << E.path();
    }

    // An open of report.bin in (or of) the object Handle, as the create leaves it.
    std::unique_ptr<TestRxContext> OpenFor(const std::u16string& Handle)
    {
        auto Context = std::make_unique<TestRxContext>(&Session, u"\\Reports\\report.bin");
        Handle.copy(Context->Open.ObjectHandle, Handle.size());
        return Context;
    }

    void UseVariant(Variant V)
    {
        PlvSequentialWriteOptions = V == BlockFiles ? PLV_SEQWRITE_BLOCK_FILES : 0;
        State.TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_ASYNC_UPLOAD)] = V == Async;
    }

    NTSTATUS StartUpload(TestRxContext* Context)
    {
        UNICODE_STRING Name;
        RtlInitUnicodeString(&Name, u"report.bin");
        return PlvSequentialUploader_Start(&Context->Rx, &Context->Open, &Name);
    }

    // One write of the open's job, an asynchronous one through Context's
    // request and waited for until the worker completed it.
    NTSTATUS WriteOne(TestRxContext* Context, LONGLONG Offset, const char* Data, ULONG Length)
    {
        UPLOADTHREADPARAMS* Job = Context->Open.UploadJob;
        if ((Job->Flags & UPLOAD_JOB_ASYNC) == 0)
            return PlvSequentialUploader_Write(Job, Offset, Data, Length);
        std::unique_lock<std::mutex> Guard(CompletionLock);
        size_t Before = Completions.size();
        Guard.unlock();
        Context->Rx.LowIoContext.CompletionRoutine = RecordCompletion;
        Context->Rx.InformationToReturn = 0;
        // The test's frame keeps the context: the completion drops only its
        // own reference, after the completion routine has run.
        Context->Rx.ReferenceCount = 2;
        NTSTATUS Status = PlvSequentialUploader_WriteAsync(Job, &Context->Rx, Offset, (PVOID)Data, Length);
        if (Status != STATUS_PENDING)
            return Status;
        Guard.lock();
        if (!CompletionSignal.wait_for(Guard, std::chrono::seconds(120), [&] { return Completions.size() > Before; }))
            return STATUS_IO_TIMEOUT;
        Guard.unlock();
        // The context is reused by the next write only once the completion
        // is done reading it.
        auto* References = (LONG volatile*)&Context->Rx.ReferenceCount;
        for (int Try = 0; Try < 120000 && InterlockedCompareExchange(References, 0, 0) != 1; Try++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(1, InterlockedCompareExchange(References, 0, 0));
        Guard.lock();
        Status = Completions[Before];
        EXPECT_EQ(Status == STATUS_SUCCESS ? Length : 0u, Context->Rx.InformationToReturn);
        if (Status == STATUS_SUCCESS) {
            EXPECT_EQ(Offset + Length, Context->Open.FilePosition);
        }
        return Status;
    }

    // Writes Pieces one after the other; the status of the first failure.
    NTSTATUS WritePieces(TestRxContext* Context, const std::vector<std::string>& Pieces)
    {
        LONGLONG Offset = 0;
        for (const std::string& P : Pieces) {
            NTSTATUS Status = WriteOne(Context, Offset, P.data(), (ULONG)P.size());
            if (Status != STATUS_SUCCESS)
                return Status;
            Offset += (LONGLONG)P.size();
        }
        return STATUS_SUCCESS;
    }

    // The upload of Pieces to Handle in one variant; the status and, on
    // success, the handle the bytes are now under.
    NTSTATUS Upload(Variant V, const std::u16string& Handle, const std::vector<std::string>& Pieces,
                    std::string* Stored, PlvFobxExtension* OpenAfter = nullptr)
    {
        std::string All;
        for (const std::string& P : Pieces)
            All += P;
        if (V == WholeFile) {
            std::ofstream(Root() + "/C/work/whole.bin", std::ios::binary) << All;
            PlvServerOp Op{};
            EXPECT_TRUE(PlvServerOp_Init(PLVOP_UPLOAD, &Op, &Session, (PCWSTR)Handle.c_str()));
            Op.SourceText = u"\\DosDevices\\C:\\work\\whole.bin";
            Op.UploadSize = ~0ULL;
            Op.NamePattern = "report.bin";
            Op.VersionMode = Handle.rfind(u"File-", 0) == 0 ? PLV_VERSION_MODE_REPLACE : PLV_VERSION_MODE_NEW_OBJECT;
            NTSTATUS Status = PlvHttp_UploadFile(&State, &Session, &Op);
            *Stored = Text(Op.Result.UserHandle);
            PlvServerOp_FreeStrings(&Op.Result);
            PlvServerOp_Free(&Op);
            return Status;
        }
        UseVariant(V);
        auto Context = OpenFor(Handle);
        NTSTATUS Status = StartUpload(Context.get());
        if (Status != STATUS_SUCCESS)
            return Status;
        UPLOADTHREADPARAMS* Job = Context->Open.UploadJob;
        EXPECT_EQ(V == Async, (Job->Flags & UPLOAD_JOB_ASYNC) != 0);
        Job->EndOfFile = (LONGLONG)All.size();
        NTSTATUS Written = WritePieces(Context.get(), Pieces);
        AString NewHandle{};
        Status = PlvSequentialUploader_Stop(&Context->Rx, &Context->Open, &NewHandle);
        // A worker that refused the upload fails the writes with its reason.
        EXPECT_EQ(Pieces.empty() ? STATUS_SUCCESS : Status, Written);
        EXPECT_EQ(nullptr, Context->Open.UploadJob);
        *Stored = NewHandle.Length != 0 ? Text(NewHandle) : std::string(Handle.begin(), Handle.end());
        AString_Free(&NewHandle);
        if (OpenAfter != nullptr)
            *OpenAfter = Context->Open;
        return Status;
    }

    std::string Download(const std::string& Handle)
    {
        std::u16string Wide(Handle.begin(), Handle.end());
        HANDLE File = Filesys_Open(u"\\DosDevices\\C:\\work\\download.bin", FSOPEN_REPLACE);
        EXPECT_NE(nullptr, File);
        TestRxContext Context(&Session);
        PlvServerOp Op{};
        EXPECT_TRUE(PlvServerOp_Init(PLVOP_DOWNLOAD, &Op, &Session, (PCWSTR)Wide.c_str()));
        Op.ReplyFile = File;
        EXPECT_EQ(STATUS_SUCCESS, PlvHttp_DownloadFile(&Context.Rx, &Op)) << Handle;
        Filesys_Close(File);
        PlvServerOp_FreeStrings(&Op.Result);
        PlvServerOp_Free(&Op);
        std::ifstream In(Root() + "/C/work/download.bin", std::ios::binary);
        std::stringstream Bytes;
        Bytes << In.rdbuf();
        return Bytes.str();
    }

    // An open that created report.bin in Reports, alone on its file, with an
    // empty work file, as the write path finds it at its first write.
    std::unique_ptr<TestRxContext> NewFileOpen()
    {
        auto Context = OpenFor(u"Collection-12");
        Context->Open.CreateAction = FILE_CREATED;
        Context->Open.OpenKind = PlvOpenKind_LocalOnly;
        memcpy(Context->Open.NameUtf8, "report.bin", 11);
        std::u16string(u"\\DosDevices\\C:\\work\\stream.bin").copy(Context->Open.WorkFilePath,
                                                                   PLV_OPEN_WORK_PATH_CHARS - 1);
        Context->Fcb.OpenCount = 1;
        std::ofstream(Root() + "/C/work/stream.bin", std::ios::binary);
        return Context;
    }
    // One write of the write path: the bytes into the work file, then the
    // uploader told of them, as Open's (Context's own open by default).
    void WriteThrough(TestRxContext* Context, LONGLONG Offset, const std::string& Bytes,
                      PlvFobxExtension* Open = nullptr)
    {
        {
            std::fstream File(Root() + "/C/work/stream.bin", std::ios::in | std::ios::out | std::ios::binary);
            File.seekp(Offset);
            File.write(Bytes.data(), (std::streamsize)Bytes.size());
        }
        PlvSequentialUploader_FollowWrite(&Context->Rx, Open != nullptr ? Open : &Context->Open, Offset,
                                          (ULONG)Bytes.size());
    }
    struct Finished {
        PlvStreamEnd End;
        NTSTATUS Status;
        std::string Handle;
    };
    Finished Finish(TestRxContext* Context, LONGLONG EndOfFile)
    {
        AString NewHandle{};
        LONGLONG Date = 0;
        Finished F{};
        F.End = PlvSequentialUploader_FinishWorkFile(&Context->Rx, &Context->Open, EndOfFile, &NewHandle, &Date,
                                                     &F.Status);
        F.Handle = Text(NewHandle);
        AString_Free(&NewHandle);
        EXPECT_EQ(nullptr, Context->Open.UploadJob);
        if (F.End == PlvStreamEnd_Stored) {
            EXPECT_EQ(STATUS_SUCCESS, F.Status);
            EXPECT_NE(0, Date);
        }
        return F;
    }
    // Whether the log line of the upload at index From on carries a chunked body.
    bool UploadWasChunked(size_t From)
    {
        std::vector<std::string> Lines = Server.LogLines();
        for (size_t I = From; I < Lines.size(); I++)
            if (ServerTest_LogField(Lines[I], "request_line").find("ApplyUpload") != std::string::npos)
                return Lines[I].find("Transfer-Encoding: chunked") != std::string::npos;
        return false;
    }

    // The chunk sizes of the first chunked ApplyUpload logged from index From on.
    std::vector<ULONG> UploadChunks(size_t From)
    {
        std::vector<ULONG> Sizes;
        std::vector<std::string> Lines = Server.LogLines();
        for (size_t I = From; I < Lines.size(); I++) {
            size_t At = Lines[I].find("\"chunk_sizes\": [");
            if (ServerTest_LogField(Lines[I], "request_line").find("ApplyUpload") == std::string::npos ||
                At == std::string::npos)
                continue;
            std::istringstream List(Lines[I].substr(At + 16, Lines[I].find(']', At) - At - 16));
            for (std::string Size; std::getline(List, Size, ',');)
                Sizes.push_back((ULONG)std::stoul(Size));
            break;
        }
        return Sizes;
    }

    // The ApplyUpload requests logged from index From on: request line and body length.
    std::vector<std::pair<std::string, std::string>> Uploads(size_t From)
    {
        std::vector<std::pair<std::string, std::string>> Out;
        std::vector<std::string> Lines = Server.LogLines();
        for (size_t I = From; I < Lines.size(); I++) {
            std::string Line = ServerTest_LogField(Lines[I], "request_line");
            if (Line.find("ApplyUpload") == std::string::npos)
                continue;
            size_t At = Lines[I].find("\"body_length\": ");
            Out.emplace_back(Line, At == std::string::npos ? "" : Lines[I].substr(At + 15, Lines[I].find_first_of(",}", At) - At - 15));
        }
        return Out;
    }
};

// The Done-when check: a stream of writes is one ApplyUpload whose stored
// bytes are the written ones, and each variant sends what the whole-file
// upload of the same bytes sends.
TEST_F(SeqUploaderTest, SequentialWritesBecomeOneUploadInEveryVariant)
{
    Start();
    if (!Started)
        return;
    const std::vector<std::string> Pieces = {Pattern(70000, 1), Pattern(5000, 2), Pattern(65536, 3), Pattern(1, 4)};
    std::string All;
    for (const std::string& P : Pieces)
        All += P;
    std::string ReferenceLength;
    for (Variant V : {WholeFile, Direct, BlockFiles, Async}) {
        size_t Before = Server.LogLines().size();
        std::string Handle;
        PlvFobxExtension After{};
        ASSERT_EQ(STATUS_SUCCESS, Upload(V, u"Collection-12", Pieces, &Handle, &After)) << (int)V;
        auto Sent = Uploads(Before);
        ASSERT_EQ(1u, Sent.size()) << (int)V;
        EXPECT_EQ("POST /lvcgi/lv.py/ApplyUpload/Collection-12 HTTP/1.1", Sent[0].first) << (int)V;
        if (V == WholeFile)
            ReferenceLength = Sent[0].second;
        EXPECT_EQ(ReferenceLength, Sent[0].second) << (int)V;
        EXPECT_EQ(0u, Handle.rfind("File-", 0)) << Handle;
        EXPECT_TRUE(Download(Handle) == All) << (int)V;
        if (V != WholeFile) {
            EXPECT_EQ((LONGLONG)All.size(), After.StandardInfo.EndOfFile.QuadPart);
            EXPECT_EQ((LONGLONG)(All.size() / 4096 * 4096 + 4096), After.StandardInfo.AllocationSize.QuadPart);
            EXPECT_EQ(1, After.VersionNumber);
            EXPECT_NE(0, After.BasicInfo.LastWriteTime.QuadPart);
        }
    }
    // No block file outlives its upload.
    ASSERT_TRUE(std::filesystem::is_directory(BlockFolder()));
    ExpectNoBlockFiles();
}

// A new version goes to the document itself; no new handle comes back.
TEST_F(SeqUploaderTest, ExistingDocumentGetsANewVersion)
{
    Start();
    if (!Started)
        return;
    for (Variant V : {Direct, BlockFiles, Async}) {
        std::string Content = Pattern(100000, (int)V);
        std::string Handle;
        PlvFobxExtension After{};
        ASSERT_EQ(STATUS_SUCCESS, Upload(V, u"File-20", {Content.substr(0, 4096), Content.substr(4096)}, &Handle,
                                         &After)) << (int)V;
        EXPECT_EQ("File-20", Handle);
        EXPECT_EQ(-1, After.VersionNumber);
        EXPECT_TRUE(Download("File-20") == Content) << (int)V;
    }
}

TEST_F(SeqUploaderTest, EmptyFileIsUploadedEmptyAtClose)
{
    Start();
    if (!Started)
        return;
    for (Variant V : {Direct, BlockFiles, Async}) {
        size_t Before = Server.LogLines().size();
        std::string Handle;
        ASSERT_EQ(STATUS_SUCCESS, Upload(V, u"Collection-12", {}, &Handle)) << (int)V;
        EXPECT_EQ(1u, Uploads(Before).size()) << (int)V;
        EXPECT_EQ(0u, Handle.rfind("File-", 0)) << Handle;
        EXPECT_EQ("", Download(Handle)) << (int)V;
    }
}

// The writer's basic-information marks: its creation-time and attribute
// requests are noted while nothing went out; both write times on a file
// still empty start the empty upload, which the close completes.
TEST_F(SeqUploaderTest, AnEmptyFileBeingFinishedStartsItsUpload)
{
    Start();
    if (!Started)
        return;
    for (Variant V : {Direct, BlockFiles, Async}) {
        UseVariant(V);
        size_t Before = Server.LogLines().size();
        auto Context = OpenFor(u"Collection-12");
        ASSERT_EQ(STATUS_SUCCESS, StartUpload(Context.get()));
        UPLOADTHREADPARAMS* Job = Context->Open.UploadJob;
        FILE_BASIC_INFORMATION Basic{};
        Basic.CreationTime.QuadPart = 1;
        Basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
        EXPECT_EQ(STATUS_NOT_IMPLEMENTED, PlvSequentialUploader_SetBasicInfo(Job, &Basic, 0, STATUS_NOT_IMPLEMENTED));
        Basic = {};
        Basic.FileAttributes = 0x121;
        EXPECT_EQ(STATUS_SUCCESS, PlvSequentialUploader_SetBasicInfo(Job, &Basic, 0, STATUS_SUCCESS));
        EXPECT_EQ(UPLOAD_JOB_CREATION_TIME_SET | UPLOAD_JOB_ATTRIBUTES_SET,
                  Job->Flags & (UPLOAD_JOB_CREATION_TIME_SET | UPLOAD_JOB_ATTRIBUTES_SET));
        Basic = {};
        Basic.LastWriteTime.QuadPart = Basic.ChangeTime.QuadPart = 2;
        // Not for a file with content.
        EXPECT_EQ(STATUS_NOT_IMPLEMENTED, PlvSequentialUploader_SetBasicInfo(Job, &Basic, 10, STATUS_NOT_IMPLEMENTED));
        EXPECT_EQ(0u, Job->Flags & UPLOAD_JOB_ZERO_LENGTH);
        EXPECT_EQ(STATUS_SUCCESS, PlvSequentialUploader_SetBasicInfo(Job, &Basic, 0, STATUS_NOT_IMPLEMENTED)) << (int)V;
        EXPECT_NE(0u, Job->Flags & UPLOAD_JOB_ZERO_LENGTH);
        AString NewHandle{};
        ASSERT_EQ(STATUS_SUCCESS, PlvSequentialUploader_Stop(&Context->Rx, &Context->Open, &NewHandle)) << (int)V;
        EXPECT_EQ(1u, Uploads(Before).size()) << (int)V;
        EXPECT_EQ("", Download(Text(NewHandle))) << (int)V;
        AString_Free(&NewHandle);
    }
}

// A close before the announced size was written cancels the upload: the
// server stores nothing, and no writer is left behind.
TEST_F(SeqUploaderTest, CloseBeforeTheEndCancelsTheUpload)
{
    Start();
    if (!Started)
        return;
    for (Variant V : {Direct, BlockFiles, Async}) {
        UseVariant(V);
        size_t Before = Server.LogLines().size();
        auto Context = OpenFor(u"File-20");
        ASSERT_EQ(STATUS_SUCCESS, StartUpload(Context.get()));
        UPLOADTHREADPARAMS* Job = Context->Open.UploadJob;
        Job->EndOfFile = 200000;
        std::string Piece = Pattern(70000, 9);
        ASSERT_EQ(STATUS_SUCCESS, WriteOne(Context.get(), 0, Piece.data(), (ULONG)Piece.size()));
        // Refused writes change nothing: past the announced size, and out of
        // order where the variant cannot park the write (the direct one
        // parks it, and the close drops it).
        EXPECT_EQ(V == Direct ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER,
                  WriteOne(Context.get(), 100000, Piece.data(), 10));
        EXPECT_EQ(STATUS_INVALID_PARAMETER, WriteOne(Context.get(), 70000, Piece.data(), 130001));
        EXPECT_EQ(70000, Job->BytesDelivered);
        NTSTATUS Status = PlvSequentialUploader_Stop(&Context->Rx, &Context->Open, nullptr);
        EXPECT_FALSE(NT_SUCCESS(Status)) << (int)V;
        if (V == Direct)
            ExpectNoBlockFiles();
        EXPECT_EQ(0, Context->Open.VersionNumber);
        for (const auto& U : Uploads(Before))
            EXPECT_EQ("POST /lvcgi/lv.py/ApplyUpload/File-20 HTTP/1.1", U.first);
        EXPECT_EQ("one", Download("File-20")) << (int)V;
    }
}

// Writes ahead of the sent bytes wait as block files and go out, in place,
// once the bytes before them went: the stored document is the file.
TEST_F(SeqUploaderTest, WritesAheadArriveInPlace)
{
    Start();
    if (!Started)
        return;
    UseVariant(Direct);
    const std::vector<std::string> Pieces = {Pattern(70000, 1), Pattern(30000, 2), Pattern(50000, 3), Pattern(9, 4)};
    std::string All;
    for (const std::string& P : Pieces)
        All += P;
    auto Context = OpenFor(u"File-20");
    ASSERT_EQ(STATUS_SUCCESS, StartUpload(Context.get()));
    UPLOADTHREADPARAMS* Job = Context->Open.UploadJob;
    Job->EndOfFile = (LONGLONG)All.size();
    // Written as 4, 3, 1, 2: the first in-order write sends piece 1 alone;
    // the second sends 2, then 3, then 4, which was parked before 3 came.
    LONGLONG At[4] = {0, 70000, 100000, 150000};
    for (int I : {3, 2, 0}) {
        ASSERT_EQ(STATUS_SUCCESS, WriteOne(Context.get(), At[I], Pieces[I].data(), (ULONG)Pieces[I].size())) << I;
    }
    EXPECT_EQ(70000, Job->BytesDelivered);
    EXPECT_EQ(50009, Job->PieceBytes);
    ASSERT_EQ(STATUS_SUCCESS, WriteOne(Context.get(), At[1], Pieces[1].data(), (ULONG)Pieces[1].size()));
    EXPECT_EQ((LONGLONG)All.size(), Job->BytesDelivered);
    EXPECT_EQ(0, Job->PieceBytes);
    ASSERT_EQ(STATUS_SUCCESS, PlvSequentialUploader_Stop(&Context->Rx, &Context->Open, nullptr));
    EXPECT_TRUE(Download("File-20") == All);
    ExpectNoBlockFiles();
}

// The set-information requests of the writer: the announced size starts the
// worker and is the upload's length; the allocation is a hint until blocks
// went out; a delete kills the upload and the close then reports success
// with nothing stored.
TEST_F(SeqUploaderTest, SetInformationReachesTheJob)
{
    Start();
    if (!Started)
        return;
    std::string Content = Pattern(150000, 8);
    for (Variant V : {Direct, BlockFiles, Async}) {
        UseVariant(V);
        auto Context = OpenFor(u"File-20");
        ASSERT_EQ(STATUS_SUCCESS, StartUpload(Context.get()));
        UPLOADTHREADPARAMS* Job = Context->Open.UploadJob;
        EXPECT_EQ(STATUS_SUCCESS, PlvSequentialUploader_SetAllocation(Job, 200000)) << (int)V;
        EXPECT_EQ(200000, Job->AllocationHint);
        ASSERT_EQ(STATUS_SUCCESS, PlvSequentialUploader_SetEndOfFile(Job, (LONGLONG)Content.size())) << (int)V;
        EXPECT_EQ((LONGLONG)Content.size(), Job->EndOfFile);
        EXPECT_EQ(UPLOAD_JOB_EOF_ANNOUNCED | UPLOAD_JOB_ALLOCATION_GIVEN,
                  Job->Flags & (UPLOAD_JOB_EOF_ANNOUNCED | UPLOAD_JOB_ALLOCATION_GIVEN));
        ASSERT_EQ(STATUS_SUCCESS, WritePieces(Context.get(), {Content.substr(0, 70000), Content.substr(70000)}));
        // The upload runs with its size: neither may change any more.
        EXPECT_EQ(STATUS_INTERNAL_ERROR, PlvSequentialUploader_SetEndOfFile(Job, 10)) << (int)V;
        if (V != BlockFiles) {
            EXPECT_EQ(STATUS_INTERNAL_ERROR, PlvSequentialUploader_SetAllocation(Job, 10)) << (int)V;
        }
        ASSERT_EQ(STATUS_SUCCESS, PlvSequentialUploader_Stop(&Context->Rx, &Context->Open, nullptr)) << (int)V;
        EXPECT_TRUE(Download("File-20") == Content) << (int)V;
    }
    for (Variant V : {Direct, BlockFiles, Async}) {
        UseVariant(V);
        std::string Other = Pattern(150000, 9);
        auto Context = OpenFor(u"File-20");
        ASSERT_EQ(STATUS_SUCCESS, StartUpload(Context.get()));
        UPLOADTHREADPARAMS* Job = Context->Open.UploadJob;
        ASSERT_EQ(STATUS_SUCCESS, PlvSequentialUploader_SetEndOfFile(Job, (LONGLONG)Other.size()));
        ASSERT_EQ(STATUS_SUCCESS, WriteOne(Context.get(), 0, Other.data(), 70000)) << (int)V;
        EXPECT_EQ(STATUS_SUCCESS, PlvSequentialUploader_Delete(Job)) << (int)V;
        Context->Open.StandardInfo.DeletePending = 1;
        EXPECT_EQ(STATUS_SUCCESS, PlvSequentialUploader_Stop(&Context->Rx, &Context->Open, nullptr)) << (int)V;
        EXPECT_EQ(0, Context->Open.VersionNumber);
        EXPECT_TRUE(Download("File-20") == Content) << (int)V;
    }
}

// A worker that fails ends every wait on it: the writer whose block it never
// took, a writer queued behind that one, writers after its end and the
// close (which in the block-file variant waits for the body's end).
TEST_F(SeqUploaderTest, WritersNeverWaitForAFailedWorker)
{
    Start();
    if (!Started)
        return;
    // Waits that ended only by their time-out would outlast the test.
    PlvFileBlockTransferTimeout = -3600 * PLV_TICKS_PER_SECOND;
    auto Returns = [](auto Call) {
        auto Result = std::async(std::launch::async, Call);
        EXPECT_EQ(std::future_status::ready, Result.wait_for(std::chrono::seconds(120)));
        return Result.get();
    };
    std::string First = Pattern(100000, 5), Second = Pattern(100000, 6);
    for (Variant V : {Direct, BlockFiles, Async}) {
        UseVariant(V);
        auto Context = OpenFor(u"Collection-12");
        ASSERT_EQ(STATUS_SUCCESS, StartUpload(Context.get()));
        UPLOADTHREADPARAMS* Job = Context->Open.UploadJob;
        // In the block-file variant one write completes the file, so the
        // close waits for the body's end.
        Job->EndOfFile = V != BlockFiles ? 300000 : 100000;
        // Nothing listens any more where the job's session points.
        std::u16string Closed = u"http://127.0.0.1:1/";
        RtlZeroMemory(Job->Server->ServerMap->ServerAddress, sizeof Job->Server->ServerMap->ServerAddress);
        Closed.copy(Job->Server->ServerMap->ServerAddress, Closed.size());
        auto A = std::async(std::launch::async,
                            [&] { return WriteOne(Context.get(), 0, First.data(), (ULONG)First.size()); });
        // The second direct writer queues behind the first (before it, its
        // write would be parked ahead of the sent bytes).
        for (int Wait = 0; V == Direct && UploadJob_Status(Job) < (LONG)UPLOAD_JOB_BLOCK_READY && Wait < 12000; Wait++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Block-file writes come one at a time from their caller; the
        // asynchronous writer's request is the one of the first write.
        auto B = std::async(V == Direct ? std::launch::async : std::launch::deferred, [&] {
            return WriteOne(Context.get(), 100000, Second.data(), (ULONG)Second.size());
        });
        ASSERT_EQ(std::future_status::ready, A.wait_for(std::chrono::seconds(120))) << (int)V;
        LARGE_INTEGER Limit;
        Limit.QuadPart = -120 * PLV_TICKS_PER_SECOND;
        ASSERT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&Job->Ended, Executive, KernelMode, FALSE, &Limit)) << (int)V;
        if (V == Direct) {
            ASSERT_EQ(std::future_status::ready, B.wait_for(std::chrono::seconds(120)));
        }
        NTSTATUS FirstWrite = A.get(), SecondWrite = B.get();
        NTSTATUS Failure = Job->NtStatus;
        EXPECT_FALSE(NT_SUCCESS(Failure)) << (int)V;
        if (V != BlockFiles) {
            EXPECT_EQ(Failure, FirstWrite);
        } else {
            // The first block was stored before the worker failed.
            EXPECT_EQ(STATUS_SUCCESS, FirstWrite);
        }
        EXPECT_FALSE(NT_SUCCESS(SecondWrite)) << (int)V;
        if (V != BlockFiles) {
            EXPECT_EQ(Failure, Returns([&] { return WriteOne(Context.get(), 0, Second.data(), 10); }));
        }
        EXPECT_EQ(Failure, Returns([&] { return PlvSequentialUploader_Stop(&Context->Rx, &Context->Open, nullptr); }))
            << (int)V;
        EXPECT_EQ(nullptr, Context->Open.UploadJob);
    }
}



// While a user-mode program drives the uploads, its ".props" file gives the
// upload its class; a server that requires metadata gets no upload without one.
TEST_F(SeqUploaderTest, DefaultPropertiesDecideTheUpload)
{
    Start();
    if (!Started)
        return;
    State.CheckoutSuspendCount = 1;
    PlvDefaultPropsHeader Header{};
    Header.Version = PLV_DEFAULT_PROPS_VERSION;
    Header.Count = 2;
    Header.TextBase = 8;
    const std::string Texts = "ReportTitle:Q3";
    PlvDefaultPropsEntry Entries[2] = {{6, 0}, {8, 6}};
    std::string Record((const char*)&Header, sizeof Header);
    Record.append((const char*)Entries, sizeof Entries);
    Record += Texts;
    ULONG Size = (ULONG)Record.size();
    memcpy(Record.data(), &Size, sizeof Size);
    auto Props = TestDiskPath(Root(), "Temp\\alice\\LVDrive\\srv\\Collection-12.props\\report.bin");
    std::filesystem::create_directories(Props.parent_path());
    std::ofstream(Props, std::ios::binary) << Record;

    struct {
        bool WithProps;
        NTSTATUS Status;
        const char* RequestLine;
    } Cases[] = {
        {true, STATUS_SUCCESS, "POST /lvcgi/lv.py/ApplyUpload/Collection-12/Report HTTP/1.1"},
        {false, STATUS_NO_TXF_METADATA, nullptr},
    };
    Map.AccessFlags = SERVERMAP_ACCESS_REQFILEMETADATA;
    for (const auto& C : Cases) {
        if (!C.WithProps)
            std::filesystem::remove(Props);
        size_t Before = Server.LogLines().size();
        std::string Handle;
        EXPECT_EQ(C.Status, Upload(Direct, u"Collection-12", {Pattern(5000, 3)}, &Handle)) << C.WithProps;
        auto Sent = Uploads(Before);
        if (C.RequestLine == nullptr) {
            EXPECT_TRUE(Sent.empty());
        } else {
            ASSERT_EQ(1u, Sent.size());
            EXPECT_EQ(C.RequestLine, Sent[0].first);
            EXPECT_TRUE(Download(Handle) == Pattern(5000, 3));
        }
    }
}
}

// The check-in dialog's answer: the class it chose goes into the upload's
// command path (and its text is freed with the operation).
NTSTATUS ChooseReportClass(PlvMapSession*, PlvFobxExtension*, PlvServerOp* Op)
{
    auto* Text = static_cast<PCHAR>(Pool_Alloc(sizeof "Report", PLV_TAG_MISC));
    if (Text == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    memcpy(Text, "Report", sizeof "Report");
    Op->ExtraPath = Text;
    return STATUS_SUCCESS;
}

TEST_F(SeqUploaderTest, ClassChosenInTheCheckinDialogWins)
{
    Start();
    if (!Started)
        return;
    PlvServerOpHooks.CheckinDlg = ChooseReportClass;
    PlvAdminOptions = PLV_ADMIN_CHECKIN_UI_ALWAYS;
    size_t Before = Server.LogLines().size();
    std::string Handle;
    EXPECT_EQ(STATUS_SUCCESS, Upload(Direct, u"Collection-12", {Pattern(3000, 5)}, &Handle));
    PlvServerOpHooks.CheckinDlg = nullptr;
    PlvAdminOptions = 0;
    auto Sent = Uploads(Before);
    ASSERT_EQ(1u, Sent.size());
    EXPECT_EQ("POST /lvcgi/lv.py/ApplyUpload/Collection-12/Report HTTP/1.1", Sent[0].first);
    EXPECT_TRUE(Download(Handle) == Pattern(3000, 5));
}

// A new file written in order streams from its work file while it is
// written: the writes (on this thread) publish what the worker sends, and
// the close's end sends the tail; the server stores exactly the bytes, as
// one new document.
TEST_F(SeqUploaderTest, AWorkFileWrittenInOrderStreamsWhileWritten)
{
    Start();
    if (!Started)
        return;
    const std::vector<std::string> Pieces = {Pattern(65536, 1), Pattern(1048579, 2), Pattern(1, 3),
                                             Pattern(200000, 4)};
    size_t Before = Server.LogLines().size();
    auto Context = NewFileOpen();
    std::string All;
    for (const std::string& P : Pieces) {
        WriteThrough(Context.get(), (LONGLONG)All.size(), P);
        All += P;
        ASSERT_NE(nullptr, Context->Open.UploadJob);
    }
    Finished F = Finish(Context.get(), (LONGLONG)All.size());
    ASSERT_EQ(PlvStreamEnd_Stored, F.End);
    EXPECT_EQ(0u, F.Handle.rfind("File-", 0)) << F.Handle;
    EXPECT_TRUE(Download(F.Handle) == All);
    EXPECT_EQ(1u, Uploads(Before).size());
    EXPECT_TRUE(UploadWasChunked(Before));
}

// While the writes go on the stream sends whole chunks: a MiB written from
// a buffer off a page boundary comes as two writes, and its short rest goes
// with the next write's bytes instead of in a chunk of its own. Bytes short
// of a chunk wait a moment only: after a pause they go out as they are. The
// close sends what is left.
TEST_F(SeqUploaderTest, AWorkFileStreamSendsWholeChunksWhileWritten)
{
    Start();
    if (!Started)
        return;
    constexpr ULONG Mib = 1048576;
    struct Case {
        const char* Name;
        std::vector<ULONG> Writes;
        // After each write: time for the stream to take it on its own, as
        // between the writes of a program, or a pause.
        int GapMs;
        std::vector<ULONG> Chunks;
    };
    const Case Cases[] = {
        {"writes one after the other", {Mib - 48, 48, Mib - 48, 48, 100}, 20, {Mib, Mib, 100}},
        {"a pause after each write", {1000, 2000}, 600, {1000, 2000}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        size_t Before = Server.LogLines().size();
        auto Context = NewFileOpen();
        std::string All;
        for (ULONG Length : C.Writes) {
            std::string Bytes = Pattern(Length, (int)All.size());
            WriteThrough(Context.get(), (LONGLONG)All.size(), Bytes);
            All += Bytes;
            std::this_thread::sleep_for(std::chrono::milliseconds(C.GapMs));
        }
        Finished F = Finish(Context.get(), (LONGLONG)All.size());
        ASSERT_EQ(PlvStreamEnd_Stored, F.End);
        EXPECT_TRUE(Download(F.Handle) == All);
        // The first chunk carries the form's fields, the last its closing part.
        std::vector<ULONG> Chunks = UploadChunks(Before);
        ASSERT_GE(Chunks.size(), 2u);
        EXPECT_EQ(C.Chunks, std::vector<ULONG>(Chunks.begin() + 1, Chunks.end() - 1));
    }
}

// Only the first write of a new file by its only open starts a stream.
TEST_F(SeqUploaderTest, AWorkFileStreamStartsOnlyAtANewFilesFirstWrite)
{
    Start();
    if (!Started)
        return;
    struct Case {
        const char* Name;
        std::function<void(TestRxContext*)> Change;
        LONGLONG Offset;
    };
    const Case Cases[] = {
        {"a write after its start", [](TestRxContext*) {}, 10},
        {"a second open", [](TestRxContext* C) { C->Fcb.OpenCount = 2; }, 0},
        {"a file that was there", [](TestRxContext* C) { C->Open.CreateAction = FILE_OPENED; }, 0},
        {"a temporary name", [](TestRxContext* C) { C->Open.OpenKind = PlvOpenKind_TempName; }, 0},
        {"streaming switched off", [](TestRxContext*) { PlvGeneralOptions |= PLV_GENERAL_NO_STREAMING; }, 0},
    };
    ULONG Options = PlvGeneralOptions;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto Context = NewFileOpen();
        C.Change(Context.get());
        WriteThrough(Context.get(), C.Offset, Pattern(1000, 5));
        EXPECT_EQ(nullptr, Context->Open.UploadJob);
        PlvGeneralOptions = Options;
    }
}

// A stream that its file leaves behind (a write elsewhere, a write by
// another open, a size set, a new name, a close at another size) ends
// without completing its body: the server stores nothing, and the close
// uploads the work file as it would without a stream.
TEST_F(SeqUploaderTest, AWorkFileStreamLeftBehindStoresNothing)
{
    Start();
    if (!Started)
        return;
    const std::string First = Pattern(300000, 6), Second = Pattern(5000, 7);
    struct Case {
        const char* Name;
        std::function<void(TestRxContext*)> Then;
        LONGLONG EndOfFile;
    };
    PlvFobxExtension Other{};
    const Case Cases[] = {
        {"a write elsewhere", [&](TestRxContext* C) { WriteThrough(C, 1000, Second); }, 300000},
        {"another open's write", [&](TestRxContext* C) { WriteThrough(C, 300000, Second, &Other); }, 305000},
        {"a size set", [](TestRxContext* C) { PlvSequentialUploader_NoteChange(&C->Rx); }, 300000},
        {"a new name", [](TestRxContext* C) { memcpy(C->Open.NameUtf8, "other.bin", 10); }, 300000},
        {"a close at another size", [](TestRxContext*) {}, 299999},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        size_t Before = Server.LogLines().size();
        auto Context = NewFileOpen();
        WriteThrough(Context.get(), 0, First);
        ASSERT_NE(nullptr, Context->Open.UploadJob);
        C.Then(Context.get());
        Finished F = Finish(Context.get(), C.EndOfFile);
        EXPECT_EQ(PlvStreamEnd_None, F.End);
        EXPECT_TRUE(Uploads(Before).empty());
    }
    // A close that uploads no new document drops the stream.
    size_t Before = Server.LogLines().size();
    auto Context = NewFileOpen();
    WriteThrough(Context.get(), 0, First);
    PlvSequentialUploader_DropWorkFile(&Context->Open);
    EXPECT_EQ(nullptr, Context->Open.UploadJob);
    EXPECT_TRUE(Uploads(Before).empty());
}

// Two threads writing one open of a new file at once (each the same
// bytes, in order from the start) never make a stream of it: one of them
// writes out of order, and the close uploads the work file itself.
TEST_F(SeqUploaderTest, TwoThreadsWritingOneOpenLeaveTheStream)
{
    Start();
    if (!Started)
        return;
    const std::string Piece = Pattern(65536, 10);
    const int Pieces = 16;
    size_t Before = Server.LogLines().size();
    auto Context = NewFileOpen();
    auto Writer = [&] {
        for (int I = 0; I < Pieces; I++)
            WriteThrough(Context.get(), I * (LONGLONG)Piece.size(), Piece);
    };
    std::thread First(Writer), Second(Writer);
    First.join();
    Second.join();
    Finished F = Finish(Context.get(), Pieces * (LONGLONG)Piece.size());
    EXPECT_EQ(PlvStreamEnd_None, F.End);
    EXPECT_TRUE(Uploads(Before).empty());
}

// A refusal of the whole streamed body is the upload's answer: the close
// takes it as it would take the whole-file upload's, and sends nothing more.
TEST_F(SeqUploaderTest, AWorkFileStreamRefusedIsTheUploadsAnswer)
{
    Start({"--fault-queue", Root() + "/faults"});
    if (!Started)
        return;
    std::ofstream(Root() + "/faults") << "ApplyUpload refuse=500\n";
    size_t Before = Server.LogLines().size();
    auto Context = NewFileOpen();
    const std::string Bytes = Pattern(150000, 8);
    WriteThrough(Context.get(), 0, Bytes);
    Finished F = Finish(Context.get(), (LONGLONG)Bytes.size());
    EXPECT_EQ(PlvStreamEnd_Failed, F.End);
    EXPECT_NE(STATUS_SUCCESS, F.Status);
    EXPECT_EQ(1u, Uploads(Before).size());
}

// A stream the server fails is sent once and is never the upload by
// itself: a reset before any reply makes the close's upload its re-send,
// and an answer (an expired session, which the close's re-login sends
// again, or a failure after the command ran) is the upload's result, as
// the close's own send would have had it.
TEST_F(SeqUploaderTest, AFailedWorkFileStreamIsTheUploadsFirstSend)
{
    Start({"--fault-queue", Root() + "/faults"});
    if (!Started)
        return;
    struct Case {
        const char* Fault;
        PlvStreamEnd End;
        bool Relogin;
    };
    const Case Cases[] = {
        {"ApplyUpload reset=mid-request\n", PlvStreamEnd_Resend, false},
        {"ApplyUpload session=expired\n", PlvStreamEnd_Failed, true},
        {"ApplyUpload status=500\n", PlvStreamEnd_Failed, false},
    };
    int Seed = 20;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Fault);
        std::ofstream(Root() + "/faults") << C.Fault;
        size_t Before = Server.LogLines().size();
        auto Context = NewFileOpen();
        const std::string Bytes = Pattern(150000, Seed++);
        WriteThrough(Context.get(), 0, Bytes);
        Finished F = Finish(Context.get(), (LONGLONG)Bytes.size());
        EXPECT_EQ(C.End, F.End) << std::hex << F.Status;
        if (C.End == PlvStreamEnd_Failed) {
            EXPECT_NE(STATUS_SUCCESS, F.Status);
            EXPECT_EQ(C.Relogin, PlvRelogin_IsTriggerStatus(F.Status) != FALSE) << std::hex << F.Status;
        }
        EXPECT_EQ(1u, Uploads(Before).size());
        EXPECT_TRUE(UploadWasChunked(Before));
    }
}

// A close that gives up waiting for a stream stalled in its body (a server
// that takes no more) cuts it: the close is told nothing went out, so its
// own upload of the work file is the only copy, and the body never
// completes when the server takes the rest.
TEST_F(SeqUploaderTest, AWorkFileStreamTheCloseGivesUpOnNeverCompletes)
{
    Start();
    if (!Started)
        return;
    PlvLoopbackListener Stalled(4096);
    std::string Url = "http://127.0.0.1:" + std::to_string(Stalled.Port()) + "/";
    std::u16string(Url.begin(), Url.end()).copy(Map.ServerAddress, Url.size());
    Map.ServerAddress[Url.size()] = 0;
    LONGLONG StopTimeout = PlvLVCommandStopTimeout;
    PlvLVCommandStopTimeout = -2000000;  // 0.2 s
    auto Context = NewFileOpen();
    // Far more than the sockets between the sender and the peer buffer.
    const std::string Piece = Pattern(1 << 20, 9);
    const int Pieces = 24;
    for (LONGLONG At = 0; At < Pieces * (LONGLONG)Piece.size(); At += (LONGLONG)Piece.size())
        WriteThrough(Context.get(), At, Piece);
    PlvLoopbackConnection Peer = Stalled.Accept();
    ASSERT_TRUE(Peer.Valid());
    Finished F = Finish(Context.get(), Pieces * (LONGLONG)Piece.size());
    PlvLVCommandStopTimeout = StopTimeout;
    EXPECT_EQ(PlvStreamEnd_None, F.End);
    // The peer takes everything the sender still sends, up to its end.
    std::string Wire = Peer.Receive(64u << 20, 30);
    EXPECT_GT(Wire.size(), Piece.size());
    EXPECT_NE("\r\n0\r\n\r\n", Wire.substr(Wire.size() < 7 ? 0 : Wire.size() - 7));
    EXPECT_EQ("closed", Peer.WaitForEnd(5));
}
