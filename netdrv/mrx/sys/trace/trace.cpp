/*
 * Turns trace calls into prefixed text lines and hands each one to the ring buffer or straight to
 * a log file. Formatted and plain text meet in TraceLog_WriteLine, which masks it;
 * TraceLog_WriteMaskedLine then adds the prefix, and TraceLog_Write picks the ring or, when
 * PlvTraceLogBufferSize is 0, TraceLog_AppendToFile. The option words, PlvLogFileName and the
 * suspend flag in PlvDevice are shared state, tested again at several stages because the stages
 * can be entered separately. Path entries and the socket callbacks feed the same route, while
 * TraceLog_BuildFileName only composes a dated log name.
 */
#include "trace.h"

#include "astring.h"
#include "devstate.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"
#include "tracedump.h"
#include "tracepriv.h"
#include "tracering.h"

// Zero-filled at load, and an empty name holds back trace lines, so none passes until a name is
// stored here.
WCHAR PlvLogFileName[TRACE_LOG_FILE_CHARS];

namespace {

// The longest prefix is 65 characters plus the NUL: two 8-digit ids, a 16-digit time, an 8-digit
// category, a 2-digit level and an 11-character count. Recount when the format in
// TraceLog_WriteMaskedLine changes.
constexpr ULONG TRACE_PREFIX_SIZE = 80;
constexpr ULONG TRACE_LEAF_CHARS = 128;
// 50 attempts with a wait before all but the first give up after about 49 * 100 ms = 4.9 seconds.
constexpr ULONG APPEND_ATTEMPTS = 50;
constexpr ULONG APPEND_RETRY_MS = 100;

// The two tests may be met by different bits. For 0x0082 (transport and utility) with only 0x0080
// selected in the options, the transport bit meets the first test and the utility bit the second,
// so the line passes; 0x0080 alone fails the first.
BOOLEAN Log_CategoryPasses(ULONG Category)
{
    return (Category & TRACE_CATEGORY_PASS_MASK) != 0 &&
           (Category & (PlvTroubleshootOptions >> TROUBLESHOOT_CATEGORY_SHIFT)) != 0;
}

BOOLEAN Log_CaptureMode() { return (PlvEventLogOptions & EVENTLOG_CAPTURE_MODE) != 0; }

// A missing device counts as suspended, so code that has passed this test may use PlvDevice.
BOOLEAN Log_Suspended() { return PlvDevice == NULL || PlvDevice->LogSuspended; }

// Text, second text and line end as one pool block (tag PvMs), so that a
// line reaches the ring or the file in one piece.
PCHAR Log_JoinLine(PCSTR Text, ULONG Length, PCSTR Text2, ULONG Length2, PCSTR LineEnd, PULONG Joined)
{
    ULONG EndLength = LineEnd != NULL ? (ULONG)strlen(LineEnd) : 0;
    SIZE_T Total = (SIZE_T)Length + Length2 + EndLength;
    PCHAR Line = (PCHAR)Pool_Alloc(Total, PLV_TAG_MISC);
    if (Line == NULL)
        return NULL;
    if (Length != 0)
        RtlCopyMemory(Line, Text, Length);
    if (Length2 != 0)
        RtlCopyMemory(Line + Length, Text2, Length2);
    if (EndLength != 0)
        RtlCopyMemory(Line + Length + Length2, LineEnd, EndLength);
    *Joined = (ULONG)Total;
    return Line;
}

}

// The test for a zero count keeps Text[Count - 1] from reading in front of an empty text.
BOOLEAN Str_EndsWithNewline(PCSTR Text, LONG Length)
{
    if (Text == NULL)
        return FALSE;
    ULONG Count = Length < 0 ? (ULONG)strlen(Text) : (ULONG)Length;
    return Count != 0 && Text[Count - 1] == '\n';
}

BOOLEAN Log_IsCategoryOn(ULONG Category)
{
    return (PlvEventLogOptions & EVENTLOG_TRACE_SWITCH) != 0 && Log_CategoryPasses(Category) &&
           PlvLogFileName[0] != 0;
}

ULONG Log_GetOutputMode(ULONG Category) { return Log_IsCategoryOn(Category) ? TRACE_OUTPUT_FILE : 0; }

// Static storage starts zeroed, so the hook is NULL until it is set and PlvLog_Printf skips the
// journal.
PlvTraceServices PlvTraceHooks;

// The journal depends on neither the category nor the log file name, so an entry can appear there
// without a trace line. Level 0x20000003 carries journal kind 2 and line level 3.
void PlvLog_Printf(ULONG Category, ULONG Level, const char* Format, ...)
{
    va_list Args;
    va_start(Args, Format);
    if ((PlvEventLogOptions & EVENTLOG_JOURNALS) != 0 && (Level & TRACE_LEVEL_JOURNAL_MASK) != 0 &&
        PlvTraceHooks.JournalVPrintf != NULL) {
        // The journal routine gets its own copy, because reading a va_list uses it up and the
        // trace line below still needs Args from the start.
        va_list JournalArgs;
        va_copy(JournalArgs, Args);
        PlvTraceHooks.JournalVPrintf(Level, Format, JournalArgs);
        va_end(JournalArgs);
    }
    if (Log_IsCategoryOn(Category))
        PLVLOGPRINTF(Category, Level, Format, Args);
    va_end(Args);
}

// Works in two passes, one to measure and one to format, each on its own copy, so the caller's
// Args stays unread. The result is a pool block the caller must free; *Length excludes the NUL and
// is 0 on failure.
PCHAR Log_FormatText(PCSTR Format, va_list Args, PULONG Length)
{
    *Length = 0;
    if (Format == NULL)
        return NULL;
    AStringFormatSizes Sizes;
    va_list Measure;
    va_copy(Measure, Args);
    BOOLEAN Sized = AString_GetFormatLength(Format, Measure, &Sizes);
    va_end(Measure);
    if (!Sized)
        return NULL;
    PCHAR Text = (PCHAR)Pool_Alloc(Sizes.Total, PLV_TAG_MISC);
    if (Text == NULL)
        return NULL;
    va_list FormatArgs;
    va_copy(FormatArgs, Args);
    NTSTATUS Status = RtlStringCbVPrintfA(Text, Sizes.Total, Format, FormatArgs);
    va_end(FormatArgs);
    // On overflow the routine still leaves a NUL-terminated, shortened text, which is kept; other
    // errors discard the block.
    if (!NT_SUCCESS(Status) && Status != STATUS_BUFFER_OVERFLOW) {
        Pool_Free(Text);
        return NULL;
    }
    *Length = (ULONG)strlen(Text);
    return Text;
}

// The IRQL is tested before formatting, so no pool block is built for a line that
// TraceLog_WriteLine would refuse. A text already ending in a line feed gets no second one.
void PLVLOGPRINTF(ULONG Category, ULONG Level, PCSTR Format, va_list Args)
{
    if (Log_GetOutputMode(Category) == 0 || KeGetCurrentIrql() != PASSIVE_LEVEL)
        return;
    ULONG Length;
    PCHAR Text = Log_FormatText(Format, Args, &Length);
    if (Text == NULL)
        return;
    TraceLog_WriteLine(Category, Level, Text, Length, !Str_EndsWithNewline(Text, (LONG)Length));
    Pool_Free(Text);
}

void PlvLog_Text(ULONG Category, ULONG Level, const char* Text)
{
    if (Log_GetOutputMode(Category) == 0 || Text == NULL)
        return;
    ULONG Length = (ULONG)strlen(Text);
    TraceLog_WriteLine(Category, Level, Text, Length, !Str_EndsWithNewline(Text, (LONG)Length));
}

// The trace switch is not tested here: PLVLOGPRINTF and PlvLog_Text do that through
// Log_GetOutputMode, and a direct caller must do it itself.
BOOLEAN TraceLog_WriteLine(ULONG Category, ULONG Level, PCSTR Text, ULONG Length, BOOLEAN AddLineEnd)
{
    if (PlvLogFileName[0] == 0 || !Log_CategoryPasses(Category) || KeGetCurrentIrql() != PASSIVE_LEVEL)
        return FALSE;
    PCHAR Masked;
    ULONG MaskedLength;
    if (!Log_MaskSecrets(Text, Length, &Masked, &MaskedLength))
        return FALSE;
    // Success with a NULL Masked means there was nothing to mask, so the caller's text is used
    // without a copy.
    BOOLEAN Written = Masked != NULL ? TraceLog_WriteMaskedLine(Category, Level, Masked, MaskedLength, AddLineEnd)
                                     : TraceLog_WriteMaskedLine(Category, Level, Text, Length, AddLineEnd);
    Pool_Free(Masked);
    return Written;
}

// Expects text that has been through masking already. It repeats the tests of TraceLog_WriteLine
// because it can be called without it.
BOOLEAN TraceLog_WriteMaskedLine(ULONG Category, ULONG Level, PCSTR Text, ULONG Length, BOOLEAN AddLineEnd)
{
    if (PlvLogFileName[0] == 0 || !Log_CategoryPasses(Category) || KeGetCurrentIrql() != PASSIVE_LEVEL)
        return FALSE;
    ULONG ProcessId = (ULONG)(ULONG_PTR)PsGetCurrentProcessId();
    ULONG ThreadId = (ULONG)(ULONG_PTR)PsGetCurrentThreadId();
    LARGE_INTEGER Now;
    Now.QuadPart = Time_Now();

    // The date line is a write of its own, so a line from another thread may land between it and
    // the trace line. Both use the same Now, and a failure here does not stop the trace line.
    if ((Level & TRACE_LEVEL_DATE_LINE) != 0) {
        TIME_FIELDS Fields;
        RtlTimeToTimeFields(&Now, &Fields);
        CHAR DateLine[TRACE_PREFIX_SIZE];
        if (NT_SUCCESS(RtlStringCbPrintfA(DateLine, sizeof(DateLine), "[%04d/%02d/%02d-%02d:%02d:%02d GMT]\n",
                                          Fields.Year, Fields.Month, Fields.Day, Fields.Hour, Fields.Minute,
                                          Fields.Second)))
            TraceLog_Write(DateLine, (ULONG)strlen(DateLine), NULL, 0, FALSE);
    }

    // C counts the text alone, without prefix or added line end. Category 2, level 0x80000003 and
    // five characters give "[E2-L3-C5] ", as the mask strips the date and journal bits. If
    // formatting fails, the text goes out without a prefix.
    CHAR Prefix[TRACE_PREFIX_SIZE];
    if (!NT_SUCCESS(RtlStringCbPrintfA(Prefix, sizeof(Prefix), "P%X-T%X@%I64X[E%X-L%d-C%d] ", ProcessId, ThreadId,
                                       Now.QuadPart, Category, Level & TRACE_LEVEL_LINE_MASK, Length)))
        Prefix[0] = 0;
    return TraceLog_Write(Prefix, (ULONG)strlen(Prefix), Text, Length, AddLineEnd);
}

BOOLEAN TraceLog_Write(PCSTR Text, ULONG Length, PCSTR Text2, ULONG Length2, BOOLEAN AddLineEnd)
{
    if (Log_Suspended())
        return FALSE;
    if (PlvTraceLogBufferSize == 0)
        return TraceLog_AppendToFile(PlvLogFileName, Text, Length, Text2, Length2, AddLineEnd);
    // One piece with no line end needs no joining, so it goes to the ring without a pool
    // allocation.
    if ((Text2 == NULL || Length2 == 0) && !AddLineEnd)
        return NT_SUCCESS(TraceLog_BufferWrite(PlvDevice, Text, Length));
    ULONG Joined = 0;
    PCHAR Line = Log_JoinLine(Text, Length, Text2, Text2 != NULL ? Length2 : 0, AddLineEnd ? "\n" : NULL, &Joined);
    if (Line == NULL)
        return FALSE;
    NTSTATUS Status = TraceLog_BufferWrite(PlvDevice, Line, Joined);
    Pool_Free(Line);
    return NT_SUCCESS(Status);
}

// The text goes out as given, without a trace prefix. The pointer comparison merely saves the
// wcscmp for the usual global name.
BOOLEAN TraceLog_WriteToFile(PCWSTR FileName, PCSTR Text, LONG Length, BOOLEAN AddLineEnd)
{
    if (FileName == NULL || FileName[0] == 0 || Text == NULL || KeGetCurrentIrql() != PASSIVE_LEVEL)
        return FALSE;
    ULONG Count = Length < 0 ? (ULONG)strlen(Text) : (ULONG)Length;
    if (FileName == PlvLogFileName || wcscmp(FileName, PlvLogFileName) == 0 || Log_CaptureMode())
        return TraceLog_Write(Text, Count, NULL, 0, AddLineEnd);
    return TraceLog_AppendToFile(FileName, Text, Count, NULL, 0, AddLineEnd);
}

// Waiting and the Zw file calls need PASSIVE_LEVEL, which is not tested here, so callers must
// ensure it. Capture mode refuses the append, so with a ring size of 0 such lines are dropped.
BOOLEAN TraceLog_AppendToFile(PCWSTR FileName, PCSTR Text, ULONG Length, PCSTR Text2, ULONG Length2,
                              BOOLEAN AddLineEnd)
{
    if (Log_Suspended() || FileName == NULL || FileName[0] == 0 || Log_CaptureMode())
        return FALSE;

    BOOLEAN Taken = FALSE;
    for (ULONG Attempt = 0; Attempt < APPEND_ATTEMPTS; Attempt++) {
        // A wait cut short by the wake event means the driver is stopping.
        if (Attempt != 0 && !Util_SleepMs(APPEND_RETRY_MS))
            break;
        // The exchange returns the old value: 0 means this thread has just taken the flag, 1 that
        // another holds it. From here on every path must reach the release at the end; an early
        // return would block later appends.
        if (InterlockedExchange(&PlvDevice->DirectAppendBusy, 1) == 0) {
            Taken = TRUE;
            break;
        }
    }
    if (!Taken)
        return FALSE;

    BOOLEAN Written = FALSE;
    PCHAR Line = NULL;
    ULONG LineLength = Length;
    PCSTR Data = Text;
    if ((Text2 != NULL && Length2 != 0) || AddLineEnd) {
        Line = Log_JoinLine(Text, Length, Text2, Text2 != NULL ? Length2 : 0, AddLineEnd ? "\r\n" : NULL,
                            &LineLength);
        Data = Line;
    }
    // Data is NULL when joining failed; the write is then skipped but the flag is still released.
    if (Data != NULL) {
        IO_STATUS_BLOCK Io;
        HANDLE File = NULL;
        NTSTATUS Status = TraceLog_OpenForAppend(FileName, &File);
        if (NT_SUCCESS(Status)) {
            Status = ZwWriteFile(File, NULL, NULL, NULL, &Io, (PVOID)Data, LineLength, NULL, NULL);
            Written = NT_SUCCESS(Status);
            ZwClose(File);
        }
    }
    Pool_Free(Line);
    InterlockedExchange(&PlvDevice->DirectAppendBusy, 0);
    return Written;
}

// For "C:\Logs", "trace" and "log" the leaf has 22 characters, and the result is 12 + 7 + 1 + 22 =
// 42. The check reserves 14 extra even for a folder that gets no device prefix, so here Out needs
// at least 44 characters.
ULONG TraceLog_BuildFileName(PCWSTR Folder, PCWSTR BaseName, PCWSTR Extension, PWCHAR Out, ULONG OutCharacters)
{
    if (Out == NULL || OutCharacters == 0)
        return 0;
    // Zeroing the whole buffer supplies the terminator, since the copies below write none, and
    // leaves Out empty on the later failure returns.
    RtlZeroMemory(Out, (SIZE_T)OutCharacters * sizeof(WCHAR));
    LARGE_INTEGER Now, Local;
    Now.QuadPart = Time_Now();
    ExSystemTimeToLocalTime(&Now, &Local);
    TIME_FIELDS Fields;
    RtlTimeToTimeFields(&Local, &Fields);

    WCHAR Leaf[TRACE_LEAF_CHARS];
    if (!NT_SUCCESS(RtlStringCchPrintfW(Leaf, TRACE_LEAF_CHARS, u"%s(%02d-%02d-%02d-%02d).%s",
                                        BaseName != NULL ? BaseName : u"", Fields.Month, Fields.Day, Fields.Hour,
                                        Fields.Minute, Extension != NULL ? Extension : u"")))
        return 0;
    SIZE_T FolderLength = Folder != NULL ? wcslen(Folder) : 0;
    SIZE_T LeafLength = wcslen(Leaf);
    // Room for "\DosDevices\", a separator and the terminator.
    if (FolderLength == 0 || FolderLength + LeafLength + 14 >= OutCharacters)
        return 0;

    static const WCHAR DosDevices[] = u"\\DosDevices\\";
    ULONG Position = 0;
    if (FolderLength > 2 && Folder[1] == u':') {
        // The size of the array includes its NUL, which is left out here so that the folder
        // follows directly.
        RtlCopyMemory(Out, DosDevices, sizeof(DosDevices) - sizeof(WCHAR));
        Position = (ULONG)(sizeof(DosDevices) / sizeof(WCHAR) - 1);
    }
    RtlCopyMemory(Out + Position, Folder, FolderLength * sizeof(WCHAR));
    Position += (ULONG)FolderLength;
    if (Folder[FolderLength - 1] != u'\\')
        Out[Position++] = u'\\';
    RtlCopyMemory(Out + Position, Leaf, LeafLength * sizeof(WCHAR));
    Position += (ULONG)LeafLength;
    return Position;
}

namespace {

// A backslash and eight characters one of which has a low byte below 0x20:
// the 16 raw bytes of a GUID.
BOOLEAN Log_IsGuidName(PCUNICODE_STRING Name)
{
    if (Name->Length != 9 * sizeof(WCHAR) || Name->Buffer[0] != u'\\')
        return FALSE;
    for (ULONG Index = 1; Index < 9; Index++)
        if ((Name->Buffer[Index] & 0xFF) < 0x20)
            return TRUE;
    return FALSE;
}

// A missing or empty name counts as success and adds nothing; FALSE means a conversion or append
// failed.
BOOLEAN Log_AppendName(AString* Line, PCUNICODE_STRING Name)
{
    if (Name == NULL || Name->Length == 0 || Name->Buffer == NULL)
        return TRUE;
    AString Part;
    AString_Init(&Part);
    BOOLEAN Done = Log_IsGuidName(Name) ? AString_AssignGuidName(&Part, Name) : AString_AssignUniStrUtf8(&Part, Name);
    Done = Done && AString_AppendAString(Line, &Part);
    AString_Free(&Part);
    return Done;
}

}

void Log_PathEntry(ULONG Category, ULONG Level, PCSTR Prefix, PCUNICODE_STRING Name, PCSTR Text,
                   PCUNICODE_STRING ParentName)
{
    if (Log_GetOutputMode(Category) == 0)
        return;
    AString Line;
    AString_Init(&Line);
    // The chain stops at the first failing step, so an incomplete line is never logged; the buffer
    // is freed either way.
    if (AString_Assign(&Line, Prefix != NULL ? Prefix : "", -1) && Log_AppendName(&Line, Name) &&
        (Text == NULL || AString_Append(&Line, Text, -1)) && Log_AppendName(&Line, ParentName))
        PlvLog_Text(Category, Level, Line.Buffer);
    AString_Free(&Line);
}

// Data is passed on with its length and is not measured by a search for a NUL, unlike in
// Psock_LogCallbackText.
void Psock_LogCallbackData(ULONG Context, PCVOID Data, ULONG Length)
{
    UNREFERENCED_PARAMETER(Context);
    if ((PlvEventLogOptions & EVENTLOG_TRACE_SWITCH) != 0 && Data != NULL)
        Log_WriteDumpLine(TRACE_TRANSPORT, 1, (PCSTR)Data, Length, NULL);
}

void Psock_LogCallbackText(ULONG Context, PCSTR Text)
{
    UNREFERENCED_PARAMETER(Context);
    PlvLog_Text(TRACE_TRANSPORT, 1, Text);
}

// Calls PLVLOGPRINTF directly, so these messages bypass the journal step of PlvLog_Printf.
void Psock_LogCallbackPrintf(ULONG Context, PCSTR Format, va_list Args)
{
    UNREFERENCED_PARAMETER(Context);
    PLVLOGPRINTF(TRACE_TRANSPORT, 1, Format, Args);
}

void Psock_LogCallbackHex(ULONG Level, PCSTR Title, PCVOID Data, ULONG Length)
{
    Log_DataDump(TRACE_TRANSPORT, 0, Level, Title, Data, Length);
}
