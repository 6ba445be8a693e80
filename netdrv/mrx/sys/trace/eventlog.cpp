/*
 * Turns an event's numbers, optional dump and optional insertion string into one error-log packet
 * and hands it to the I/O manager. All writers end in SysLog_WriteEntry, which alone sizes, cuts,
 * fills and sends the packet. The others first pass a gate, bring their texts into the form the
 * next writer takes, and forward the numbers unchanged. Wide C strings are only viewed in place,
 * while a change of encoding makes a temporary copy that is freed after the write. The message
 * table stands apart from this path: a packet carries just the id, and the text is joined to it
 * when the log is read.
 */
#include "eventlog.h"

#include "astring.h"
#include "devstate.h"
#include "pool.h"
#include "settings.h"

#include "nt/ntmsgtable.h"

namespace {

// Room behind the fixed part of the largest packet; a packet cut to fit
// leaves eight bytes of it unused. An insertion string that gives way to a
// dump keeps at least StringKeptBytes.
constexpr ULONG PacketRoom = SYSLOG_PACKET_MAX - SYSLOG_PACKET_HEADER;
constexpr ULONG CutRoom = PacketRoom - 8;
constexpr ULONG StringKeptBytes = 32;

// Id is compared whole, severity and facility bits included, so the same code under another
// severity is a different message.
struct Message {
    NTSTATUS Id;
    PCSTR Text;
};

// English (United States), the one language of the table.
constexpr ULONG MessageLanguage = 0x409;

// In a driver's log entry %1 is the device name, which the I/O manager supplies, so the packet's
// own insertion string is %2. A text without %2 does not show the string.
constexpr Message Messages[] = {
    {PLVMSG_REDIRECTOR_STARTED, "Redirector started\r\n"},
    {PLVMSG_REDIRECTOR_STOPPED, "Redirector stopped\r\n"},
    {PLVMSG_OFFLINE_DISCONNECT, "Offline synchronization detected a network disconnect for '%2'\r\n"},
    {PLVMSG_PROXY_CHANGED, "Proxy selection is changed to %2.\r\n"},
    {PLVMSG_AUTOSAVE_ASSOCIATION_FAILED, "Auto-save association failed for %2.\r\n"},
    {PLVMSG_UPLOAD_COMPLETED, "Upload completed for %2.\r\n"},
    {PLVMSG_DEBUG_OUTPUT, "Debug output from %2.\r\n"},
    {PLVMSG_SINGLE_QUERY_COMPLETED, "Single query completed for %2.\r\n"},
    {PLVMSG_DIRECTORY_QUERY_COMPLETED, "Directory query completed for %2.\r\n"},
    {PLVMSG_IO_CONTROL, "PLVMRX IO control (param=%2).\r\n"},
    {PLVMSG_UPLOAD_CONTROL, "Upload control (param=%2).\r\n"},
    {PLVMSG_CACHE_QUERY_STATUS, "Cache query status (param=%2).\r\n"},
    {PLVMSG_SITEMINDER_CHALLENGE, "SiteMinder authentication challenge for %2.\r\n"},
    {PLVMSG_HTTP_POSTPROCESS_COMPLETED, "HTTP postprocess completed for %2.\r\n"},
    {PLVMSG_EXPIRED_SESSION_UNRECOVERED, "Could not recover from an expired logon session.\r\n"},
    {PLVMSG_LOW_STACK, "%2 detected low stack space\r\n"},
    {PLVMSG_ENUMERATION_CAPACITY_EXCEEDED, "Enumeration capacity exceeded for '%2'\r\n"},
    {PLVMSG_OBSOLETE_WORK_NOT_DELETED,
     "Obsolete work '%2' cannot be deleted. A subsequent check-out may malfunction.\r\n"},
    {PLVMSG_OBSOLETE_FILE_TIMEOUT, "Obsolete File '%2' may not have been written due to a timeout error.\r\n"},
    {PLVMSG_SOCKET_ROUTINE_FAILED, "Socket routine %2 failed.\r\n"},
    {PLVMSG_BUFFER_FILE_NOT_CREATED, "Buffering file could not be created %2.\r\n"},
    {PLVMSG_BUFFER_FILE_NOT_OPENED, "Buffering file could not be opened %2.\r\n"},
    {PLVMSG_BUFFER_FILE_NOT_WRITTEN, "Buffering file could not be written %2.\r\n"},
    {PLVMSG_BUFFER_FILE_NOT_READ, "Buffering file could not be read %2.\r\n"},
    {PLVMSG_SID_NOT_FOUND, "SID not found in RxContext for %2.\r\n"},
    {PLVMSG_LOGON_USER_LOOKUP_FAILED, "Logon user lookup failed for %2.\r\n"},
    {PLVMSG_USER_CREDENTIAL_LOOKUP_FAILED, "User credential lookup failed in accessing server %2.\r\n"},
    {PLVMSG_SHARE_INIT_FAILED, "Network share initialization failed for %2.\r\n"},
    {PLVMSG_RANGE_HEADER_INCONSISTENT, "Range header parsing inconsistency for %2.\r\n"},
    {PLVMSG_HTTP_DATA_CORRUPTION, "A possible HTTP data corruption detected.\r\n"},
    {PLVMSG_CONNECT_RETRIED, "Connect succeeded but had to retry.\r\n"},
    {PLVMSG_CONNECT_NO_ADDRESS, "Could not establish connection (ip address not found)\r\n"},
    {PLVMSG_CONNECT_FAILED, "Could not establish connection (socket connect failed)\r\n"},
    {PLVMSG_SSL_CONNECT_FAILED, "Could not establish SSL connection\r\n"},
    {PLVMSG_LOGON_FAILED, "Lumavault user logon failed (server '%2')\r\n"},
};

// The same table as the module's message table, which the event log's
// readers format the entries' texts from.
PLV_MESSAGE_TABLE(MessageTable, Messages, MessageLanguage);

// SysLog_WriteEntry tests this alone and has no IRQL check, so whoever calls it directly above
// APC_LEVEL must pass a dump and a string that are resident in memory.
BOOLEAN EventLogOn()
{
    return (PlvEventLogOptions & EVENTLOG_SYSTEM_LOG) != 0;
}

// The wrappers' gate.
BOOLEAN WrapperMayWrite()
{
    // APC_LEVEL is the highest level at which a page fault can be served, and the wrappers read
    // and convert texts that may be paged.
    return EventLogOn() && KeGetCurrentIrql() <= APC_LEVEL;
}

// The debug events' gate: the trace level counts too, and the text is formatted in paged memory.
BOOLEAN DebugEventMayWrite()
{
    return EventLogOn() && (PlvTroubleshootOptions & TROUBLESHOOT_TRACE_LEVEL) != 0 &&
           KeGetCurrentIrql() == PASSIVE_LEVEL;
}

// Copies a string cut to Room bytes (Room below its length): short room keeps
// the head; otherwise head and tail stay around "...". The last two bytes of
// Room stay zero.
void CopyShortened(PUCHAR Target, const UCHAR* Text, ULONG Length, ULONG Room)
{
    // Room for "..." and a useful piece on both sides is lacking here, so only the head is kept:
    // Room 10 takes 8 bytes of text and leaves 2 zero.
    if (Room <= 12) {
        if (Room >= 2)
            RtlCopyMemory(Target, Text, Room - 2);
        return;
    }
    static const WCHAR Dots[] = u"...";
    constexpr ULONG DotsBytes = sizeof(Dots) - sizeof(WCHAR);
    // Half is made even so that no WCHAR is split. Room 94 gives Half 46 and Tail 46: 40 bytes of
    // head, 6 of dots and 46 of tail make 92, and the last 2 stay as the caller zeroed them. Room
    // above 12 makes Half at least 6, so the head's length cannot go below zero.
    ULONG Half = (Room / 2) & ~1u;
    ULONG Tail = Room - Half - 2;
    RtlCopyMemory(Target, Text, Half - DotsBytes);
    RtlCopyMemory(Target + Half - DotsBytes, Dots, DotsBytes);
    RtlCopyMemory(Target + Half, Text + Length - Tail, Tail);
}

// The packet is allocated in the name of the driver's device; before that device exists the
// allocation gets NULL.
PVOID ErrorLogObject()
{
    return PlvDevice != NULL ? PlvDevice->DeviceObject : NULL;
}

// A C string as a counted view; FALSE when it is too long for one.
BOOLEAN WideView(PCWSTR Text, PUNICODE_STRING View)
{
    // The view points into Text and copies nothing, so it is valid only as long as Text is.
    return NT_SUCCESS(RtlInitUnicodeStringEx(View, Text));
}

}

// Gives the table's own static text with "%2" still in it; the caller must neither free nor change
// it.
PCSTR SysLog_MessageText(NTSTATUS MessageId)
{
    for (const Message& M : Messages)
        if (M.Id == MessageId)
            return M.Text;
    return NULL;
}

void SysLog_WriteEntry(ULONG Category, NTSTATUS MessageId, ULONG UniqueValue, NTSTATUS FinalStatus,
                       ULONG MajorFunction, ULONG RetryCount, ULONG SequenceNumber, ULONG IoControlCode,
                       PCVOID Dump, ULONG DumpLength, PCUNICODE_STRING Insertion)
{
    if (!EventLogOn())
        return;
    // A pointer without a length, or a length without a pointer, counts as no dump.
    const BOOLEAN HasDump = Dump != NULL && DumpLength != 0;
    // An odd last byte is dropped, since the string consists of whole WCHARs.
    const ULONG StringLength = Insertion != NULL ? Insertion->Length & ~1u : 0;
    ULONG D = HasDump ? DumpLength : 0;
    // The dump area is counted in whole ULONGs: D bytes are copied, P bytes are reserved, so a
    // 10-byte dump takes 12.
    ULONG P = (D + 3) & ~3u;
    ULONG S = StringLength;
    // Room for the terminating zero, needed even when the string is empty.
    const ULONG T = Insertion != NULL ? sizeof(WCHAR) : 0;
    // Captures by reference, so each test below sees the cuts made before it. The sum is 64 bits
    // wide because a very long dump could wrap a ULONG and seem to fit.
    auto Size = [&] { return (ULONGLONG)SYSLOG_PACKET_HEADER + P + S + T; };

    // Fit the packet: the string gives way first, then the dump.
    if (Size() > SYSLOG_PACKET_MAX && HasDump && S > StringKeptBytes) {
        // The string gets what the dump leaves. With P 100 and a 120-byte string the size is 266;
        // S becomes 196 - 100 - 2 = 94 and the packet is exactly 240. A dump that fills the room
        // by itself leaves S at 32, and the next step then cuts the dump.
        S = P + T < PacketRoom ? PacketRoom - P - T : StringKeptBytes;
    }
    if (Size() > SYSLOG_PACKET_MAX && HasDump) {
        // S is at most 32 here, so the subtraction cannot wrap. A 300-byte dump with S 32 is cut
        // to 152 bytes, giving a packet of 230. The eight spare bytes also outweigh the rounding
        // of P, so the new D stays below DumpLength and the copy never reads past the dump.
        P = D = ((CutRoom - S - T) / 4) * 4;
    }
    if (Size() > SYSLOG_PACKET_MAX && !HasDump && S != 0) {
        // Without a dump a long string is cut to 188 - 2 = 186 bytes, giving a packet of 232.
        S = CutRoom - T;
    }
    if (Size() > SYSLOG_PACKET_MAX)
        return;

    // The size is at most 240 by now, so the cast to UCHAR loses nothing.
    auto* Packet = (PIO_ERROR_LOG_PACKET)IoAllocateErrorLogEntry(ErrorLogObject(), (UCHAR)Size());
    if (Packet == NULL)
        return;
    // The later steps rely on this zeroing: the padding after the dump, the string's terminator
    // and the end of a shortened string are never written explicitly.
    RtlZeroMemory(Packet, (SIZE_T)Size());
    Packet->MajorFunctionCode = (UCHAR)MajorFunction;
    Packet->RetryCount = (UCHAR)RetryCount;
    Packet->EventCategory = (USHORT)Category;
    Packet->ErrorCode = MessageId;
    Packet->UniqueErrorValue = UniqueValue;
    Packet->FinalStatus = FinalStatus;
    Packet->SequenceNumber = SequenceNumber;
    Packet->IoControlCode = IoControlCode;
    if (HasDump) {
        // The size field takes the padded length, as the I/O manager expects a multiple of a
        // ULONG, while only D bytes are read from the caller.
        Packet->DumpDataSize = (USHORT)P;
        RtlCopyMemory(Packet->DumpData, Dump, D);
    }
    if (Insertion != NULL) {
        Packet->NumberOfStrings = 1;
        // DumpData starts at offset 40, one ULONG before the end of the 44-byte header, so the
        // string lies behind the dump with a zero word between. With P 12 the dump area is 40 to
        // 51 and the string starts at 56.
        Packet->StringOffset = (USHORT)(SYSLOG_PACKET_HEADER + P);
        PUCHAR Target = (PUCHAR)Packet + Packet->StringOffset;
        if (S < StringLength)
            CopyShortened(Target, (const UCHAR*)Insertion->Buffer, StringLength, S);
        else if (S != 0)
            RtlCopyMemory(Target, Insertion->Buffer, S);
    }
    // The I/O manager owns the packet from here on and frees it, so it must not be touched again.
    IoWriteErrorLogEntry(Packet);
}

void SysLog_WriteEntryUniStr(ULONG Category, NTSTATUS MessageId, ULONG UniqueValue, NTSTATUS FinalStatus,
                             ULONG MajorFunction, ULONG RetryCount, ULONG SequenceNumber, ULONG IoControlCode,
                             PCUNICODE_STRING DumpText, PCUNICODE_STRING Insertion)
{
    if (!WrapperMayWrite())
        return;
    AString Narrow;
    AString_Init(&Narrow);
    // A text that cannot be converted drops the whole event rather than writing it without its
    // dump.
    if (DumpText != NULL && DumpText->Length != 0 && !AString_AssignUniStr(&Narrow, DumpText))
        return;
    // With no dump text Narrow is still as initialised, and its zero length makes the common
    // writer leave the dump out.
    SysLog_WriteEntry(Category, MessageId, UniqueValue, FinalStatus, MajorFunction, RetryCount, SequenceNumber,
                      IoControlCode, Narrow.Buffer, Narrow.Length, Insertion);
    AString_Free(&Narrow);
}

void SysLog_WriteEntryWide(ULONG Category, NTSTATUS MessageId, ULONG UniqueValue, NTSTATUS FinalStatus,
                           ULONG MajorFunction, ULONG RetryCount, ULONG SequenceNumber, ULONG IoControlCode,
                           PCWSTR DumpText, PCUNICODE_STRING Insertion)
{
    if (!WrapperMayWrite())
        return;
    // Starts out empty so that an absent text reaches the next writer as a string of length 0,
    // which means no dump there.
    UNICODE_STRING Dump = {};
    if (DumpText != NULL && !WideView(DumpText, &Dump))
        return;
    SysLog_WriteEntryUniStr(Category, MessageId, UniqueValue, FinalStatus, MajorFunction, RetryCount, SequenceNumber,
                            IoControlCode, &Dump, Insertion);
}

void SysLog_WriteEntryWide2(ULONG Category, NTSTATUS MessageId, ULONG UniqueValue, NTSTATUS FinalStatus,
                            ULONG MajorFunction, ULONG RetryCount, ULONG SequenceNumber, ULONG IoControlCode,
                            PCWSTR DumpText, PCWSTR Insertion)
{
    if (!WrapperMayWrite())
        return;
    // Set only when Insertion is given; the call below passes NULL otherwise, so the unset view is
    // never read.
    UNICODE_STRING String;
    if (Insertion != NULL && !WideView(Insertion, &String))
        return;
    SysLog_WriteEntryWide(Category, MessageId, UniqueValue, FinalStatus, MajorFunction, RetryCount, SequenceNumber,
                          IoControlCode, DumpText, Insertion != NULL ? &String : NULL);
}

void SysLog_WriteEntryUniStr2(ULONG Category, NTSTATUS MessageId, ULONG UniqueValue, NTSTATUS FinalStatus,
                              ULONG MajorFunction, ULONG RetryCount, ULONG SequenceNumber, ULONG IoControlCode,
                              PCUNICODE_STRING DumpText, PCWSTR Insertion)
{
    if (!WrapperMayWrite())
        return;
    UNICODE_STRING String;
    if (Insertion != NULL && !WideView(Insertion, &String))
        return;
    SysLog_WriteEntryUniStr(Category, MessageId, UniqueValue, FinalStatus, MajorFunction, RetryCount, SequenceNumber,
                            IoControlCode, DumpText, Insertion != NULL ? &String : NULL);
}

// The dump goes through as raw bytes, without the conversion to narrow text that the DumpText
// writers make.
void SysLog_WriteEntryData(ULONG Category, NTSTATUS MessageId, ULONG UniqueValue, NTSTATUS FinalStatus,
                           ULONG MajorFunction, ULONG RetryCount, ULONG SequenceNumber, ULONG IoControlCode,
                           PCVOID Dump, ULONG DumpLength, PCWSTR Insertion)
{
    if (!WrapperMayWrite())
        return;
    UNICODE_STRING String;
    if (Insertion != NULL && !WideView(Insertion, &String))
        return;
    SysLog_WriteEntry(Category, MessageId, UniqueValue, FinalStatus, MajorFunction, RetryCount, SequenceNumber,
                      IoControlCode, Dump, DumpLength, Insertion != NULL ? &String : NULL);
}

void SysLog_WriteEntryText(ULONG Category, NTSTATUS MessageId, ULONG UniqueValue, NTSTATUS FinalStatus,
                           ULONG MajorFunction, ULONG RetryCount, ULONG SequenceNumber, ULONG IoControlCode,
                           PCVOID Dump, ULONG DumpLength, PCSTR Insertion)
{
    if (!WrapperMayWrite())
        return;
    UString Wide;
    AString_Init(&Wide);
    // NULL and an empty text differ: NULL gives a packet without a string, while an empty text
    // skips the conversion and passes the empty Wide, so the packet has one string and %2 becomes
    // nothing.
    if (Insertion != NULL && Insertion[0] != 0 && !UString_AssignUtf8(&Wide, Insertion, -1))
        return;
    SysLog_WriteEntry(Category, MessageId, UniqueValue, FinalStatus, MajorFunction, RetryCount, SequenceNumber,
                      IoControlCode, Dump, DumpLength, Insertion != NULL ? &Wide : NULL);
    AString_Free(&Wide);
}

void SysLog_WriteNamedEvent(PCWSTR RoutineName, NTSTATUS FinalStatus, ULONG UniqueValue, ULONG MajorFunction,
                            ULONG RetryCount, ULONG SequenceNumber, ULONG IoControlCode, PCVOID Dump,
                            ULONG DumpLength)
{
    if (!DebugEventMayWrite())
        return;
    // Without a routine name the event is still written, just with no insertion string.
    UNICODE_STRING Name;
    if (RoutineName != NULL && !WideView(RoutineName, &Name))
        return;
    SysLog_WriteEntry(PLVMSG_CATEGORY_DEBUG, PLVMSG_DEBUG_OUTPUT, UniqueValue, FinalStatus, MajorFunction,
                      RetryCount, SequenceNumber, IoControlCode, Dump, DumpLength,
                      RoutineName != NULL ? &Name : NULL);
}

void PLVSYSLOGPRINTF(PCWSTR RoutineName, NTSTATUS FinalStatus, ULONG UniqueValue, ULONG MajorFunction,
                     ULONG RetryCount, ULONG SequenceNumber, ULONG IoControlCode, PCSTR Format, ...)
{
    if (!DebugEventMayWrite())
        return;
    va_list Args;
    va_start(Args, Format);
    AStringFormatSizes Sizes;
    PCHAR Text = NULL;
    // Stays a failure when measuring or allocating fails, so the event is then dropped without a
    // word.
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    // The text is formatted in two passes: the first measures it, the second writes into a block
    // of that size, with the same size as its limit.
    if (AString_GetFormatLength(Format, Args, &Sizes)) {
        Text = (PCHAR)Pool_Alloc(Sizes.Total, PLV_TAG_MISC);
        if (Text != NULL) {
            va_list Copy;
            va_copy(Copy, Args);
            Status = RtlStringCbVPrintfA(Text, Sizes.Total, Format, Copy);
            va_end(Copy);
        }
    }
    va_end(Args);
    // On STATUS_BUFFER_OVERFLOW the text is cut but still ends in a zero, so strlen holds. The
    // common writer may shorten it further to fit the packet, and an empty text gives an event
    // without a dump.
    if (Status == STATUS_SUCCESS || Status == STATUS_BUFFER_OVERFLOW)
        SysLog_WriteNamedEvent(RoutineName, FinalStatus, UniqueValue, MajorFunction, RetryCount, SequenceNumber,
                               IoControlCode, Text, (ULONG)strlen(Text));
    if (Text != NULL)
        Pool_Free(Text);
}
