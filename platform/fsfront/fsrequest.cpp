// The requests of one open, laid out as the I/O manager lays them out for
// a Windows caller: buffered classes (information, volume) in the system
// buffer, reads, writes and listings in the caller's buffer. Locking: the
// open list's lock guards the list alone; no request is sent under it.
#include "fsfrontpriv.h"

#include <cstring>
#include <mutex>
#include <set>
#include <type_traits>

namespace {

// Turns file operations into I/O request packets for the driver and waits for each answer.
// FsFront_Create builds an FsOpen around a device reference and a file object; the later calls
// hand that open to Send with a lambda that fills the driver's stack location. FsFront_Close sends
// cleanup and close, then frees what the create took. Opens lets FsFront_CloseAll find what a
// session left behind, and AnswerForProcess gathers on each thread what the driver said of its
// requests.
std::mutex OpenListLock;
// An open enters once its create has succeeded and leaves before its cleanup is sent, so nothing
// found here is already being closed.
std::set<FsOpen*> Opens;
// Send only sets this and FsFront_StartAnswer clears it, so an answer built from several requests
// is marked when one of them was.
thread_local bool AnswerForProcess;

// One of these rights is enough: FILE_READ_DATA | DELETE counts as an open for change,
// FILE_READ_DATA | FILE_READ_ATTRIBUTES does not.
constexpr ACCESS_MASK ChangeAccess =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | DELETE | WRITE_DAC | WRITE_OWNER;

// Whether the request may change a file's attributes or names: a create
// other than a plain open, the requests of an open for change (the driver
// uploads at cleanup and close), writes and sets.
bool MayChange(UCHAR Major, ACCESS_MASK Access, PIO_STACK_LOCATION Sp)
{
    switch (Major) {
    case IRP_MJ_CREATE:
        // The disposition sits in the top byte of Options, so a FILE_OPEN_IF create counts as a
        // change even when it asks for read access alone.
        return (Sp->Parameters.Create.Options >> 24) != FILE_OPEN || (Access & ChangeAccess) != 0;
    case IRP_MJ_WRITE:
    case IRP_MJ_SET_INFORMATION:
    case IRP_MJ_SET_EA:
    // The item library's change notices rewrite the driver's entries.
    case IRP_MJ_FILE_SYSTEM_CONTROL:
    case IRP_MJ_DEVICE_CONTROL:
        return true;
    case IRP_MJ_FLUSH_BUFFERS:
    case IRP_MJ_CLEANUP:
    case IRP_MJ_CLOSE:
        return (Access & ChangeAccess) != 0;
    default:
        // Queries, reads, listings and lock requests end here and leave the kept answers in place.
        return false;
    }
}

// Sends one request of the open and waits; Setup fills the driver's stack
// location and the buffers (a Setup that returns a status fails the
// request unsent with its error).
template <typename F> NTSTATUS Send(FsOpen* Open, UCHAR Major, UCHAR Minor, ULONG_PTR* Information, F Setup)
{
    // Zeroed first so that the early returns below report no bytes.
    if (Information != NULL)
        *Information = 0;
    PIRP Irp = IoHost_AllocateRequest(Open->File, Major, Minor);
    if (Irp == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Irp->Flags |= IRP_SYNCHRONOUS_API;
    PIO_STACK_LOCATION Sp = IoGetNextIrpStackLocation(Irp);
    // The lambda's return type picks the branch at compile time: only one that returns exactly
    // NTSTATUS can stop the request, any other result is dropped.
    if constexpr (std::is_same_v<std::invoke_result_t<F, PIRP, PIO_STACK_LOCATION>, NTSTATUS>) {
        NTSTATUS Laid = Setup(Irp, Sp);
        if (!NT_SUCCESS(Laid)) {
            IoHost_FreeRequest(Irp);
            return Laid;
        }
    } else {
        Setup(Irp, Sp);
    }
    // Worked out after Setup, because a create is judged by the options Setup wrote, and before
    // the send, after which the request is not touched again.
    bool Changes = MayChange(Major, Open->Access, Sp);
    if (Changes)
        FsFront_ForgetKept();
    IO_STATUS_BLOCK Status;
    NTSTATUS Result = IoHost_SendRequestAndWait(Irp, &Status);
    if (PsHost_TakeAnswerForProcess())
        AnswerForProcess = true;
    // Forgotten a second time because another thread may have kept an answer it read while this
    // request was still running.
    if (Changes)
        FsFront_ForgetKept();
    // The kernel knows of its own writes; what the others change shows in
    // every mount at once. A control call may change any entry.
    if (Changes && Major != IRP_MJ_WRITE)
        FsFront_Changed(Major == IRP_MJ_FILE_SYSTEM_CONTROL || Major == IRP_MJ_DEVICE_CONTROL ? std::string()
                                                                                               : Open->Path);
    // Only errors clear the count. A warning such as STATUS_BUFFER_OVERFLOW (0x80000005) still
    // reports the bytes the driver filled in.
    if (Information != NULL)
        *Information = NT_ERROR(Result) ? 0 : Status.Information;
    return Result;
}

// The mount path of a redirector's name: \PLV@server\share\a → /PLV@server/share/a.
std::string PathOfName(const std::u16string& Name)
{
    // A UTF-16 unit needs at most three bytes of UTF-8, and a surrogate pair four for its two
    // units, so 10 units get 31 bytes here.
    std::string Path(Name.size() * 3 + 1, '\0');
    ULONG Bytes = 0;
    if (!Name.empty() && !NT_SUCCESS(RtlUnicodeToUTF8N(Path.data(), (ULONG)Path.size(), &Bytes, Name.data(),
                                                       (ULONG)(Name.size() * sizeof(WCHAR)))))
        Bytes = 0;
    Path.resize(Bytes);
    for (char& C : Path)
        if (C == '\\')
            C = '/';
    return Path;
}

}  // namespace

// Call this before the first request of an answer. The pending mark is taken and dropped as well,
// or the next Send would count one left from earlier work.
void FsFront_StartAnswer()
{
    PsHost_TakeAnswerForProcess();
    AnswerForProcess = false;
}

bool FsFront_AnswerForProcess() { return AnswerForProcess; }

void FsFront_Become(const FsCaller& Caller) { PsHost_SetRequestor(Caller.Uid, Caller.ProcessId, Caller.ThreadId); }

void FsFront_BecomeSystem() { PsHost_SetSystem(); }

// Makes the driver's name of a mount path: /PLV@server/share/a/ becomes \PLV@server\share\a. Name
// may already be overwritten when a later check fails, so use it only on STATUS_SUCCESS.
NTSTATUS FsFront_NameOfPath(const char* Path, std::u16string* Name)
{
    if (Path == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    size_t Bytes = strlen(Path);
    // A backslash is an ordinary character in a Linux name but a separator to the driver: a\b
    // would address b inside the folder a.
    if (memchr(Path, '\\', Bytes) != NULL)
        return STATUS_OBJECT_NAME_INVALID;
    // UTF-16 never needs more units than UTF-8 has bytes.
    if (Bytes * sizeof(WCHAR) > 0xFFFE - sizeof(WCHAR))
        return STATUS_NAME_TOO_LONG;
    // At most 32766 bytes get this far, so the name's size in bytes fits the USHORT lengths of the
    // UNICODE_STRING that FsFront_Create builds.
    Name->assign(Bytes, u'\0');
    ULONG Written = 0;
    NTSTATUS Status = Bytes == 0 ? STATUS_SUCCESS
                                 : RtlUTF8ToUnicodeN(Name->data(), (ULONG)(Bytes * sizeof(WCHAR)), &Written, Path,
                                                     (ULONG)Bytes);
    // A replaced byte would name another file.
    if (Status != STATUS_SUCCESS)
        return STATUS_OBJECT_NAME_INVALID;
    // Written counts bytes. A two-byte UTF-8 letter becomes one unit, so the string may shrink
    // here.
    Name->resize(Written / sizeof(WCHAR));
    for (WCHAR& C : *Name)
        if (C == u'/')
            C = u'\\';
    // Trailing separators go, but the single backslash of the root stays.
    while (Name->size() > 1 && Name->back() == u'\\')
        Name->pop_back();
    // Each component is a name the server holds: at most FsNameMaxBytes of
    // UTF-8, and not ending in a dot or a space, which Windows names drop.
    for (size_t Start = 0, End; Start < Bytes; Start = End + 1) {
        // For "/a/b." the components are empty (0 to 0), "a" (1 to 2) and "b." (3 to 5), which
        // fails on its dot. Empty ones, as from doubled slashes, pass.
        End = Start;
        while (End < Bytes && Path[End] != '/')
            End++;
        if (End - Start > FsNameMaxBytes)
            return STATUS_NAME_TOO_LONG;
        if (End > Start && (Path[End - 1] == '.' || Path[End - 1] == ' '))
            return STATUS_OBJECT_NAME_INVALID;
    }
    return STATUS_SUCCESS;
}

// On success the caller owns *Open until FsFront_Close; on failure it is NULL and all that was
// taken is released here. Caller is only recorded for the close: taking on its identity is
// FsFront_Become's work.
NTSTATUS FsFront_Create(const std::u16string& Name, ACCESS_MASK Access, ULONG Disposition, ULONG Options,
                        ULONG Attributes, ULONG ShareAccess, const FsCaller& Caller, FsOpen** Open,
                        ULONG_PTR* Information)
{
    *Open = NULL;
    *Information = 0;
    PDEVICE_OBJECT Device = IoHost_ReferenceDevice(FsFront_DeviceName());
    if (Device == NULL)
        return STATUS_OBJECT_PATH_NOT_FOUND;
    UNICODE_STRING FileName{(USHORT)(Name.size() * sizeof(WCHAR)), (USHORT)(Name.size() * sizeof(WCHAR)),
                            (PWCH)Name.data()};
    auto* O = new FsOpen{Device, IoHost_CreateFileObject(Device, &FileName, Access), Access, Caller, PathOfName(Name)};
    // This status stands when no file object could be made, and no request is sent then.
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    if (O->File != NULL) {
        O->File->Flags |= FO_SYNCHRONOUS_IO;
        ACCESS_STATE State{};
        State.OriginalDesiredAccess = Access;
        State.RemainingDesiredAccess = Access;
        SeCaptureSubjectContext(&State.SubjectSecurityContext);
        // The request points at State and Security on this stack, which works because Send returns
        // only after the driver has answered.
        IO_SECURITY_CONTEXT Security{NULL, &State, Access, Options};
        Status = Send(O, IRP_MJ_CREATE, 0, Information, [&](PIRP Irp, PIO_STACK_LOCATION Sp) {
            Sp->Parameters.Create.SecurityContext = &Security;
            // FILE_OPEN_IF (3) with FILE_NON_DIRECTORY_FILE (0x40) gives 0x03000040; the mask
            // keeps option bits out of the disposition's byte.
            Sp->Parameters.Create.Options = Disposition << 24 | (Options & FILE_VALID_OPTION_FLAGS);
            Sp->Parameters.Create.FileAttributes = (USHORT)(Attributes & FILE_ATTRIBUTE_VALID_FLAGS);
            Sp->Parameters.Create.ShareAccess = (USHORT)ShareAccess;
            Irp->Flags |= IRP_CREATE_OPERATION;
        });
        SeReleaseSubjectContext(&State.SubjectSecurityContext);
    }
    if (NT_SUCCESS(Status)) {
        std::lock_guard<std::mutex> Guard(OpenListLock);
        Opens.insert(O);
        *Open = O;
        // Set while the lock is still held, so that no other thread can take the open from the
        // list before it is known whether a process must be let go.
        O->HoldsProcess = FsFront_HoldProcess(Caller.ProcessId);
        return Status;
    }
    // A refused create gets no cleanup or close request; the file object goes before the device it
    // was made on.
    if (O->File != NULL)
        IoHost_FreeFileObject(O->File);
    IoHost_ReleaseDevice(Device);
    delete O;
    return Status;
}

// Frees the open whatever the driver answers, so the pointer is dead on return. The requests run
// under the identity the thread has at the time.
void FsFront_Close(FsOpen* Open)
{
    {
        std::lock_guard<std::mutex> Guard(OpenListLock);
        // Does nothing when FsFront_CloseAll has already taken the open out.
        Opens.erase(Open);
    }
    Send(Open, IRP_MJ_CLEANUP, 0, NULL, [](PIRP, PIO_STACK_LOCATION) {});
    Send(Open, IRP_MJ_CLOSE, 0, NULL, [](PIRP Irp, PIO_STACK_LOCATION) { Irp->Flags |= IRP_CLOSE_OPERATION; });
    IoHost_FreeFileObject(Open->File);
    IoHost_ReleaseDevice(Open->Device);
    // Let go only after the close was sent, so that the process's end is not reported ahead of the
    // closing of its files.
    if (Open->HoldsProcess)
        FsFront_LetGoProcess(Open->Opener.ProcessId);
    delete Open;
}

void FsFront_CloseAll(const FsMount* Session)
{
    // Matching opens are moved here under the lock and closed after it, because FsFront_Close
    // takes the same non-recursive mutex.
    std::set<FsOpen*> Left;
    {
        std::lock_guard<std::mutex> Guard(OpenListLock);
        for (auto At = Opens.begin(); At != Opens.end();)
            if ((*At)->Session == Session) {
                Left.insert(*At);
                At = Opens.erase(At);
            } else {
                At++;
            }
    }
    for (FsOpen* Open : Left) {
        // Must come before the close, which frees the open: a later stat could otherwise still be
        // put to it as the file's writer.
        FsFront_DropWriter(Open);
        // The driver sees the cleanup and close as the opener's; the identity is reset after each
        // open so that it does not leak into the next.
        FsFront_Become(Open->Opener);
        FsFront_Close(Open);
        FsFront_BecomeSystem();
    }
}

NTSTATUS FsFront_QueryInformation(FsOpen* Open, FILE_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length,
                                  ULONG_PTR* Returned)
{
    return Send(Open, IRP_MJ_QUERY_INFORMATION, 0, Returned, [&](PIRP Irp, PIO_STACK_LOCATION Sp) {
        Sp->Parameters.QueryFile.Length = Length;
        Sp->Parameters.QueryFile.FileInformationClass = Class;
        // The caller's own buffer serves as the system buffer; no second one is allocated here.
        Irp->AssociatedIrp.SystemBuffer = Buffer;
        Irp->Flags |= IRP_BUFFERED_IO | IRP_INPUT_OPERATION;
    });
}

NTSTATUS FsFront_SetInformation(FsOpen* Open, FILE_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length,
                                BOOLEAN ReplaceIfExists)
{
    return Send(Open, IRP_MJ_SET_INFORMATION, 0, NULL, [&](PIRP Irp, PIO_STACK_LOCATION Sp) {
        Sp->Parameters.SetFile.Length = Length;
        Sp->Parameters.SetFile.FileInformationClass = Class;
        Sp->Parameters.SetFile.ReplaceIfExists = ReplaceIfExists;
        Irp->AssociatedIrp.SystemBuffer = Buffer;
        Irp->Flags |= IRP_BUFFERED_IO;
    });
}

NTSTATUS FsFront_QueryDirectory(FsOpen* Open, FILE_INFORMATION_CLASS Class, UCHAR Flags, PVOID Buffer, ULONG Length,
                                ULONG_PTR* Returned)
{
    return Send(Open, IRP_MJ_DIRECTORY_CONTROL, IRP_MN_QUERY_DIRECTORY, Returned,
                [&](PIRP Irp, PIO_STACK_LOCATION Sp) {
                    // With SL_RESTART_SCAN the listing starts over; without it the query goes on
                    // where the last one on this open stopped.
                    Sp->Flags = Flags;
                    Sp->Parameters.QueryDirectory.Length = Length;
                    Sp->Parameters.QueryDirectory.FileInformationClass = Class;
                    Irp->UserBuffer = Buffer;
                });
}

NTSTATUS FsFront_QueryVolume(FsOpen* Open, FS_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length,
                             ULONG_PTR* Returned)
{
    return Send(Open, IRP_MJ_QUERY_VOLUME_INFORMATION, 0, Returned, [&](PIRP Irp, PIO_STACK_LOCATION Sp) {
        Sp->Parameters.QueryVolume.Length = Length;
        Sp->Parameters.QueryVolume.FsInformationClass = Class;
        Irp->AssociatedIrp.SystemBuffer = Buffer;
        Irp->Flags |= IRP_BUFFERED_IO | IRP_INPUT_OPERATION;
    });
}

// Major must be IRP_MJ_READ or IRP_MJ_WRITE, as anything but a read is laid out as a write. Done
// may be less than Length, as for a read across the end of the file.
NTSTATUS FsFront_ReadWrite(FsOpen* Open, UCHAR Major, PVOID Buffer, ULONG Length, LONGLONG Offset, ULONG_PTR* Done)
{
    return Send(Open, Major, 0, Done, [&](PIRP Irp, PIO_STACK_LOCATION Sp) {
        if (Major == IRP_MJ_READ) {
            Sp->Parameters.Read.Length = Length;
            Sp->Parameters.Read.ByteOffset.QuadPart = Offset;
            Irp->Flags |= IRP_READ_OPERATION;
        } else {
            Sp->Parameters.Write.Length = Length;
            Sp->Parameters.Write.ByteOffset.QuadPart = Offset;
            Irp->Flags |= IRP_WRITE_OPERATION;
        }
        Irp->UserBuffer = Buffer;
    });
}

NTSTATUS FsFront_Flush(FsOpen* Open, UCHAR Minor)
{
    return Send(Open, IRP_MJ_FLUSH_BUFFERS, Minor, NULL, [](PIRP, PIO_STACK_LOCATION) {});
}

NTSTATUS FsFront_QueryEa(FsOpen* Open, UCHAR Flags, PVOID EaList, ULONG EaListLength, PVOID Buffer, ULONG Length,
                         ULONG_PTR* Returned)
{
    return Send(Open, IRP_MJ_QUERY_EA, 0, Returned, [&](PIRP Irp, PIO_STACK_LOCATION Sp) {
        Sp->Flags = Flags;
        Sp->Parameters.QueryEa.Length = Length;
        Sp->Parameters.QueryEa.EaList = EaList;
        Sp->Parameters.QueryEa.EaListLength = EaListLength;
        Irp->UserBuffer = Buffer;
    });
}

NTSTATUS FsFront_SetEa(FsOpen* Open, PVOID Buffer, ULONG Length)
{
    return Send(Open, IRP_MJ_SET_EA, 0, NULL, [&](PIRP Irp, PIO_STACK_LOCATION Sp) {
        Sp->Parameters.SetEa.Length = Length;
        Irp->UserBuffer = Buffer;
    });
}

NTSTATUS FsFront_LockControl(FsOpen* Open, UCHAR Minor, UCHAR Flags, LONGLONG Offset, LONGLONG Length, ULONG Key)
{
    // The stack location holds a pointer to the length, so it needs a variable that lives until
    // Send returns.
    LARGE_INTEGER Bytes;
    Bytes.QuadPart = Length;
    return Send(Open, IRP_MJ_LOCK_CONTROL, Minor, NULL, [&](PIRP, PIO_STACK_LOCATION Sp) {
        Sp->Flags = Flags;
        Sp->Parameters.LockControl.ByteOffset.QuadPart = Offset;
        Sp->Parameters.LockControl.Length = &Bytes;
        Sp->Parameters.LockControl.Key = Key;
    });
}

NTSTATUS FsFront_Control(FsOpen* Open, ULONG IoControlCode, PVOID Input, ULONG InputLength, PVOID Output,
                         ULONG OutputLength, ULONG_PTR* Returned)
{
    // The device type is the upper half of the code: FSCTL_GET_REPARSE_POINT, 0x000900A8, gives 9,
    // FILE_DEVICE_FILE_SYSTEM, and goes out as a file system control.
    bool FileSystem = DEVICE_TYPE_FROM_CTL_CODE(IoControlCode) == FILE_DEVICE_FILE_SYSTEM;
    UCHAR Major = FileSystem ? IRP_MJ_FILE_SYSTEM_CONTROL : IRP_MJ_DEVICE_CONTROL;
    return Send(Open, Major, FileSystem ? IRP_MN_USER_FS_REQUEST : 0, Returned, [&](PIRP Irp, PIO_STACK_LOCATION) {
        // Its status goes back to Send, which frees the request unsent if the buffers could not be
        // laid out.
        return IoHost_SetDeviceControl(Irp, Major, IoControlCode, Input, InputLength, Output, OutputLength);
    });
}
