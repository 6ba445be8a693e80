// The socket layer's runtime: start and clean-up with the WSK registration
// and the time-outs, memory with a length header, number and text helpers,
// the per-thread last socket error and the log functions.
#include "psock.h"

#include "crt/crt.h"

namespace {
// "PvOs" and "PvNp" read as text in a pool dump.
constexpr ULONG TagGeneral = 0x734F7650;
constexpr ULONG TagNonPaged = 0x704E7650;
// Room for the ULONGLONG in front of each block that holds its requested size. Callers get a
// pointer 8 bytes past the pool block, so such a pointer must never go to ExFreePool directly.
constexpr SIZE_T HeaderSize = 8;
// The status events go to the driver's event log as its "Debug output from
// %2." message (facility 0x2A) in category 1; this layer sees no driver header.
constexpr ULONG DebugEventCategory = 1;
constexpr NTSTATUS DebugOutputMessage = (NTSTATUS)0x402A0010;
// The dump of a status event: a 64-bit count.
constexpr ULONG StatusDumpBytes = sizeof(ULONGLONG);

// Zero silences the text, printf and record logs; PSOCK_LogStatus does not look at it.
ULONG LogLevel;
PSOCK_TEXT_LOG TextLog;
PSOCK_PRINTF_LOG PrintfLog;
PSOCK_RECORD_DUMP RecordDump;
PSOCK_STATUS_LOG StatusLog;
// Tells PSOCK_Startup not to register again and PSOCK_Cleanup whether there is anything to undo.
BOOLEAN Registered;

const WSK_CLIENT_DISPATCH ClientDispatch = {MAKE_WSK_VERSION(1, 0), 0, NULL};
// WSK keeps using the dispatch table while the client is registered, which is why both have static
// storage.
WSK_CLIENT_NPI ClientNpi = {NULL, &ClientDispatch};

// The socket layer's last error of each thread.
thread_local int LastError;

PUCHAR HeaderOf(PCVOID Block) { return (PUCHAR)Block - HeaderSize; }
}

// Volatile because an update through PSOCK_Startup may change the time-outs while sockets are in
// use.
volatile ULONG PsockConnectTimeoutMs;
volatile ULONG PsockReceiveTimeoutMs;
volatile ULONG PsockSendTimeoutMs;
WSK_REGISTRATION PsockWskRegistration;
WSK_CLIENT_CONNECTION_DISPATCH PsockConnectionDispatch;

// Serves both the first start and later changes of settings. With PSOCK_START_UPDATE_ONLY just the
// time-outs and the log level are taken over, and the log callbacks and the registration stay as
// they are.
ULONG PSOCK_Startup(const PsockStartParams* Params)
{
    // The parameters count tenths of a second: 300 becomes 30000 ms. The cast comes first so that
    // the product is formed in ULONG.
    PsockConnectTimeoutMs = (ULONG)Params->ConnectTimeout * 100;
    PsockReceiveTimeoutMs = (ULONG)Params->ReceiveTimeout * 100;
    PsockSendTimeoutMs = (ULONG)Params->SendTimeout * 100;
    LogLevel = Params->LogLevel;
    if (Params->Flags & PSOCK_START_UPDATE_ONLY)
        return 1;
    TextLog = Params->TextLog;
    PrintfLog = Params->PrintfLog;
    RecordDump = Params->RecordDump;
    StatusLog = Params->StatusLog;
    // The table is filled before WskRegister, so that no socket can be created with empty event
    // entries.
    PsockConnectionDispatch.WskReceiveEvent = PWSKReceiveEvent;
    PsockConnectionDispatch.WskDisconnectEvent = PWSKDisconnectEvent;
    PsockConnectionDispatch.WskSendBacklogEvent = NULL;
    // A second start would register twice; the first registration stays.
    if (Registered)
        return 1;
    // A failure leaves Registered FALSE, so a later start tries again.
    if (!NT_SUCCESS(WskRegister(&ClientNpi, &PsockWskRegistration)))
        return 0;
    Registered = TRUE;
    return 1;
}

void PSOCK_Cleanup()
{
    if (!Registered)
        return;
    // WskDeregister waits until captured providers are released and the client's sockets are
    // closed, so the sockets must be closed before this or the call does not return.
    WskDeregister(&PsockWskRegistration);
    Registered = FALSE;
}

// The memory is paged, so it may be allocated and touched only below DISPATCH_LEVEL. It has to be
// released with PSOCK_free, which steps back over the header.
PVOID PSOCK_malloc(SIZE_T Size)
{
    PUCHAR Block = (PUCHAR)ExAllocatePoolWithTag(PagedPool, Size + HeaderSize, TagGeneral);
    if (Block == NULL)
        return NULL;
    *(ULONGLONG*)Block = Size;
    return Block + HeaderSize;
}

// Gives the size that was asked for, not what the pool rounded it up to. The block must come from
// this file's allocators, as the length is read from the header.
SIZE_T PSOCK_BlockLength(PCVOID Block) { return (SIZE_T) * (const ULONGLONG*)HeaderOf(Block); }

// Another size always moves the data, even when it shrinks, so old pointers into the block become
// invalid. When no memory is left the result is NULL and the old block stays valid and still
// belongs to the caller. A Size of 0 does not free; it yields an empty block.
PVOID PSOCK_realloc(PVOID Block, SIZE_T Size)
{
    if (Block == NULL)
        return PSOCK_malloc(Size);
    SIZE_T Old = PSOCK_BlockLength(Block);
    if (Size == Old)
        return Block;
    PUCHAR New = (PUCHAR)ExAllocatePoolWithTag(PagedPool, Size + HeaderSize, TagGeneral);
    if (New == NULL)
        return NULL;
    // Pool blocks are zero-filled, so a growth reads as zeros.
    memcpy(New, HeaderOf(Block), (Size < Old ? Size : Old) + HeaderSize);
    *(ULONGLONG*)New = Size;
    ExFreePool(HeaderOf(Block));
    return New + HeaderSize;
}

// Also frees socket records: they carry the same header, and ExFreePool takes blocks of either
// pool type.
void PSOCK_free(PVOID Block)
{
    if (Block != NULL)
        ExFreePool(HeaderOf(Block));
}

// The record holds a spin lock and is used by event callbacks at DISPATCH_LEVEL, so it must not be
// paged out. Size is ignored; the block always fits one PsockSocket.
PsockSocket* PSOCK_AllocSocket(SIZE_T Size)
{
    UNREFERENCED_PARAMETER(Size);
    PUCHAR Block = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, sizeof(PsockSocket) + HeaderSize, TagNonPaged);
    if (Block == NULL)
        return NULL;
    *(ULONGLONG*)Block = sizeof(PsockSocket);
    return (PsockSocket*)(Block + HeaderSize);
}

// Widens the text and lets RtlUnicodeStringToInteger parse it. Text without a number, text that is
// too long and lack of memory all give 0, which callers cannot tell from a real zero.
ULONG PSOCK_strtoul(PCSTR Text, char** End, int Base)
{
    if (End != NULL)
        PSOCK_LogText("PSOCK_strtoul: END parameter not supported\n");
    SIZE_T Length = strlen(Text);
    // A UNICODE_STRING counts bytes in a USHORT; the limit of 16383 characters keeps the length at
    // 32766 bytes or less.
    if (Length > 0x7FFE / sizeof(WCHAR))
        return 0;
    WCHAR Local[64];
    // Up to 64 characters fit the local array. No place for a terminator is needed, because the
    // string carries its length.
    PWCH Wide = Length <= RTL_NUMBER_OF(Local) ? Local : (PWCH)ExAllocatePoolWithTag(PagedPool, Length * sizeof(WCHAR), TagGeneral);
    if (Wide == NULL)
        return 0;
    // The step through UCHAR prevents sign extension: the byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (SIZE_T i = 0; i < Length; i++)
        Wide[i] = (WCHAR)(UCHAR)Text[i];
    UNICODE_STRING String = {(USHORT)(Length * sizeof(WCHAR)), (USHORT)(Length * sizeof(WCHAR)), Wide};
    ULONG Value = 0;
    if (!NT_SUCCESS(RtlUnicodeStringToInteger(&String, (ULONG)Base, &Value)))
        Value = 0;
    if (Wide != Local)
        ExFreePoolWithTag(Wide, TagGeneral);
    return Value;
}

namespace {
void SwapBytes(PUCHAR A, PUCHAR B, SIZE_T Width)
{
    if (A == B)
        return;
    for (SIZE_T i = 0; i < Width; i++) {
        UCHAR Byte = A[i];
        A[i] = B[i];
        B[i] = Byte;
    }
}

// Both ends are inclusive, so a range cannot express emptiness.
struct SortRange {
    SIZE_T First;
    SIZE_T Last;
};
}

// An iterative quicksort, as recursion would be costly on the small kernel stack. It sorts in
// place, and equal elements may change their order. Compare gets pointers into the array and must
// order consistently.
void PSOCK_qsort(PVOID Base, SIZE_T Count, SIZE_T Width, PSOCK_COMPARE Compare)
{
    if (Count < 2)
        return;
    PUCHAR Items = (PUCHAR)Base;
    auto At = [&](SIZE_T i) { return Items + i * Width; };
    SortRange Stack[62];
    int Depth = 0;
    SortRange Range = {0, Count - 1};
    for (;;) {
        SIZE_T First = Range.First;
        SIZE_T Last = Range.Last;
        if (Last - First + 1 <= 8) {
            // Selection sort: the largest remaining element goes to the end.
            for (SIZE_T End = Last; End > First; End--) {
                SIZE_T Largest = First;
                for (SIZE_T i = First + 1; i <= End; i++)
                    if (Compare(At(i), At(Largest)) > 0)
                        Largest = i;
                SwapBytes(At(Largest), At(End), Width);
            }
            if (Depth == 0)
                return;
            Range = Stack[--Depth];
            continue;
        }
        // Three compares put the median of the first, middle and last element in the middle: 9, 4,
        // 7 becomes 4, 9, 7 and then 4, 7, 9. Sorted input therefore splits evenly.
        SIZE_T Middle = First + (Last - First) / 2;
        if (Compare(At(First), At(Middle)) > 0)
            SwapBytes(At(First), At(Middle), Width);
        if (Compare(At(First), At(Last)) > 0)
            SwapBytes(At(First), At(Last), Width);
        if (Compare(At(Middle), At(Last)) > 0)
            SwapBytes(At(Middle), At(Last), Width);
        // Three-way partition: the elements equal to the pivot gather at
        // [Low, High] and belong to neither side.
        SwapBytes(At(First), At(Middle), Width);
        SIZE_T Low = First;
        SIZE_T i = First + 1;
        SIZE_T High = Last;
        // At(Low) is always a copy of the pivot. With 5, 2, 8, 5 the 2 moves before the pivot (2,
        // 5, 8, 5), the 8 swaps with the end (2, 5, 5, 8), and the last 5 stays, leaving Low = 1
        // and High = 2.
        while (i <= High) {
            int Order = Compare(At(i), At(Low));
            if (Order < 0) {
                SwapBytes(At(Low), At(i), Width);
                Low++;
                i++;
            } else if (Order > 0) {
                // The element swapped in from High has not been compared yet, so i stays where it
                // is.
                SwapBytes(At(i), At(High), Width);
                High--;
            } else {
                i++;
            }
        }
        bool HasLeft = Low > First;
        bool HasRight = High < Last;
        // An empty side gets a placeholder that is not used; Low - 1 would wrap around when Low is
        // 0.
        SortRange Left = {First, HasLeft ? Low - 1 : First};
        SortRange Right = {HasRight ? High + 1 : Last, Last};
        if (!HasLeft && !HasRight) {
            if (Depth == 0)
                return;
            Range = Stack[--Depth];
        } else if (!HasLeft || !HasRight) {
            Range = HasLeft ? Left : Right;
        } else {
            // The larger side is put off and the smaller one sorted first. Each nested range is
            // thus at most half as long, and the stack depth stays within the logarithm of Count.
            bool LeftSmaller = Left.Last - Left.First < Right.Last - Right.First;
            NT_ASSERT(Depth < (int)RTL_NUMBER_OF(Stack));
            Stack[Depth++] = LeftSmaller ? Right : Left;
            Range = LeftSmaller ? Left : Right;
        }
    }
}

// The count passes through 32 unsigned bits, which reach from 1970 into 2106.
LONGLONG PSOCK_time(LONGLONG* Out)
{
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    ULONG Seconds = 0;
    RtlTimeToSecondsSince1970(&Now, &Seconds);
    if (Out != NULL)
        *Out = Seconds;
    return Seconds;
}

// The result is one buffer per thread, overwritten by that thread's next call. As in the C
// library, months count from 0 and years from 1900: March 2024 gives Month 2 and Year 124.
PsockTime* PSOCK_gmtime(const LONGLONG* Seconds)
{
    static thread_local PsockTime Result;
    LARGE_INTEGER Time;
    RtlSecondsSince1970ToTime((ULONG)*Seconds, &Time);
    TIME_FIELDS Fields;
    RtlTimeToTimeFields(&Time, &Fields);
    Result = PsockTime{};
    Result.Second = Fields.Second;
    Result.Minute = Fields.Minute;
    Result.Hour = Fields.Hour;
    Result.Day = Fields.Day;
    Result.Month = Fields.Month - 1;
    Result.Year = Fields.Year - 1900;
    Result.Weekday = Fields.Weekday;
    return &Result;
}

int PSOCK_sscanf(PCSTR Text, PCSTR Format, ...)
{
    UNREFERENCED_PARAMETER(Text);
    UNREFERENCED_PARAMETER(Format);
    PSOCK_LogText("PSOCK_sscanf: NOT IMPLEMENTED\n");
    return 0;
}

// Base 0 lets the prefix choose the radix, so "0x1F" gives 31, unlike the C function.
int PSOCK_atoi(PCSTR Text) { return (int)PSOCK_strtoul(Text, NULL, 0); }

// The copy belongs to the caller, who releases it with PSOCK_free; NULL means no memory.
char* PSOCK_strdup(PCSTR Text)
{
    SIZE_T Length = strlen(Text);
    char* Copy = (char*)PSOCK_malloc(Length + 1);
    if (Copy != NULL)
        memcpy(Copy, Text, Length + 1);
    return Copy;
}

// Writes a single terminator where the C function pads with zeros, and none when Source fills
// Count: with Count 4, "ab" writes three bytes and "abcd" four without a terminator.
char* PSOCK_strncpy(char* Destination, PCSTR Source, SIZE_T Count)
{
    SIZE_T Length = strnlen(Source, Count);
    memcpy(Destination, Source, Length);
    if (Length < Count)
        Destination[Length] = 0;
    return Destination;
}

// The caller must provide room for both texts and one terminator.
char* PSOCK_strcat(char* Destination, PCSTR Source)
{
    SIZE_T Length = strlen(Destination);
    memcpy(Destination + Length, Source, strlen(Source) + 1);
    return Destination;
}

char* PSOCK_getenv(PCSTR Name)
{
    UNREFERENCED_PARAMETER(Name);
    PSOCK_LogText("PSOCK_getenv\n");
    return NULL;
}

BOOLEAN Char_IsDigit(int C) { return C >= '0' && C <= '9'; }

int PSOCK_WSAGetLastError() { return LastError; }
void PSOCK_WSASetLastError(int Error) { LastError = Error; }

void PSOCK_LogText(PCSTR Text)
{
    if (LogLevel > 0 && TextLog != NULL)
        TextLog(0, Text);
}

void PSOCK_LogPrintf(PCSTR Format, ...)
{
    if (LogLevel == 0 || PrintfLog == NULL)
        return;
    va_list Arguments;
    va_start(Arguments, Format);
    PrintfLog(0, Format, Arguments);
    va_end(Arguments);
}

// Title is not used; each dump goes out under the same fixed title at level 2.
void PSOCK_LogRecord(PCSTR Title, ULONG Ignored, PCVOID Data, ULONG Length)
{
    UNREFERENCED_PARAMETER(Title);
    UNREFERENCED_PARAMETER(Ignored);
    if (LogLevel > 0 && RecordDump != NULL)
        RecordDump(2, "ssl3_get_record", Data, Length);
}

// Data must point to 8 readable bytes, as that fixed length goes with it; the receive event passes
// a ULONGLONG for this reason. The message text is fixed too, whatever Text holds.
void PSOCK_LogStatus(PCSTR Text, ULONG A, ULONG B, PCVOID Data)
{
    UNREFERENCED_PARAMETER(Text);
    if (StatusLog == NULL || KeGetCurrentIrql() > DISPATCH_LEVEL)
        return;
    UNICODE_STRING Insertion;
    RtlInitUnicodeString(&Insertion, u"PWSKReceiveEvent failed");
    StatusLog(DebugEventCategory, DebugOutputMessage, A, 0, B, 0, 0, 0, Data, StatusDumpBytes, &Insertion);
}
