// Device handles: \\.\NAME opened through the host's control socket, one
// connection per handle, and DeviceIoControl as frames on it (see
// iomgr/ioframe.h). A receiver thread per handle takes the host's answers
// and completes the call they belong to, overlapped ones included.
#include "fileint.h"

#include "iomgr/ctlserver.h"
#include "iomgr/ioframe.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The caller's event, when it gave one (NULL is none).
void SignalEvent(HANDLE Event)
{
    if (Event != NULL)
        SetEvent(Event);
}

// One call on its way to the host. DeviceIoControl makes it on the heap, and either the waiting
// caller or, once Abandoned is set, Finish frees it. The open uses one on the stack.
struct Operation {
    bool Done = false;
    // The host has said that the answer will take a while, which lets an overlapped caller return.
    bool PendingNotice = false;
    bool Abandoned = false;    // the caller returned ERROR_IO_PENDING
    NTSTATUS Status = STATUS_PENDING;
    ULONG Information = 0;
    // The caller's own buffer, filled by the receiver thread; it must stay valid until the call is
    // complete.
    PVOID Output = nullptr;
    ULONG OutputLength = 0;
    LPOVERLAPPED Overlapped = nullptr;
};

// The receiver thread uses this object through a plain pointer, so the destructor has to join it
// before the members go.
struct DeviceHandle : Win32Object {
    int Fd = -1;
    bool Overlapped = false;
    std::mutex Lock;    // Operations, NextId, Gone and every OVERLAPPED's state
    // Keeps the bytes of two frames from mixing. It is apart from Lock so that the receiver can go
    // on completing calls while a send blocks.
    std::mutex SendLock;
    std::condition_variable Changed;
    // Holds only calls without an answer; Finish takes a call out as it completes it, so none is
    // completed twice.
    std::map<ULONGLONG, Operation*> Operations;
    // Id 0 belongs to the open request.
    ULONGLONG NextId = 1;
    bool Gone = false;
    std::thread Receiver;

    ~DeviceHandle() override
    {
        // The host ends the open (parked calls cancelled, clean-up, close)
        // and then the connection; what it answered until then still lands.
        shutdown(Fd, SHUT_WR);
        if (Receiver.joinable())
            Receiver.join();
        // Only after the join, since the receiver reads from Fd until the end.
        close(Fd);
    }

    // Called with Lock held.
    void Finish(ULONGLONG Id, NTSTATUS Status, const UCHAR* Data, ULONG Length)
    {
        auto It = Operations.find(Id);
        // The call may have been completed already, for instance when a failed send and the end of
        // the connection both cancel it.
        if (It == Operations.end())
            return;
        Operation* Op = It->second;
        Operations.erase(It);
        // An answer longer than the caller's buffer is cut, and the count reported is what was
        // copied: 100 bytes into 64 give 64.
        ULONG Copy = Length < Op->OutputLength ? Length : Op->OutputLength;
        if (Copy != 0)
            memcpy(Op->Output, Data, Copy);
        Op->Status = Status;
        Op->Information = Copy;
        Op->Done = true;
        if (Op->Overlapped != nullptr) {
            // The order matters: once Internal is no longer STATUS_PENDING the call counts as
            // complete, so the length must be there before it, and the event comes last.
            Op->Overlapped->InternalHigh = Copy;
            Op->Overlapped->Internal = (ULONG_PTR)(ULONG)Status;
            SignalEvent(Op->Overlapped->hEvent);
            // The caller has left; nobody else waits for this record.
            if (Op->Abandoned)
                delete Op;
        }
        Changed.notify_all();
    }

    void Receive()
    {
        IoFrameReader Reader(true);
        UCHAR Buffer[16 * 1024];
        for (;;) {
            ssize_t N = recv(Fd, Buffer, sizeof Buffer, 0);
            if (N < 0 && errno == EINTR)
                continue;
            if (N <= 0)
                break;
            bool Good = Reader.Feed(Buffer, (size_t)N, [&](const IoFrameHead* Head) {
                std::lock_guard<std::mutex> Guard(Lock);
                if (Head->Kind == IoFramePending) {
                    auto It = Operations.find(Head->Id);
                    if (It != Operations.end()) {
                        // Only wakes the waiting caller; the call stays in the map for its real
                        // answer.
                        It->second->PendingNotice = true;
                        Changed.notify_all();
                    }
                    return;
                }
                IoFrameReplyBody Body;
                memcpy(&Body, Head + 1, sizeof Body);
                Finish(Head->Id, Body.Status, (const UCHAR*)(Head + 1) + sizeof Body, (ULONG)Body.Information);
            });
            if (!Good)
                break;
        }
        // The host went away: whatever it did not answer was aborted.
        std::lock_guard<std::mutex> Guard(Lock);
        // Set under the same lock as the cancelling below. DeviceIoControl tests it under Lock
        // before it adds a call, so none can slip in afterwards and wait forever.
        Gone = true;
        while (!Operations.empty())
            Finish(Operations.begin()->first, STATUS_CANCELLED, nullptr, 0);
        Changed.notify_all();
    }

    bool Send(const std::vector<UCHAR>& Frame)
    {
        std::lock_guard<std::mutex> Guard(SendLock);
        // send may take only part of the bytes. MSG_NOSIGNAL turns a closed connection into an
        // error return in place of a SIGPIPE.
        for (size_t Sent = 0; Sent < Frame.size();) {
            ssize_t N = send(Fd, Frame.data() + Sent, Frame.size() - Sent, MSG_NOSIGNAL);
            if (N < 0 && errno == EINTR)
                continue;
            if (N <= 0)
                return false;
            Sent += (size_t)N;
        }
        return true;
    }
};

std::vector<UCHAR> Frame(IoFrameKind Kind, ULONGLONG Id, const void* Body, ULONG BodyLength, const void* Data,
                         ULONG DataLength)
{
    std::vector<UCHAR> Out(sizeof(IoFrameHead) + BodyLength + DataLength);
    // The size in the head covers the whole frame: head, body and data.
    IoFrameHead Head{(ULONG)Out.size(), (USHORT)Kind, 0, Id};
    memcpy(Out.data(), &Head, sizeof Head);
    memcpy(Out.data() + sizeof Head, Body, BodyLength);
    if (DataLength != 0)
        memcpy(Out.data() + sizeof Head + BodyLength, Data, DataLength);
    return Out;
}

// The result of a finished call as the caller sees it.
BOOL Result(NTSTATUS Status, ULONG Information, LPDWORD BytesReturned)
{
    // The count is stored for a failed call as well.
    if (BytesReturned != nullptr)
        *BytesReturned = Information;
    if (NT_SUCCESS(Status))
        return TRUE;
    return Win32_FailStatus(Status);
}

// A control call on a file's own open. The handle is synchronous; an
// OVERLAPPED given is completed all the same, as Windows does.
BOOL FileControl(Win32File& File, DWORD Code, LPVOID Input, DWORD InputLength, LPVOID Output, DWORD OutputLength,
                 LPDWORD BytesReturned, LPOVERLAPPED Overlapped)
{
    if ((Input == nullptr && InputLength) || (Output == nullptr && OutputLength))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    DWORD Returned = 0;
    NTSTATUS Status = File.Control(Code, Input, InputLength, Output, OutputLength, Returned);
    if (Overlapped != nullptr) {
        // The call has finished by now, so the OVERLAPPED goes directly to its final state and is
        // never seen pending.
        Overlapped->Internal = (ULONG_PTR)(ULONG)Status;
        Overlapped->InternalHigh = Returned;
        SignalEvent(Overlapped->hEvent);
    }
    return Result(Status, Returned, BytesReturned);
}

}  // namespace

bool Win32Device_IsName(LPCWSTR Name)
{
    // The prefix alone is no device name; at least one character has to follow it.
    return Name != nullptr && Name[0] == u'\\' && Name[1] == u'\\' && Name[2] == u'.' && Name[3] == u'\\' &&
           Name[4] != 0;
}

HANDLE Win32Device_Open(LPCWSTR Name, DWORD Access, DWORD ShareMode, DWORD FlagsAndAttributes)
{
    std::u16string NtName = u"\\??\\";
    for (LPCWSTR P = Name + 4; *P != 0; P++)
        NtName += *P;
    if (NtName.size() * sizeof(WCHAR) > IoFrameMaxName) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    auto Device = std::make_unique<DeviceHandle>();
    Device->Overlapped = (FlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
    std::string Path = IoHost_ControlSocketPath();
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    Device->Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Device->Fd < 0 || Path.size() >= sizeof Address.sun_path) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
    // No host serving the root: the device does not exist.
    if (connect(Device->Fd, (sockaddr*)&Address, sizeof Address) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    IoFrameOpenBody Body{Access, ShareMode, 0, (ULONG)(NtName.size() * sizeof(WCHAR))};
    // May live on the stack because this function does not go on before it is done and out of the
    // map. Without an OVERLAPPED, Finish does not delete it.
    Operation Open;
    // Entered before the thread starts, so no lock is needed yet and the answer is sure to find
    // it.
    Device->Operations[0] = &Open;
    Device->Receiver = std::thread([D = Device.get()] { D->Receive(); });
    if (!Device->Send(Frame(IoFrameOpen, 0, &Body, sizeof Body, NtName.data(), Body.NameLength))) {
        std::lock_guard<std::mutex> Guard(Device->Lock);
        // Taken out before the wait below, so the receiver cannot reach the record after this
        // function has returned.
        Device->Operations.erase(0);
        Open.Done = true;
        Open.Status = STATUS_OBJECT_NAME_NOT_FOUND;
    }
    {
        std::unique_lock<std::mutex> Guard(Device->Lock);
        Device->Changed.wait(Guard, [&] { return Open.Done; });
    }
    if (!NT_SUCCESS(Open.Status)) {
        // Cancelled means that the connection ended before the host answered, which counts as a
        // missing device.
        SetLastError(Open.Status == STATUS_CANCELLED ? ERROR_FILE_NOT_FOUND : Win32_ErrorFromStatus(Open.Status));
        return INVALID_HANDLE_VALUE;
    }
    HANDLE Handle = Win32Handle_Insert(std::move(Device));
    if (Handle == NULL) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return Handle;
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                     DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped)
{
    auto Device = Win32Handle_GetAs<DeviceHandle>(hDevice);
    if (!Device) {
        if (auto File = Win32Handle_GetAs<Win32File>(hDevice))
            return FileControl(*File, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                               lpBytesReturned, lpOverlapped);
        return Win32_Fail(ERROR_INVALID_HANDLE);
    }
    if (nInBufferSize > IoFrameMaxData || nOutBufferSize > IoFrameMaxData || (lpInBuffer == nullptr && nInBufferSize) ||
        (lpOutBuffer == nullptr && nOutBufferSize))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    // Both are needed. On a handle opened without FILE_FLAG_OVERLAPPED the call waits for its
    // answer.
    bool Overlapped = Device->Overlapped && lpOverlapped != nullptr;
    auto* Op = new Operation;
    Op->Output = lpOutBuffer;
    Op->OutputLength = nOutBufferSize;
    ULONGLONG Id;
    {
        std::lock_guard<std::mutex> Guard(Device->Lock);
        if (Device->Gone) {
            delete Op;
            return Win32_FailStatus(STATUS_CANCELLED);
        }
        if (Overlapped) {
            Op->Overlapped = lpOverlapped;
            // Done before the frame is sent and with Lock held, so these first values cannot
            // overwrite a quick completion.
            lpOverlapped->Internal = (ULONG_PTR)(ULONG)STATUS_PENDING;
            lpOverlapped->InternalHigh = 0;
            if (lpOverlapped->hEvent != NULL)
                ResetEvent(lpOverlapped->hEvent);
        }
        Id = Device->NextId++;
        Device->Operations[Id] = Op;
    }
    IoFrameControlBody Body{dwIoControlCode, nInBufferSize, nOutBufferSize, (ULONG)syscall(SYS_gettid)};
    if (!Device->Send(Frame(IoFrameControl, Id, &Body, sizeof Body, lpInBuffer, nInBufferSize))) {
        std::lock_guard<std::mutex> Guard(Device->Lock);
        // If the receiver has already cancelled the call, its id is gone and this does nothing;
        // either way Done is set and the wait below ends.
        Device->Finish(Id, STATUS_CANCELLED, nullptr, 0);
    }
    std::unique_lock<std::mutex> Guard(Device->Lock);
    // A synchronous call waits for the answer itself, even after a pending notice. An overlapped
    // one that is answered at once returns its result directly.
    Device->Changed.wait(Guard, [&] { return Op->Done || (Overlapped && Op->PendingNotice); });
    if (!Op->Done) {
        // Left pending: the receiver completes the OVERLAPPED and frees Op.
        Op->Abandoned = true;
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    NTSTATUS Status = Op->Status;
    ULONG Information = Op->Information;
    // Finish has taken it out of the map, and with Abandoned unset it left the freeing to this
    // caller.
    delete Op;
    Guard.unlock();
    return Result(Status, Information, lpBytesReturned);
}

BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait)
{
    auto Device = Win32Handle_GetAs<DeviceHandle>(hFile);
    if (!Device)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    std::unique_lock<std::mutex> Guard(Device->Lock);
    // The state is read from the OVERLAPPED and not from the Operation, which may be freed by now.
    // Finish writes it under Lock, so both uses here hold Lock.
    auto Running = [&] { return lpOverlapped->Internal == (ULONG_PTR)(ULONG)STATUS_PENDING; };
    if (Running() && !bWait)
        return Win32_Fail(ERROR_IO_INCOMPLETE);
    // Waits on the handle's condition, so it works for a call that was given no event.
    Device->Changed.wait(Guard, [&] { return !Running(); });
    NTSTATUS Status = (NTSTATUS)(ULONG)lpOverlapped->Internal;
    ULONG Information = (ULONG)lpOverlapped->InternalHigh;
    Guard.unlock();
    return Result(Status, Information, lpNumberOfBytesTransferred);
}
