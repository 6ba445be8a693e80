// The host's one-shot control calls to the driver: change reports, cache
// changes and listings, parameters and the handle visibility state.
#include "reflector/k2udriver.h"

#include "reflector/k2uwindow.h"

#include "support/driverclient.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr ULONG NoRecordReportKind = 4;      // resets the user's interactive applications
constexpr ULONG SysuserIdInReport = 32;
// The smallest record that still has room for the whole user key at byte 32.
constexpr ULONG MinReport = SysuserIdInReport + sizeof(SysuserId);

// CACHEFSPATH: the fields that come from the caller's entry record.
constexpr ULONG FsPathKindFull = 1;
constexpr ULONG FsPathKindRemove = 2;
constexpr ULONG FsPathKindFullToo = 3;
constexpr ULONG EntryHiddenAttribute = 0x4000000;

// CACHECONTROL's paged list query.
constexpr ULONG ListStep = 1024;
constexpr USHORT EntryLast = PLV_CACHECTL_INDEX_MORE;
constexpr USHORT EntryPartial = PLV_CACHECTL_INDEX_PARTIAL;
// The low 14 bits of an entry's flags word; in a partial list's last entry they say where the next
// query goes on.
constexpr USHORT EntryToken = 0x3FFF;
// Kept free behind what the driver may fill, so that the list always has
// room for its closing entry.
constexpr ULONG ListTail = 4;

// GETPARAM's input and answer.
constexpr ULONG ParamInput = 36;
constexpr ULONG ParamAnswer = 48;
// QUERYVISMAP.
constexpr ULONG VisMapLookup = 0x100014;
constexpr ULONG VisMapValid = 0x1;  // bit 16: the handle is in the list

// The text's characters, at most Max.
size_t CharsOf(const WCHAR* Text, size_t Max)
{
    size_t N = 0;
    while (Text != NULL && N < Max && Text[N] != 0)
        N++;
    return N;
}

// Cuts what does not fit and always closes the text: "ABCDE" in a field of 4 becomes "ABC".
// FieldChars must be at least 1, or the subtraction wraps.
void CopyText(WCHAR* Field, size_t FieldChars, const WCHAR* Text)
{
    size_t N = CharsOf(Text, FieldChars - 1);
    memcpy(Field, Text, N * sizeof(WCHAR));
    Field[N] = 0;
}

// Copies the bytes out, so the offset need not be aligned for T.
template <typename T> T At(const BYTE* Record, size_t Offset)
{
    T Value;
    memcpy(&Value, Record + Offset, sizeof Value);
    return Value;
}

// An entry starts with two 16-bit words, its length and its flags; adding the length to its offset
// gives the next entry.
USHORT LengthOf(const BYTE* Entry) { return At<USHORT>(Entry, 0); }
USHORT FlagsOf(const BYTE* Entry) { return At<USHORT>(Entry, 2); }
void SetFlags(BYTE* Entry, USHORT Flags) { memcpy(Entry + 2, &Flags, 2); }

// The entry that ends the chain from Start within Size bytes: the one
// flagged last, the one whose length is 0, or the one whose length would
// run past Size, which is then made the last with length 0.
ULONG CloseChain(BYTE* List, ULONG Start, ULONG Size)
{
    ULONG At = Start;
    for (;;) {
        BYTE* Entry = List + At;
        USHORT Length = LengthOf(Entry);
        if ((FlagsOf(Entry) & EntryLast) != 0 || Length == 0)
            return At;
        // A length below 4 cannot cover the entry's own header. The tail ensures that the next
        // header can be read: with Size 1028, an entry at 1000 of length 24 leads to 1024, where 4
        // bytes remain, while length 28 is closed here. Each step therefore moves forward and
        // stays inside the buffer.
        if (Length < 4 || At + Length + ListTail > Size) {
            memset(Entry, 0, 2);
            // The other flag bits are kept, so a token in this entry can still be read.
            SetFlags(Entry, FlagsOf(Entry) | EntryLast);
            return At;
        }
        At += Length;
    }
}

}  // namespace

// The error is read right after the open, before another call can replace it. This relies on
// m_device being declared ahead of m_openError, as members are initialized in that order.
k2uDeviceCall::k2uDeviceCall()
    : m_device(DriverClient_Open(0, FILE_FLAG_OVERLAPPED)),
      m_openError(m_device == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS)
{
}

k2uDeviceCall::~k2uDeviceCall()
{
    if (m_device != INVALID_HANDLE_VALUE)
        CloseHandle(m_device);
}

DWORD k2uDeviceCall::Send(ULONG Code, const void* In, ULONG InLength, void* Out, ULONG OutLength, DWORD* Returned)
{
    DWORD Got = 0;
    // Cleared first, so a caller sees 0 bytes after any failure.
    if (Returned != nullptr)
        *Returned = 0;
    if (m_device == INVALID_HANDLE_VALUE)
        return m_openError;
    // The handle is overlapped, as the device is opened; the call is waited for.
    OVERLAPPED Overlapped = {};
    Overlapped.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (Overlapped.hEvent == NULL)
        return GetLastError();
    DWORD Error = ERROR_SUCCESS;
    if (!DeviceIoControl(m_device, Code, (LPVOID)In, InLength, Out, OutLength, &Got, &Overlapped)) {
        // A pending call is no failure. It has to be waited for before returning, because the
        // driver may still use the OVERLAPPED and the caller's buffers.
        Error = GetLastError();
        if (Error == ERROR_IO_PENDING)
            Error = GetOverlappedResult(m_device, &Overlapped, &Got, TRUE) ? ERROR_SUCCESS : GetLastError();
    }
    CloseHandle(Overlapped.hEvent);
    if (Returned != nullptr && Error == ERROR_SUCCESS)
        *Returned = Got;
    return Error;
}

// The key is written into the caller's own record, which must therefore be writable and as long as
// its first four bytes say. With a null record, a zeroed one of minimum length and kind 4 is sent
// instead.
HRESULT k2uWindow::ReportChange(BYTE* Record)
{
    BYTE Empty[PLV_CHANGE_REPORT_MIN] = {};
    if (Record == NULL) {
        ULONG Length = sizeof Empty;
        memcpy(Empty, &Length, 4);
        memcpy(Empty + 4, &NoRecordReportKind, 4);
        Record = Empty;
    }
    ULONG Length = At<ULONG>(Record, 0);
    // The record must hold the user's key it is sent with.
    if (Length < MinReport)
        return E_INVALIDARG;
    SysuserId User;
    FillSetupRequest(&User);
    memcpy(Record + SysuserIdInReport, &User, sizeof User);
    k2uDeviceCall Device;
    return k2uWin32Result(Device.Send(IOCTL_PLVMRX_REPORTCHANGE, Record, Length, NULL, 0));
}

void k2uBuildCacheFsPath(ULONG Value, ULONG SecondValue, const WCHAR* Path, const WCHAR* Text,
                         const BYTE* ItemRecord, ULONG Kind, std::vector<BYTE>& Record)
{
    size_t TextChars = CharsOf(Text, (size_t)-1);
    // The text follows the fixed part without a closing zero; 3 characters add 6 bytes, and Size
    // tells where it ends. The vector must not be resized while R is in use.
    Record.assign(sizeof(PlvCacheFsPathRecord) + 2 * TextChars, 0);
    auto* R = (PlvCacheFsPathRecord*)Record.data();
    R->Size = (ULONG)Record.size();
    R->Flags = PLV_FSPATH_SENDER;
    R->MapIndex = Value;
    // Kinds 1 and 3 copy the entry's fields. Without an entry they leave just the sender flag and
    // the texts.
    if (ItemRecord != NULL && (Kind == FsPathKindFull || Kind == FsPathKindFullToo)) {
        auto* Entry = (const PlvEntryInfo*)ItemRecord;
        R->PathDepth = Entry->PathDepth;
        R->ObjectType = Entry->ObjectType;
        R->OwnerId = Entry->OwnerId;
        R->ModifierId = Entry->ModifierId;
        R->LockOwnerId = Entry->LockOwnerId;
        R->CreationTime = Entry->ChangeTime;
        R->LastWriteTime = Entry->LastWriteTime;
        R->EndOfFile = Entry->EndOfFile;
        R->Flags |= PLV_FSPATH_FULL;
        if (Entry->Version > 0) {
            R->Version = Entry->Version;
            R->Flags |= PLV_FSPATH_VERSION_VALUE;
        }
        // An owner of 0 means no lock here, so a SecondValue of 0 does not pass as the holder.
        if (Entry->LockOwnerId != 0 && Entry->LockOwnerId == SecondValue)
            R->Flags |= PLV_FSPATH_LOCKED_BY_SENDER;
        if (Entry->Attributes & EntryHiddenAttribute)
            R->Flags |= PLV_FSPATH_HIDDEN;
    } else if (Kind == FsPathKindRemove) {
        R->Flags |= PLV_FSPATH_REMOVE;
    }
    CopyText(R->ParentHandles, PLV_FSPATH_HANDLE_CHARS, Path);
    // The entry's object handle, the first of its UTF-8 texts, when it
    // ends inside the entry.
    USHORT EntrySize = ItemRecord != NULL ? ((const PlvEntryInfo*)ItemRecord)->Size : 0;
    const char* Utf8 = EntrySize > PLV_ENTRY_INFO_HEAD ? (const char*)ItemRecord + PLV_ENTRY_INFO_HEAD : NULL;
    // Done for any kind, removal included, as long as an entry is given.
    WString Handle;
    if (Utf8 != NULL && memchr(Utf8, 0, EntrySize - PLV_ENTRY_INFO_HEAD) != NULL &&
        Handle.AssignUtf8(Utf8))
        CopyText(R->ObjectHandle, PLV_FSPATH_HANDLE_CHARS, Handle.GetText());
    if (TextChars != 0)
        memcpy(Record.data() + PLV_FSPATH_FIXED_SIZE, Text, 2 * TextChars);
}

HRESULT k2uWindow::CacheFsPath(ULONG Value, ULONG SecondValue, const WCHAR* Path, const WCHAR* Text,
                               const BYTE* ItemRecord, ULONG Kind)
{
    std::vector<BYTE> Record;
    k2uBuildCacheFsPath(Value, SecondValue, Path, Text, ItemRecord, Kind, Record);
    SysuserId User;
    FillSetupRequest(&User);
    // The builder leaves the key zeroed, so it has to be filled in before the record is sent.
    memcpy(&((PlvCacheFsPathRecord*)Record.data())->SysuserId, &User, sizeof User);
    k2uDeviceCall Device;
    // A device that cannot be opened gives plain E_FAIL here, where ReportChange passes on the
    // open's own error.
    if (Device.OpenError() != ERROR_SUCCESS)
        return E_FAIL;
    return k2uWin32Result(Device.Send(IOCTL_PLVMRX_CACHEFSPATH, Record.data(), (ULONG)Record.size(), NULL, 0));
}

// Collects the driver's list part by part into one growing buffer. On S_OK the caller owns *Out
// and releases it with free; on failure it stays NULL.
HRESULT k2uWindow::CacheControl(ULONG Value, const WCHAR* Name, BYTE** Out)
{
    *Out = NULL;
    PlvCacheControlRecord Request = {};
    Request.Flags = PLV_CACHECTL_LIST_CHILDREN;
    FillSetupRequest(&Request.SysuserId);
    Request.Value = Value;
    CopyText(Request.Text, PLV_CACHECTL_TEXT_CHARS, Name);
    k2uDeviceCall Device;
    if (Device.OpenError() != ERROR_SUCCESS)
        return E_FAIL;
    ULONG Size = ListStep;
    auto* List = (BYTE*)calloc(Size + ListTail, 1);
    if (List == NULL)
        return E_OUTOFMEMORY;
    // Each part is written over the entry that announced it; a token that
    // does not move on ends the list where it stands.
    ULONG Part = 0;
    // Starts at 0, so a token of 0 also ends the list.
    ULONG LastToken = 0;
    for (;;) {
        // The driver is offered Size less what is already filled; the tail behind Size is never
        // given to it.
        DWORD Error = Device.Send(IOCTL_PLVMRX_CACHECONTROL, &Request, sizeof Request, List + Part, Size - Part);
        if (Error != ERROR_SUCCESS) {
            free(List);
            return k2uWin32Result(Error);
        }
        // The first entry of a part carries the partial flag when more is to come. The flag is a
        // message to this loop and is removed from the finished list.
        BYTE* First = List + Part;
        if ((FlagsOf(First) & EntryPartial) == 0)
            break;
        SetFlags(First, FlagsOf(First) & ~EntryPartial);
        ULONG Last = CloseChain(List, Part, Size + ListTail);
        USHORT Flags = FlagsOf(List + Last);
        ULONG Token = Flags & EntryToken;
        if ((Flags & EntryLast) == 0 || LengthOf(List + Last) == 0 || Token <= LastToken) {
            memset(List + Last, 0, 4);
            break;
        }
        SetFlags(List + Last, Flags & ~EntryToken);
        LastToken = Token;
        // A failed realloc leaves the old block allocated, so it is kept in List and freed.
        auto* Grown = (BYTE*)realloc(List, Size + ListStep + ListTail);
        if (Grown == NULL) {
            free(List);
            return E_OUTOFMEMORY;
        }
        List = Grown;
        Size += ListStep;
        // If the first part's last entry is at 1000 with token 5, the next answer is written from
        // 1000 on, with 1048 bytes of room, and the query carries 5 in its upper half.
        Part = Last;
        // The bytes realloc adds are not zeroed; clearing them makes the chain end here if the
        // driver writes nothing.
        memset(List + Part, 0, Size + ListTail - Part);
        Request.Flags = (Token << 16) + PLV_CACHECTL_LIST_CHILDREN;
    }
    CloseChain(List, 0, Size + ListTail);
    *Out = List;
    return S_OK;
}

HRESULT k2uWindow::GetMrxParam(ULONG Number, ULONG* Value, const WCHAR* Name)
{
    size_t NameChars = CharsOf(Name, (size_t)-1);
    // A name of 4 characters takes 36 + 8 + 2 = 46 bytes, closing zero included; without a name
    // the 36 bytes go alone.
    std::vector<BYTE> In(Name != NULL ? ParamInput + 2 * NameChars + 2 : ParamInput, 0);
    SysuserId User;
    FillSetupRequest(&User);
    memcpy(In.data(), &User, sizeof User);
    memcpy(In.data() + offsetof(PlvDriverParam, Number), &Number, 4);
    if (NameChars != 0)
        memcpy(In.data() + ParamInput, Name, 2 * NameChars);
    BYTE Answer[ParamAnswer] = {};
    k2uDeviceCall Device;
    DWORD Returned = 0;
    DWORD Error = Device.Send(IOCTL_PLVMRX_GETPARAM, In.data(), (ULONG)In.size(), Answer, sizeof Answer, &Returned);
    if (Error != ERROR_SUCCESS)
        return k2uWin32Result(Error);
    // A shorter answer would leave the zeros of the buffer to be taken for a real value.
    if (Returned < offsetof(PlvDriverParam, Value) + 4)
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    *Value = At<ULONG>(Answer, offsetof(PlvDriverParam, Value));
    return S_OK;
}

// Success has two values: 0x10001 gives S_FALSE, the handle is in the list, and 0x1 gives S_OK, it
// is not. Callers must compare the result, as SUCCEEDED holds for both.
HRESULT k2uWindow::QueryDriverState(ULONG Value, const WCHAR* Name)
{
    size_t NameChars = CharsOf(Name, (size_t)-1);
    std::vector<BYTE> In(sizeof(PlvMapSelector) + 2 * NameChars, 0);
    auto* Selector = (PlvMapSelector*)In.data();
    FillSetupRequest(&Selector->SysuserId);
    Selector->LookupFlags = VisMapLookup;
    Selector->Handle = Value;
    if (NameChars != 0)
        memcpy(In.data() + offsetof(PlvMapSelector, Name), Name, 2 * NameChars);
    ULONG Answer = 0;
    DWORD Returned = 0;
    k2uDeviceCall Device;
    if (Device.OpenError() != ERROR_SUCCESS ||
        Device.Send(IOCTL_PLVMRX_QUERYVISMAP, In.data(), (ULONG)In.size(), &Answer, sizeof Answer, &Returned) !=
            ERROR_SUCCESS)
        return E_ACCESSDENIED;
    // A zero or short answer is E_FAIL; a nonzero one without the valid bit falls through to
    // E_UNEXPECTED.
    if (Returned < sizeof Answer || Answer == 0)
        return E_FAIL;
    if (Answer & VisMapValid)
        return (HRESULT)((Answer >> 16) & 1);
    return E_UNEXPECTED;
}
