/*
 * Keeps a list of user records in the device state, each with flags, parameters, a language, a
 * block of name=value text, one pending create and a set of file events. Lookups by key run under
 * PlvGlobalLock and skip departed records. Requests and map sessions are first reduced to the
 * owner key of their server map, while the PlvIoctl_ functions check the caller before they use
 * the same code. A pending create is begun, may gain more answers, serves queries for the same
 * name and is then ended. A removed user's record stays on the list, marked departed, as long as a
 * fresh pending create holds it.
 */
#include "userconfig.h"

#include "buffers.h"
#include "eventlog.h"
#include "logname.h"
#include "objhandle.h"
#include "pool.h"
#include "proclist.h"
#include "textutil.h"
#include "trace.h"

namespace {

constexpr ULONG LanguageChars = 3;
// Room for the converted text, more than the three bytes a language may have. Text between the two
// limits converts and is then refused by the length check in UserConfig_SetText.
constexpr ULONG LanguageUtf8Bytes = 16;
constexpr ULONG EventLevel = 3;

// The block lies at the end of the record, so the size is the fixed part up to Block, the block's
// bytes and one more: a block of 10 bytes takes the offset plus 11. Code that copies the fixed
// part must stop at the same offset, as UserConfig_SetBlock does.
SIZE_T ConfigSize(USHORT BlockLength) { return offsetof(PlvUserConfig, Block) + (SIZE_T)BlockLength + 1; }

// The first record of the key; the caller holds PlvGlobalLock.
PlvUserConfig* FindLocked(PlvDeviceState* State, const SysuserId* Key)
{
    for (PLIST_ENTRY Entry = State->UserConfigs.Flink; Entry != &State->UserConfigs; Entry = Entry->Flink) {
        PlvUserConfig* Config = CONTAINING_RECORD(Entry, PlvUserConfig, Links);
        // A departed record may still be on the list for its pending create. Skipping it lets a
        // user who logs on again work with the new record.
        if (!Config->Departed && UserKey_Equal(&Config->Key, Key))
            return Config;
    }
    return NULL;
}

// The comparison is strict, so a time exactly PLV_USERCONFIG_STALE_AGE old still counts as fresh.
// Pending creates and file events share this limit.
BOOLEAN IsStale(LONGLONG Time) { return Time_Now() - Time > PLV_USERCONFIG_STALE_AGE; }

// A create is pending on the record: begun, not ended, not stale.
BOOLEAN HoldsPendingCreate(const PlvUserConfig* Config)
{
    return (Config->Pending.State & PLV_PENDING_ACTIVE) != 0 && !IsStale(Config->Pending.StoredTime);
}

// AnyBits: the event of the map and handle whatever its bits.
BOOLEAN EventMatches(const PlvFileEvent* Event, ULONG MapHandle, PCWSTR Handle, ULONG Bits, BOOLEAN AnyBits)
{
    // With AnyBits FALSE one common bit is enough, and Bits of 0 match no event at all.
    return (AnyBits || (Event->Bits & Bits) != 0) && Event->MapHandle == MapHandle &&
           WStr_CompareN(Event->Handle, Handle, PLV_FILE_EVENT_HANDLE_CHARS, FALSE) == 0;
}

// The slot of the first event with any of the bits for the map and handle, -1.
LONG FindEvent(PtrVector* Events, ULONG MapHandle, PCWSTR Handle, ULONG Bits, BOOLEAN AnyBits = FALSE)
{
    if (Events == NULL)
        return -1;
    // Slots can be NULL, so the scan runs to Capacity and skips the holes instead of relying on
    // Count.
    for (LONG i = 0; i < Events->Capacity; i++) {
        const PlvFileEvent* Event = (const PlvFileEvent*)Events->Items[i];
        if (Event != NULL && EventMatches(Event, MapHandle, Handle, Bits, AnyBits))
            return i;
    }
    return -1;
}

// Compacting may move the other events and the vector goes with its last event, so an index or
// event pointer taken before this call must not be used after it. Elsewhere a NULL Events is read
// as no events.
void RemoveEventAt(PlvUserConfig* Config, LONG Index)
{
    PtrVector_RemoveAt(Config->Events, Index);
    PtrVector_Compact(Config->Events);
    if (Config->Events->Count == 0)
        PtrVector_Delete(&Config->Events);
}

// The record must be off the list before this call. The events go first because the pointer to
// them lives in the record.
void FreeConfig(PlvUserConfig* Config)
{
    PtrVector_Delete(&Config->Events);
    Pool_Free(Config);
}

// Frees the departed records of the key that no pending create holds; the
// caller holds PlvGlobalLock.
void FreeDepartedLocked(PlvDeviceState* State, const SysuserId* Key)
{
    for (PLIST_ENTRY Entry = State->UserConfigs.Flink; Entry != &State->UserConfigs;) {
        PlvUserConfig* Config = CONTAINING_RECORD(Entry, PlvUserConfig, Links);
        // The step to the next entry comes before the free, because the links are part of the
        // memory that is freed.
        Entry = Entry->Flink;
        if (Config->Departed && !HoldsPendingCreate(Config) && UserKey_Equal(&Config->Key, Key)) {
            RemoveEntryList(&Config->Links);
            FreeConfig(Config);
        }
    }
}

// Ends the key's pending create: a departed record's first, whose end frees
// it, else the live record's. FALSE when the key has neither, or with
// OnlyActive when the live record has no create pending.
BOOLEAN EndPendingLocked(PlvDeviceState* State, const SysuserId* Key, BOOLEAN OnlyActive)
{
    for (PLIST_ENTRY Entry = State->UserConfigs.Flink; Entry != &State->UserConfigs; Entry = Entry->Flink) {
        PlvUserConfig* Config = CONTAINING_RECORD(Entry, PlvUserConfig, Links);
        if (Config->Departed && HoldsPendingCreate(Config) && UserKey_Equal(&Config->Key, Key)) {
            // Clearing the bit makes HoldsPendingCreate false for this record, so the next call
            // frees it along with other departed records of the key that nothing holds. Config and
            // Entry are invalid after that, hence the immediate return.
            Config->Pending.State &= ~PLV_PENDING_ACTIVE;
            FreeDepartedLocked(State, Key);
            return TRUE;
        }
    }
    PlvUserConfig* Config = FindLocked(State, Key);
    // A live record counts as ended with OnlyActive FALSE even if nothing was pending. Age is not
    // looked at here, so a stale create on a live record can still be ended.
    if (Config == NULL || (OnlyActive && !(Config->Pending.State & PLV_PENDING_ACTIVE)))
        return FALSE;
    Config->Pending.State &= ~PLV_PENDING_ACTIVE;
    return TRUE;
}

// The value text of the entry Name in the block, NULL when absent. Entries
// end at their NUL or at the block's end.
const CHAR* FindBlockValue(const PlvUserConfig* Config, PCSTR Name, PULONG ValueLength)
{
    // With the block "A=1", NUL, "LANG=en", NUL and the name LANG, the second entry starts at 4,
    // its equals sign is at 8 and its end at 11. The name length 8 - 4 fits, and the value is the
    // 11 - 8 - 1 = 2 characters from 9 on. The first matching entry wins, and a value may itself
    // contain equals signs. The result points into the block, so it is good only while the lock is
    // held.
    const CHAR* Block = (const CHAR*)Config->Block;
    ULONG End = Config->BlockLength;
    ULONG NameLength = Str_Length(Name);
    for (ULONG Start = 0; Start < End;) {
        ULONG EntryEnd = Start;
        while (EntryEnd < End && Block[EntryEnd] != 0)
            EntryEnd++;
        ULONG Equals = Start;
        while (Equals < EntryEnd && Block[Equals] != '=')
            Equals++;
        if (Equals < EntryEnd && Equals - Start == NameLength && Str_CompareN(Block + Start, Name, NameLength, TRUE) == 0) {
            *ValueLength = EntryEnd - Equals - 1;
            return Block + Equals + 1;
        }
        // This steps over the NUL. An empty entry moves the search on by one byte, so the loop
        // always ends.
        Start = EntryEnd + 1;
    }
    return NULL;
}

// The setting of the item "SubKey:setting;" in a value, NULL when absent.
const CHAR* FindItemSetting(const CHAR* Value, ULONG ValueLength, PCSTR SubKey, PULONG SettingLength)
{
    // In "a:1;bc:25;" the key bc is found in the item from 4 to 9: the colon is at 6 and the
    // setting has 9 - 4 - 2 - 1 = 2 characters, "25". The result points into Value and is not
    // terminated.
    ULONG KeyLength = Str_Length(SubKey);
    for (ULONG Start = 0; Start < ValueLength;) {
        ULONG Close = Start;
        while (Close < ValueLength && Value[Close] != ';')
            Close++;
        // An item counts only with its closing semicolon, so a last item without one is not found.
        if (Close == ValueLength)
            return NULL;
        // The length test comes first, so the character read at KeyLength lies before the
        // semicolon and within the value.
        if (Close - Start > KeyLength && Value[Start + KeyLength] == ':' &&
            Str_CompareN(Value + Start, SubKey, KeyLength, TRUE) == 0) {
            *SettingLength = Close - Start - KeyLength - 1;
            return Value + Start + KeyLength + 1;
        }
        Start = Close + 1;
    }
    return NULL;
}

// The global key needs the right to change the machine and any other key the right to act for that
// user. The functions that read take this check as well as those that write.
NTSTATUS CheckCaller(PlvDeviceState* State, const PlvCaller* Caller, const SysuserId* Key)
{
    if (UserKey_IsGlobal(Key))
        return PlvCaller_MayChangeMachine(Caller) ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
    return PlvCaller_MayActFor(State, Caller, Key) ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
}

}  // namespace

NTSTATUS AddUserConfig(PlvDeviceState* State, const PlvLogonUser* Logon)
{
    // Only the key, the flags and the links are set below, so the rest of the record starts as
    // Pool_Alloc delivers it.
    PlvUserConfig* Config = (PlvUserConfig*)Pool_Alloc(ConfigSize(0), PLV_TAG_MISC);
    if (Config == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Holds 40 characters and the terminator; a longer logon name is cut to its first 40
    // characters before the key is made from it.
    WCHAR Name[41];
    ULONG n = 0;
    while (n < 40 && Logon->UserName[n] != 0) {
        Name[n] = Logon->UserName[n];
        n++;
    }
    Name[n] = 0;
    UserKey_FromName(&Config->Key, NULL, Name);
    // The global word is read and the record inserted under one hold of the lock, so no global
    // change can fall between the two. Later global changes do not reach the record, which keeps
    // its own copy. The event is written after the release, from the local copy.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    ULONG Global = State->GlobalUserFlags;
    Config->Flags = Global;
    InsertTailList(&State->UserConfigs, &Config->Links);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    SysLog_WriteNamedEvent(u"AddUserConfig", STATUS_SUCCESS, Global, Logon->UpdateOnly, Logon->LogonKind, 0, 0, Name,
                           n * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

// Clear is applied before Set, so a bit in both ends up set, which PlvIoctl_SetUserFlags uses. The
// word 0x5 with Clear 0x4 and Set 0x10 becomes 0x11. The global key changes only the global word
// and no record. When the user has no record the event is still written, with the word as 0.
NTSTATUS UpdateUserConfig(PlvDeviceState* State, const SysuserId* Key, ULONG Clear, ULONG Set)
{
    NTSTATUS Status = STATUS_SUCCESS;
    ULONG Word = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    if (UserKey_IsGlobal(Key)) {
        Word = State->GlobalUserFlags = (State->GlobalUserFlags & ~Clear) | Set;
    } else {
        PlvUserConfig* Config = FindLocked(State, Key);
        if (Config != NULL)
            Word = Config->Flags = (Config->Flags & ~Clear) | Set;
        else
            Status = STATUS_OBJECT_NAME_NOT_FOUND;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    SysLog_WriteNamedEvent(u"UpdateUserConfig", Status, Word, 0, Clear, Set, 0, Key->Name,
                           Str_LengthMax(Key->Name, sizeof Key->Name));
    return Status;
}

// There is no fallback to the global word here. A user without a record gives
// STATUS_OBJECT_NAME_NOT_FOUND and leaves Word unwritten.
NTSTATUS UserConfig_GetFlagWord(PlvDeviceState* State, const SysuserId* Key, PULONG Word)
{
    NTSTATUS Status = STATUS_SUCCESS;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    if (UserKey_IsGlobal(Key)) {
        *Word = State->GlobalUserFlags;
    } else {
        PlvUserConfig* Config = FindLocked(State, Key);
        if (Config != NULL)
            *Word = Config->Flags;
        else
            Status = STATUS_OBJECT_NAME_NOT_FOUND;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

// The bit in ParamsSet tells a parameter that was set to 0 from one that was never set. FALSE
// leaves Value unwritten, so the caller can apply a default of its own. Param serves both as index
// and as bit number: parameter 3 is Params[3] and bit 0x8.
BOOLEAN UserConfig_GetParamValue(PlvDeviceState* State, const SysuserId* Key, PlvUserParam Param, PULONG Value)
{
    BOOLEAN Own = FALSE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvUserConfig* Config = FindLocked(State, Key);
    if (Config != NULL && (Config->ParamsSet & (1u << Param)) != 0) {
        *Value = Config->Params[Param];
        Own = TRUE;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Own;
}

NTSTATUS UserConfig_SetParamValue(PlvDeviceState* State, const SysuserId* Key, PlvUserParam Param, ULONG Value)
{
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvUserConfig* Config = FindLocked(State, Key);
    if (Config != NULL) {
        Config->Params[Param] = Value;
        // Value and bit change under the same hold of the lock, so a reader never sees the bit
        // without the value.
        Config->ParamsSet |= 1u << Param;
        Status = STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS UserConfig_SetText(PlvDeviceState* State, const SysuserId* Key, PCSTR Text)
{
    // Counting stops one past the limit, which is enough to tell a text that is too long: "eng"
    // gives 3 and passes, "en-US" gives 4 and is refused.
    ULONG Length = Str_LengthMax(Text, LanguageChars + 1);
    if (Length > LanguageChars)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvUserConfig* Config = FindLocked(State, Key);
    if (Config != NULL) {
        // Zeroing first keeps nothing of a longer earlier text: "de" after "eng" leaves no
        // trailing g.
        RtlZeroMemory(Config->Language, sizeof Config->Language);
        RtlCopyMemory(Config->Language, Text, Length);
        Status = STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS UserConfig_SetTextWide(PlvDeviceState* State, const SysuserId* Key, PCWSTR Text)
{
    CHAR Utf8[LanguageUtf8Bytes + 1];
    ULONG Bytes = 0;
    // The length passed leaves out the terminator, so the output has none either, and the extra
    // array element takes it below. The limit of three that follows applies to UTF-8 bytes, not to
    // wide characters.
    NTSTATUS Status = RtlUnicodeToUTF8N(Utf8, LanguageUtf8Bytes, &Bytes, Text, WStr_Length(Text) * sizeof(WCHAR));
    if (!NT_SUCCESS(Status))
        return STATUS_INVALID_PARAMETER;
    Utf8[Bytes] = 0;
    return UserConfig_SetText(State, Key, Utf8);
}

NTSTATUS UserConfig_GetAcceptLanguage(PlvDeviceState* State, const SysuserId* Key, AString* Language)
{
    CHAR Text[sizeof(PlvUserConfig::Language)];
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvUserConfig* Config = FindLocked(State, Key);
    if (Config != NULL) {
        // The text is copied to the stack under the lock and assigned to the caller's string after
        // the release, so the string's allocation does not happen while the lock is held.
        RtlCopyMemory(Text, Config->Language, sizeof Text);
        Status = STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (NT_SUCCESS(Status) && !AString_Assign(Language, Text, (LONG)Str_LengthMax(Text, LanguageChars)))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    return Status;
}

// A block cannot grow in place, so a new record is built and takes the place of the old one.
// Pointers to a record, or to its pending create, are therefore good only while the lock is held.
// Length 0 leaves the user with an empty block.
NTSTATUS UserConfig_SetBlock(PlvDeviceState* State, const SysuserId* Key, USHORT Id, USHORT Length, PCVOID Data)
{
    if (Length != 0 && Data == NULL)
        return STATUS_INVALID_PARAMETER;
    PlvUserConfig* New = (PlvUserConfig*)Pool_Alloc(ConfigSize(Length), PLV_TAG_MISC);
    if (New == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvUserConfig* Old = FindLocked(State, Key);
    if (Old != NULL) {
        // This flat copy carries over the flags, the pending create and the pointer to the events,
        // and the insertion below then overwrites the copied links. From here on the events belong
        // to New, so Old has to go through Pool_Free; FreeConfig would delete the events that New
        // points to.
        RtlCopyMemory(New, Old, offsetof(PlvUserConfig, Block));
        New->BlockId = Id;
        New->BlockLength = Length;
        if (Length != 0)
            RtlCopyMemory(New->Block, Data, Length);
        RemoveEntryList(&Old->Links);
        InsertTailList(&State->UserConfigs, &New->Links);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // Old can be used without the lock, since it was taken off the list and no lookup can reach it
    // any more.
    if (Old == NULL) {
        Pool_Free(New);
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    Pool_Free(Old);  // its events moved to the new record
    return STATUS_SUCCESS;
}

// A NULL Name asks for the whole block and its Id, without a terminator; otherwise the answer is
// one value, or one item of it with SubKey, plus a NUL. The value "en" therefore needs 3 bytes.
// Length is written on success and with STATUS_BUFFER_TOO_SMALL, so a first call with a NULL
// Buffer yields the size for a second one. If nothing is found, Length stays as it was.
NTSTATUS UserConfig_GetBlockValue(PlvDeviceState* State, const SysuserId* Key, PCSTR Name, PCSTR SubKey, PUSHORT Id,
                                  PULONG Length, PVOID Buffer, ULONG BufferLength)
{
    NTSTATUS Status = STATUS_SUCCESS;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvUserConfig* Config = FindLocked(State, Key);
    const CHAR* Answer = NULL;
    ULONG AnswerLength = 0;
    BOOLEAN AddNul = TRUE;
    if (Config == NULL) {
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
    } else if (Name == NULL) {
        if (Id != NULL)
            *Id = Config->BlockId;
        Answer = (const CHAR*)Config->Block;
        AnswerLength = Config->BlockLength;
        AddNul = FALSE;
    } else {
        Answer = FindBlockValue(Config, Name, &AnswerLength);
        if (Answer != NULL && SubKey != NULL)
            Answer = FindItemSetting(Answer, AnswerLength, SubKey, &AnswerLength);
        if (Answer == NULL)
            Status = STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (NT_SUCCESS(Status)) {
        *Length = AnswerLength + (AddNul ? 1 : 0);
        if (Buffer == NULL || BufferLength < *Length) {
            Status = STATUS_BUFFER_TOO_SMALL;
        } else {
            // The copy is made under the lock because Answer points into the record's block, which
            // UserConfig_SetBlock may replace and free as soon as the lock is released.
            RtlCopyMemory(Buffer, Answer, AnswerLength);
            if (AddNul)
                ((CHAR*)Buffer)[AnswerLength] = 0;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS UserConfig_GetBlockValueForMap(PlvDeviceState* State, const PlvMapSession* Session, PCSTR Name, PCSTR SubKey,
                                        AString* Text)
{
    if (Session == NULL || Session->ServerMap == NULL || Name == NULL)
        return STATUS_INVALID_PARAMETER;
    const SysuserId* Owner = &Session->ServerMap->SysuserId;
    ULONG Length = 0;
    // With a NULL buffer, STATUS_BUFFER_TOO_SMALL is the good result, since it means that the
    // value exists and its size is known. Other results go back to the caller.
    NTSTATUS Status = UserConfig_GetBlockValue(State, Owner, Name, SubKey, NULL, &Length, NULL, 0);
    if (Status != STATUS_BUFFER_TOO_SMALL)
        return Status;
    PCHAR Buffer = AString_Reserve(Text, (LONG)Length);
    if (Buffer == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The block may have been replaced between the calls; a value that grew
    // meanwhile fails rather than being cut.
    ULONG Needed = 0;
    Status = UserConfig_GetBlockValue(State, Owner, Name, SubKey, NULL, &Needed, Buffer, Length);
    if (!NT_SUCCESS(Status)) {
        // A failed second read empties the text, so that the caller is not left with a reserved
        // buffer without content.
        AString_Free(Text);
        return Status;
    }
    // Needed comes from the second read, which may have found a shorter value than the first. It
    // includes the NUL, so "en" gives 3 - 1 = 2.
    Text->Length = (USHORT)(Needed - 1);
    return STATUS_SUCCESS;
}

NTSTATUS UserConfig_GetBlockValueForMapW(PlvDeviceState* State, const PlvMapSession* Session, PCSTR Name, PCWSTR SubKey,
                                         AString* Text)
{
    AString Key;
    AString_Init(&Key);
    if (SubKey != NULL && !AString_AssignWide(&Key, SubKey, -1))
        return STATUS_INSUFFICIENT_RESOURCES;
    // A NULL SubKey must stay NULL, because that asks for the whole value; the empty Key would
    // instead search for an item.
    NTSTATUS Status = UserConfig_GetBlockValueForMap(State, Session, Name, SubKey != NULL ? Key.Buffer : NULL, Text);
    AString_Free(&Key);
    return Status;
}

// Passes FALSE, so this succeeds for a user with a live record even when no create is pending,
// unlike PendingCreate_End.
NTSTATUS PendingCreate_EndForUser(PlvDeviceState* State, const SysuserId* Key)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    BOOLEAN Ended = EndPendingLocked(State, Key, FALSE);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Ended ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

namespace {

// The fixed size of 24 includes padding, while the label starts at 18. A label of up to 6 bytes,
// three characters, thus fits within the fixed part.
constexpr ULONG VolumeFixedBytes = 24;
constexpr ULONG VolumeLabelOffset = 18;  // FILE_FS_VOLUME_INFORMATION's label
constexpr ULONG VolumeLabelLengthOffset = 12;
constexpr ULONG AllNameOffset = FIELD_OFFSET(FILE_ALL_INFORMATION, NameInformation.FileName);
// The constant is used both as the smallest buffer and as the count of bytes to zero, so it must
// stay equal to the size of the structure whose field offsets are used.
static_assert(PLV_INFO_ALL_MIN == sizeof(FILE_ALL_INFORMATION));

// The owner's first record whose active, fresh pending create has Name; the
// caller holds PlvGlobalLock.
PlvPendingCreate* FindPendingLocked(PlvDeviceState* State, const SysuserId* Owner, PCUNICODE_STRING Name)
{
    // Only the first live record of the owner is examined. The result points into that record, so
    // it must not be used after the lock is released.
    PlvUserConfig* Config = FindLocked(State, Owner);
    if (Config == NULL)
        return NULL;
    PlvPendingCreate* Pending = &Config->Pending;
    if (!(Pending->State & PLV_PENDING_ACTIVE) || IsStale(Pending->StoredTime))
        return NULL;
    UNICODE_STRING Stored;
    Stored.Buffer = Pending->Name;
    Stored.MaximumLength = sizeof Pending->Name;
    // The stored name has no length of its own for this purpose, so it is counted up to the NUL or
    // the end of the array.
    USHORT n = 0;
    while (n < sizeof Pending->Name / sizeof(WCHAR) && Pending->Name[n] != 0)
        n++;
    Stored.Length = (USHORT)(n * sizeof(WCHAR));
    // TRUE makes the comparison ignore case.
    return RtlEqualUnicodeString(&Stored, Name, TRUE) ? Pending : NULL;
}

}  // namespace

NTSTATUS PendingCreate_AddAnswerForOwner(PlvDeviceState* State, const SysuserId* Owner, PCUNICODE_STRING Name,
                                         ULONG InfoClass, PCVOID Data, ULONG Length, PCUNICODE_STRING Label)
{
    if (Name == NULL || Name->Length >= PLV_PENDING_NAME_BYTES || (Length != 0 && Data == NULL))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_SUCCESS;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvPendingCreate* Pending = FindPendingLocked(State, Owner, Name);
    PVOID Slot = NULL;
    ULONG SlotSize = 0, Bit = 0;
    if (Pending != NULL) {
        // Each class picks the place, the capacity and the state bit of its part. A class not
        // listed leaves Slot NULL and is refused below. That includes PLV_INFO_ALL, which is put
        // together from stored parts when it is asked for.
        switch (InfoClass) {
        case PLV_INFO_BASIC:
            Slot = &Pending->Basic, SlotSize = sizeof Pending->Basic, Bit = PLV_PENDING_BASIC;
            break;
        case PLV_INFO_STANDARD:
            Slot = &Pending->Standard, SlotSize = sizeof Pending->Standard, Bit = PLV_PENDING_STANDARD;
            break;
        case PLV_INFO_INTERNAL:
            Slot = Pending->Internal, SlotSize = sizeof Pending->Internal, Bit = PLV_PENDING_INTERNAL;
            break;
        case PLV_INFO_EA:
            Slot = &Pending->EaSize, SlotSize = sizeof Pending->EaSize, Bit = PLV_PENDING_EA;
            break;
        case PLV_INFO_NETWORK_OPEN:
            Slot = Pending->NetworkOpen, SlotSize = sizeof Pending->NetworkOpen, Bit = PLV_PENDING_NETWORK_OPEN;
            break;
        case PLV_INFO_VOLUME:
            Slot = Pending->Volume, SlotSize = sizeof Pending->Volume, Bit = PLV_PENDING_VOLUME;
            break;
        }
    }
    if (Pending == NULL) {
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
    } else if (Slot == NULL || Length > SlotSize) {
        Status = STATUS_INVALID_PARAMETER;
    } else {
        // Zeroing the whole slot first means that shorter data leaves zeros behind it and nothing
        // of an earlier answer.
        RtlZeroMemory(Slot, SlotSize);
        RtlCopyMemory(Slot, Data, Length);
        Pending->State |= Bit;
        // The strict comparison leaves room for a terminator, up to which
        // PendingCreate_AnswerForOwner counts the label. A label that is too long is passed over
        // without an error, and the volume data is still stored.
        if (InfoClass == PLV_INFO_VOLUME && Label != NULL && Label->Length < sizeof Pending->VolumeLabel) {
            RtlZeroMemory(Pending->VolumeLabel, sizeof Pending->VolumeLabel);
            RtlCopyMemory(Pending->VolumeLabel, Label->Buffer, Label->Length);
            Pending->State |= PLV_PENDING_VOLUME_LABEL;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PendingCreate_AnswerForOwner(PlvDeviceState* State, const SysuserId* Owner, PCUNICODE_STRING Name,
                                      ULONG InfoClass, const PlvPendingOpenValues* Current, PVOID Buffer, ULONG Length,
                                      PULONG Written, PULONG Mark)
{
    *Written = 0;
    *Mark = 0;
    // Needed collects the state bits that must all be present for the class. PLV_INFO_ALL takes
    // four parts, the others one.
    ULONG Needed;
    switch (InfoClass) {
    case PLV_INFO_ALL:
        Needed = PLV_PENDING_BASIC | PLV_PENDING_STANDARD | PLV_PENDING_INTERNAL | PLV_PENDING_EA;
        break;
    case PLV_INFO_BASIC:
        Needed = PLV_PENDING_BASIC;
        break;
    case PLV_INFO_STANDARD:
        Needed = PLV_PENDING_STANDARD;
        break;
    case PLV_INFO_INTERNAL:
        Needed = PLV_PENDING_INTERNAL;
        break;
    case PLV_INFO_EA:
        Needed = PLV_PENDING_EA;
        break;
    case PLV_INFO_NETWORK_OPEN:
        Needed = PLV_PENDING_NETWORK_OPEN;
        break;
    case PLV_INFO_VOLUME:
        Needed = PLV_PENDING_VOLUME;
        break;
    default:
        return STATUS_NOT_SUPPORTED;
    }
    if (Name == NULL || Name->Length >= PLV_PENDING_NAME_BYTES || (Length != 0 && Buffer == NULL) ||
        (InfoClass == PLV_INFO_ALL && Current == NULL))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_SUCCESS;
    PUCHAR Out = (PUCHAR)Buffer;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvPendingCreate* P = FindPendingLocked(State, Owner, Name);
    if (P == NULL) {
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
        goto Exit;
    }
    // A pending create exists for the name but lacks a part, which Mark tells apart from no
    // pending create, where it stays 0. After PendingCreate_Begin, for example, the basic,
    // internal and EA bits are set but not the standard one, so PLV_INFO_ALL ends here until that
    // part is added.
    if ((P->State & Needed) != Needed) {
        *Mark = PLV_FCB_PENDING_NOT_STORED;
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    *Mark = PLV_FCB_PENDING_ANSWERED;
    // Mark already says answered at this point, so a buffer that proves too small below still
    // reports it.
    switch (InfoClass) {
    case PLV_INFO_ALL: {
        if (Length < PLV_INFO_ALL_MIN) {
            Status = STATUS_BUFFER_TOO_SMALL;
            goto Exit;
        }
        // The values stored at the begin are replaced with those of the open that asks, since its
        // position, for instance, may have changed since then.
        P->Access = Current->Access;
        P->Position = Current->Position;
        P->Mode = Current->Mode;
        P->Alignment = Current->Alignment;
        // The caller's buffer need not be aligned: the parts go in by offset.
        using All = FILE_ALL_INFORMATION;
        RtlZeroMemory(Out, PLV_INFO_ALL_MIN);
        RtlCopyMemory(Out + FIELD_OFFSET(All, BasicInformation), &P->Basic, sizeof P->Basic);
        RtlCopyMemory(Out + FIELD_OFFSET(All, StandardInformation), &P->Standard, sizeof P->Standard);
        RtlCopyMemory(Out + FIELD_OFFSET(All, InternalInformation), P->Internal, sizeof P->Internal);
        RtlCopyMemory(Out + FIELD_OFFSET(All, EaInformation), &P->EaSize, sizeof P->EaSize);
        RtlCopyMemory(Out + FIELD_OFFSET(All, AccessInformation), &P->Access, sizeof P->Access);
        RtlCopyMemory(Out + FIELD_OFFSET(All, PositionInformation), &P->Position, sizeof P->Position);
        RtlCopyMemory(Out + FIELD_OFFSET(All, ModeInformation), &P->Mode, sizeof P->Mode);
        RtlCopyMemory(Out + FIELD_OFFSET(All, AlignmentInformation), &P->Alignment, sizeof P->Alignment);
        ULONG NameLength = P->NameLength;
        // Start and length are counted in bytes. The sum is taken in 64 bits so that it cannot
        // wrap, and a range that leaves the stored name gives an empty name.
        if (P->NameStart + (ULONGLONG)NameLength > sizeof P->Name)
            NameLength = 0;
        RtlCopyMemory(Out + FIELD_OFFSET(All, NameInformation), &NameLength, sizeof NameLength);
        *Written = AllNameOffset;
        // Length is at least PLV_INFO_ALL_MIN here, which covers AllNameOffset, so the subtraction
        // cannot wrap.
        if (Length - AllNameOffset >= NameLength) {
            RtlCopyMemory(Out + AllNameOffset, (const UCHAR*)P->Name + P->NameStart, NameLength);
            *Written = AllNameOffset + NameLength;
        }
        break;
    }
    case PLV_INFO_VOLUME: {
        if (Length < VolumeFixedBytes) {
            Status = STATUS_BUFFER_TOO_SMALL;
            goto Exit;
        }
        RtlCopyMemory(Out, P->Volume, VolumeFixedBytes);
        ULONG Label = 0;
        if (P->State & PLV_PENDING_VOLUME_LABEL)
            while (Label < sizeof P->VolumeLabel / sizeof(WCHAR) && P->VolumeLabel[Label] != 0)
                Label++;
        Label *= sizeof(WCHAR);
        // The length field is always written from the stored label, so whatever the stored volume
        // data had there is replaced; without a label it becomes 0.
        RtlCopyMemory(Out + VolumeLabelLengthOffset, &Label, 4);
        // A label of 8 bytes needs 18 + 8 = 26. A buffer of 24 then gets only the fixed part and
        // STATUS_BUFFER_OVERFLOW, while the length field still says 8, so the caller can tell how
        // much room it needs. With a label of 4 bytes the text ends at 22, and Written is still
        // the full 24.
        if (VolumeLabelOffset + Label > Length) {
            Status = STATUS_BUFFER_OVERFLOW;
            *Written = VolumeFixedBytes;
        } else {
            RtlCopyMemory(Out + VolumeLabelOffset, P->VolumeLabel, Label);
            *Written = VolumeLabelOffset + Label > VolumeFixedBytes ? VolumeLabelOffset + Label : VolumeFixedBytes;
        }
        break;
    }
    default: {
        // The last branch can only be PLV_INFO_NETWORK_OPEN: the all and volume classes have cases
        // of their own, and unknown classes returned before the lock was taken. The sizes below
        // follow the same order of classes and must be kept in step with it.
        const void* From = InfoClass == PLV_INFO_BASIC      ? (const void*)&P->Basic
                           : InfoClass == PLV_INFO_STANDARD ? (const void*)&P->Standard
                           : InfoClass == PLV_INFO_INTERNAL ? (const void*)P->Internal
                           : InfoClass == PLV_INFO_EA       ? (const void*)&P->EaSize
                                                            : (const void*)P->NetworkOpen;
        ULONG Size = InfoClass == PLV_INFO_BASIC ? 40 : InfoClass == PLV_INFO_STANDARD ? 24 : InfoClass == PLV_INFO_INTERNAL ? 8
                     : InfoClass == PLV_INFO_EA ? 4 : 56;
        if (Length < Size) {
            Status = STATUS_BUFFER_TOO_SMALL;
            goto Exit;
        }
        RtlCopyMemory(Out, From, Size);
        *Written = Size;
        break;
    }
    }
    // Reached only when an answer was given, an overflowing volume label included; the failures
    // jump past it. StoredTime is left alone, so queries do not keep a pending create from going
    // stale.
    P->AnswerTime = Time_Now();
Exit:
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

namespace {

// The name the request's create gave; NULL without file object.
PCUNICODE_STRING RequestName(PRX_CONTEXT RxContext)
{
    if (RxContext == NULL || RxContext->CurrentIrpSp == NULL || RxContext->CurrentIrpSp->FileObject == NULL)
        return NULL;
    return &RxContext->CurrentIrpSp->FileObject->FileName;
}

// The owner of the request's map session; NULL without server map.
const SysuserId* RequestOwner(PRX_CONTEXT RxContext)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    return Session != NULL && Session->ServerMap != NULL ? &Session->ServerMap->SysuserId : NULL;
}

ULONG DeviceAlignment(PRDBSS_DEVICE_OBJECT Device) { return Device != NULL ? Device->AlignmentRequirement : 0; }

// The mode information of an open: the create options that FILE_MODE_INFORMATION reports.
ULONG ModeInformation(const PlvFobxExtension* Open)
{
    constexpr ULONG ModeBits = FILE_WRITE_THROUGH | FILE_SEQUENTIAL_ONLY | FILE_NO_INTERMEDIATE_BUFFERING |
                               FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_DELETE_ON_CLOSE;
    return Open->CreateOptions & ModeBits;
}

// Copies a text of at most FromChars characters; To keeps a terminator.
void CopyText(PWCHAR To, ULONG ToChars, PCWSTR From, ULONG FromChars)
{
    ULONG n = 0;
    while (n < FromChars && n + 1 < ToChars && From[n] != 0) {
        To[n] = From[n];
        n++;
    }
    RtlZeroMemory(To + n, (ToChars - n) * sizeof(WCHAR));
}

// Gives MaxChars when there is no NUL within the range, so a full array without terminator is not
// read past its end.
ULONG TextChars(PCWSTR Text, ULONG MaxChars)
{
    ULONG n = 0;
    while (n < MaxChars && Text[n] != 0)
        n++;
    return n;
}

}  // namespace

// Whatever can be gathered without the record is fetched before the lock is taken. The user has
// room for one pending create, so a new begin overwrites an earlier one even if that was never
// ended.
NTSTATUS PendingCreate_Begin(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvFobxExtension* Open)
{
    const SysuserId* Owner = RequestOwner(RxContext);
    if (Owner == NULL)
        return STATUS_INTERNAL_ERROR;
    PCUNICODE_STRING Name = RequestName(RxContext);
    if (Open == NULL || Name == NULL)
        return STATUS_INVALID_PARAMETER;
    const PlvFcbExtension* Fcb = (const PlvFcbExtension*)RxContext->pFcb->Context;
    PlvHandleNumber Internal;
    HandleType_Lookup(Fcb != NULL ? Fcb->ObjectHandle : NULL, &Internal);
    PUNICODE_STRING Below = Fcb_GetAltName(RxContext->pFcb);
    // This number decides later who may use the record, since Create_PrepareUserAndPaths compares
    // it with the process it runs in.
    ULONGLONG ProcessId = Open->ProcessId != 0 ? Open->ProcessId : (ULONGLONG)(ULONG_PTR)PsGetCurrentProcessId();
    LONGLONG Time = Time_Now();

    NTSTATUS Status = STATUS_SUCCESS;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvUserConfig* Config = FindLocked(State, Owner);
    if (Config == NULL) {
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
    } else if (Name->Length >= PLV_PENDING_NAME_BYTES) {
        Status = STATUS_INVALID_PARAMETER;
    } else {
        PlvPendingCreate* P = &Config->Pending;
        ULONG EaSize = P->EaSize;  // kept from the previous record
        // The zeroing also clears the state bits and the labels of the previous create, and it
        // puts NULs behind the name copied below, which FindPendingLocked counts up to.
        RtlZeroMemory(P, sizeof *P);
        P->EaSize = EaSize;
        RtlCopyMemory(P->Name, Name->Buffer, Name->Length);
        // The alternative name is taken to be the tail of the full one. With 40 bytes in Name and
        // 24 in Below, the reported part starts at 16 and has 24 bytes. Without a usable
        // alternative name the start stays 0 and the whole name is reported.
        if (Below != NULL && Below->Length <= Name->Length) {
            P->NameStart = (USHORT)(Name->Length - Below->Length);
            P->NameLength = Below->Length;
        } else {
            P->NameLength = Name->Length;
        }
        // The EA part counts as stored at once, with the size kept above. The standard, network
        // open and volume bits are missing on purpose of the queries: these classes are answered
        // only after PendingCreate_AddAnswer has stored them.
        P->State = PLV_PENDING_ACTIVE | PLV_PENDING_BASIC | PLV_PENDING_INTERNAL | PLV_PENDING_EA;
        P->ProcessId = ProcessId;
        P->Access = Open->DesiredAccess;
        P->Position = Open->FilePosition;
        P->Mode = ModeInformation(Open);
        // The order of these array elements is shared with Create_PrepareUserAndPaths, which reads
        // them back by index, so a change here has to be made there too.
        P->OpenValues[0] = Open->OwnerId;
        P->OpenValues[1] = Open->ModifierId;
        P->OpenValues[2] = Open->LockOwnerId;
        P->OpenShorts[0] = (USHORT)Open->VersionNumber;
        P->OpenShorts[1] = (USHORT)Open->ObjectType;
        P->OpenShorts[2] = (USHORT)Open->PathDepth;
        P->Basic = Open->BasicInfo;
        P->Standard = Open->StandardInfo;
        P->Alignment = DeviceAlignment(RxContext->RxDeviceObject);
        RtlCopyMemory(P->Internal, &Internal, sizeof P->Internal);
        // ObjectPath takes the handle text of the FCB and ObjectHandle that of the open. Without
        // an FCB extension ObjectPath stays empty from the zeroing.
        if (Fcb != NULL)
            CopyText(P->ObjectPath, ARRAYSIZE(P->ObjectPath), Fcb->ObjectHandle, PLV_OPEN_HANDLE_CHARS);
        CopyText(P->ObjectHandle, ARRAYSIZE(P->ObjectHandle), Open->ObjectHandle, PLV_OPEN_HANDLE_CHARS);
        RtlCopyMemory(P->ProcessImage, Open->ImageName, sizeof P->ProcessImage);
        P->StoredTime = Time;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

// Hands the stored create back to the process that began it. Memory is allocated before the lock,
// the record is copied to locals and to the two new blocks under it, and the caller's outputs are
// filled after it. On success the caller receives both blocks; on failure they are freed here and
// neither pointer is written.
NTSTATUS Create_PrepareUserAndPaths(PlvDeviceState* State, PRX_CONTEXT RxContext, PFILE_BASIC_INFORMATION Basic,
                                    PFILE_STANDARD_INFORMATION Standard, PUSHORT Value, PUNICODE_STRING Path,
                                    UString* Handle, PlvPreparedEntry** Entry, PlvPendingProcess** Process)
{
    const SysuserId* Owner = RequestOwner(RxContext);
    if (Owner == NULL)
        return STATUS_INTERNAL_ERROR;
    PCUNICODE_STRING Name = RequestName(RxContext);
    if (Name == NULL || Name->Length >= PLV_PENDING_NAME_BYTES || Basic == NULL || Standard == NULL || Value == NULL ||
        Path == NULL || Handle == NULL || Entry == NULL || Process == NULL)
        return STATUS_INVALID_PARAMETER;
    PlvPreparedEntry* NewEntry = (PlvPreparedEntry*)Pool_Alloc(sizeof(PlvPreparedEntry), PLV_TAG_MISC);
    PlvPendingProcess* NewProcess = (PlvPendingProcess*)Pool_Alloc(sizeof(PlvPendingProcess), PLV_TAG_MISC);
    if (NewEntry == NULL || NewProcess == NULL) {
        Pool_Free(NewEntry);
        Pool_Free(NewProcess);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONGLONG CurrentProcess = (ULONGLONG)(ULONG_PTR)PsGetCurrentProcessId();
    WCHAR ObjectPath[ARRAYSIZE(PlvPendingCreate::ObjectPath)];
    WCHAR ObjectHandle[ARRAYSIZE(PlvPendingCreate::ObjectHandle)];
    ULONG PathChars = 0, HandleChars = 0;
    FILE_BASIC_INFORMATION BasicCopy;
    FILE_STANDARD_INFORMATION StandardCopy;
    USHORT ValueCopy = 0;

    NTSTATUS Status = STATUS_SUCCESS;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    const PlvPendingCreate* P = FindPendingLocked(State, Owner, Name);
    // A matching name is not enough: another process of the same user that creates the same name
    // gets STATUS_OBJECT_NAME_NOT_FOUND.
    if (P == NULL || P->ProcessId != CurrentProcess) {
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
    } else {
        PathChars = TextChars(P->ObjectPath, ARRAYSIZE(P->ObjectPath));
        HandleChars = TextChars(P->ObjectHandle, ARRAYSIZE(P->ObjectHandle));
        RtlCopyMemory(ObjectPath, P->ObjectPath, PathChars * sizeof(WCHAR));
        RtlCopyMemory(ObjectHandle, P->ObjectHandle, HandleChars * sizeof(WCHAR));
        NewEntry->Size = sizeof(PlvPreparedEntry);
        NewEntry->EndOfFile = P->Standard.EndOfFile.QuadPart;
        NewEntry->AllocationSize = P->Standard.AllocationSize.QuadPart;
        NewEntry->OwnerId = P->OpenValues[0];
        NewEntry->ModifierId = P->OpenValues[1];
        NewEntry->LockOwnerId = P->OpenValues[2];
        NewEntry->Version = (SHORT)P->OpenShorts[0];
        NewEntry->ObjectType = P->OpenShorts[1];
        RtlCopyMemory(NewProcess->ImageName, P->ProcessImage, sizeof NewProcess->ImageName);
        NewProcess->ProcessId = P->ProcessId;
        BasicCopy = P->Basic;
        StandardCopy = P->Standard;
        ValueCopy = P->OpenShorts[2];
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);

    // The size of Path is tested before Handle is assigned, so a Path that is too short leaves
    // Handle untouched.
    if (NT_SUCCESS(Status) && PathChars * sizeof(WCHAR) > Path->MaximumLength)
        Status = STATUS_BUFFER_TOO_SMALL;
    if (NT_SUCCESS(Status) && !UString_Assign(Handle, ObjectHandle, (LONG)HandleChars))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(Status)) {
        Pool_Free(NewEntry);
        Pool_Free(NewProcess);
        return Status;
    }
    RtlCopyMemory(Path->Buffer, ObjectPath, PathChars * sizeof(WCHAR));
    Path->Length = (USHORT)(PathChars * sizeof(WCHAR));
    // The terminator is a courtesy that is not counted in Length. Ten characters fit a Path of 20
    // bytes without it, and from 22 bytes on it is added.
    if (Path->Length + sizeof(WCHAR) <= Path->MaximumLength)
        Path->Buffer[PathChars] = 0;
    *Basic = BasicCopy;
    *Standard = StandardCopy;
    *Value = ValueCopy;
    *Entry = NewEntry;
    *Process = NewProcess;
    return STATUS_SUCCESS;
}

NTSTATUS PendingCreate_AddAnswer(PlvDeviceState* State, PRX_CONTEXT RxContext, ULONG InfoClass, PCVOID Data,
                                 ULONG Length, PCUNICODE_STRING Label)
{
    const SysuserId* Owner = RequestOwner(RxContext);
    if (Owner == NULL)
        return STATUS_INTERNAL_ERROR;
    // A request without a file object passes a NULL name, which the called function refuses.
    return PendingCreate_AddAnswerForOwner(State, Owner, RequestName(RxContext), InfoClass, Data, Length, Label);
}

NTSTATUS PendingCreate_AnswerQuery(PlvDeviceState* State, PIRP Irp, PIO_STACK_LOCATION IrpSp)
{
    ULONG InfoClass, Length;
    // Windows numbers file classes and volume classes separately, so each kind of query accepts
    // only its own classes and the number alone does not decide.
    if (IrpSp->MajorFunction == IRP_MJ_QUERY_INFORMATION) {
        InfoClass = IrpSp->Parameters.QueryFile.FileInformationClass;
        Length = IrpSp->Parameters.QueryFile.Length;
        if (InfoClass != PLV_INFO_ALL && InfoClass != PLV_INFO_BASIC && InfoClass != PLV_INFO_STANDARD &&
            InfoClass != PLV_INFO_INTERNAL && InfoClass != PLV_INFO_EA && InfoClass != PLV_INFO_NETWORK_OPEN)
            return STATUS_NOT_SUPPORTED;
    } else if (IrpSp->MajorFunction == IRP_MJ_QUERY_VOLUME_INFORMATION) {
        InfoClass = IrpSp->Parameters.QueryVolume.FsInformationClass;
        Length = IrpSp->Parameters.QueryVolume.Length;
        if (InfoClass != PLV_INFO_VOLUME)
            return STATUS_NOT_SUPPORTED;
    } else {
        return STATUS_NOT_SUPPORTED;
    }
    PFILE_OBJECT File = IrpSp->FileObject;
    PMRX_FCB Fcb = File != NULL ? (PMRX_FCB)File->FsContext : NULL;
    PMRX_FOBX Fobx = File != NULL ? (PMRX_FOBX)File->FsContext2 : NULL;
    PlvFcbExtension* FcbExtension = Fcb != NULL ? (PlvFcbExtension*)Fcb->Context : NULL;
    PlvMapSession* Session =
        Fobx != NULL && Fobx->pSrvOpen != NULL ? VNetRoot_GetMapSession(Fobx->pSrvOpen->pVNetRoot) : NULL;
    const PlvFobxExtension* Open = Fobx != NULL ? (const PlvFobxExtension*)Fobx->Context : NULL;
    // The answer needs the FCB for its flags, the net root for the alignment, the session for the
    // owner and the open for the current values, so a query that lacks one of them is refused
    // before the lock is taken.
    if (FcbExtension == NULL || Fcb->pNetRoot == NULL || Session == NULL || Session->ServerMap == NULL || Open == NULL)
        return STATUS_INVALID_PARAMETER;

    PlvPendingOpenValues Current;
    Current.Access = Open->DesiredAccess;
    Current.Position = Open->FilePosition;
    Current.Mode = ModeInformation(Open);
    Current.Alignment = DeviceAlignment(Fcb->pNetRoot->pSrvCall != NULL ? Fcb->pNetRoot->pSrvCall->RxDeviceObject : NULL);
    ULONG Written = 0, Mark = 0;
    NTSTATUS Status = PendingCreate_AnswerForOwner(State, &Session->ServerMap->SysuserId, &File->FileName, InfoClass,
                                                   &Current, Irp->AssociatedIrp.SystemBuffer, Length, &Written, &Mark);
    // Mark goes to the FCB whatever the status is. It is 0 when no pending create was found, which
    // changes nothing.
    FcbExtension->FcbFlags |= Mark;
    if (Status == STATUS_SUCCESS || Status == STATUS_BUFFER_OVERFLOW || Status == STATUS_BUFFER_TOO_SMALL) {
        Irp->IoStatus.Information = Written;
        if (Status != STATUS_BUFFER_TOO_SMALL) {
            // The two kinds of query use Length differently. A file query leaves the bytes still
            // free, so 40 bytes written to a buffer of 200 give 160, while a volume query leaves
            // the bytes written.
            if (IrpSp->MajorFunction == IRP_MJ_QUERY_INFORMATION)
                IrpSp->Parameters.QueryFile.Length = Length - Written;
            else
                IrpSp->Parameters.QueryVolume.Length = Written;
        }
    }
    return Status;
}

// The request must have a name that could have been stored, but the name is not compared: what
// ends is the one pending create of the owner. TRUE makes a live record with nothing pending
// report STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS PendingCreate_End(PlvDeviceState* State, PRX_CONTEXT RxContext)
{
    const SysuserId* Owner = RequestOwner(RxContext);
    if (Owner == NULL)
        return STATUS_INTERNAL_ERROR;
    PCUNICODE_STRING Name = RequestName(RxContext);
    if (Name == NULL || Name->Length >= PLV_PENDING_NAME_BYTES)
        return STATUS_INVALID_PARAMETER;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    BOOLEAN Ended = EndPendingLocked(State, Owner, TRUE);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Ended ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS Create_RecordUserFile(PlvDeviceState* State, PRX_CONTEXT RxContext)
{
    const SysuserId* Owner = RequestOwner(RxContext);
    if (Owner == NULL)
        return STATUS_INTERNAL_ERROR;
    // Because this form also succeeds when nothing is pending, calling it for a user whose create
    // has already ended is no error as long as the live record exists.
    return PendingCreate_EndForUser(State, Owner);
}

void UserConfig_RemoveForUser(PlvDeviceState* State, const SysuserId* Key)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // The walk does not stop at the first match, so each record of the key is marked and
    // FindLocked finds none of them afterwards. Those with a fresh pending create outlast the call
    // below and are freed when that create is ended.
    for (PLIST_ENTRY Entry = State->UserConfigs.Flink; Entry != &State->UserConfigs; Entry = Entry->Flink) {
        PlvUserConfig* Config = CONTAINING_RECORD(Entry, PlvUserConfig, Links);
        if (UserKey_Equal(&Config->Key, Key))
            Config->Departed = TRUE;
    }
    FreeDepartedLocked(State, Key);
    ExReleaseFastMutex(&State->PlvGlobalLock);
}

void UserConfigList_FreeAll(PlvDeviceState* State)
{
    // A NULL Flink means that the list head was never set up, as in a zeroed state; the list
    // macros would follow that pointer.
    if (State->UserConfigs.Flink == NULL)
        return;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // Pending creates do not hold a record back here, so the list is empty afterwards.
    while (!IsListEmpty(&State->UserConfigs))
        FreeConfig(CONTAINING_RECORD(RemoveHeadList(&State->UserConfigs), PlvUserConfig, Links));
    ExReleaseFastMutex(&State->PlvGlobalLock);
}

NTSTATUS UserConfig_AddFileEventForOwner(PlvDeviceState* State, const SysuserId* Owner, ULONG MapHandle, PCWSTR Handle,
                                         PCSTR Title, ULONG Bits, const PlvFileEventData* Data)
{
    // The strict limit leaves room for the terminator when the handle is copied into the event.
    if (Handle == NULL || WStr_Length(Handle) >= PLV_FILE_EVENT_HANDLE_CHARS)
        return STATUS_INVALID_PARAMETER;
    PlvLog_Printf(TRACE_CRED_CACHE, EventLevel,
                  "PlvUserConfigList_AddFileToEventList start: LVHandle=%S, FileTitle=%s, FileCsum=0x%I64X", Handle,
                  Title != NULL ? Title : "", Data != NULL ? Data->Checksum : 0ULL);
    ULONG TitleLength = Title != NULL ? Str_Length(Title) : 0;
    // Allocated ahead of the lock, before it is known whether a new event is needed. If an
    // existing event is updated instead, the final Pool_Free returns the block.
    PlvFileEvent* New = (PlvFileEvent*)Pool_Alloc(sizeof(PlvFileEvent) + TitleLength, PLV_TAG_MISC);
    NTSTATUS Status = STATUS_SUCCESS;
    LONG Index = -1;
    LONG Count = 0;
    LONGLONG Time = Time_Now();
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvUserConfig* Config = FindLocked(State, Owner);
    if (Config == NULL) {
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
    } else if ((Index = FindEvent(Config->Events, MapHandle, Handle, 0, TRUE)) >= 0) {
        PlvFileEvent* Event = (PlvFileEvent*)Config->Events->Items[Index];
        Event->Bits |= Bits;
        Event->Time = Time;
        if (Data != NULL)
            Event->Data = *Data;
    } else if (New == NULL || (Config->Events == NULL && (Config->Events = PtrVector_New()) == NULL)) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        New->Bits = Bits;
        New->Time = Time;
        if (Data != NULL)
            New->Data = *Data;
        New->MapHandle = MapHandle;
        WStr_Copy(New->Handle, Handle);
        if (TitleLength != 0)
            RtlCopyMemory(New->Title, Title, TitleLength);
        // Once added, the event belongs to the vector, and setting New to NULL keeps the Pool_Free
        // below from freeing it. After a failed add New still owns it and it is freed.
        if (PtrVector_Add(Config->Events, New, &Index) != 0)
            Status = STATUS_INSUFFICIENT_RESOURCES;
        else
            New = NULL;
    }
    // The count is taken under the lock because the vector may change or vanish as soon as the
    // lock is released.
    if (Config != NULL && Config->Events != NULL)
        Count = Config->Events->Count;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    Pool_Free(New);
    PlvLog_Printf(TRACE_CRED_CACHE, EventLevel,
                  "PlvUserConfigList_AddFileToEventList stop: Status=%s (%X), Index=%d, EventCount=%d",
                  Log_NtStatusName(Status), Status, Index, Count);
    return Status;
}

// A matching event is taken off the list if Force is set or it is stale. A fresh one stays and
// gives STATUS_PENDING, so a caller can tell an event still running from one that does not exist.
NTSTATUS UserConfig_MarkFileEventForOwner(PlvDeviceState* State, const SysuserId* Owner, ULONG MapHandle, PCWSTR Handle,
                                          ULONG Bits, BOOLEAN Force)
{
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvUserConfig* Config = FindLocked(State, Owner);
    LONG Index = Config != NULL ? FindEvent(Config->Events, MapHandle, Handle, Bits) : -1;
    if (Index >= 0) {
        const PlvFileEvent* Event = (const PlvFileEvent*)Config->Events->Items[Index];
        if (Force || IsStale(Event->Time)) {
            RemoveEventAt(Config, Index);
            Status = STATUS_SUCCESS;
        } else {
            Status = STATUS_PENDING;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS UserConfig_QueryFileEventForOwner(PlvDeviceState* State, const SysuserId* Owner, ULONG MapHandle, PCWSTR Handle,
                                           ULONG Bits, PlvFileEventData* Data, PLONGLONG Time)
{
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvUserConfig* Config = FindLocked(State, Owner);
    LONG Index = Config != NULL ? FindEvent(Config->Events, MapHandle, Handle, Bits) : -1;
    if (Index >= 0) {
        const PlvFileEvent* Event = (const PlvFileEvent*)Config->Events->Items[Index];
        // Data and time are delivered for a stale event as well; only the status differs, and the
        // event stays in place.
        if (Data != NULL)
            *Data = Event->Data;
        if (Time != NULL)
            *Time = Event->Time;
        Status = IsStale(Event->Time) ? STATUS_TRANSACTION_OBJECT_EXPIRED : STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

// Works on a whole map instead of one file: no handle is compared, and departed records of the
// owner are covered too, which FindLocked would skip. The result is STATUS_SUCCESS even if nothing
// matched.
NTSTATUS UserConfig_RemoveFileEventForOwner(PlvDeviceState* State, const SysuserId* Owner, ULONG MapHandle, ULONG Bits,
                                            BOOLEAN Force)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Entry = State->UserConfigs.Flink; Entry != &State->UserConfigs; Entry = Entry->Flink) {
        PlvUserConfig* Config = CONTAINING_RECORD(Entry, PlvUserConfig, Links);
        if (!UserKey_Equal(&Config->Key, Owner) || Config->Events == NULL)
            continue;
        for (LONG i = 0; i < Config->Events->Capacity; i++) {
            const PlvFileEvent* Event = (const PlvFileEvent*)Config->Events->Items[i];
            if (Event != NULL && (Event->Bits & Bits) != 0 && Event->MapHandle == MapHandle && (Force || IsStale(Event->Time)))
                PtrVector_RemoveAt(Config->Events, i);
        }
        // Compacting waits until the scan is over, because moving events during it would make the
        // index pass over some.
        PtrVector_Compact(Config->Events);
        if (Config->Events->Count == 0)
            PtrVector_Delete(&Config->Events);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return STATUS_SUCCESS;
}

// Goes by process alone: events of all users and maps are taken, whatever their bits and age, and
// departed records are searched as well.
void UserConfig_DropProcessEvents(PlvDeviceState* State, ULONGLONG ProcessId)
{
    for (PLIST_ENTRY Entry = State->UserConfigs.Flink; Entry != &State->UserConfigs; Entry = Entry->Flink) {
        PlvUserConfig* Config = CONTAINING_RECORD(Entry, PlvUserConfig, Links);
        if (Config->Events == NULL)
            continue;
        for (LONG i = 0; i < Config->Events->Capacity; i++) {
            const PlvFileEvent* Event = (const PlvFileEvent*)Config->Events->Items[i];
            if (Event != NULL && Event->Data.ProcessId == ProcessId)
                PtrVector_RemoveAt(Config->Events, i);
        }
        PtrVector_Compact(Config->Events);
        if (Config->Events->Count == 0)
            PtrVector_Delete(&Config->Events);
    }
}

// Puts the function into the hook table, so that the process code can drop events without naming
// this function.
void UserConfig_SetHooks() { PlvProcessHooks.DropProcessEvents = UserConfig_DropProcessEvents; }

namespace {

// The wrappers below hand on whatever session the request has, NULL included, and this test turns
// a missing session or map into STATUS_INVALID_PARAMETER.
BOOLEAN HasServerMap(const PlvMapSession* Session) { return Session != NULL && Session->ServerMap != NULL; }

}  // namespace

NTSTATUS PlvUserConfigList_AddFileToEventList(PlvDeviceState* State, const PlvMapSession* Session, PCWSTR Handle,
                                              PCSTR Title, ULONG Bits, const PlvFileEventData* Data)
{
    if (!HasServerMap(Session))
        return STATUS_INVALID_PARAMETER;
    // Owner and handle both come from the server map, so events for the same file on two maps of
    // one user stay separate.
    return UserConfig_AddFileEventForOwner(State, &Session->ServerMap->SysuserId, Session->ServerMap->Handle, Handle,
                                           Title, Bits, Data);
}

NTSTATUS UserConfig_AddFileEvent(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle, PCSTR Title, ULONG Bits,
                                 const PlvFileEventData* Data)
{
    return PlvUserConfigList_AddFileToEventList(State, RxContext_GetMapSession(RxContext), Handle, Title, Bits, Data);
}

NTSTATUS UserConfig_MarkFileEventForSession(PlvDeviceState* State, const PlvMapSession* Session, PCWSTR Handle,
                                            ULONG Bits, BOOLEAN Force)
{
    if (!HasServerMap(Session))
        return STATUS_INVALID_PARAMETER;
    return UserConfig_MarkFileEventForOwner(State, &Session->ServerMap->SysuserId, Session->ServerMap->Handle, Handle,
                                            Bits, Force);
}

NTSTATUS UserConfig_MarkFileEvent(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle, ULONG Bits,
                                  BOOLEAN Force)
{
    return UserConfig_MarkFileEventForSession(State, RxContext_GetMapSession(RxContext), Handle, Bits, Force);
}

NTSTATUS UserConfig_QueryFileEventForSession(PlvDeviceState* State, const PlvMapSession* Session, PCWSTR Handle,
                                             ULONG Bits, PlvFileEventData* Data, PLONGLONG Time)
{
    if (!HasServerMap(Session))
        return STATUS_INVALID_PARAMETER;
    return UserConfig_QueryFileEventForOwner(State, &Session->ServerMap->SysuserId, Session->ServerMap->Handle, Handle,
                                             Bits, Data, Time);
}

NTSTATUS UserConfig_QueryFileEvent(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle, ULONG Bits,
                                   PlvFileEventData* Data, PLONGLONG Time)
{
    return UserConfig_QueryFileEventForSession(State, RxContext_GetMapSession(RxContext), Handle, Bits, Data, Time);
}

// Takes no file handle, so it applies to the events of the session's whole map that share one of
// the bits.
NTSTATUS UserConfig_RemoveFileEventForSession(PlvDeviceState* State, const PlvMapSession* Session, ULONG Bits,
                                              BOOLEAN Force)
{
    if (!HasServerMap(Session))
        return STATUS_INVALID_PARAMETER;
    return UserConfig_RemoveFileEventForOwner(State, &Session->ServerMap->SysuserId, Session->ServerMap->Handle, Bits,
                                              Force);
}

NTSTATUS UserConfig_RemoveFileEvent(PlvDeviceState* State, PRX_CONTEXT RxContext, ULONG Bits, BOOLEAN Force)
{
    return UserConfig_RemoveFileEventForSession(State, RxContext_GetMapSession(RxContext), Bits, Force);
}

NTSTATUS PlvIoctl_SetUserFlags(PlvDeviceState* State, const PlvCaller* Caller, const SysuserId* Key, ULONG Bits, BOOLEAN On)
{
    NTSTATUS Status = CheckCaller(State, Caller, Key);
    if (!NT_SUCCESS(Status))
        return Status;
    // The bits are cleared in both cases and set again when On is TRUE, which leaves the other
    // bits of the word as they were.
    return UpdateUserConfig(State, Key, Bits, On ? Bits : 0);
}

NTSTATUS PlvIoctl_GetUserFlags(PlvDeviceState* State, const PlvCaller* Caller, const SysuserId* Key, PVOID Out,
                               ULONG OutLength, PULONG Written)
{
    *Written = 0;
    NTSTATUS Status = CheckCaller(State, Caller, Key);
    if (!NT_SUCCESS(Status))
        return Status;
    // The size is tested before the lookup, so a buffer that is too small is reported even for a
    // user without a record.
    if (Out == NULL || OutLength < sizeof(ULONG))
        return STATUS_BUFFER_TOO_SMALL;
    ULONG Word;
    Status = UserConfig_GetFlagWord(State, Key, &Word);
    if (NT_SUCCESS(Status)) {
        // A byte copy puts no demand on the alignment of Out.
        RtlCopyMemory(Out, &Word, sizeof Word);
        *Written = sizeof Word;
    }
    return Status;
}

NTSTATUS PlvIoctl_SetUserBlock(PlvDeviceState* State, const PlvCaller* Caller, const SysuserId* Key, USHORT Id, PCVOID In,
                               ULONG InLength)
{
    NTSTATUS Status = CheckCaller(State, Caller, Key);
    if (!NT_SUCCESS(Status))
        return Status;
    // The limit must be tested before the cast, since 0x10000 would turn into a length of 0 and
    // empty the block.
    if (InLength > MAXUSHORT || (InLength != 0 && In == NULL))
        return STATUS_INVALID_PARAMETER;
    return UserConfig_SetBlock(State, Key, Id, (USHORT)InLength, In);
}

NTSTATUS PlvIoctl_GetUserBlock(PlvDeviceState* State, const PlvCaller* Caller, const SysuserId* Key, PUSHORT Id, PVOID Out,
                               ULONG OutLength, PULONG Written)
{
    *Written = 0;
    NTSTATUS Status = CheckCaller(State, Caller, Key);
    if (!NT_SUCCESS(Status))
        return Status;
    ULONG Length = 0;
    // The two NULL names ask for the whole block. If Out is too small, Id has already been filled
    // in, but Written is 0 and the needed length is not passed on.
    Status = UserConfig_GetBlockValue(State, Key, NULL, NULL, Id, &Length, Out, OutLength);
    *Written = Status == STATUS_SUCCESS ? Length : 0;
    return Status;
}

NTSTATUS PlvIoctl_SetUserLanguage(PlvDeviceState* State, const PlvCaller* Caller, const SysuserId* Key, PCVOID In,
                                  ULONG InLength)
{
    NTSTATUS Status = CheckCaller(State, Caller, Key);
    if (!NT_SUCCESS(Status))
        return Status;
    // The text need not be terminated within the input; at most 8 characters
    // can give the 16 bytes of UTF-8 that are read.
    WCHAR Text[LanguageUtf8Bytes / 2 + 1];
    // An odd byte count cannot be whole wide characters. An InLength of 0 with a non-NULL In is
    // accepted and stores an empty language.
    if (In == NULL || InLength % sizeof(WCHAR) != 0)
        return STATUS_INVALID_PARAMETER;
    ULONG Chars = 0;
    const WCHAR* Source = (const WCHAR*)In;
    while (Chars < InLength / sizeof(WCHAR) && Source[Chars] != 0) {
        // Refuses the ninth character before it is stored, so that the array keeps its last
        // element for the terminator.
        if (Chars == LanguageUtf8Bytes / 2)
            return STATUS_INVALID_PARAMETER;
        Text[Chars] = Source[Chars];
        Chars++;
    }
    Text[Chars] = 0;
    return UserConfig_SetTextWide(State, Key, Text);
}

NTSTATUS PlvIoctl_EndPendingCreate(PlvDeviceState* State, const PlvCaller* Caller, const SysuserId* Key)
{
    NTSTATUS Status = CheckCaller(State, Caller, Key);
    if (!NT_SUCCESS(Status))
        return Status;
    // After the check this has the same effect as the end of a create: a departed record that was
    // held for the user is freed here.
    return PendingCreate_EndForUser(State, Key);
}
