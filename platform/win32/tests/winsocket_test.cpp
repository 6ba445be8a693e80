// The window socket a process serves, fed raw frames: every malformed
// request is refused before a field is used and the server goes on; a
// WM_COPYDATA receiver gets its own copy of the data.
#include "win32/win32.h"
#include "win32/winframe.h"

#include "testing/plvtest.h"

#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Plays the client against the window socket of its own process: hand-built frames go in, and the
// reply's error and result, together with what the window procedure saw, are checked. The fixture
// creates a message-only window on a second thread, which pumps its messages, while the test
// thread connects and sends. The window procedure fills the two globals on that second thread, and
// the tests read them after the reply has come back.
std::vector<BYTE> Received;
// Where the procedure saw the data; it is compared and never dereferenced, since the data need not
// outlive the message.
const void* ReceivedAt = nullptr;

// Each answer shows that the request's fields arrived: WM_COPYDATA returns its dwData, and WM_USER
// + 1 returns the sum of both parameters.
LRESULT ServedProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    switch (Msg) {
    case WM_COPYDATA: {
        auto* Copy = (const COPYDATASTRUCT*)LParam;
        Received.assign((const BYTE*)Copy->lpData, (const BYTE*)Copy->lpData + Copy->cbData);
        ReceivedAt = Copy->lpData;
        return (LRESULT)Copy->dwData;
    }
    case WM_USER + 1:
        return (LRESULT)(WParam + LParam);
    // The quit message makes GetMessageW return 0, which ends the owner thread's loop and lets
    // TearDown join it.
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}

class WindowSocketTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // The globals outlive a test, so bytes left by an earlier one would break the check that
        // nothing was received.
        Received.clear();
        WNDCLASSEXW Class = {};
        Class.cbSize = sizeof Class;
        Class.lpfnWndProc = ServedProc;
        Class.lpszClassName = u"PlvServed";
        ASSERT_NE(RegisterClassExW(&Class), 0);
        std::promise<HWND> Made;
        // A window's messages go to the thread that created it, so creation and message loop share
        // this thread, and the promise carries the handle back.
        Owner = std::thread([&Made] {
            Made.set_value(CreateWindowExW(0, u"PlvServed", u"served", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                           nullptr, nullptr));
            MSG M;
            while (GetMessageW(&M, nullptr, 0, 0) > 0)
                DispatchMessageW(&M);
        });
        Window = (DWORD)(ULONG_PTR)Made.get_future().get();
        ASSERT_NE(Window, 0u);
        // The path is built from user and process id: user 1000 and process 4321 give
        // <root>/win/1000/4321.
        Socket = Root() + "/win/" + std::to_string(geteuid()) + "/" + std::to_string(getpid());
    }
    void TearDown() override
    {
        // Only the owning thread may destroy a window, so the close is posted; DefWindowProcW
        // turns it into WM_DESTROY. The join must come before the base class tears down.
        PostMessageW((HWND)(ULONG_PTR)Window, WM_CLOSE, 0, 0);
        Owner.join();
        PlvRootTest::TearDown();
    }

    // Sends the frames on one connection; the reply's error, result in *Result.
    DWORD Call(const std::vector<std::vector<BYTE>>& Frames, uint64_t* Result = nullptr)
    {
        // SOCK_SEQPACKET keeps message boundaries, so one send is one frame and a short frame
        // stays short.
        int Fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un Address = {};
        Address.sun_family = AF_UNIX;
        // The address was zeroed and the copy stops one byte early, so the path is terminated at
        // any length.
        strncpy(Address.sun_path, Socket.c_str(), sizeof Address.sun_path - 1);
        if (connect(Fd, (const sockaddr*)&Address, sizeof Address) != 0) {
            close(Fd);
            ADD_FAILURE() << "no window socket at " << Socket;
            return 0xFFFFFFFF;
        }
        // Send results are ignored because the reply decides the outcome; MSG_NOSIGNAL keeps a
        // peer that has already closed from raising SIGPIPE.
        for (const auto& Frame : Frames)
            send(Fd, Frame.data(), Frame.size(), MSG_NOSIGNAL);
        shutdown(Fd, SHUT_WR);    // a request that wants more frames gets none
        WinReply R = {};
        ssize_t Got = recv(Fd, &R, sizeof R, 0);
        close(Fd);
        if (Got != (ssize_t)sizeof R || R.Magic != WinFrameMagic) {
            ADD_FAILURE() << "no reply (" << Got << " bytes)";
            return 0xFFFFFFFF;
        }
        if (Result != nullptr)
            *Result = R.Result;
        return R.Error;
    }

    // A well-formed baseline whose unset fields are zero: no texts and no copy data. Its
    // parameters 40 and 2 make ServedProc answer 42.
    WinRequest Request(WinFrameKind Kind, UINT Msg = WM_USER + 1) const
    {
        WinRequest Q = {};
        Q.Magic = WinFrameMagic;
        Q.Kind = (uint32_t)Kind;
        Q.Window = Window;
        Q.Message = Msg;
        Q.WParam = 40;
        Q.LParam = 2;
        return Q;
    }

    // The request header followed by ExtraBytes of filler, which stand where the class and title
    // texts would be.
    static std::vector<BYTE> Frame(const WinRequest& Q, size_t ExtraBytes = 0)
    {
        std::vector<BYTE> Out(sizeof Q + ExtraBytes, 'x');
        memcpy(Out.data(), &Q, sizeof Q);
        return Out;
    }

    std::thread Owner;
    DWORD Window = 0;
    std::string Socket;
};

TEST_F(WindowSocketTest, MalformedRequestsAreRefusedAndTheServerGoesOn)
{
    // Starts from the valid request and applies one change, so a refusal can be traced to that
    // change.
    auto With = [&](auto Change) {
        WinRequest Q = Request(WinFrameKind::Send);
        Change(Q);
        return Q;
    };
    struct Case {
        const char* What;
        std::vector<std::vector<BYTE>> Frames;
        DWORD Error;
    };
    std::vector<BYTE> Short(10, 0);
    WinRequest Good = Request(WinFrameKind::Send);
    // Announces 100 bytes; below it is sent once with only 50 and once with no data frame at all.
    WinRequest CopyHundred = With([](WinRequest& Q) {
        Q.Message = WM_COPYDATA;
        Q.CopyDataSize = 100;
    });
    // Lengths are picked to isolate the fault: 5 class characters need 10 bytes but 8 follow,
    // while 300 characters do come with their 600 bytes, which leaves the limit as the reason.
    Case Cases[] = {
        {"shorter than a request", {Short}, ERROR_INVALID_PARAMETER},
        {"wrong magic", {Frame(With([](WinRequest& Q) { Q.Magic = 1; }))}, ERROR_INVALID_PARAMETER},
        {"class longer than the frame", {Frame(With([](WinRequest& Q) { Q.ClassChars = 5; }), 8)},
         ERROR_INVALID_PARAMETER},
        {"frame longer than its texts", {Frame(Good, 2)}, ERROR_INVALID_PARAMETER},
        {"class beyond its limit", {Frame(With([](WinRequest& Q) { Q.ClassChars = 300; }), 600)},
         ERROR_INVALID_PARAMETER},
        {"copy data beyond its limit",
         {Frame(With([](WinRequest& Q) {
             Q.Message = WM_COPYDATA;
             Q.CopyDataSize = WinFrameMaxCopyData + 1;
         }))},
         ERROR_INVALID_PARAMETER},
        {"copy data on another message", {Frame(With([](WinRequest& Q) { Q.CopyDataSize = 4; })), {1, 2, 3, 4}},
         ERROR_INVALID_PARAMETER},
        {"a pointer message", {Frame(With([](WinRequest& Q) { Q.Message = WM_SETTEXT; }))}, ERROR_INVALID_PARAMETER},
        {"a timer with its routine", {Frame(With([](WinRequest& Q) { Q.Message = WM_TIMER; }))},
         ERROR_INVALID_PARAMETER},
        {"unknown kind", {Frame(With([](WinRequest& Q) { Q.Kind = 9; }))}, ERROR_INVALID_PARAMETER},
        {"unknown search", {Frame(With([](WinRequest& Q) {
             Q.Kind = (uint32_t)WinFrameKind::Search;
             Q.SearchKind = 7;
         }))},
         ERROR_INVALID_PARAMETER},
        {"copy data cut short", {Frame(CopyHundred), std::vector<BYTE>(50, 1)}, ERROR_INVALID_PARAMETER},
        {"copy data in a frame beyond a chunk",
         {Frame(With([](WinRequest& Q) {
             Q.Message = WM_COPYDATA;
             // The announced size equals the frame's, so the totals agree and only the length of
             // the single frame is wrong.
             Q.CopyDataSize = 40000;
         })),
          std::vector<BYTE>(40000, 1)},
         ERROR_INVALID_PARAMETER},
        {"copy data missing", {Frame(CopyHundred)}, ERROR_INVALID_PARAMETER},
        {"posted copy data", {Frame(With([](WinRequest& Q) {
             Q.Kind = (uint32_t)WinFrameKind::Post;
             Q.Message = WM_COPYDATA;
         }))},
         ERROR_MESSAGE_SYNC_ONLY},
        {"a window that is not there", {Frame(With([](WinRequest& Q) { Q.Window = 0x10; }))},
         ERROR_INVALID_WINDOW_HANDLE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        EXPECT_EQ(Call(C.Frames), C.Error);
    }
    // No refused copy data reached the window procedure.
    EXPECT_TRUE(Received.empty());
    uint64_t Result = 0;
    // A valid request on a fresh connection still gets 40 + 2 after all the refusals.
    EXPECT_EQ(Call({Frame(Good)}, &Result), (DWORD)ERROR_SUCCESS);
    EXPECT_EQ(Result, 42u);
}

TEST_F(WindowSocketTest, ACopyDataReceiverGetsItsOwnCopyForTheCall)
{
    WinRequest Q = Request(WinFrameKind::Send, WM_COPYDATA);
    Q.CopyDataWord = 0x77;
    // Two full chunks and five bytes more, so the data takes three frames and the last is a short
    // one.
    Q.CopyDataSize = (uint32_t)(WinFrameChunkBytes * 2 + 5);
    std::vector<BYTE> Data(Q.CopyDataSize);
    // 251 is prime, so the pattern does not repeat at power-of-two distances and a swapped or
    // repeated chunk would show.
    for (size_t i = 0; i < Data.size(); i++)
        Data[i] = (BYTE)(i % 251);
    std::vector<std::vector<BYTE>> Frames = {Frame(Q)};
    for (size_t Offset = 0; Offset < Data.size(); Offset += WinFrameChunkBytes)
        Frames.emplace_back(Data.begin() + Offset,
                            Data.begin() + std::min(Data.size(), Offset + WinFrameChunkBytes));
    uint64_t Result = 0;
    EXPECT_EQ(Call(Frames, &Result), (DWORD)ERROR_SUCCESS);
    EXPECT_EQ(Result, 0x77u);
    EXPECT_EQ(Received, Data);
    // Sender and window share one address space here, so differing addresses do prove a separate
    // copy.
    EXPECT_NE(ReceivedAt, (const void*)Data.data());

    // An empty copy has no data pointer.
    WinRequest Empty = Request(WinFrameKind::Send, WM_COPYDATA);
    // The size stays 0, so no data frame follows. The earlier call left Received full, so finding
    // it empty shows that the procedure ran again.
    Empty.CopyDataWord = 3;
    EXPECT_EQ(Call({Frame(Empty)}, &Result), (DWORD)ERROR_SUCCESS);
    EXPECT_EQ(Result, 3u);
    EXPECT_TRUE(Received.empty());
    EXPECT_EQ(ReceivedAt, nullptr);
}
}
