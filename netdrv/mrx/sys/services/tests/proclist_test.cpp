/*
 * Exercises the driver's process list on a fresh device state: entries, per-thread values,
 * checkouts, and the clean-up that runs when a process ends. Stub functions are installed through
 * PlvProcessHooks; they log their names in Calls and hand out what the test put in the file-level
 * variables. Tests then compare Calls with the expected order, query the list, or read back
 * error-log packets through Events and FindEvent. The variables are shared between tests, so SetUp
 * gives the stubs' inputs their defaults first. Check-in records are usually gathered in a holder,
 * whose ownership then moves to the code under test.
 */
#include "proclist.h"

#include "buffers.h"
#include "eventlog.h"
#include "pool.h"
#include "settings.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

HANDLE H(ULONG_PTR Id)
{
    return (HANDLE)Id;
}

// System time counts in units of 100 nanoseconds, so 10,000,000 of them make one second.
constexpr LONGLONG Second = 10000000;
constexpr LONGLONG T0 = 133000000000000000LL;

// What the services of the other modules were asked, in order.
std::vector<std::string> Calls;
// Inputs and outputs of the stubs below. A test sets the images, holders and statuses to be
// returned, and reads back what the stubs recorded, such as EditorImage, EditorIrql and
// DeferredFiles.
std::u16string ImageToRead;
NTSTATUS ImageReadStatus;
std::u16string EditorImage;
KIRQL EditorIrql;
// Holder that RemoveCheckin gives away once. It belongs to the fixture until then, and to the code
// under test afterwards; EditorRecords follows the same rule through EditorExit.
PlvCheckinInfo* CheckinToHand;
PlvCheckinInfo* EditorRecords;
NTSTATUS EditorStatus;
NTSTATUS DeferredStatus;
// Number of records the deferred close was given, or -1 if the stub was not called or the holder
// had no vector.
LONG DeferredFiles;

// Copies ImageToRead into the caller's buffer and returns whatever status the test chose, so a cut
// name and a failed read can both be played. The buffer is filled even when the status is a
// failure.
NTSTATUS ReadImage(PWCHAR Buffer, ULONG Size)
{
    Calls.push_back("image");
    // The query of the process's image name runs only at PASSIVE_LEVEL.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    RtlZeroMemory(Buffer, Size);
    // One character is kept back for the terminator that the zeroing left behind. A 128-byte
    // buffer takes at most 63 characters, so an 80-character name is cut to 63.
    size_t Chars = ImageToRead.size() < Size / 2 - 1 ? ImageToRead.size() : Size / 2 - 1;
    RtlCopyMemory(Buffer, ImageToRead.data(), Chars * 2);
    return ImageReadStatus;
}
// Saves the IRQL as well as the name, so that a test can check that the call came at APC_LEVEL,
// where holding a fast mutex puts the thread.
NTSTATUS SetEditorImage(PlvDeviceState*, HANDLE, PCWSTR Image)
{
    Calls.push_back("editor-image");
    EditorImage = Image;
    EditorIrql = KeGetCurrentIrql();
    return STATUS_SUCCESS;
}
// Moves the waiting holder to the caller and clears the variable, so a second exit in the same
// test gets nothing and TearDown does not free the holder twice. The result is TRUE when there was
// a holder to give.
BOOLEAN RemoveCheckin(PlvDeviceState*, HANDLE, PlvCheckinInfo** Holder)
{
    Calls.push_back("remove-checkin");
    *Holder = CheckinToHand;
    CheckinToHand = NULL;
    return *Holder != NULL;
}
// Hands over the editor's records together with EditorStatus, which a test must set to success
// itself when it supplies records. The caller has to pass an empty holder variable, separate from
// the one filled by RemoveCheckin.
NTSTATUS EditorExit(PlvDeviceState*, HANDLE, PCWSTR Image, PlvCheckinInfo** Holder)
{
    Calls.push_back("editor-exit");
    EditorImage = Image;
    EXPECT_EQ(*Holder, nullptr);
    *Holder = EditorRecords;
    EditorRecords = NULL;
    return EditorStatus;
}
NTSTATUS EditSessions(PlvDeviceState*, HANDLE)
{
    Calls.push_back("edit-sessions");
    return STATUS_SUCCESS;
}
NTSTATUS TempNames(PlvDeviceState*, HANDLE)
{
    Calls.push_back("temp-names");
    return STATUS_SUCCESS;
}
// The process id goes into the log text, so a test can tell whose events were dropped and not just
// that some were.
void DropEvents(PlvDeviceState*, ULONGLONG ProcessId)
{
    Calls.push_back("drop-events " + std::to_string(ProcessId));
    // The list is still locked: the entry goes only after its events.
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
}
// The PASSIVE_LEVEL check requires the list's fast mutex to have been released before the read
// cache is cleared.
ULONG DropReadCache(PlvDeviceState*, HANDLE)
{
    Calls.push_back("read-cache");
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    return 0;
}
// Plays both outcomes of the start. On success the vector and its records are taken over and freed
// here, so the caller must not free them again; on failure they are left untouched and remain the
// caller's.
NTSTATUS StartDeferred(PlvDeviceState*, PlvCheckinInfo* Holder, PCUNICODE_STRING)
{
    Calls.push_back("deferred-close");
    DeferredFiles = Holder->Files != NULL ? Holder->Files->Count : -1;
    if (NT_SUCCESS(DeferredStatus)) {
        // The job owns the entries now; this one is done with them at once.
        auto* Job = (PlvCheckinInfo*)Pool_Alloc(sizeof(PlvCheckinInfo), PLV_TAG_MISC);
        Job->Files = Holder->Files;
        PlvCheckinInfo_Free(Job);
    }
    return DeferredStatus;
}
NTSTATUS HttpSessions(PlvDeviceState*, HANDLE)
{
    Calls.push_back("http-sessions");
    return STATUS_SUCCESS;
}

// Builds a record as one block: the fixed fields, then the path and the parent name in Text, each
// followed by a terminator. The terminators are not written here, so the strings rely on the block
// coming zeroed from the pool.
PlvCheckinFileInfo* NewRecord(ULONG Map, const std::u16string& Handle, const std::u16string& Path, ULONGLONG Key = 0)
{
    const std::u16string Parent = u"Collection-1";
    static PlvCheckinFileInfo Probe;
    // Size of the part in front of Text, measured on a static object. The two strings are then
    // added to exactly this, whatever padding the structure has.
    const SIZE_T Fixed = (SIZE_T)((PUCHAR)Probe.Text - (PUCHAR)&Probe);
    auto* R = (PlvCheckinFileInfo*)Pool_Alloc(Fixed + (Path.size() + Parent.size() + 2) * sizeof(WCHAR), PLV_TAG_MISC);
    R->MapHandle = Map;
    R->UserObjectKey = Key;
    EXPECT_TRUE(AString_Assign(&R->AuthCookie, "session=1", -1));
    RtlCopyMemory(R->ObjectHandle, Handle.data(), Handle.size() * sizeof(WCHAR));
    RtlCopyMemory(R->Text, Path.data(), Path.size() * sizeof(WCHAR));
    // The parent starts just behind the path's terminator. For "\a.doc", 6 characters long, the
    // offset is 7, and with the 12 characters of the parent the text takes (6 + 12 + 2) * 2 = 40
    // bytes.
    R->ParentOffset = (USHORT)(Path.size() + 1);
    RtlCopyMemory(R->Text + R->ParentOffset, Parent.data(), Parent.size() * sizeof(WCHAR));
    return R;
}

// Gathers records in a holder that owns them from then on. Freeing the holder with
// PlvCheckinInfo_Free releases the records too, so a test must not free them separately.
PlvCheckinInfo* NewHolder(ULONG_PTR ProcessId, std::vector<PlvCheckinFileInfo*> Records)
{
    auto* Holder = (PlvCheckinInfo*)Pool_Alloc(sizeof(PlvCheckinInfo), PLV_TAG_MISC);
    Holder->ProcessId = ProcessId;
    Holder->Files = PtrVector_New();
    for (auto* R : Records)
        EXPECT_EQ(PtrVector_Add(Holder->Files, R, NULL), S_OK);
    return Holder;
}

// Gives an empty string when there is no item, so a wrong index shows up as a failed comparison
// and not as a null dereference.
std::u16string HandleOf(PtrVector* Files, LONG Index)
{
    PVOID Item = NULL;
    PtrVector_Get(Files, Index, &Item);
    return Item != NULL ? std::u16string(((PlvCheckinFileInfo*)Item)->ObjectHandle) : u"";
}

// One error-log packet taken apart: the fixed head, the dump data as narrow text, and the inserted
// string that names the routine which wrote it.
struct EventSeen {
    std::u16string Routine;
    std::string Dump;
    IO_ERROR_LOG_PACKET Head;
};

// Decodes the log packets in the order they were written. Everything is copied out of the raw
// buffer, so the result does not depend on the log afterwards.
std::vector<EventSeen> Events()
{
    std::vector<EventSeen> Out;
    for (ULONG i = 0; i < NtTest_ErrorLogCount(); i++) {
        UCHAR Raw[256] = {};
        ULONG Size = NtTest_ErrorLogEntry(i, Raw, sizeof(Raw));
        EventSeen E;
        memcpy(&E.Head, Raw, sizeof(E.Head));
        // DumpDataSize bounds the copy, and the next step cuts it at the first zero byte. Text
        // that fills the dump data without a zero is kept whole.
        E.Dump.assign((const char*)Raw + offsetof(IO_ERROR_LOG_PACKET, DumpData), E.Head.DumpDataSize);
        E.Dump = E.Dump.substr(0, E.Dump.find('\0'));
        // Reads UTF-16 units up to the terminator or the end of the entry. Offset + 1 must lie
        // inside the entry so that both bytes of a unit are there, and memcpy avoids any demand on
        // alignment.
        for (ULONG Offset = E.Head.StringOffset; Offset + 1 < Size; Offset += 2) {
            WCHAR C;
            memcpy(&C, Raw + Offset, 2);
            if (C == 0)
                break;
            E.Routine += C;
        }
        Out.push_back(E);
    }
    return Out;
}

// Finds the Nth event of a routine, counted from 0. Nth goes down only on events whose routine
// matches: with 1, the first match lowers it to 0 and the second is returned. The pointer leads
// into All, so that vector must outlive it.
const EventSeen* FindEvent(const std::vector<EventSeen>& All, const std::u16string& Routine, size_t Nth = 0)
{
    for (const auto& E : All)
        if (E.Routine == Routine && Nth-- == 0)
            return &E;
    return nullptr;
}

// Gives each test its own device state and stub defaults. Hooks and event logging are opted into
// with AllHooks and EventLogOn, so tests of the plain list run without them.
class ProcessListTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PlvDeviceState_Init(&m_state);
        // Routines without a state argument, such as ProcessNotify, ThreadNotify and
        // ThreadValue_SetCurrent, reach the list through this global, so it must point to the
        // initialised state before a test calls them.
        PlvDevice = &m_state;
        Calls.clear();
        ImageToRead.clear();
        ImageReadStatus = STATUS_SUCCESS;
        EditorImage.clear();
        CheckinToHand = NULL;
        EditorRecords = NULL;
        // By default the editor has no records for an exiting process; a test that sets
        // EditorRecords also changes this to success.
        EditorStatus = STATUS_NO_SUCH_FILE;
        DeferredStatus = STATUS_SUCCESS;
        DeferredFiles = -1;
        NtTest_SetSystemTime(T0);
    }
    void TearDown() override
    {
        // The state's lists are emptied while the base fixture is still up. Holders that were
        // prepared but not handed over are still owned here and are freed next.
        ProcessList_FreeAll(&m_state);
        PlvCheckinInfo_Free(CheckinToHand);
        PlvCheckinInfo_Free(EditorRecords);
        PlvRootTest::TearDown();
    }
    // Installs the whole set of stubs at once. A test that needs a missing module clears single
    // hooks, or the whole structure, afterwards.
    void AllHooks()
    {
        PlvProcessHooks.DropProcessEvents = DropEvents;
        PlvProcessHooks.GetCurrentImageName = ReadImage;
        PlvProcessHooks.EditorCheckoutSetImageName = SetEditorImage;
        PlvProcessHooks.EditorCheckoutOnProcessExit = EditorExit;
        PlvProcessHooks.RemoveCheckinInfo = RemoveCheckin;
        PlvProcessHooks.EditSessionOnProcessExit = EditSessions;
        PlvProcessHooks.TempNameOnProcessExit = TempNames;
        PlvProcessHooks.ReadCacheDropForProcess = DropReadCache;
        PlvProcessHooks.DeferredCloseStartForProcessExit = StartDeferred;
        PlvProcessHooks.UserHttpSessionOnProcessExit = HttpSessions;
    }
    // Sets both the event-log option and the troubleshooting option, for the tests that read
    // events back.
    static void EventLogOn()
    {
        PlvEventLogOptions = EVENTLOG_SYSTEM_LOG;
        PlvTroubleshootOptions = 1;
    }

    PlvDeviceState m_state{};
};

// ---- Per-thread values ----

TEST_F(ProcessListTest, ThreadValueKeepsTheTimeOfANonZeroValue)
{
    ASSERT_EQ(ProcessList_Add(&m_state, H(1), H(100)), STATUS_SUCCESS);
    const LONG Zero = 0, Five = 5;
    const ULONG_PTR Extra = 0xABC;
    EXPECT_EQ(ThreadValue_Set(&m_state, H(100), H(7), &Zero, &Extra, NULL, 0), STATUS_SUCCESS);
    LONG Value = -1;
    LONGLONG SetTime = -1;
    ULONG_PTR GotExtra = 0;
    // Taking the first link as the entry of process 100 works because it is the sole entry in the
    // list.
    PLIST_ENTRY List = &CONTAINING_RECORD(m_state.Processes.Flink, PlvProcessEntry, Link)->ThreadValues;
    ASSERT_EQ(ThreadValue_Find(List, H(7), &Value, &SetTime, &GotExtra, NULL, NULL), STATUS_SUCCESS);
    EXPECT_EQ(Value, 0);
    EXPECT_EQ(SetTime, 0);
    EXPECT_EQ(GotExtra, Extra);

    NtTest_SetSystemTime(T0 + 3 * Second);
    EXPECT_EQ(ThreadValue_Set(&m_state, H(100), H(7), &Five, NULL, NULL, 0), STATUS_SUCCESS);
    ASSERT_EQ(ThreadValue_Find(List, H(7), &Value, &SetTime, &GotExtra, NULL, NULL), STATUS_SUCCESS);
    EXPECT_EQ(Value, 5);
    // The time is checked against a one-second window and not for equality, which leaves room for
    // the clock to move on between setting and storing.
    EXPECT_GE(SetTime, T0 + 3 * Second);
    EXPECT_LT(SetTime, T0 + 4 * Second);
    EXPECT_EQ(GotExtra, Extra);    // not given: left alone

    // Back to 0 clears the time; a value left out stays.
    EXPECT_EQ(ThreadValue_Set(&m_state, H(100), H(7), &Zero, NULL, NULL, 0), STATUS_SUCCESS);
    ASSERT_EQ(ThreadValue_Find(List, H(7), &Value, &SetTime, NULL, NULL, NULL), STATUS_SUCCESS);
    EXPECT_EQ(SetTime, 0);
    EXPECT_EQ(ThreadValue_Set(&m_state, H(100), H(7), NULL, NULL, NULL, 0), STATUS_SUCCESS);
    ASSERT_EQ(ThreadValue_Find(List, H(7), &Value, NULL, NULL, NULL, NULL), STATUS_SUCCESS);
    EXPECT_EQ(Value, 0);
    EXPECT_EQ(List_Count(List), 1u);
}

// The first store fixes the record's data length at 4 bytes. Later data of that length or less
// overwrites the front, and the reported length stays 4; longer data is refused without an error
// status, so the caller is not told by the result.
TEST_F(ProcessListTest, ThreadValueDataHasTheLengthOfItsFirstStore)
{
    ASSERT_EQ(ProcessList_Add(&m_state, H(1), H(100)), STATUS_SUCCESS);
    EXPECT_EQ(ThreadValue_Set(&m_state, H(100), H(7), NULL, NULL, "abcd", 4), STATUS_SUCCESS);
    PLIST_ENTRY List = &CONTAINING_RECORD(m_state.Processes.Flink, PlvProcessEntry, Link)->ThreadValues;
    struct {
        const char* Data;
        ULONG Length;
        // Contents expected after the step. The steps build on each other: "xy" over "abcd" gives
        // "xycd", then "wxyz" replaces it, and the 6-byte data leaves "wxyz" standing.
        const char* Stored;
    } Steps[] = {
        {"xy", 2, "xycd"},      // shorter: copied at the front
        {"wxyz", 4, "wxyz"},    // the same length
        {"123456", 6, "wxyz"},  // longer than the record: not copied
    };
    for (const auto& S : Steps) {
        EXPECT_EQ(ThreadValue_Set(&m_state, H(100), H(7), NULL, NULL, S.Data, S.Length), STATUS_SUCCESS);
        PVOID Copy = NULL;
        ULONG Length = 0;
        ASSERT_EQ(ThreadValue_Find(List, H(7), NULL, NULL, NULL, &Copy, &Length), STATUS_SUCCESS);
        ASSERT_NE(Copy, nullptr);
        EXPECT_EQ(Length, 4u);
        EXPECT_EQ(std::string((const char*)Copy, Length), S.Stored);
        // The find returns a pool copy of the data that belongs to the caller.
        Pool_Free(Copy);
    }

    // No memory for the copy: still found, without data.
    PVOID Copy = (PVOID)1;
    // The copy pointer starts as 1 so that the null afterwards proves it was written. Failing
    // allocations are switched off again before the checks that follow need memory.
    NtTest_FailAllocations(1);
    EXPECT_EQ(ThreadValue_Find(List, H(7), NULL, NULL, NULL, &Copy, NULL), STATUS_SUCCESS);
    NtTest_FailAllocations(0);
    EXPECT_EQ(Copy, nullptr);
    // A record without data gives no copy.
    EXPECT_EQ(ThreadValue_Set(&m_state, H(100), H(8), NULL, NULL, NULL, 0), STATUS_SUCCESS);
    Copy = (PVOID)1;
    EXPECT_EQ(ThreadValue_Find(List, H(8), NULL, NULL, NULL, &Copy, NULL), STATUS_SUCCESS);
    EXPECT_EQ(Copy, nullptr);
    // No memory for a new record.
    NtTest_FailAllocations(1);
    EXPECT_EQ(ThreadValue_Set(&m_state, H(100), H(9), NULL, NULL, NULL, 0), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
    EXPECT_EQ(ThreadValue_Find(List, H(9), NULL, NULL, NULL, NULL, NULL), STATUS_OBJECT_NAME_NOT_FOUND);
}

// Process 4 keeps its thread values in a list of the device state, so they can be set without an
// entry. Any other process needs one first: id 200 is refused, and 300 is refused until it is
// added.
TEST_F(ProcessListTest, ThreadValuesOfTheSystemProcessNeedNoEntry)
{
    const LONG Value = 10054;
    EXPECT_EQ(ThreadValue_Set(&m_state, H(200), H(1), &Value, NULL, NULL, 0), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ThreadValue_Set(&m_state, H(4), H(1), &Value, NULL, NULL, 0), STATUS_SUCCESS);
    EXPECT_EQ(List_Count(&m_state.SystemThreadValues), 1u);

    // The socket layer's last error of the calling thread.
    NtTest_SetCurrentIds(4, 33);
    EXPECT_EQ(ThreadValue_SetCurrent(10060), STATUS_SUCCESS);
    LONG Got = 0;
    LONGLONG SetTime = 0;
    EXPECT_EQ(ThreadValue_GetCurrent(&Got, &SetTime), STATUS_SUCCESS);
    EXPECT_EQ(Got, 10060);
    EXPECT_NE(SetTime, 0);

    // A process that started before the driver has no entry.
    NtTest_SetCurrentIds(300, 33);
    EXPECT_EQ(ThreadValue_GetCurrent(&Got, &SetTime), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ThreadValue_SetCurrent(1), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(ProcessList_Add(&m_state, H(1), H(300)), STATUS_SUCCESS);
    // The same status covers two cases, a process without an entry and, as here, an entry without
    // a record for the thread. A set creates that record and the next get succeeds.
    EXPECT_EQ(ThreadValue_GetCurrent(&Got, &SetTime), STATUS_OBJECT_NAME_NOT_FOUND);    // no record of the thread
    EXPECT_EQ(ThreadValue_SetCurrent(1), STATUS_SUCCESS);
    EXPECT_EQ(ThreadValue_GetCurrent(&Got, NULL), STATUS_SUCCESS);
    EXPECT_EQ(Got, 1);
    NtTest_SetCurrentIds(0, 0);
}

// Thread id 7 is stored under process 100 and under process 4. Its exit in process 100 must remove
// just that record, leaving thread 8 and the system process's own 7 in place.
TEST_F(ProcessListTest, ThreadExitRemovesItsValue)
{
    ASSERT_EQ(ProcessList_Add(&m_state, H(1), H(100)), STATUS_SUCCESS);
    const LONG Value = 1;
    EXPECT_EQ(ThreadValue_Set(&m_state, H(100), H(7), &Value, NULL, NULL, 0), STATUS_SUCCESS);
    EXPECT_EQ(ThreadValue_Set(&m_state, H(100), H(8), &Value, NULL, NULL, 0), STATUS_SUCCESS);
    EXPECT_EQ(ThreadValue_Set(&m_state, H(4), H(7), &Value, NULL, NULL, 0), STATUS_SUCCESS);
    ThreadNotify(H(100), H(7), TRUE);    // creation changes nothing
    ThreadNotify(H(100), H(7), FALSE);
    PLIST_ENTRY List = &CONTAINING_RECORD(m_state.Processes.Flink, PlvProcessEntry, Link)->ThreadValues;
    EXPECT_EQ(ThreadValue_Find(List, H(7), NULL, NULL, NULL, NULL, NULL), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ThreadValue_Find(List, H(8), NULL, NULL, NULL, NULL, NULL), STATUS_SUCCESS);
    EXPECT_EQ(List_Count(&m_state.SystemThreadValues), 1u);
    // The exit has already removed the record, so deleting it again reports not found, as does a
    // process without an entry. ThreadValue_Remove works on a list directly and answers the same
    // way.
    EXPECT_EQ(ThreadValue_Delete(&m_state, H(100), H(7)), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ThreadValue_Delete(&m_state, H(4), H(7)), STATUS_SUCCESS);
    EXPECT_EQ(ThreadValue_Delete(&m_state, H(999), H(7)), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ThreadValue_Remove(List, H(8)), STATUS_SUCCESS);
    EXPECT_EQ(ThreadValue_Remove(List, H(8)), STATUS_OBJECT_NAME_NOT_FOUND);
}

// ---- Process information ----

TEST_F(ProcessListTest, QueryInfoAnswersForEntriesAndTheSystemProcess)
{
    struct {
        ULONG_PTR Id;
        BOOLEAN Fallback;
        NTSTATUS Expected;
        const char16_t* Name;
    } Cases[] = {
        {0, TRUE, STATUS_NO_SUCH_FILE, u""},
        {500, TRUE, STATUS_NO_SUCH_FILE, u""},
        {4, FALSE, STATUS_NO_SUCH_FILE, u""},
        {4, TRUE, STATUS_SUCCESS, u"System"},
        {100, FALSE, STATUS_OBJECT_NAME_NOT_FOUND, u""},    // an entry whose name is not known
        {101, FALSE, STATUS_SUCCESS, u"notepad.exe"},
    };
    ASSERT_EQ(ProcessList_Add(&m_state, H(1), H(100)), STATUS_SUCCESS);
    ASSERT_EQ(ProcessList_Add(&m_state, H(1), H(101)), STATUS_SUCCESS);
    EXPECT_EQ(UpdateProcessInfo(&m_state, H(101), u"notepad.exe", 0x1), STATUS_SUCCESS);
    // Bit 0x1 counts an open and bit 0x2 a close, so 0x1 followed by 0x3 gives 2 opens and 1
    // close.
    EXPECT_EQ(UpdateProcessInfo(&m_state, H(101), u"notepad.exe", 0x3), STATUS_SUCCESS);
    // The age is given in whole seconds, so 75.5 is reported as 75. The extra half second keeps
    // the result away from the edge if the clock moves a little.
    NtTest_SetSystemTime(T0 + 75 * Second + Second / 2);
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Id);
        // Starting at 99 makes sure that the zeros expected for the system process were really
        // written.
        ULONG Seconds = 99;
        USHORT Opens = 99, Closes = 99;
        UString Name;
        EXPECT_EQ(ProcessList_QueryInfo(&m_state, H(C.Id), C.Fallback, TRUE, &Seconds, &Opens, &Closes, &Name),
                  C.Expected);
        EXPECT_EQ(std::u16string(Name.Buffer != NULL ? Name.Buffer : u""), C.Name);
        if (C.Id == 4 && C.Fallback) {
            EXPECT_EQ(Seconds, 0u);
            EXPECT_EQ(Opens, 0);
            EXPECT_EQ(Closes, 0);
        }
        if (C.Id == 101) {
            EXPECT_EQ(Seconds, 75u);
            EXPECT_EQ(Opens, 2);
            EXPECT_EQ(Closes, 1);
        }
        AString_Free(&Name);
    }
    // Without the name the entry answers.
    EXPECT_EQ(ProcessList_QueryInfo(&m_state, H(100), FALSE, TRUE, NULL, NULL, NULL, NULL), STATUS_SUCCESS);
    // The caller may hold the lock already.
    ExAcquireFastMutex(&m_state.PlvGlobalLock);
    ULONG Seconds = 0;
    // FALSE as the fourth argument tells the query not to take the lock. A fast mutex cannot be
    // acquired twice by the same thread, so a caller that holds it and passed TRUE would deadlock.
    EXPECT_EQ(ProcessList_QueryInfo(&m_state, H(101), FALSE, FALSE, &Seconds, NULL, NULL, NULL), STATUS_SUCCESS);
    ExReleaseFastMutex(&m_state.PlvGlobalLock);
    EXPECT_EQ(Seconds, 75u);
    // No memory for the copy of the name.
    UString Name;
    NtTest_FailAllocations(1);
    EXPECT_EQ(ProcessList_QueryInfo(&m_state, H(101), FALSE, TRUE, NULL, NULL, NULL, &Name),
              STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
    EXPECT_EQ(Name.Buffer, nullptr);
}

// A missing name is read when the process itself asks, then stored in the entry and passed to the
// editor module. Later queries are answered from the entry, so neither hook is called again.
TEST_F(ProcessListTest, QueryInfoReadsTheNameOfTheCallingProcessOnce)
{
    AllHooks();
    ImageToRead = u"WINWORD.EXE";
    ASSERT_EQ(ProcessList_Add(&m_state, H(1), H(100)), STATUS_SUCCESS);
    UString Name;
    // Another process asking does not read it.
    NtTest_SetCurrentIds(200, 1);
    EXPECT_EQ(ProcessList_QueryInfo(&m_state, H(100), FALSE, TRUE, NULL, NULL, NULL, &Name),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_TRUE(Calls.empty());

    NtTest_SetCurrentIds(100, 1);
    EXPECT_EQ(ProcessList_QueryInfo(&m_state, H(100), FALSE, TRUE, NULL, NULL, NULL, &Name), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Name.Buffer), u"WINWORD.EXE");
    AString_Free(&Name);
    // ReadImage insists on PASSIVE_LEVEL while the editor is told at APC_LEVEL, so the name is
    // read outside the lock and passed on under it.
    EXPECT_EQ(Calls, (std::vector<std::string>{"image", "editor-image"}));
    EXPECT_EQ(EditorImage, u"WINWORD.EXE");
    EXPECT_EQ(EditorIrql, APC_LEVEL);

    Calls.clear();
    EXPECT_EQ(ProcessList_QueryInfo(&m_state, H(100), FALSE, TRUE, NULL, NULL, NULL, &Name), STATUS_SUCCESS);
    AString_Free(&Name);
    EXPECT_TRUE(Calls.empty());

    // A name cut to the field counts as read; a failed read leaves none.
    ASSERT_EQ(ProcessList_Add(&m_state, H(1), H(101)), STATUS_SUCCESS);
    ASSERT_EQ(ProcessList_Add(&m_state, H(1), H(102)), STATUS_SUCCESS);
    ImageToRead = std::u16string(80, u'n');
    // Too long is the one failure status tried here that still leaves a usable name: 80 characters
    // come back as the 63 that fit. STATUS_UNSUCCESSFUL is treated as no name at all.
    ImageReadStatus = STATUS_NAME_TOO_LONG;
    NtTest_SetCurrentIds(101, 1);
    EXPECT_EQ(ProcessList_QueryInfo(&m_state, H(101), FALSE, TRUE, NULL, NULL, NULL, &Name), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Name.Buffer), std::u16string(63, u'n'));
    AString_Free(&Name);
    ImageReadStatus = STATUS_UNSUCCESSFUL;
    NtTest_SetCurrentIds(102, 1);
    EXPECT_EQ(ProcessList_QueryInfo(&m_state, H(102), FALSE, TRUE, NULL, NULL, NULL, &Name),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // With the lock held by the caller the name is not read.
    Calls.clear();
    ImageReadStatus = STATUS_SUCCESS;
    ExAcquireFastMutex(&m_state.PlvGlobalLock);
    // A caller holding the fast mutex runs at APC_LEVEL, where the image name cannot be queried,
    // so the query reports the name as unknown and calls no hook.
    EXPECT_EQ(ProcessList_QueryInfo(&m_state, H(102), FALSE, FALSE, NULL, NULL, NULL, &Name),
              STATUS_OBJECT_NAME_NOT_FOUND);
    ExReleaseFastMutex(&m_state.PlvGlobalLock);
    EXPECT_TRUE(Calls.empty());
    NtTest_SetCurrentIds(0, 0);
}

// The flags move the open and close counters, and a name is replaced only by one that differs
// apart from case. An empty or null name returns not found and leaves the stored one alone.
TEST_F(ProcessListTest, UpdateProcessInfoCountsAndNamesTheProcess)
{
    AllHooks();
    ASSERT_EQ(ProcessList_Add(&m_state, H(1), H(100)), STATUS_SUCCESS);
    struct {
        const char16_t* Name;
        ULONG Flags;
        NTSTATUS Expected;
        const char16_t* Stored;
    } Steps[] = {
        {u"excel.exe", 0x1, STATUS_SUCCESS, u"excel.exe"},
        {u"EXCEL.EXE", 0x2, STATUS_SUCCESS, u"excel.exe"},    // equal ignoring case: kept as it was
        {u"POWERPNT.EXE", 0x3, STATUS_SUCCESS, u"POWERPNT.EXE"},
        {u"", 0, STATUS_OBJECT_NAME_NOT_FOUND, u"POWERPNT.EXE"},
        {NULL, 0, STATUS_OBJECT_NAME_NOT_FOUND, u"POWERPNT.EXE"},
    };
    for (const auto& S : Steps) {
        EXPECT_EQ(UpdateProcessInfo(&m_state, H(100), S.Name, S.Flags), S.Expected);
        UString Name;
        EXPECT_EQ(ProcessList_QueryInfo(&m_state, H(100), FALSE, TRUE, NULL, NULL, NULL, &Name), STATUS_SUCCESS);
        EXPECT_EQ(std::u16string(Name.Buffer), S.Stored);
        AString_Free(&Name);
    }
    USHORT Opens = 0, Closes = 0;
    EXPECT_EQ(ProcessList_QueryInfo(&m_state, H(100), FALSE, TRUE, NULL, &Opens, &Closes, NULL), STATUS_SUCCESS);
    // Steps 0x1 and 0x3 counted the opens, 0x2 and 0x3 the closes, which makes 2 of each; the
    // steps with flags 0 added nothing.
    EXPECT_EQ(Opens, 2);
    EXPECT_EQ(Closes, 2);
    EXPECT_EQ(EditorImage, u"POWERPNT.EXE");
    EXPECT_EQ(EditorIrql, APC_LEVEL);

    // 63 characters fit the field, 64 (128 bytes) do not.
    const std::u16string Fits(63, u'a'), TooLong(64, u'b');
    EXPECT_EQ(UpdateProcessInfo(&m_state, H(100), Fits.c_str(), 0), STATUS_SUCCESS);
    // With the terminator 63 characters fill the 128 bytes exactly. A longer name is refused and
    // not cut, and the previous one stays, unlike an image name read from the process, which is
    // shortened.
    EXPECT_EQ(UpdateProcessInfo(&m_state, H(100), TooLong.c_str(), 0), STATUS_BUFFER_TOO_SMALL);
    UString Name;
    EXPECT_EQ(ProcessList_QueryInfo(&m_state, H(100), FALSE, TRUE, NULL, NULL, NULL, &Name), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Name.Buffer), Fits);
    AString_Free(&Name);

    EXPECT_EQ(UpdateProcessInfo(&m_state, H(555), u"x.exe", 1), STATUS_OBJECT_NAME_NOT_FOUND);
}

// One update and two queries must leave exactly three events, with the process id as the sequence
// number. The update carries its flags in UniqueErrorValue, while a query packs its results into
// the one-byte fields of the packet.
TEST_F(ProcessListTest, InformationRoutinesWriteTheirDebugEvents)
{
    EventLogOn();
    ASSERT_EQ(ProcessList_Add(&m_state, H(1), H(100)), STATUS_SUCCESS);
    EXPECT_EQ(UpdateProcessInfo(&m_state, H(100), u"WINWORD.EXE", 0x2), STATUS_SUCCESS);
    NtTest_SetSystemTime(T0 + 300 * Second + Second / 2);
    ULONG Seconds;
    USHORT Closes;
    UString Name;
    EXPECT_EQ(GetProcessInfo(&m_state, H(100), &Seconds, NULL, &Closes, &Name), STATUS_SUCCESS);
    AString_Free(&Name);
    EXPECT_EQ(GetProcessInfo(&m_state, H(100), NULL, NULL, NULL, NULL), STATUS_SUCCESS);

    auto All = Events();
    ASSERT_EQ(All.size(), 3u);
    const EventSeen* Update = FindEvent(All, u"UpdateProcessInfo");
    ASSERT_NE(Update, nullptr);
    EXPECT_EQ(Update->Dump, "WINWORD.EXE");
    EXPECT_EQ(Update->Head.UniqueErrorValue, 2u);
    EXPECT_EQ(Update->Head.SequenceNumber, 100u);
    EXPECT_EQ(Update->Head.FinalStatus, STATUS_SUCCESS);
    const EventSeen* Info = FindEvent(All, u"GetProcessInfo");
    ASSERT_NE(Info, nullptr);
    EXPECT_EQ(Info->Dump, "WINWORD.EXE");
    EXPECT_EQ(Info->Head.MajorFunctionCode, 1);    // the close count
    // RetryCount is a single byte, so the 300 seconds appear as 300 - 256 = 44.
    EXPECT_EQ(Info->Head.RetryCount, 300 & 0xFF);  // the seconds
    EXPECT_EQ(Info->Head.SequenceNumber, 100u);
    const EventSeen* Unasked = FindEvent(All, u"GetProcessInfo", 1);
    ASSERT_NE(Unasked, nullptr);
    // 255 marks a value the caller did not ask for. The second query passed null for both, while
    // the first got 1 close and its seconds.
    EXPECT_EQ(Unasked->Head.MajorFunctionCode, 255);
    EXPECT_EQ(Unasked->Head.RetryCount, 255);
}

// ---- The list ----

TEST_F(ProcessListTest, RemoveDropsWhatBelongsToTheProcess)
{
    AllHooks();
    ASSERT_EQ(ProcessList_Add(&m_state, H(1), H(100)), STATUS_SUCCESS);
    ASSERT_EQ(ProcessList_Add(&m_state, H(1), H(101)), STATUS_SUCCESS);
    EXPECT_EQ(UpdateProcessInfo(&m_state, H(100), u"outlook.exe", 0), STATUS_SUCCESS);
    EXPECT_EQ(UpdateProcessInfo(&m_state, H(101), u"notepad.exe", 0), STATUS_SUCCESS);
    const LONG Value = 3;
    EXPECT_EQ(ThreadValue_Set(&m_state, H(100), H(9), &Value, NULL, "data", 4), STATUS_SUCCESS);
    EXPECT_EQ(ProcessList_SetCheckout(&m_state, H(100), 1, 2, u"a.doc"), STATUS_SUCCESS);
    Calls.clear();

    // The mail client's file events go with it; the read cache follows.
    EXPECT_EQ(ProcessList_Remove(&m_state, H(100)), STATUS_SUCCESS);
    EXPECT_EQ(Calls, (std::vector<std::string>{"drop-events 100", "read-cache"}));
    // Other processes keep theirs.
    Calls.clear();
    EXPECT_EQ(ProcessList_Remove(&m_state, H(101)), STATUS_SUCCESS);
    EXPECT_EQ(Calls, (std::vector<std::string>{"read-cache"}));
    // Without an entry the read cache is still cleared.
    Calls.clear();
    EXPECT_EQ(ProcessList_Remove(&m_state, H(100)), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Calls, (std::vector<std::string>{"read-cache"}));
    EXPECT_TRUE(IsListEmpty(&m_state.Processes));

    // A failed add must leave the list empty, with no half-built entry linked into it.
    NtTest_FailAllocations(1);
    EXPECT_EQ(ProcessList_Add(&m_state, H(1), H(102)), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
    EXPECT_TRUE(IsListEmpty(&m_state.Processes));
}

// An entry holds one checkout, made of a kind, a key and a name. A search needs all three to
// agree, ignores the case of the name, and returns the first process in list order that has it.
TEST_F(ProcessListTest, CheckoutsAreSetReplacedAndFound)
{
    ASSERT_EQ(ProcessList_Add(&m_state, H(1), H(100)), STATUS_SUCCESS);
    ASSERT_EQ(ProcessList_Add(&m_state, H(1), H(101)), STATUS_SUCCESS);
    EXPECT_EQ(ProcessList_SetCheckout(&m_state, H(0), 1, 7, u"x"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ProcessList_SetCheckout(&m_state, H(555), 1, 7, u"x"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ProcessList_SetCheckout(&m_state, H(100), 1, 7, u"\\Docs\\Report.doc"), STATUS_SUCCESS);
    EXPECT_EQ(ProcessList_SetCheckout(&m_state, H(101), 1, 7, u"\\Docs\\Report.doc"), STATUS_SUCCESS);

    struct {
        ULONG Kind;
        ULONG_PTR Key;
        const char16_t* Name;
        NTSTATUS Expected;
        ULONG_PTR Found;
    } Cases[] = {
        {1, 7, u"\\DOCS\\REPORT.DOC", STATUS_SUCCESS, 100},    // the first in list order, name case ignored
        {2, 7, u"\\Docs\\Report.doc", STATUS_OBJECT_NAME_NOT_FOUND, 0},
        {1, 8, u"\\Docs\\Report.doc", STATUS_OBJECT_NAME_NOT_FOUND, 0},
        {1, 7, u"\\Docs\\Other.doc", STATUS_OBJECT_NAME_NOT_FOUND, 0},
    };
    for (const auto& C : Cases) {
        HANDLE Found = NULL;
        EXPECT_EQ(ProcessList_FindCheckout(&m_state, C.Kind, C.Key, C.Name, &Found), C.Expected);
        EXPECT_EQ(Found, H(C.Found));
    }

    // A new one replaces the old; without memory the old stays.
    EXPECT_EQ(ProcessList_SetCheckout(&m_state, H(100), 2, 9, u"new.doc"), STATUS_SUCCESS);
    HANDLE Found = NULL;
    EXPECT_EQ(ProcessList_FindCheckout(&m_state, 1, 7, u"\\Docs\\Report.doc", &Found), STATUS_SUCCESS);
    // Process 100 now holds the new checkout, so the search for the old one passes over it and
    // finds 101.
    EXPECT_EQ(Found, H(101));
    NtTest_FailAllocations(1);
    // Memory for the new checkout has to be obtained before the old one is given up; the next
    // search still finds "new.doc" for process 100.
    EXPECT_EQ(ProcessList_SetCheckout(&m_state, H(100), 3, 3, u"lost.doc"), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
    EXPECT_EQ(ProcessList_FindCheckout(&m_state, 2, 9, u"NEW.DOC", &Found), STATUS_SUCCESS);
    EXPECT_EQ(Found, H(100));
    // A null name is stored as an empty one, which is why the search with an empty string finds
    // it.
    EXPECT_EQ(ProcessList_SetCheckout(&m_state, H(100), 4, 0, NULL), STATUS_SUCCESS);
    EXPECT_EQ(ProcessList_FindCheckout(&m_state, 4, 0, u"", &Found), STATUS_SUCCESS);
}

// Records match when the map is the same and either the handles or the paths agree. Handles are
// compared with case, paths without. Equal handles do not count when both keys are set and differ,
// but a key of 0 on one side is no obstacle.
TEST_F(ProcessListTest, EntriesMatchBySameMapAndHandleOrPath)
{
    PlvCheckinInfo* Holder = NewHolder(1, {
        NewRecord(1, u"Document-10", u"\\a\\Report.doc", 0x300000001ULL),
        NewRecord(2, u"", u"\\b\\Plan.doc"),
    });
    struct {
        const char* Name;
        ULONG Map;
        const char16_t* Handle;
        const char16_t* Path;
        ULONGLONG Key;
        bool Matches;
    } Cases[] = {
        {"same handle", 1, u"Document-10", u"\\elsewhere.doc", 0, true},
        {"same handle, same key", 1, u"Document-10", u"", 0x300000001ULL, true},
        {"same handle, other key", 1, u"Document-10", u"", 0x300000002ULL, false},
        {"other map", 3, u"Document-10", u"\\a\\Report.doc", 0, false},
        {"handle case counts", 1, u"document-10", u"\\x.doc", 0, false},
        {"path case ignored", 1, u"Document-99", u"\\A\\REPORT.DOC", 0, true},
        {"path of a record without handle", 2, u"Document-5", u"\\B\\plan.DOC", 0x300000009ULL, true},
        {"nothing in common", 2, u"Document-5", u"\\b\\Other.doc", 0, false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        PlvCheckinFileInfo* R = NewRecord(C.Map, C.Handle, C.Path, C.Key);
        EXPECT_EQ(Checkout_EntriesMatch(R, Holder->Files) != FALSE, C.Matches);
        // This record was not put in a holder, so the test frees it in two steps: first what it
        // owns, then the block itself.
        PlvCheckinInfo_FreeBlock(R);
        Pool_Free(R);
    }
    EXPECT_FALSE(Checkout_EntriesMatch(NULL, Holder->Files));
    PlvCheckinInfo_Free(Holder);
}

// ---- Process notifications ----

TEST_F(ProcessListTest, CreationAddsAnEntryAndExitRemovesIt)
{
    EventLogOn();
    ASSERT_EQ(PsSetCreateProcessNotifyRoutine(ProcessNotify, FALSE), STATUS_SUCCESS);
    PsHost_NotifyProcess(10, 100, TRUE);
    EXPECT_EQ(ProcessList_QueryInfo(&m_state, H(100), FALSE, TRUE, NULL, NULL, NULL, NULL), STATUS_SUCCESS);
    EXPECT_EQ(CONTAINING_RECORD(m_state.Processes.Flink, PlvProcessEntry, Link)->ParentId, H(10));
    PsHost_NotifyProcess(10, 100, FALSE);
    EXPECT_TRUE(IsListEmpty(&m_state.Processes));
    // TRUE takes the callback out again, so that later process notifications do not reach it once
    // this test's state is gone.
    PsSetCreateProcessNotifyRoutine(ProcessNotify, TRUE);

    auto All = Events();
    const EventSeen* Created = FindEvent(All, u"ProcessNotify");
    const EventSeen* Ended = FindEvent(All, u"ProcessNotify", 1);
    ASSERT_NE(Created, nullptr);
    ASSERT_NE(Ended, nullptr);
    EXPECT_EQ(Created->Dump, "Created");
    // For a creation UniqueErrorValue holds the parent id, 10, and the sequence number the new
    // process's id, 100.
    EXPECT_EQ(Created->Head.UniqueErrorValue, 10u);
    EXPECT_EQ(Created->Head.SequenceNumber, 100u);
    EXPECT_EQ(Ended->Dump, "Terminated");
    EXPECT_EQ(Ended->Head.SequenceNumber, 100u);

    // Without memory the process simply has no entry.
    PlvEventLogOptions = 0;
    NtTest_FailAllocations(1);
    ProcessNotify(H(10), H(101), TRUE);
    NtTest_FailAllocations(0);
    EXPECT_EQ(ProcessList_QueryInfo(&m_state, H(101), FALSE, TRUE, NULL, NULL, NULL, NULL), STATUS_NO_SUCH_FILE);
}

// Fixes the order of the exit steps when neither the check-in nor the editor hook returns records.
// Edit sessions are then dropped, and no deferred close is started.
TEST_F(ProcessListTest, ExitWithoutCheckinsDropsEditSessions)
{
    AllHooks();
    ProcessNotify(H(10), H(100), TRUE);
    ProcessNotify(H(10), H(100), FALSE);
    EXPECT_EQ(Calls, (std::vector<std::string>{"read-cache", "remove-checkin", "editor-exit", "edit-sessions",
                                               "temp-names", "http-sessions"}));
    // With no module present an exit has nothing else to do.
    PlvProcessHooks = {};
    ProcessNotify(H(10), H(101), TRUE);
    ProcessNotify(H(10), H(101), FALSE);
    EXPECT_TRUE(IsListEmpty(&m_state.Processes));
}

// Both sources have records here. The editor's are compared with those of the process, duplicates
// are skipped, the rest are added, and the combined set goes to one deferred close. Edit sessions
// are left alone in this case.
TEST_F(ProcessListTest, ExitMergesTheEditorsDocumentsIntoTheProcessRecords)
{
    AllHooks();
    EventLogOn();
    ProcessNotify(H(10), H(100), TRUE);
    NtTest_SetCurrentIds(100, 1);
    EXPECT_EQ(UpdateProcessInfo(&m_state, H(100), u"WINWORD.EXE", 0x2), STATUS_SUCCESS);
    CheckinToHand = NewHolder(100, {NewRecord(1, u"Document-1", u"\\a.doc"), NewRecord(1, u"Document-2", u"\\b.doc")});
    // Document-2 duplicates a record of map 1. Document-1 of map 2 shares its handle and path with
    // a record of map 1 but counts as another document because the map differs.
    EditorRecords = NewHolder(100, {NewRecord(1, u"Document-2", u"\\b.doc"), NewRecord(1, u"Document-3", u"\\c.doc"),
                                    NewRecord(2, u"Document-1", u"\\a.doc")});
    EditorStatus = STATUS_SUCCESS;
    Calls.clear();
    ProcessNotify(H(10), H(100), FALSE);
    NtTest_SetCurrentIds(0, 0);

    EXPECT_EQ(Calls, (std::vector<std::string>{"read-cache", "remove-checkin", "editor-exit", "deferred-close",
                                               "temp-names", "http-sessions"}));
    EXPECT_EQ(EditorImage, u"WINWORD.EXE");
    // Document-2 of map 1 was there already; the other two are added.
    EXPECT_EQ(DeferredFiles, 4);
    auto All = Events();
    const EventSeen* Skip = FindEvent(All, u"SkipDupCheckout");
    ASSERT_NE(Skip, nullptr);
    EXPECT_EQ(Skip->Dump, "Document-2");
    // The retry count matches the record's position in the editor's list: Document-2 is at 0 and
    // Document-3 at 1.
    EXPECT_EQ(Skip->Head.RetryCount, 0);
    EXPECT_EQ(FindEvent(All, u"SkipDupCheckout", 1), nullptr);
    const EventSeen* Merged = FindEvent(All, u"MergeCheckoutEntry");
    ASSERT_NE(Merged, nullptr);
    EXPECT_EQ(Merged->Dump, "Document-3");
    EXPECT_EQ(Merged->Head.RetryCount, 1);
    ASSERT_NE(FindEvent(All, u"MergeCheckoutEntry", 1), nullptr);
    EXPECT_EQ(FindEvent(All, u"MergeCheckoutEntry", 1)->Dump, "Document-1");
    // The deferred close took the records, so nothing may be kept in the state for later.
    EXPECT_EQ(m_state.KeptCheckinEntries, nullptr);
}

// When the process has no records of its own, the editor's are used as they are. One summary event
// for the process is written in place of one event per document.
TEST_F(ProcessListTest, ExitWithOnlyTheEditorsDocumentsReportsThemOnce)
{
    AllHooks();
    EventLogOn();
    ProcessNotify(H(10), H(100), TRUE);
    EXPECT_EQ(UpdateProcessInfo(&m_state, H(100), u"NOTEPAD.EXE", 0x2), STATUS_SUCCESS);
    EXPECT_EQ(UpdateProcessInfo(&m_state, H(100), u"NOTEPAD.EXE", 0x2), STATUS_SUCCESS);
    EditorRecords = NewHolder(100, {NewRecord(1, u"Document-7", u"\\n.txt")});
    EditorStatus = STATUS_SUCCESS;
    NtTest_SetSystemTime(T0 + 42 * Second + Second / 2);
    ProcessNotify(H(10), H(100), FALSE);

    EXPECT_EQ(DeferredFiles, 1);
    auto All = Events();
    const EventSeen* Merged = FindEvent(All, u"MergeCheckoutEntry");
    ASSERT_NE(Merged, nullptr);
    EXPECT_EQ(FindEvent(All, u"MergeCheckoutEntry", 1), nullptr);
    EXPECT_EQ(Merged->Head.FinalStatus, (NTSTATUS)0x102);
    // The seconds since the entry was made, 42.5 cut to 42. The other fields carry the number of
    // records, the close count of 2 from the two updates, the process id and, in IoControlCode,
    // the parent id.
    EXPECT_EQ(Merged->Head.UniqueErrorValue, 42u);
    EXPECT_EQ(Merged->Head.MajorFunctionCode, 1);    // entries
    EXPECT_EQ(Merged->Head.RetryCount, 2);           // the close count
    EXPECT_EQ(Merged->Head.SequenceNumber, 100u);
    EXPECT_EQ(Merged->Head.IoControlCode, 10u);
    EXPECT_EQ(Merged->Dump, "NOTEPAD.EXE");
}

// When the deferred close cannot start, the records move into the device state with the time, so
// they are not lost with the process. Edit sessions are still not dropped, since there were
// records.
TEST_F(ProcessListTest, AFailedDeferredStartKeepsTheEntriesForLater)
{
    AllHooks();
    DeferredStatus = STATUS_INSUFFICIENT_RESOURCES;
    ProcessNotify(H(10), H(100), TRUE);
    ProcessNotify(H(10), H(101), TRUE);
    CheckinToHand = NewHolder(100, {NewRecord(1, u"Document-1", u"\\a.doc")});
    NtTest_SetSystemTime(T0 + 5 * Second);
    ProcessNotify(H(10), H(100), FALSE);
    ASSERT_NE(m_state.KeptCheckinEntries, nullptr);
    EXPECT_EQ(m_state.KeptCheckinEntries->Count, 1);
    EXPECT_GE(m_state.KeptCheckinTime, T0 + 5 * Second);
    EXPECT_EQ(std::find(Calls.begin(), Calls.end(), "edit-sessions"), Calls.end());

    // A later failure replaces the kept entries; the older ones are freed.
    CheckinToHand = NewHolder(101, {NewRecord(1, u"Document-8", u"\\h.doc"), NewRecord(1, u"Document-9", u"\\i.doc")});
    ProcessNotify(H(10), H(101), FALSE);
    ASSERT_NE(m_state.KeptCheckinEntries, nullptr);
    // Two and not three: the vector of process 100 was replaced, not extended, so only the latest
    // failure's records are held.
    EXPECT_EQ(m_state.KeptCheckinEntries->Count, 2);
    EXPECT_EQ(HandleOf(m_state.KeptCheckinEntries, 1), u"Document-9");

    // Without a deferred close the records wait as well.
    PlvProcessHooks.DeferredCloseStartForProcessExit = NULL;
    ProcessNotify(H(10), H(102), TRUE);
    CheckinToHand = NewHolder(102, {NewRecord(3, u"Document-3", u"\\c.doc")});
    ProcessNotify(H(10), H(102), FALSE);
    ASSERT_NE(m_state.KeptCheckinEntries, nullptr);
    EXPECT_EQ(HandleOf(m_state.KeptCheckinEntries, 0), u"Document-3");
}

// Fills each list that the state owns, including an entry with thread data, one with a checkout,
// and kept records, then expects a single call to empty them. TearDown makes the same call again,
// so it must also work on lists that are already empty.
TEST_F(ProcessListTest, FreeAllEmptiesTheListsAtUnload)
{
    const LONG Value = 1;
    ProcessNotify(H(10), H(100), TRUE);
    ProcessNotify(H(10), H(101), TRUE);
    EXPECT_EQ(ThreadValue_Set(&m_state, H(100), H(1), &Value, NULL, "abc", 3), STATUS_SUCCESS);
    EXPECT_EQ(ThreadValue_Set(&m_state, H(4), H(2), &Value, NULL, NULL, 0), STATUS_SUCCESS);
    EXPECT_EQ(ProcessList_SetCheckout(&m_state, H(101), 1, 1, u"x.doc"), STATUS_SUCCESS);
    PlvCheckinInfo* Kept = NewHolder(0, {NewRecord(1, u"Document-1", u"\\a.doc")});
    m_state.KeptCheckinEntries = Kept->Files;
    // The vector now belongs to the state, so just the holder's own block is released.
    // PlvCheckinInfo_Free would free the records as well, and FreeAll would then free them a
    // second time.
    Pool_Free(Kept);
    ProcessList_FreeAll(&m_state);
    EXPECT_TRUE(IsListEmpty(&m_state.Processes));
    EXPECT_TRUE(IsListEmpty(&m_state.SystemThreadValues));
    EXPECT_EQ(m_state.KeptCheckinEntries, nullptr);
}

}
