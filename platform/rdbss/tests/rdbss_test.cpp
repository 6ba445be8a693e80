// The RDBSS stand-in driven by the test mini-redirector, with requests built
// the way the I/O manager builds them.
#include "testdriver.h"

#include "iomgr/iomgr.h"
#include "rdbss/rxhost.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Loads the test mini-redirector for each test, sends it requests through the I/O host and
// compares the calls it logged with the expected ones. SetUp runs DriverEntry and takes a
// reference on the device, which Create uses to open files. Successful opens are kept in Open, and
// TearDown closes what is left there before it releases the device and unloads the driver. Tests
// that unload or close by themselves must clear the matching member, or TearDown would do it a
// second time. The log is shared by the whole driver, so a test clears it just before the step it
// wants to see.
class RdbssTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Has to come first: the device looked up below exists only after the driver has
        // registered it.
        ASSERT_EQ(DriverEntry(&Driver, &RegistryPath), STATUS_SUCCESS);
        UNICODE_STRING Name;
        RtlInitUnicodeString(&Name, u"\\??\\PLVMRXDN");
        Device = IoHost_ReferenceDevice(&Name);
        ASSERT_NE(Device, nullptr);
    }
    void TearDown() override
    {
        // Files are closed while the driver is still loaded, since clean-up and close are requests
        // that it has to answer. The unload comes last.
        for (PFILE_OBJECT File : Open)
            Close(File);
        if (Device != nullptr)
            IoHost_ReleaseDevice(Device);
        if (Driver.DriverUnload != nullptr)
            Driver.DriverUnload(&Driver);
        PlvRootTest::TearDown();
    }

    // Sends a request that needs no parameters beyond its major and minor code, and waits until it
    // is complete.
    NTSTATUS Send(PFILE_OBJECT File, UCHAR Major, ULONG_PTR* Information = nullptr, UCHAR Minor = 0)
    {
        PIRP Irp = IoHost_AllocateRequest(File, Major, Minor);
        IO_STATUS_BLOCK Io;
        NTSTATUS Status = IoHost_SendRequestAndWait(Irp, &Io);
        if (Information != nullptr)
            *Information = Io.Information;
        return Status;
    }

    // Opens Name (empty: the device itself) as the calling thread.
    PFILE_OBJECT Create(const char16_t* Name, NTSTATUS* Status = nullptr, ULONG Options = 0)
    {
        UNICODE_STRING Text;
        RtlInitUnicodeString(&Text, Name);
        PFILE_OBJECT File = IoHost_CreateFileObject(Device, &Text, FILE_GENERIC_READ);
        PIRP Irp = IoHost_AllocateRequest(File, IRP_MJ_CREATE, 0);
        // The disposition sits in the top byte and the options in the low 24 bits. FILE_OPEN is 1,
        // so a plain open gives 0x01000000.
        IoGetNextIrpStackLocation(Irp)->Parameters.Create.Options = FILE_OPEN << 24 | Options;
        IO_STATUS_BLOCK Io;
        NTSTATUS S = IoHost_SendRequestAndWait(Irp, &Io);
        if (Status != nullptr)
            *Status = S;
        if (!NT_SUCCESS(S)) {
            // A refused open never gets a clean-up or a close, so its file object is freed here
            // and kept out of Open.
            IoHost_FreeFileObject(File);
            return nullptr;
        }
        Open.push_back(File);
        return File;
    }

    // Sends the two requests in the order the I/O manager uses, clean-up and then close, before
    // freeing the object. It leaves Open alone, so a caller has to remove the entry.
    void Close(PFILE_OBJECT File)
    {
        EXPECT_EQ(Send(File, IRP_MJ_CLEANUP), STATUS_SUCCESS);
        EXPECT_EQ(Send(File, IRP_MJ_CLOSE), STATUS_SUCCESS);
        IoHost_FreeFileObject(File);
    }
    void CloseLast()
    {
        // Open must not be empty here. The entry is popped so that TearDown does not close the
        // file again.
        Close(Open.back());
        Open.pop_back();
    }

    // Copies the log into strings, so a result can be compared as a whole list, order included.
    std::vector<std::string> Calls()
    {
        std::vector<std::string> Out;
        for (ULONG i = 0; i < TestDriver_CallCount(); i++)
            Out.push_back(TestDriver_Call(i));
        return Out;
    }

    // Sends a device control without input. The size of Output is the length the driver is
    // offered, so the caller sizes it beforehand.
    NTSTATUS Control(PFILE_OBJECT File, ULONG Code, std::vector<UCHAR>& Output, ULONG_PTR* Information)
    {
        PIRP Irp = IoHost_AllocateRequest(File, IRP_MJ_DEVICE_CONTROL, 0);
        EXPECT_EQ(IoHost_SetDeviceControl(Irp, IRP_MJ_DEVICE_CONTROL, Code, nullptr, 0, Output.data(),
                                          (ULONG)Output.size()),
                  STATUS_SUCCESS);
        IO_STATUS_BLOCK Io;
        NTSTATUS Status = IoHost_SendRequestAndWait(Irp, &Io);
        *Information = Io.Information;
        return Status;
    }

    DRIVER_OBJECT Driver{};
    UNICODE_STRING RegistryPath{};
    // Null when SetUp did not get the device or when a test has already released it; TearDown then
    // skips the release.
    PDEVICE_OBJECT Device = nullptr;
    std::vector<PFILE_OBJECT> Open;
};

TEST_F(RdbssTest, CreatesBuildServerCallNetRootAndVNetRootInOrderAndReuseThem)
{
    NtTest_SetCallerIdentity(1000, "alice", 0x1234);
    TestDriver_ClearCalls();
    ASSERT_NE(Create(u"\\PLV@s\\share\\a\\b"), nullptr);
    // Each level needs the one before it: the server call, then the net root, then the V_NET_ROOT
    // for logon 1234. The create itself gets only the path below the share.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"CreateSrvCall \\PLV@s", "SrvCallWinnerNotify \\PLV@s 1",
                                                  "ExtractNetRootName \\PLV@s\\share\\a\\b",
                                                  "CreateVNetRoot \\PLV@s\\share 1234", "Create \\a\\b"}));
    // A second open under the same share and logon reuses everything.
    TestDriver_ClearCalls();
    // The upper-case server and share still find the existing entries, so names are matched
    // without regard to case.
    ASSERT_NE(Create(u"\\PLV@S\\SHARE\\a\\c"), nullptr);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Create \\a\\c"}));

    // The drive form names its own logon: a V_NET_ROOT of its own on the same
    // net root and server call.
    TestDriver_ClearCalls();
    ASSERT_NE(Create(u"\\;X:00000000000000AB\\PLV@s\\share"), nullptr);
    // The server call is not built again, but no V_NET_ROOT matches, so the name is taken apart
    // once more. The logon is AB from the prefix, not the caller's 1234, and nothing follows the
    // share, so the create's path is empty.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"ExtractNetRootName \\PLV@s\\share",
                                                  "CreateVNetRoot \\;X:00000000000000AB\\PLV@s\\share AB", "Create "}));
    TestDriver_ClearCalls();
    ASSERT_NE(Create(u"\\;X:00000000000000AB\\PLV@s\\share"), nullptr);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Create "}));

    // Another logon on the plain form gets its own V_NET_ROOT too.
    NtTest_SetCallerIdentity(1001, "bob", 0x99);
    TestDriver_ClearCalls();
    ASSERT_NE(Create(u"\\PLV@s\\share\\a\\b"), nullptr);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"ExtractNetRootName \\PLV@s\\share\\a\\b",
                                                  "CreateVNetRoot \\PLV@s\\share 99", "Create \\a\\b"}));
}

// A tree connect builds the connection and opens it, not a file under it:
// the mini-redirector's create is not called, the open holds the V_NET_ROOT,
// and its close leaves the table's V_NET_ROOT for the unload to finalise.
TEST_F(RdbssTest, TreeConnectOpensTheConnectionWithoutACreate)
{
    NtTest_SetCallerIdentity(1000, "alice", 0x1234);
    TestDriver_ClearCalls();
    PFILE_OBJECT File = Create(u"\\;X:00000000000000AB\\PLV@s\\share", nullptr, FILE_CREATE_TREE_CONNECTION);
    ASSERT_NE(File, nullptr);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"CreateSrvCall \\PLV@s", "SrvCallWinnerNotify \\PLV@s 1",
                                                  "ExtractNetRootName \\PLV@s\\share",
                                                  "CreateVNetRoot \\;X:00000000000000AB\\PLV@s\\share AB"}));
    auto V = static_cast<PMRX_V_NET_ROOT>(File->FsContext2);
    ASSERT_NE(V, nullptr);
    EXPECT_EQ(V->NodeTypeCode, RDBSS_NTC_V_NETROOT);
    // A second tree connect of the same name reuses the V_NET_ROOT.
    TestDriver_ClearCalls();
    PFILE_OBJECT Again = Create(u"\\;X:00000000000000AB\\PLV@s\\share", nullptr, FILE_CREATE_TREE_CONNECTION);
    ASSERT_NE(Again, nullptr);
    // Both opens hold the same pointer, which shows that the connection was shared and not built
    // twice.
    EXPECT_EQ(Again->FsContext2, File->FsContext2);
    // A tree connect names a share, not a file of it.
    NTSTATUS Status;
    // The refused open is not added to Open, so the two CloseLast calls below close exactly the
    // two tree connects.
    EXPECT_EQ(Create(u"\\;X:00000000000000AB\\PLV@s\\share\\f", &Status, FILE_CREATE_TREE_CONNECTION), nullptr);
    EXPECT_EQ(Status, STATUS_OBJECT_NAME_INVALID);
    CloseLast();
    CloseLast();
    // The log was last cleared before the second tree connect, so this covers the reuse, the
    // refused name and both closes: none of them called the mini-redirector.
    EXPECT_EQ(Calls(), std::vector<std::string>{});
    // Unloads by hand so that the calls can be checked. Clearing the pointer and the device keeps
    // TearDown from repeating it.
    Driver.DriverUnload(&Driver);
    Driver.DriverUnload = nullptr;
    IoHost_ReleaseDevice(Device);
    Device = nullptr;
    // Finalising goes from the inside out, V_NET_ROOT, net root and server call, and the stop
    // follows when nothing is left in the table.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Unload", "FinalizeVNetRoot", "FinalizeNetRoot \\PLV@s\\share",
                                                  "FinalizeSrvCall \\PLV@s", "Stop"}));
}

// Kept at file scope because the watcher is a plain function that gets no context pointer.
std::vector<std::string> Watched;

// Runs while the connection counts are locked, so it only records a line and must not set the
// watcher from here. Logon AB on its first connection gives "AB first".
VOID Watch(const LUID* LogonId, BOOLEAN Connected)
{
    char Line[64];
    snprintf(Line, sizeof Line, "%X %s", (unsigned)LogonId->LowPart, Connected ? "first" : "last");
    Watched.push_back(Line);
}

// The host hears of a logon's first explicit connection and of the end of
// its last one; plain names, a second connection and the end of one of two
// tell it nothing.
TEST_F(RdbssTest, TheHostHearsOfALogonsFirstAndLastConnection)
{
    Watched.clear();
    RxHost_SetConnectionWatcher(Watch);
    NtTest_SetCallerIdentity(1000, "alice", 0x1234);
    ASSERT_NE(Create(u"\\PLV@s\\share\\f"), nullptr);
    EXPECT_EQ(Watched, std::vector<std::string>{});
    PFILE_OBJECT First = Create(u"\\;X:00000000000000AB\\PLV@s\\share", nullptr, FILE_CREATE_TREE_CONNECTION);
    PFILE_OBJECT Second = Create(u"\\;Y:00000000000000AB\\PLV@s\\other", nullptr, FILE_CREATE_TREE_CONNECTION);
    PFILE_OBJECT Theirs = Create(u"\\;X:00000000000000CD\\PLV@s\\share", nullptr, FILE_CREATE_TREE_CONNECTION);
    ASSERT_TRUE(First != nullptr && Second != nullptr && Theirs != nullptr);
    // The second connection of AB takes its count from 1 to 2 and is not reported. CD has a count
    // of its own and goes from 0 to 1.
    EXPECT_EQ(Watched, (std::vector<std::string>{"AB first", "CD first"}));

    Watched.clear();
    // Works only for a tree connect, whose FsContext2 is the V_NET_ROOT; an ordinary open holds a
    // FOBX there.
    auto Finalize = [](PFILE_OBJECT File) {
        auto V = static_cast<PMRX_V_NET_ROOT>(File->FsContext2);
        return RxFinalizeConnection(V->pNetRoot, V, TRUE);
    };
    EXPECT_EQ(Finalize(First), STATUS_SUCCESS);
    EXPECT_EQ(Watched, std::vector<std::string>{});
    // Ending the same connection twice must not count twice. AB goes from 2 to 1 with First and
    // stays at 1 here, so only the end of Second brings it to 0 and reports "AB last".
    EXPECT_EQ(Finalize(First), STATUS_CONNECTION_DISCONNECTED);
    EXPECT_EQ(Finalize(Second), STATUS_SUCCESS);
    EXPECT_EQ(Watched, std::vector<std::string>{"AB last"});
    // What is still connected at the stop ends there.
    Watched.clear();
    // Closing the handles does not end a connection. CD is still counted after this loop, and only
    // the unload reports its end.
    while (!Open.empty())
        CloseLast();
    EXPECT_EQ(Watched, std::vector<std::string>{});
    Driver.DriverUnload(&Driver);
    Driver.DriverUnload = nullptr;
    IoHost_ReleaseDevice(Device);
    Device = nullptr;
    EXPECT_EQ(Watched, std::vector<std::string>{"CD last"});
    // Takes the watcher out again so that connections of later tests do not write into Watched.
    RxHost_SetConnectionWatcher(NULL);
}

TEST_F(RdbssTest, LastCloseDeallocatesAndStopFinalizesTheTable)
{
    PFILE_OBJECT File = Create(u"\\PLV@s\\share\\f");
    ASSERT_NE(File, nullptr);
    TestDriver_ClearCalls();
    CloseLast();
    // This was the only open of the file, so its close gives up the server-side open, the FOBX and
    // the FCB in turn. The share's entries stay in the table until the unload below.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"CleanupFobx", "CloseSrvOpen", "DeallocateForFobx",
                                                  "DeallocateForFcb \\f"}));
    TestDriver_ClearCalls();
    Driver.DriverUnload(&Driver);
    Driver.DriverUnload = nullptr;
    IoHost_ReleaseDevice(Device);
    Device = nullptr;
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Unload", "FinalizeVNetRoot", "FinalizeNetRoot \\PLV@s\\share",
                                                  "FinalizeSrvCall \\PLV@s", "Stop"}));
}

TEST_F(RdbssTest, BadNamesAreRefusedWithoutCallingTheMiniRedirector)
{
    TestDriver_ClearCalls();
    // In turn: no server at all, no leading backslash, a logon of two digits where the accepted
    // names have sixteen, and a logon with a G among its digits.
    for (const char16_t* Name : {u"\\", u"noslash", u"\\;X:12\\PLV@s\\share", u"\\;X:000000000000000G\\PLV@s\\x"}) {
        NTSTATUS Status;
        EXPECT_EQ(Create(Name, &Status), nullptr);
        EXPECT_EQ(Status, STATUS_OBJECT_NAME_INVALID) << (const char*)std::string(Name, Name + 3).c_str();
    }
    // Not even a server call was started, so the names were refused before anything was built for
    // them.
    EXPECT_EQ(TestDriver_CallCount(), 0u);
}

TEST_F(RdbssTest, PostedRequestRunsOnAWorkerAsTheSystemAccount)
{
    PFILE_OBJECT File = Create(u"");
    ASSERT_NE(File, nullptr);
    NtTest_SetCallerIdentity(1000, "alice", 0x1234);
    // Gives the calling thread ids that can be told apart from a worker's. The first control must
    // report them unchanged, because it is answered on this thread.
    NtTest_SetCurrentIds(777, 778);
    std::vector<UCHAR> Out(sizeof(TestIdentity));
    ULONG_PTR Information;
    ASSERT_EQ(Control(File, TEST_IOCTL_WHOAMI, Out, &Information), STATUS_SUCCESS);
    // Points into Out, which the second control overwrites, so these checks have to come before
    // it.
    auto* Caller = (TestIdentity*)Out.data();
    EXPECT_EQ(Caller->Uid, 1000u);
    EXPECT_EQ(Caller->ProcessId, 777u);
    EXPECT_FALSE(Caller->IsSystem);

    ASSERT_EQ(Control(File, TEST_IOCTL_POST, Out, &Information), STATUS_SUCCESS);
    EXPECT_EQ(Information, sizeof(TestIdentity));
    auto* Worker = (TestIdentity*)Out.data();
    // The worker does not inherit alice's identity: it reports 18 and 4 where the caller had 1000
    // and 777, and a thread other than 778.
    EXPECT_TRUE(Worker->IsSystem);
    EXPECT_EQ(Worker->Uid, 18u);
    EXPECT_EQ(Worker->ProcessId, 4u);
    EXPECT_NE(Worker->ThreadId, 778u);
}

TEST_F(RdbssTest, FileRequestsReachTheirRoutines)
{
    PFILE_OBJECT File = Create(u"\\PLV@s\\share\\f");
    ASSERT_NE(File, nullptr);
    TestDriver_ClearCalls();

    // Query information: RDBSS reports what the routine filled.
    UCHAR Info[16] = {};
    PIRP Irp = IoHost_AllocateRequest(File, IRP_MJ_QUERY_INFORMATION, 0);
    Irp->AssociatedIrp.SystemBuffer = Info;
    IoGetNextIrpStackLocation(Irp)->Parameters.QueryFile.Length = sizeof Info;
    IoGetNextIrpStackLocation(Irp)->Parameters.QueryFile.FileInformationClass = FileBasicInformation;
    IO_STATUS_BLOCK Io;
    EXPECT_EQ(IoHost_SendRequestAndWait(Irp, &Io), STATUS_SUCCESS);
    // The routine filled 4 of the 16 bytes offered. The caller is told 4, and the byte after them
    // is still zero.
    EXPECT_EQ(Io.Information, 4u);
    EXPECT_EQ(Info[0], 0x5A);
    EXPECT_EQ(Info[4], 0);

    // A read goes to low I/O, is answered from a worker through
    // RxLowIoCompletion, and moves the file position.
    UCHAR Data[8] = {};
    Irp = IoHost_AllocateRequest(File, IRP_MJ_READ, 0);
    Irp->UserBuffer = Data;
    IoGetNextIrpStackLocation(Irp)->Parameters.Read.Length = sizeof Data;
    IoGetNextIrpStackLocation(Irp)->Parameters.Read.ByteOffset.QuadPart = 0x42;
    EXPECT_EQ(IoHost_SendRequestAndWait(Irp, &Io), STATUS_SUCCESS);
    EXPECT_EQ(Io.Information, sizeof Data);
    // The last of the 8 bytes is checked, so a read that filled only part of the buffer would fail
    // here.
    EXPECT_EQ(Data[7], 0x42);
    // The position is the offset plus the bytes read, 0x42 + 8 = 0x4A.
    EXPECT_EQ(File->CurrentByteOffset.QuadPart, 0x4A);

    // A routine the mini-redirector left empty, and a device control of the
    // device on a file.
    ULONG_PTR Information;
    EXPECT_EQ(Send(File, IRP_MJ_FLUSH_BUFFERS, &Information), STATUS_NOT_IMPLEMENTED);
    // The read is logged in decimal, so offset 0x42 appears as 66. The flush left no entry because
    // there was no routine to call.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"QueryFileInfo 4 16", "Read 66 8"}));
}

// Locks of two handles on one file, as RDBSS grants and enforces them; the
// mini-redirector sees only the requests RDBSS lets through.
TEST_F(RdbssTest, ByteRangeLocksAreKeptPerFile)
{
    // Two opens of one name share the FCB, so the locks of one handle are tested against the
    // other. The first one created is also the first entry of Open, which the end of the test
    // relies on.
    PFILE_OBJECT Files[2] = {Create(u"\\PLV@s\\share\\f"), Create(u"\\PLV@s\\share\\f")};
    ASSERT_NE(Files[0], nullptr);
    ASSERT_NE(Files[1], nullptr);
    // An exclusive lock stops the other handle's reads, a shared one stops writes by anybody, its
    // owner included. Handle 0 holds 0 to 9 exclusively and 2 to 3 shared, so it may write at 5
    // but not at 2.
    enum Op { Shared, Exclusive, Unlock, UnlockAll, Read, Write, Cleanup };
    // The steps run in order and each builds on the locks left by the ones before, so moving or
    // removing one changes what later ones should expect.
    struct Step {
        int File;
        Op Kind;
        // A range ends before Offset + Length: with 0 to 9 locked by handle 0, handle 1 may read 8
        // bytes at 10 but not at 9. An unlock must name the exact range, so 10 and 5 does not
        // release a lock of 10 and 10.
        LONGLONG Offset, Length;
        ULONG Key;
        NTSTATUS Expected;
        // In a lock entry the first number is the kind of request, 2 shared, 3 exclusive, 4 unlock
        // and 5 unlock all, followed by offset, length and key.
        const char* Call;  // what the mini-redirector saw, or nullptr
    } Steps[] = {
        {0, Exclusive, 0, 10, 0, STATUS_SUCCESS, "Lock 3 0 10 0"},
        {1, Shared, 5, 5, 0, STATUS_LOCK_NOT_GRANTED, nullptr},
        {0, Exclusive, 9, 1, 0, STATUS_LOCK_NOT_GRANTED, nullptr},
        {0, Shared, 2, 2, 0, STATUS_SUCCESS, "Lock 2 2 2 0"},
        {1, Shared, 10, 10, 0, STATUS_SUCCESS, "Lock 2 10 10 0"},
        {1, Shared, 15, 10, 0, STATUS_SUCCESS, "Lock 2 15 10 0"},
        {1, Exclusive, 30, 0, 0, STATUS_SUCCESS, "Lock 3 30 0 0"},
        {1, Read, 0, 8, 0, STATUS_FILE_LOCK_CONFLICT, nullptr},
        {0, Read, 0, 8, 0, STATUS_SUCCESS, "Read 0 8"},
        {1, Read, 9, 8, 7, STATUS_FILE_LOCK_CONFLICT, nullptr},
        {1, Read, 10, 8, 0, STATUS_SUCCESS, "Read 10 8"},
        {0, Write, 12, 4, 0, STATUS_FILE_LOCK_CONFLICT, nullptr},
        {1, Write, 12, 4, 0, STATUS_FILE_LOCK_CONFLICT, nullptr},
        {0, Write, 5, 1, 0, STATUS_SUCCESS, "Write 5 1"},
        {0, Write, 2, 1, 0, STATUS_FILE_LOCK_CONFLICT, nullptr},
        {1, Unlock, 0, 10, 0, STATUS_RANGE_NOT_LOCKED, nullptr},
        {1, Unlock, 10, 5, 0, STATUS_RANGE_NOT_LOCKED, nullptr},
        {1, Unlock, 10, 10, 0, STATUS_SUCCESS, "Lock 4 10 10 0"},
        {1, Unlock, 10, 10, 0, STATUS_RANGE_NOT_LOCKED, nullptr},
        // A lock the mini-redirector refuses is not kept.
        {0, Exclusive, 100, 10, TEST_LOCK_KEY_REFUSED, STATUS_ACCESS_DENIED, "Lock 3 100 10 99"},
        {1, Exclusive, 100, 10, 0, STATUS_SUCCESS, "Lock 3 100 10 0"},
        {1, UnlockAll, 0, 0, 0, STATUS_SUCCESS, "Lock 5 0 0 0"},
        {1, Write, 15, 4, 0, STATUS_SUCCESS, "Write 15 4"},
        // The clean-up of a handle drops its locks.
        {0, Cleanup, 0, 0, 0, STATUS_SUCCESS, nullptr},
        {1, Exclusive, 0, 10, 0, STATUS_SUCCESS, "Lock 3 0 10 0"},
    };
    for (const Step& S : Steps) {
        SCOPED_TRACE(testing::Message() << "file " << S.File << " op " << S.Kind << " at " << S.Offset);
        PFILE_OBJECT File = Files[S.File];
        TestDriver_ClearCalls();
        if (S.Kind == Cleanup) {
            EXPECT_EQ(Send(File, IRP_MJ_CLEANUP), S.Expected);
            // A clean-up carries no range and goes through Send, and the comparison of calls at
            // the end of the loop is skipped for it.
            continue;
        }
        UCHAR Data[16] = {};
        // The lock request holds a pointer to the length, not the value, so this variable has to
        // live until the request is complete. Waiting for the answer in the same pass ensures
        // that.
        LARGE_INTEGER Length;
        Length.QuadPart = S.Length;
        PIRP Irp;
        if (S.Kind == Read || S.Kind == Write) {
            Irp = IoHost_AllocateRequest(File, S.Kind == Read ? IRP_MJ_READ : IRP_MJ_WRITE, 0);
            Irp->UserBuffer = Data;
            auto& P = IoGetNextIrpStackLocation(Irp)->Parameters;
            if (S.Kind == Read) {
                P.Read.Length = (ULONG)S.Length;
                P.Read.ByteOffset.QuadPart = S.Offset;
                P.Read.Key = S.Key;
            } else {
                P.Write.Length = (ULONG)S.Length;
                P.Write.ByteOffset.QuadPart = S.Offset;
                P.Write.Key = S.Key;
            }
        } else {
            UCHAR Minor = S.Kind == Unlock ? IRP_MN_UNLOCK_SINGLE : S.Kind == UnlockAll ? IRP_MN_UNLOCK_ALL : IRP_MN_LOCK;
            Irp = IoHost_AllocateRequest(File, IRP_MJ_LOCK_CONTROL, Minor);
            PIO_STACK_LOCATION Sp = IoGetNextIrpStackLocation(Irp);
            // A conflicting lock is to be refused at once. Without this flag the request could
            // wait for a release that only a later step of this same thread would send.
            Sp->Flags = SL_FAIL_IMMEDIATELY | (S.Kind == Exclusive ? SL_EXCLUSIVE_LOCK : 0);
            Sp->Parameters.LockControl.ByteOffset.QuadPart = S.Offset;
            Sp->Parameters.LockControl.Length = &Length;
            Sp->Parameters.LockControl.Key = S.Key;
        }
        IO_STATUS_BLOCK Io;
        EXPECT_EQ(IoHost_SendRequestAndWait(Irp, &Io), S.Expected);
        // A step without a call expects an empty log, which proves that RDBSS refused the request
        // itself and did not pass it on.
        EXPECT_EQ(Calls(), S.Call != nullptr ? std::vector<std::string>{S.Call} : std::vector<std::string>{});
    }
    // The handle cleaned up above only closes.
    EXPECT_EQ(Send(Files[0], IRP_MJ_CLOSE), STATUS_SUCCESS);
    IoHost_FreeFileObject(Files[0]);
    // Handle 0 has had its clean-up, close and free, so it is taken from the front of Open.
    // TearDown then closes handle 1 alone.
    Open.erase(Open.begin());
}

TEST_F(RdbssTest, FileSystemControlsOfAFileReachLowIo)
{
    PFILE_OBJECT File = Create(u"\\PLV@s\\share\\f");
    ASSERT_NE(File, nullptr);
    TestDriver_ClearCalls();
    UCHAR In[8] = {}, Out[64] = {};
    PIRP Irp = IoHost_AllocateRequest(File, IRP_MJ_FILE_SYSTEM_CONTROL, IRP_MN_USER_FS_REQUEST);
    ASSERT_EQ(IoHost_SetDeviceControl(Irp, IRP_MJ_FILE_SYSTEM_CONTROL, 0x9009C, In, sizeof In, Out, sizeof Out),
              STATUS_SUCCESS);
    IO_STATUS_BLOCK Io;
    // The log entry below shows that the control reached the mini-redirector with 8 bytes in and
    // 64 out, so the caller must get back the failure status of a call that was really made.
    EXPECT_EQ(IoHost_SendRequestAndWait(Irp, &Io), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"FsCtl 9009C 8 64 0"}));
}

TEST_F(RdbssTest, UnloadCompletesAParkedCallCancelled)
{
    PFILE_OBJECT File = Create(u"");
    ASSERT_NE(File, nullptr);
    // Lives on the test's stack and is written by the completion routine, so the parked request
    // has to be complete before the test returns.
    struct Result {
        KEVENT Done;
        NTSTATUS Status;
    } R;
    // A notification event stays signalled once set, so its state can be read later without a
    // wait.
    KeInitializeEvent(&R.Done, NotificationEvent, FALSE);
    PIRP Irp = IoHost_AllocateRequest(File, IRP_MJ_DEVICE_CONTROL, 0);
    IoGetNextIrpStackLocation(Irp)->Parameters.DeviceIoControl.IoControlCode = TEST_IOCTL_PARK;
    // Nobody waits for this request, so the routine frees it. It copies the status out first and
    // sets the event last, when the result is ready to be read.
    auto Completed = [](PIRP Irp, PVOID Context) {
        auto* R = (Result*)Context;
        R->Status = Irp->IoStatus.Status;
        IoHost_FreeRequest(Irp);
        KeSetEvent(&R->Done, IO_NO_INCREMENT, FALSE);
    };
    ASSERT_EQ(IoHost_SendRequest(Irp, Completed, &R), STATUS_PENDING);
    EXPECT_EQ(TestDriver_ParkedCount(), 1u);
    // Pending, parked and not yet signalled: the request is really held by the driver before the
    // unload begins.
    EXPECT_EQ(KeReadStateEvent(&R.Done), 0);
    Driver.DriverUnload(&Driver);
    Driver.DriverUnload = nullptr;
    // The state is read without waiting, so the completion must have run before DriverUnload
    // returned.
    EXPECT_EQ(KeReadStateEvent(&R.Done), 1);
    EXPECT_EQ(R.Status, STATUS_CANCELLED);
    // The device is gone from the namespace; the open still holds the object.
    Open.clear();
    IoHost_FreeFileObject(File);
    IoHost_ReleaseDevice(Device);
    Device = nullptr;
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, u"\\??\\PLVMRXDN");
    EXPECT_EQ(IoHost_ReferenceDevice(&Name), nullptr);
}

}  // namespace

// Set information: a rename target reaches the mini-redirector as a path on
// the open's net root, a target on another share is refused before it, an
// end of file moves the FCB's sizes, and a renamed FCB is no longer found
// by its old name.
TEST_F(RdbssTest, SetInformationTargetsAndSizes)
{
    PFILE_OBJECT File = Create(u"\\PLV@s\\share\\f");
    ASSERT_NE(File, nullptr);
    auto Fcb = (PFCB)File->FsContext;
    // Set above the new end of 200 on purpose, so that the valid length has to be cut from 500 to
    // 200 along with the file size.
    Fcb->Header.ValidDataLength.QuadPart = 500;
    TestDriver_ClearCalls();

    auto Set = [&](FILE_INFORMATION_CLASS Class, PVOID Record, ULONG Length) {
        PIRP Irp = IoHost_AllocateRequest(File, IRP_MJ_SET_INFORMATION, 0);
        Irp->AssociatedIrp.SystemBuffer = Record;
        IoGetNextIrpStackLocation(Irp)->Parameters.SetFile.Length = Length;
        IoGetNextIrpStackLocation(Irp)->Parameters.SetFile.FileInformationClass = Class;
        IO_STATUS_BLOCK Io;
        return IoHost_SendRequestAndWait(Irp, &Io);
    };
    FILE_END_OF_FILE_INFORMATION Eof{};
    Eof.EndOfFile.QuadPart = 200;
    EXPECT_EQ(Set(FileEndOfFileInformation, &Eof, sizeof Eof), STATUS_SUCCESS);
    EXPECT_EQ(Fcb->Header.FileSize.QuadPart, 200);
    EXPECT_EQ(Fcb->Header.ValidDataLength.QuadPart, 200);
    // One byte short of the record. It is refused before the routine is called, so the log at the
    // end holds a single end-of-file entry.
    EXPECT_EQ(Set(FileEndOfFileInformation, &Eof, sizeof Eof - 1), STATUS_INFO_LENGTH_MISMATCH);

    // The first three targets lie on another share or server; \shared only begins with the same
    // letters as \share, and prefixes are compared by whole components. The fourth is the share
    // itself, with no path left below it. The last two reach the mini-redirector, which refuses
    // one of them.
    struct Case {
        std::u16string Target;
        NTSTATUS Expected;
    } Cases[] = {
        {u"\\PLV@s\\other\\g", STATUS_NOT_SAME_DEVICE},
        {u"\\PLV@t\\share\\g", STATUS_NOT_SAME_DEVICE},
        {u"\\PLV@s\\shared\\g", STATUS_NOT_SAME_DEVICE},
        {u"\\PLV@s\\share", STATUS_OBJECT_NAME_INVALID},
        {u"\\PLV@s\\share\\refused!", STATUS_ACCESS_DENIED},
        {u"\\plv@S\\SHARE\\sub\\g", STATUS_SUCCESS},
    };
    for (size_t I = 0; I < std::size(Cases); I++) {
        const Case& C = Cases[I];
        // Elements of 8 bytes align the record and start out as zero, so RootDirectory is NULL and
        // the target is read as a full name. A name of n characters gets 64 + 8n bytes, more than
        // the header and its 2n bytes need.
        std::vector<ULONGLONG> Space(8 + C.Target.size());
        auto* Rename = (PFILE_RENAME_INFORMATION)Space.data();
        Rename->FileNameLength = (ULONG)(C.Target.size() * sizeof(WCHAR));
        memcpy(Rename->FileName, C.Target.data(), Rename->FileNameLength);
        // Counted from the offset of the name rather than the size of the structure, which already
        // includes room for the start of the name.
        ULONG Length = (ULONG)(offsetof(FILE_RENAME_INFORMATION, FileName) + Rename->FileNameLength);
        EXPECT_EQ(Set(FileRenameInformation, Rename, Length), C.Expected) << "case " << I;
    }
    // The number is the information class, 20 for the end of file and 10 for a rename. The four
    // targets refused by RDBSS are absent, and the last one arrives as \sub\g although its share
    // was written in another case.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"SetFileInfo 20", "SetFileInfo 10 \\refused!",
                                                  "SetFileInfo 10 \\sub\\g"}));

    // The renamed FCB stays with its open; a new open of the old name gets
    // an FCB of its own.
    PFILE_OBJECT Again = Create(u"\\PLV@s\\share\\f");
    ASSERT_NE(Again, nullptr);
    EXPECT_NE(Again->FsContext, File->FsContext);
}
