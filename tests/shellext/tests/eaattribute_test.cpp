// The lock attribute written through NtSetEaFile on the real mount, and the
// object ids of the share root, as the shell extension reads them.
#include "shelldrive.h"

#include "shellext/driveobject.h"
#include "shellext/drivepaths.h"

#include "win32/ntdll.h"

namespace {

// Writes the lock attribute and checks the outcome from two sides: the holder the driver reports
// through GetLockHolder and the locked_by entry in the server's repository. Malformed attribute
// records go straight to NtSetEaFile instead, and must change nothing. Every test works on the
// mount that the ShellDriveTest fixture sets up.
typedef ShellDriveTest EaAttributeTest;

TEST_F(EaAttributeTest, TheLockAttributeLocksAndUnlocksTheServerDocument)
{
    const WCHAR* Notes = u"\\\\PLV@srv\\Home\\Projects\\Notes.txt";
    ASSERT_EQ(GetLockHolder(Notes), 0u);
    ASSERT_EQ(SetPrivateAttribute(Notes, 1), 0);
    EXPECT_EQ(GetLockHolder(Notes), 5u) << "alice holds the lock";
    EXPECT_EQ(ItemValue("Notes.txt", "i.get('locked_by')"), "['User-5']\n");
    ASSERT_EQ(SetPrivateAttribute(Notes, 0), 0);
    EXPECT_EQ(GetLockHolder(Notes), 0u);
    EXPECT_EQ(ItemValue("Notes.txt", "i.get('locked_by')"), "[None]\n");
    // Bob's lock is not alice's to take.
    EXPECT_NE(SetPrivateAttribute(u"\\\\PLV@srv\\Home\\Projects\\Plan.txt", 1), 0);
    // The refusal must also leave the holder as it was, which the return value alone would not
    // show.
    EXPECT_EQ(GetLockHolder(u"\\\\PLV@srv\\Home\\Projects\\Plan.txt"), 6u);
    EXPECT_EQ(SetPrivateAttribute(u"\\\\PLV@srv\\Home\\Projects\\None.txt", 1),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// Records that leave the buffer set nothing: the lock stays as it was.
TEST_F(EaAttributeTest, AnAttributeRecordThatLeavesItsBufferIsRefused)
{
    const WCHAR* Notes = u"\\\\PLV@srv\\Home\\Projects\\Notes.txt";
    HANDLE File = CreateFileW(Notes, FILE_READ_EA | FILE_WRITE_EA, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    HMODULE Ntdll = LoadLibraryW(u"NTDLL.DLL");
    ASSERT_NE(Ntdll, (HMODULE)NULL);
    auto Set = (decltype(&NtSetEaFile))GetProcAddress(Ntdll, "NtSetEaFile");
    ASSERT_NE(Set, nullptr);
    struct Case {
        const char* what;
        ULONG next;
        UCHAR nameLength;
        USHORT valueLength;
        ULONG length;
    } Cases[] = {
        {"a value past the buffer", 0, 10, 40, 32},
        {"a name past the buffer", 0, 60, 10, 32},
        {"no name", 0, 0, 10, 32},
        {"a next entry past the buffer", 36, 10, 10, 32},
        {"a head cut short", 0, 10, 10, 6},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.what);
        BYTE Record[32] = {};
        // The layout is FILE_FULL_EA_INFORMATION: next offset at 0, flags at 4, name length at 5,
        // value length at 6, name at 8. With a 10-character name and its terminator the value
        // starts at 8 + 10 + 1 = 19, so a value length of 40 would end at 59, past the 32 bytes.
        memcpy(Record, &C.next, 4);
        Record[5] = C.nameLength;
        memcpy(Record + 6, &C.valueLength, 2);
        memcpy(Record + 8, "PLVEAATTR1", 11);
        Record[24] = 1;
        IO_STATUS_BLOCK Io = {};
        EXPECT_EQ(Set(File, &Io, Record, C.length), STATUS_EA_LIST_INCONSISTENT);
    }
    CloseHandle(File);
    FreeLibrary(Ntdll);
    EXPECT_EQ(GetLockHolder(Notes), 0u);
}

TEST_F(EaAttributeTest, TheShareRootIsTheServerObject)
{
    std::u16string Handle, Parent;
    ASSERT_EQ(GetObjectHandles(u"\\\\PLV@srv\\Home", Handle, &Parent), S_OK);
    EXPECT_EQ(Handle, u"Server-0");
    DriveObjectInfo Info = {};
    // The root has a handle string, yet the info query answers with its own code instead of S_OK.
    EXPECT_EQ(QueryDriveObjectInfo(&Info, u"\\\\PLV@srv\\Home", NULL), DriveObject_NotOnServer);
}

}  // namespace
