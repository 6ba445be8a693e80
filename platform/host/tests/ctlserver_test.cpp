// The control device served on its socket, with the test mini-redirector
// behind it and the Win32 calls (or raw frames) in front.
#include "rdbss/tests/testdriver.h"

#include "iomgr/ctlserver.h"
#include "iomgr/ioframe.h"
#include "testing/plvtest.h"
#include "win32/win32.h"

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Each test loads the test driver into its own process and starts the control server there, so
// client, server and driver can be checked side by side. Win32 tests go through OpenDevice and
// DeviceIoControl. Raw tests take a socket from Connect, send an open frame first, then control
// frames, and match replies by id with ReadReply. Closed then tells whether the host hung up,
// which works only once the expected replies have been read. Both kinds use the driver's count of
// parked calls to see what is still pending.
class ControlServerTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_EQ(DriverEntry(&Driver, &RegistryPath), STATUS_SUCCESS);
        // The driver is loaded before the server starts, so a client that connects finds the
        // device already there.
        ASSERT_EQ(IoHost_StartControlServer(IoHost_ControlSocketPath(), nullptr), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // The server stops before the driver unloads; otherwise a connection could still carry a
        // call into an unloaded driver.
        IoHost_StopControlServer();
        // TearDown runs even when SetUp failed, and the pointer is still null if DriverEntry never
        // set it.
        if (Driver.DriverUnload != nullptr)
            Driver.DriverUnload(&Driver);
        PlvRootTest::TearDown();
    }

    HANDLE OpenDevice(DWORD Access, DWORD Flags = 0)
    {
        // The share mode is 0, yet tests hold several of these handles at once, so they rely on
        // the device not being opened exclusively.
        return CreateFileW(u"\\\\.\\PLVMRXDN", Access, 0, nullptr, OPEN_EXISTING, Flags, nullptr);
    }

    // A raw connection to the socket.
    int Connect()
    {
        int Fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        std::string Path = IoHost_ControlSocketPath();
        memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
        EXPECT_EQ(connect(Fd, (sockaddr*)&Address, sizeof Address), 0);
        // A host that never answers makes recv fail after 10 s, so ReadReply and Closed return
        // false instead of hanging the test.
        timeval Limit{10, 0};
        setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Limit, sizeof Limit);
        return Fd;
    }

    // Lays out head, body and data back to back. The head's Length counts the whole frame, itself
    // included. The lengths inside Body are not checked against DataLength, which lets the
    // malformed cases make them disagree.
    static std::vector<UCHAR> Frame(USHORT Kind, ULONGLONG Id, const void* Body, size_t BodyLength, const void* Data,
                                    size_t DataLength)
    {
        std::vector<UCHAR> Out(sizeof(IoFrameHead) + BodyLength + DataLength);
        IoFrameHead Head{(ULONG)Out.size(), Kind, 0, Id};
        memcpy(Out.data(), &Head, sizeof Head);
        memcpy(Out.data() + sizeof Head, Body, BodyLength);
        // Data may be null when there is none, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (DataLength != 0)
            memcpy(Out.data() + sizeof Head + BodyLength, Data, DataLength);
        return Out;
    }
    static std::vector<UCHAR> OpenFrame()
    {
        std::u16string Name = u"\\??\\PLVMRXDN";
        // The name length is in bytes and leaves out the terminator: 12 UTF-16 units give 24.
        IoFrameOpenBody Body{GENERIC_READ, 0, 0, (ULONG)(Name.size() * 2)};
        return Frame(IoFrameOpen, 0, &Body, sizeof Body, Name.data(), Name.size() * 2);
    }
    static std::vector<UCHAR> EchoFrame(ULONGLONG Id, const char* Text)
    {
        // Declares the text's length as input, without its terminator, and room for 16 bytes of
        // output, so the text must not exceed 16 characters if it is to be echoed.
        IoFrameControlBody Body{TEST_IOCTL_ECHO, (ULONG)strlen(Text), 16, 0};
        return Frame(IoFrameControl, Id, &Body, sizeof Body, Text, strlen(Text));
    }
    // Reads one reply; its status, id and data. False when the host closed the connection.
    static bool ReadReply(int Fd, NTSTATUS& Status, ULONGLONG& Id, std::string& Data)
    {
        IoFrameHead Head;
        // MSG_WAITALL gathers a head that arrives in pieces. A time-out or an end of stream gives
        // a short count or -1, and both count as no reply.
        if (recv(Fd, &Head, sizeof Head, MSG_WAITALL) != (ssize_t)sizeof Head)
            return false;
        // Length includes the head already read, so only the remainder is still to come.
        std::vector<UCHAR> Rest(Head.Length - sizeof Head);
        if (!Rest.empty() && recv(Fd, Rest.data(), Rest.size(), MSG_WAITALL) != (ssize_t)Rest.size())
            return false;
        Id = Head.Id;
        // Frames of another kind are skipped by reading on; Id is then overwritten by the next
        // frame's.
        if (Head.Kind != IoFrameReply)
            return ReadReply(Fd, Status, Id, Data);
        IoFrameReplyBody Body;
        memcpy(&Body, Rest.data(), sizeof Body);
        Status = Body.Status;
        // Whatever follows the fixed reply body is the call's output; a reply without output
        // leaves Data empty.
        Data.assign((const char*)Rest.data() + sizeof Body, Rest.size() - sizeof Body);
        return true;
    }
    // Only an orderly end of stream counts. A waiting byte, a time-out or a reset gives false, so
    // an unread reply makes an ended connection look open.
    static bool Closed(int Fd)
    {
        char Byte;
        return recv(Fd, &Byte, 1, 0) == 0;
    }

    // The framework builds a new fixture for each test, so every DriverEntry starts from a zeroed
    // driver object.
    DRIVER_OBJECT Driver{};
    UNICODE_STRING RegistryPath{};
};

TEST_F(ControlServerTest, ControlCallsAnswerAsWindowsDoes)
{
    // Two opens differing only in access, so the write code's two rows show that the check follows
    // the handle's access, not the user's.
    HANDLE ReadOnly = OpenDevice(GENERIC_READ);
    HANDLE ReadWrite = OpenDevice(GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(ReadOnly, INVALID_HANDLE_VALUE);
    ASSERT_NE(ReadWrite, INVALID_HANDLE_VALUE);
    struct Case {
        const char* What;
        HANDLE Device;
        DWORD Code;
        DWORD In, Out;
        BOOL Done;
        // Error is compared only in rows that fail, Returned only in rows that succeed.
        DWORD Error, Returned;
    } Cases[] = {
        {"input too short", ReadOnly, TEST_IOCTL_ECHO, 3, 8, FALSE, ERROR_INVALID_FUNCTION, 0},
        {"exact", ReadOnly, TEST_IOCTL_ECHO, 4, 4, TRUE, 0, 4},
        {"output longer", ReadOnly, TEST_IOCTL_ECHO, 8, 16, TRUE, 0, 8},
        {"output too short", ReadOnly, TEST_IOCTL_ECHO, 8, 4, FALSE, ERROR_INSUFFICIENT_BUFFER, 0},
        {"unknown code", ReadOnly, CTL_CODE(TEST_DEVICE_TYPE, 0x9FF, METHOD_BUFFERED, FILE_ANY_ACCESS), 4, 4, FALSE,
         ERROR_INVALID_FUNCTION, 0},
        {"write code on a read-only open", ReadOnly, TEST_IOCTL_WRITE, 0, 0, FALSE, ERROR_ACCESS_DENIED, 0},
        {"write code on a read-write open", ReadWrite, TEST_IOCTL_WRITE, 0, 0, TRUE, 0, 0},
        {"driver claims more than the buffer", ReadOnly, TEST_IOCTL_OVERREPORT, 0, 8, TRUE, 0, 8},
        {"method neither", ReadOnly, TEST_IOCTL_NEITHER, 5, 5, TRUE, 0, 5},
        {"method neither without buffers", ReadOnly, TEST_IOCTL_NEITHER, 0, 0, TRUE, 0, 0},
        {"input above the cap", ReadOnly, TEST_IOCTL_ECHO, IoFrameMaxData + 1, 4, FALSE, ERROR_INVALID_PARAMETER, 0},
    };
    // One byte over the cap, so the last row passes a buffer that really holds the length it
    // claims.
    std::vector<BYTE> In(IoFrameMaxData + 1);
    // Only the first 64 bytes get the pattern 1, 2, 3 and so on; the successful echo rows compare
    // at most 8.
    for (size_t i = 0; i < In.size() && i < 64; i++)
        In[i] = (BYTE)(i + 1);
    for (const Case& C : Cases) {
        // Four extra bytes of 0xEE follow the length given to the call. They also keep data()
        // pointing at real storage when C.Out is 0.
        std::vector<BYTE> Out(C.Out + 4, 0xEE);
        // No row expects 12345, so a successful call that leaves the count unset is noticed.
        DWORD Returned = 12345;
        // Clears the error of the row before, which could otherwise pass for this one's.
        SetLastError(0);
        BOOL Done = DeviceIoControl(C.Device, C.Code, In.data(), C.In, Out.data(), C.Out, &Returned, nullptr);
        EXPECT_EQ(Done, C.Done) << C.What;
        if (!C.Done) {
            EXPECT_EQ(GetLastError(), C.Error) << C.What;
        } else {
            EXPECT_EQ(Returned, C.Returned) << C.What;
        }
        if (C.Done && C.Code == TEST_IOCTL_ECHO) {
            EXPECT_EQ(memcmp(Out.data(), In.data(), C.Returned), 0) << C.What;
        }
        // The first byte past the declared output must be untouched. This matters most in the
        // over-reporting row, where the count has to be cut to the buffer's 8.
        EXPECT_EQ(Out[C.Out], 0xEE) << C.What << ": written past the caller's buffer";
    }
    CloseHandle(ReadOnly);
    CloseHandle(ReadWrite);
}

TEST_F(ControlServerTest, OpensOfUnknownDevicesOrWithoutAHostFail)
{
    EXPECT_EQ(CreateFileW(u"\\\\.\\NOSUCHDEV", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    // With no server the open must fail just as for an unknown device. TearDown stops the server
    // again, so stopping twice has to be harmless.
    IoHost_StopControlServer();
    EXPECT_EQ(OpenDevice(GENERIC_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

// An empty name is an open like any other of an unknown device: refused,
// and the connection ends.
TEST_F(ControlServerTest, AnOpenWithAnEmptyNameFindsNoDevice)
{
    IoFrameOpenBody Body{GENERIC_READ, 0, 0, 0};
    // The id is 3 rather than OpenFrame's 0, so the check below shows that the reply carries the
    // request's id.
    auto Open = Frame(IoFrameOpen, 3, &Body, sizeof Body, nullptr, 0);
    int Fd = Connect();
    ASSERT_EQ(send(Fd, Open.data(), Open.size(), 0), (ssize_t)Open.size());
    // Starts as success, so the expected failure can only come from the reply.
    NTSTATUS Status = STATUS_SUCCESS;
    ULONGLONG Id = 0;
    std::string Data;
    ASSERT_TRUE(ReadReply(Fd, Status, Id, Data));
    EXPECT_EQ(Status, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Id, 3u);
    EXPECT_TRUE(Closed(Fd));
    close(Fd);
    // A new open shows that only the refused connection ended.
    HANDLE Device = OpenDevice(GENERIC_READ);
    EXPECT_NE(Device, INVALID_HANDLE_VALUE) << "the host serves on";
    CloseHandle(Device);
}

TEST_F(ControlServerTest, CallerIsThePeerProcessAsItsUser)
{
    HANDLE Device = OpenDevice(GENERIC_READ);
    ASSERT_NE(Device, INVALID_HANDLE_VALUE);
    TestIdentity Who{};
    DWORD Returned;
    // The call sends no input, so the identity cannot come from the request. Client and server
    // share this process, hence the expected pid and uid are the test's own.
    ASSERT_TRUE(DeviceIoControl(Device, TEST_IOCTL_WHOAMI, nullptr, 0, &Who, sizeof Who, &Returned, nullptr));
    EXPECT_EQ(Who.Uid, (ULONG)getuid());
    EXPECT_FALSE(Who.IsSystem);
    EXPECT_EQ(Who.ProcessId, (ULONG)getpid());
    EXPECT_EQ(Who.LogonId, PsHost_LogonIdOfUid((ULONG)getuid()));
    CloseHandle(Device);
}

TEST_F(ControlServerTest, ClosingOneHandleCancelsOnlyItsParkedCall)
{
    // Without the overlapped flag, a parked call would block DeviceIoControl instead of returning
    // with ERROR_IO_PENDING.
    HANDLE First = OpenDevice(GENERIC_READ, FILE_FLAG_OVERLAPPED);
    HANDLE Second = OpenDevice(GENERIC_READ, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(First, INVALID_HANDLE_VALUE);
    ASSERT_NE(Second, INVALID_HANDLE_VALUE);
    OVERLAPPED A{}, B{};
    // Manual-reset events, initially unset: once signalled they stay so, and one for each call
    // tells which of the two completed.
    A.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    B.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BYTE OutA[8], OutB[8];
    EXPECT_FALSE(DeviceIoControl(First, TEST_IOCTL_PARK, nullptr, 0, OutA, sizeof OutA, nullptr, &A));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    EXPECT_FALSE(DeviceIoControl(Second, TEST_IOCTL_PARK, nullptr, 0, OutB, sizeof OutB, nullptr, &B));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    // Read without polling: a call reported as pending must already have reached the driver.
    EXPECT_EQ(TestDriver_ParkedCount(), 2u);
    DWORD Bytes;
    // With the wait flag FALSE this only asks for the state, so it returns at once.
    EXPECT_FALSE(GetOverlappedResult(First, &A, &Bytes, FALSE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_INCOMPLETE);

    CloseHandle(First);
    EXPECT_EQ(WaitForSingleObject(A.hEvent, 10000), (DWORD)WAIT_OBJECT_0);
    // The handle is gone, so the final status is read from the OVERLAPPED itself, whose Internal
    // field holds the NTSTATUS.
    EXPECT_EQ((NTSTATUS)A.Internal, STATUS_CANCELLED);
    // The time-out is the expected result: a cancellation spilling over to the second handle would
    // signal B within these 200 ms.
    EXPECT_EQ(WaitForSingleObject(B.hEvent, 200), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(TestDriver_ParkedCount(), 1u);
    EXPECT_FALSE(GetOverlappedResult(Second, &B, &Bytes, FALSE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_INCOMPLETE);

    CloseHandle(Second);
    EXPECT_EQ(WaitForSingleObject(B.hEvent, 10000), (DWORD)WAIT_OBJECT_0);
    EXPECT_EQ(TestDriver_ParkedCount(), 0u);
    // The events go last, since completing a call signals its event.
    CloseHandle(A.hEvent);
    CloseHandle(B.hEvent);
}

TEST_F(ControlServerTest, FramesCutAnywhereAreReassembled)
{
    // The open and three calls form one stream, sent whole before any reply is read, so the host
    // also has to cope with calls queued behind the open.
    std::vector<UCHAR> Stream = OpenFrame();
    for (ULONGLONG Id = 1; Id <= 3; Id++) {
        auto Call = EchoFrame(Id, "abcdef");
        Stream.insert(Stream.end(), Call.begin(), Call.end());
    }
    // One byte at a time splits every field; 7 and 17 make the cuts drift across frame borders;
    // half the stream puts several frames into one piece.
    for (size_t Cut : {(size_t)1, (size_t)7, (size_t)17, Stream.size() / 2}) {
        int Fd = Connect();
        for (size_t At = 0; At < Stream.size(); At += Cut) {
            // The last piece is whatever remains: 20 bytes cut by 7 would go as 7, 7 and 6.
            size_t Piece = Stream.size() - At < Cut ? Stream.size() - At : Cut;
            ASSERT_EQ(send(Fd, Stream.data() + At, Piece, 0), (ssize_t)Piece);
        }
        NTSTATUS Status;
        ULONGLONG Id;
        std::string Data;
        ASSERT_TRUE(ReadReply(Fd, Status, Id, Data)) << Cut;
        EXPECT_EQ(Status, STATUS_SUCCESS);
        // The replies must come in the order sent, ids 1, 2, 3, each with its own output.
        for (ULONGLONG Want = 1; Want <= 3; Want++) {
            ASSERT_TRUE(ReadReply(Fd, Status, Id, Data)) << Cut;
            EXPECT_EQ(Id, Want);
            EXPECT_EQ(Status, STATUS_SUCCESS);
            EXPECT_EQ(Data, "abcdef");
        }
        close(Fd);
    }
}

TEST_F(ControlServerTest, MalformedFramesEndTheConnectionAndNothingElse)
{
    auto Open = OpenFrame();
    // Claims 10 bytes of input where the frame carries 4.
    IoFrameControlBody Disagreeing{TEST_IOCTL_ECHO, 10, 16, 0};
    IoFrameControlBody TooLarge{TEST_IOCTL_ECHO, 4, IoFrameMaxData + 1, 0};
    IoFrameHead Short{8, IoFrameControl, 0, 1};
    // Only this head is sent, so the host must refuse the length itself rather than wait for the
    // rest.
    IoFrameHead Huge{IoFrameMaxLength + 1, IoFrameControl, 0, 1};
    // A Length of 16 covers just the head, leaving the kind as the only thing wrong.
    IoFrameHead Unknown{16, 0x7777, 0, 1};
    struct Case {
        const char* What;
        bool Opened;
        std::vector<UCHAR> Bytes;
    } Cases[] = {
        {"a call before the open", false, EchoFrame(1, "abcd")},
        {"lengths that disagree", true, Frame(IoFrameControl, 1, &Disagreeing, sizeof Disagreeing, "abcd", 4)},
        {"output above the cap", true, Frame(IoFrameControl, 1, &TooLarge, sizeof TooLarge, "abcd", 4)},
        {"a frame shorter than its head", true, std::vector<UCHAR>((UCHAR*)&Short, (UCHAR*)&Short + sizeof Short)},
        {"a frame above the cap", true, std::vector<UCHAR>((UCHAR*)&Huge, (UCHAR*)&Huge + sizeof Huge)},
        {"an unknown kind", true, std::vector<UCHAR>((UCHAR*)&Unknown, (UCHAR*)&Unknown + sizeof Unknown)},
        {"a second open", true, Open},
    };
    for (const Case& C : Cases) {
        int Fd = Connect();
        NTSTATUS Status;
        ULONGLONG Id;
        std::string Data;
        if (C.Opened) {
            ASSERT_EQ(send(Fd, Open.data(), Open.size(), 0), (ssize_t)Open.size());
            // The open's reply has to be consumed here, or Closed would read one of its bytes and
            // report the connection as alive.
            ASSERT_TRUE(ReadReply(Fd, Status, Id, Data));
        }
        ASSERT_EQ(send(Fd, C.Bytes.data(), C.Bytes.size(), 0), (ssize_t)C.Bytes.size()) << C.What;
        // This also proves that no reply precedes the hang-up, since any byte received would fail
        // it.
        EXPECT_TRUE(Closed(Fd)) << C.What;
        close(Fd);
    }
    // A peer that parks a call and leaves mid-frame: the call is cancelled
    // and the host serves on.
    int Fd = Connect();
    IoFrameControlBody Park{TEST_IOCTL_PARK, 0, 8, 0};
    auto Parked = Frame(IoFrameControl, 5, &Park, sizeof Park, "", 0);
    auto Cut = EchoFrame(6, "abcd");
    ASSERT_EQ(send(Fd, Open.data(), Open.size(), 0), (ssize_t)Open.size());
    ASSERT_EQ(send(Fd, Parked.data(), Parked.size(), 0), (ssize_t)Parked.size());
    // Sends only the first 20 bytes of the echo frame; the close below leaves it incomplete.
    ASSERT_EQ(send(Fd, Cut.data(), 20, 0), 20);
    NTSTATUS Status;
    ULONGLONG Id;
    std::string Data;
    ASSERT_TRUE(ReadReply(Fd, Status, Id, Data));
    close(Fd);
    HANDLE Device = OpenDevice(GENERIC_READ);
    ASSERT_NE(Device, INVALID_HANDLE_VALUE);
    BYTE Out[4];
    DWORD Returned;
    EXPECT_TRUE(DeviceIoControl(Device, TEST_IOCTL_ECHO, (LPVOID) "wxyz", 4, Out, 4, &Returned, nullptr));
    CloseHandle(Device);
    EXPECT_EQ(TestDriver_ParkedCount(), 0u);
}

// One user cannot lock the others out: beyond his share of connections a
// new one is turned away, and one freed makes room again.
TEST_F(ControlServerTest, EachUserHasAShareOfTheConnections)
{
    IoHostControlLimits Limits = IoHost_DefaultControlLimits();
    // Only this limit departs from the defaults. It is set after SetUp started the server, so it
    // must apply to a running one.
    Limits.ConnectionsPerUser = 3;
    IoHost_SetControlLimits(Limits);
    auto Open = OpenFrame();
    auto Opened = [&](int Fd) {
        NTSTATUS Status = STATUS_UNSUCCESSFUL;
        ULONGLONG Id;
        std::string Data;
        // The host may already have closed a refused connection. MSG_NOSIGNAL turns the SIGPIPE
        // that would kill the test into a failed send, and so into false.
        return send(Fd, Open.data(), Open.size(), MSG_NOSIGNAL) == (ssize_t)Open.size() &&
               ReadReply(Fd, Status, Id, Data) && Status == STATUS_SUCCESS;
    };
    std::vector<int> Held;
    for (int I = 0; I < 3; I++) {
        Held.push_back(Connect());
        ASSERT_TRUE(Opened(Held.back())) << I;
    }
    // Connecting itself still succeeds, as Connect expects; the refusal shows only when the open
    // gets no successful answer.
    int Extra = Connect();
    EXPECT_FALSE(Opened(Extra));
    close(Extra);
    close(Held.back());
    Held.pop_back();
    // The freed connection is reaped before long.
    bool Served = false;
    // Tries for about 5 s, 50 times 100 ms. Each attempt closes its own socket, so failed ones do
    // not keep using up the share.
    for (int Try = 0; Try < 50 && !Served; Try++) {
        int Again = Connect();
        Served = Opened(Again);
        close(Again);
        if (!Served)
            usleep(100 * 1000);
    }
    EXPECT_TRUE(Served);
    for (int Fd : Held)
        close(Fd);
}

// Calls running at once (parked ones too) and the output they declare are
// bounded per user; beyond, a call is answered at once with
// STATUS_INSUFFICIENT_RESOURCES and the connection goes on.
TEST_F(ControlServerTest, EachUserHasAShareOfTheCallsAndTheirOutput)
{
    IoHostControlLimits Limits = IoHost_DefaultControlLimits();
    Limits.CallsPerUser = 2;
    // Two parked calls declare 8 bytes each, 16 of the 64. A third would bring 24, so its refusal
    // below comes from the call count, not the output.
    Limits.OutputBytesPerUser = 64;
    IoHost_SetControlLimits(Limits);
    int First = Connect(), Second = Connect();
    auto Open = OpenFrame();
    NTSTATUS Status;
    ULONGLONG Id;
    std::string Data;
    for (int Fd : {First, Second}) {
        ASSERT_EQ(send(Fd, Open.data(), Open.size(), 0), (ssize_t)Open.size());
        ASSERT_TRUE(ReadReply(Fd, Status, Id, Data));
    }
    IoFrameControlBody Park{TEST_IOCTL_PARK, 0, 8, 0};
    for (ULONGLONG Call : {1, 2}) {
        auto Parked = Frame(IoFrameControl, Call, &Park, sizeof Park, "", 0);
        ASSERT_EQ(send(First, Parked.data(), Parked.size(), 0), (ssize_t)Parked.size());
    }
    // A raw send returns before the host has handled the frame and a parked call sends no reply,
    // so the count is polled, for about 5 s.
    for (int Try = 0; Try < 100 && TestDriver_ParkedCount() != 2; Try++)
        usleep(50 * 1000);
    ASSERT_EQ(TestDriver_ParkedCount(), 2u);
    // The third, on another connection of the same user, finds no room.
    auto Third = Frame(IoFrameControl, 3, &Park, sizeof Park, "", 0);
    ASSERT_EQ(send(Second, Third.data(), Third.size(), 0), (ssize_t)Third.size());
    ASSERT_TRUE(ReadReply(Second, Status, Id, Data));
    EXPECT_EQ(Id, 3u);
    EXPECT_EQ(Status, STATUS_INSUFFICIENT_RESOURCES);
    // Still two: the refused call never got parked in the driver.
    EXPECT_EQ(TestDriver_ParkedCount(), 2u);
    // Ending this connection cancels both its parked calls, which must give their room back to the
    // user.
    close(First);
    for (int Try = 0; Try < 100 && TestDriver_ParkedCount() != 0; Try++)
        usleep(50 * 1000);
    // Their room is back; an output larger than the share never fits.
    auto Echo = EchoFrame(4, "abcd");
    ASSERT_EQ(send(Second, Echo.data(), Echo.size(), 0), (ssize_t)Echo.size());
    ASSERT_TRUE(ReadReply(Second, Status, Id, Data));
    EXPECT_EQ(Status, STATUS_SUCCESS);
    // 65 is one over the share of 64 with nothing else running. The declared output counts, not
    // the 4 bytes an echo would return.
    IoFrameControlBody Large{TEST_IOCTL_ECHO, 4, 65, 0};
    auto Big = Frame(IoFrameControl, 5, &Large, sizeof Large, "abcd", 4);
    ASSERT_EQ(send(Second, Big.data(), Big.size(), 0), (ssize_t)Big.size());
    ASSERT_TRUE(ReadReply(Second, Status, Id, Data));
    EXPECT_EQ(Id, 5u);
    EXPECT_EQ(Status, STATUS_INSUFFICIENT_RESOURCES);
    close(Second);
}

// Half a frame held past the time-out ends its connection; a connection
// idle between frames stays.
TEST_F(ControlServerTest, AFrameLeftHalfSentEndsItsConnection)
{
    IoHostControlLimits Limits = IoHost_DefaultControlLimits();
    Limits.PartialFrameTimeout = std::chrono::milliseconds(300);
    IoHost_SetControlLimits(Limits);
    auto Open = OpenFrame();
    NTSTATUS Status;
    ULONGLONG Id;
    std::string Data;
    int Idle = Connect(), Half = Connect();
    for (int Fd : {Idle, Half}) {
        ASSERT_EQ(send(Fd, Open.data(), Open.size(), 0), (ssize_t)Open.size());
        ASSERT_TRUE(ReadReply(Fd, Status, Id, Data));
    }
    auto Cut = EchoFrame(1, "abcd");
    // A frame begun but not finished, which starts the time-out under test; Idle has sent only
    // whole frames.
    ASSERT_EQ(send(Half, Cut.data(), 20, 0), 20);
    auto Start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Closed(Half));
    // Closed waits for the hang-up itself; 5 s leaves ample slack over the 300 ms limit.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(5));
    close(Half);
    // Twice the time-out, on top of the wait for Half, so Idle has been silent well beyond 300 ms
    // when it calls again.
    usleep(600 * 1000);
    auto Echo = EchoFrame(2, "wxyz");
    ASSERT_EQ(send(Idle, Echo.data(), Echo.size(), 0), (ssize_t)Echo.size());
    ASSERT_TRUE(ReadReply(Idle, Status, Id, Data));
    EXPECT_EQ(Status, STATUS_SUCCESS);
    EXPECT_EQ(Data, "wxyz");
    close(Idle);
}

TEST_F(ControlServerTest, ADuplicateIdOfAPendingCallEndsTheConnection)
{
    int Fd = Connect();
    auto Open = OpenFrame();
    IoFrameControlBody Park{TEST_IOCTL_PARK, 0, 8, 0};
    auto Parked = Frame(IoFrameControl, 9, &Park, sizeof Park, "", 0);
    ASSERT_EQ(send(Fd, Open.data(), Open.size(), 0), (ssize_t)Open.size());
    ASSERT_EQ(send(Fd, Parked.data(), Parked.size(), 0), (ssize_t)Parked.size());
    // The same bytes again, id 9 included. A parked call does not finish by itself, so the first
    // is still pending when this one arrives.
    ASSERT_EQ(send(Fd, Parked.data(), Parked.size(), 0), (ssize_t)Parked.size());
    NTSTATUS Status;
    ULONGLONG Id;
    std::string Data;
    ASSERT_TRUE(ReadReply(Fd, Status, Id, Data));    // the open
    ASSERT_TRUE(ReadReply(Fd, Status, Id, Data));    // the parked call, cancelled as the connection ends
    EXPECT_EQ(Id, 9u);
    EXPECT_EQ(Status, STATUS_CANCELLED);
    // Nothing follows the one cancelled reply: the duplicate gets no answer of its own.
    EXPECT_TRUE(Closed(Fd));
    close(Fd);
}

}  // namespace
