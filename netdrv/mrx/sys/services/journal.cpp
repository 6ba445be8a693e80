/*
 * Writes each journal entry as a text file of its own, with a numbered header, a line about the
 * calling process and the message. The trace log calls in through the hook set by
 * Journal_SetHooks; the message is formatted and masked first, and Journal_OpenEntryFile then
 * derives the folder from the level word and the file name from the masked text. The file itself
 * goes through the Filesys wrappers. Entries are best effort: a failing step drops the entry or
 * cuts it short, and the caller is not told.
 */
#include "journal.h"

#include "tracedump.h"
#include "astring.h"
#include "config.h"
#include "devstate.h"
#include "fshelp.h"
#include "pool.h"
#include "proclist.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "tracepriv.h"

// Indexed by kind minus one. Numbers restart with the driver, so a later entry with the same
// number and name replaces the older file.
LONG volatile PlvJournalEntryCounts[JOURNAL_KIND_COUNT];

namespace {

constexpr ULONG JOURNAL_NAME_PART_CHARS = 64;
constexpr ULONG JOURNAL_FILE_NAME_CHARS = 260;
constexpr ULONG JOURNAL_PROCESS_LINE_SIZE = 512;

// These folders must exist when the entry is written, otherwise Filesys_Open fails and the entry
// is lost.
PCWSTR const JournalFolders[JOURNAL_KIND_COUNT] = {u"Jrnl", u"JrnlAr", u"JrnlChk", u"Jrnl2"};

BOOLEAN Journal_AppendText(PWCHAR Buffer, ULONG Capacity, PCWSTR Text)
{
    SIZE_T Used = wcslen(Buffer);
    SIZE_T Length = wcslen(Text);
    // Leaves room for the terminator: with a capacity of 10 and 5 characters used, 4 more fit and
    // 5 are refused. A refusal leaves the buffer unchanged.
    if (Used + Length >= Capacity)
        return FALSE;
    RtlCopyMemory(Buffer + Used, Text, (Length + 1) * sizeof(WCHAR));
    return TRUE;
}

// The folder of the entries: that of the log file, else the LogFolder
// value, with a trailing backslash.
BOOLEAN Journal_GetLogFolder(PWCHAR Folder, ULONG Capacity)
{
    // The copy from the log file name brings no terminator; this fill supplies it.
    RtlZeroMemory(Folder, (SIZE_T)Capacity * sizeof(WCHAR));
    if (PlvLogFileName[0] != 0) {
        PCWSTR Last = wcsrchr(PlvLogFileName, u'\\');
        if (Last == NULL)
            return FALSE;
        // The length includes the backslash: "C:\Logs\a.log" gives 8 characters, "C:\Logs\".
        SIZE_T Length = (SIZE_T)(Last - PlvLogFileName) + 1;
        if (Length >= Capacity)
            return FALSE;
        RtlCopyMemory(Folder, PlvLogFileName, Length * sizeof(WCHAR));
        return TRUE;
    }
    // One character is kept back for the backslash.
    if (!NT_SUCCESS(Config_ReadParameterString(u"LogFolder", NULL, Folder, (Capacity - 1) * sizeof(WCHAR))) ||
        Folder[0] == 0)
        return FALSE;
    Folder[Capacity - 1] = 0;
    // At least 1, since an empty value was refused above, so the index below stays in range.
    SIZE_T Length = wcslen(Folder);
    if (Folder[Length - 1] != u'\\')
        return Journal_AppendText(Folder, Capacity, u"\\");
    return TRUE;
}

}

BOOLEAN Journal_OpenEntryFile(ULONG LevelWord, PCSTR Message, PWCHAR Path, PCHAR Header)
{
    // Level word 0x30000002 gives kind 3, the folder "JrnlChk". Three bits can hold 0 to 7, so the
    // range test must precede the table lookup.
    ULONG Kind = (LevelWord & TRACE_LEVEL_JOURNAL_MASK) >> TRACE_LEVEL_JOURNAL_SHIFT;
    if (Kind < 1 || Kind > JOURNAL_KIND_COUNT || Message == NULL || Path == NULL || Header == NULL)
        return FALSE;
    WCHAR Folder[JOURNAL_PATH_CHARS];
    if (!Journal_GetLogFolder(Folder, JOURNAL_PATH_CHARS) ||
        !Journal_AppendText(Folder, JOURNAL_PATH_CHARS, JournalFolders[Kind - 1]) ||
        !Journal_AppendText(Folder, JOURNAL_PATH_CHARS, u"\\"))
        return FALSE;
    // The returned value is used rather than a second read of the counter, so concurrent entries
    // get different numbers. A failure after this point leaves a gap in the numbering.
    LONG Entry = InterlockedIncrement(&PlvJournalEntryCounts[Kind - 1]);

    // The message up to its first colon, else up to its first blank.
    PCSTR End = strchr(Message, ':');
    if (End == NULL)
        End = strchr(Message, ' ');
    // "Open failed: x" gives "Open failed", and "Mount done" gives "Mount". A message that begins
    // with the separator gives an empty name, which the entry number still makes usable.
    SIZE_T NameLength = End != NULL ? (SIZE_T)(End - Message) : strlen(Message);
    if (NameLength > JOURNAL_NAME_PART_CHARS)
        NameLength = JOURNAL_NAME_PART_CHARS;
    CHAR NamePart[JOURNAL_NAME_PART_CHARS + 1];
    RtlCopyMemory(NamePart, Message, NameLength);
    NamePart[NameLength] = 0;
    // Messages carry paths, server names and line ends: none of them may
    // lead the entry out of its folder or make an invalid name.
    Str_ReplaceInvalidNameChars(NamePart, '_', TRUE, FALSE);
    ANSI_STRING Name;
    RtlInitAnsiString(&Name, NamePart);

    WCHAR FileName[JOURNAL_FILE_NAME_CHARS];
    // At most 86 characters: 18 for the bracketed number, 64 for the name part and 4 for the
    // extension.
    if (!NT_SUCCESS(RtlStringCchPrintfW(FileName, JOURNAL_FILE_NAME_CHARS, u"[ENTRY%d]%Z.txt", Entry, &Name)))
        return FALSE;
    LARGE_INTEGER Now, Local;
    Now.QuadPart = Time_Now();
    ExSystemTimeToLocalTime(&Now, &Local);
    TIME_FIELDS Fields;
    RtlTimeToTimeFields(&Local, &Fields);
    if (!NT_SUCCESS(RtlStringCbPrintfA(Header, JOURNAL_HEADER_SIZE, "ENTRY %d [%04d/%02d/%02d-%02d:%02d:%02d.%03d]", Entry,
                                       Fields.Year, Fields.Month, Fields.Day, Fields.Hour, Fields.Minute, Fields.Second,
                                       Fields.Milliseconds)))
        return FALSE;
    RtlZeroMemory(Path, JOURNAL_PATH_CHARS * sizeof(WCHAR));
    return Path_BuildDosDevicesPath(Folder, FileName, Path, JOURNAL_PATH_CHARS) != 0;
}

void PLVTROUBLESHOOTJOURNAL_VPRINTF(ULONG LevelWord, PCSTR Format, va_list Args)
{
    // File access needs PASSIVE_LEVEL, so entries from a higher IRQL are dropped.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        return;
    ULONG Length;
    PCHAR Message = Log_FormatText(Format, Args, &Length);
    if (Message == NULL)
        return;
    PCHAR Masked = NULL;
    ULONG MaskedLength = 0;
    WCHAR* Path = NULL;
    // If masking fails, the entry is given up rather than written unmasked. Success with Masked
    // still NULL keeps the original text.
    if (!Log_MaskSecrets(Message, Length, &Masked, &MaskedLength))
        goto Exit;
    // The masked copy takes over as Message, so Exit has one buffer to free and the file name is
    // built from masked text too.
    if (Masked != NULL) {
        Pool_Free(Message);
        Message = Masked;
        Length = MaskedLength;
        Masked = NULL;
    }

    {
        // The block keeps these initialised variables out of the way of the earlier goto, which
        // may not jump into their scope.
        HANDLE ProcessId = PsGetCurrentProcessId();
        ULONG Seconds = 0;
        UString Image;
        AString_Init(&Image);
        if (PlvDevice != NULL)
            ProcessList_QueryInfo(PlvDevice, ProcessId, TRUE, TRUE, &Seconds, NULL, NULL, &Image);
        CHAR ProcessLine[JOURNAL_PROCESS_LINE_SIZE];
        NTSTATUS Status = RtlStringCbPrintfA(ProcessLine, sizeof(ProcessLine), "%wZ (%p:%p); %ds\r\n",
                                             (PUNICODE_STRING)&Image, ProcessId, PsGetCurrentThreadId(), Seconds);
        // Freed before the status is tested, so the failing path releases it as well.
        AString_Free(&Image);
        if (!NT_SUCCESS(Status))
            goto Exit;

        Path = (WCHAR*)Pool_Alloc(JOURNAL_PATH_CHARS * sizeof(WCHAR), PLV_TAG_MISC);
        CHAR Header[JOURNAL_HEADER_SIZE];
        if (Path == NULL || !Journal_OpenEntryFile(LevelWord, Message, Path, Header))
            goto Exit;
        HANDLE File = Filesys_Open(Path, FSOPEN_REPLACE);
        if (File == NULL)
            goto Exit;
        // The writes follow one another at the file's position, and the first failure stops the
        // rest.
        if (Filesys_Write(File, Header, (ULONG)strlen(Header), NULL) && Filesys_Write(File, "\r\n", 2, NULL) &&
            Filesys_Write(File, ProcessLine, (ULONG)strlen(ProcessLine), NULL) &&
            Filesys_Write(File, Message, Length, NULL))
            Filesys_Write(File, "\r\n", 2, NULL);
        Filesys_Close(File);
    }

Exit:
    // Every path after formatting ends here; Message is by now either the original text or its
    // masked copy.
    Pool_Free(Path);
    Pool_Free(Message);
}

void Journal_SetHooks() { PlvTraceHooks.JournalVPrintf = PLVTROUBLESHOOTJOURNAL_VPRINTF; }
