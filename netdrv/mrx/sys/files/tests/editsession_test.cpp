// Edit sessions: made at close, updated and kept, found by open, path and
// work path; save sessions tying temporary names to their document; the
// LISTEDITS records, LISTWORKS listing the work files sessions keep, and the
// check-in and lock hand-over.
#include "editsession.h"

#include "servermap.h"
#include "settings.h"
#include "openrules.h"
#include "sysuser.h"
#include "tempnames.h"
#include "workfiletest.h"

#include <string>
#include <vector>

namespace {

// Tests the list of edit sessions kept by the device state, from the close that makes a session to
// the check-in, lock or process exit that changes or ends it. AddClose makes a session, Update
// records a later close through the share's open, and Sessions gives the live nodes, newest first.
// ListEdits parses listing output into Listed values; Record goes the other way and builds the
// bytes that are captured before a check-in or lock request. The option bits and the check-in hook
// are global, so a test that sets them influences those after it unless it puts them back.
struct Listed {
    ULONG RecordSize;
    USHORT Flags;
    USHORT CloseCount;
    ULONG MapHandle;
    ULONGLONG ProcessId;
    std::u16string WorkPath, Handle, Name, Path;
};

// Copies the whole slot and cuts it at the first NUL; a slot without one comes back at full
// length. The copy goes through bytes because a record may start at an address that does not suit
// a character pointer.
std::u16string Field(const UCHAR* At, ULONG Offset, ULONG Chars)
{
    std::u16string Text(Chars, u'\0');
    memcpy(Text.data(), At + Offset, Chars * sizeof(WCHAR));
    return Text.substr(0, Text.find(u'\0'));
}

class EditSessionTest : public DirCacheTest {
protected:
    void SetUp() override
    {
        DirCacheTest::SetUp();
        // The tests list and check in as this system caller, so the sessions' owner does not limit
        // what they see.
        System.IsSystem = TRUE;
        Alice.SetFile(u"\\Reports\\report.docx");
        SetObject(Alice, u"File-20");
    }
    void TearDown() override
    {
        // Sessions, remembered temporary names and work-file records are three separate lists of
        // the same state; they are emptied before the base class takes the state down.
        PlvEditSessionList_Clear(S());
        PlvTempNameList_Clear(S());
        PlvWorkFileList_Clear(S());
        DirCacheTest::TearDown();
    }
    static void SetObject(WorkShare& Share, const std::u16string& Handle)
    {
        TestSetSlot(Share.Open.ObjectHandle, PLV_OPEN_HANDLE_CHARS, Handle);
    }
    // An empty Handle makes a session without an object, as for a new document, which is then
    // known by its folder Parent and its name. Process 7 is the usual editor here.
    NTSTATUS AddClose(WorkShare& Share, const std::u16string& Path, const std::u16string& Handle,
                      ULONGLONG Process = 7, const std::u16string& Parent = u"Collection-12")
    {
        // The views only point into the argument strings, which live until the call returns.
        UNICODE_STRING P = TestView(Path), H = TestView(Handle), F = TestView(Parent);
        return PlvEditSessionList_AddForClose(S(), &Share.Rx, &F, &H, &P, u"WINWORD.EXE", Process);
    }
    // The session is looked up from the share's open, not from an argument: set the open's handle
    // and file first. The work path that the session held before comes back through Previous.
    NTSTATUS Update(WorkShare& Share, const std::u16string& WorkPath, std::u16string* Previous = nullptr)
    {
        UString Old{};
        NTSTATUS Status = PlvEditSessionList_UpdateFromClose(S(), &Share.Rx, &Share.Open, WorkPath.c_str(), &Old);
        // Length counts bytes, so it is halved for characters. A session without an earlier work
        // path leaves Buffer NULL, which becomes an empty string.
        if (Previous != nullptr)
            *Previous = Old.Buffer != NULL ? std::u16string(Old.Buffer, Old.Length / 2) : u"";
        AString_Free(&Old);
        return Status;
    }
    // These are the list's own nodes, and tests write to them to set up a state. A new session
    // goes in at the head, so older ones move back by one; a pointer is dead once its session is
    // removed or replaced.
    std::vector<PlvEditSessionEntry*> Sessions()
    {
        std::vector<PlvEditSessionEntry*> All;
        for (PLIST_ENTRY L = S()->EditSessions.Flink; L != &S()->EditSessions; L = L->Flink)
            All.push_back(CONTAINING_RECORD(L, PlvEditSessionEntry, Link));
        return All;
    }
    // A packed string only has a meaning together with the entry it belongs to, so P must be a
    // member of E.
    static std::u16string Text(const PlvEditSessionEntry* E, const PackedString& P)
    {
        UNICODE_STRING V = PlvEditSessionEntry_Text(E, P);
        return std::u16string(V.Buffer, V.Length / 2);
    }
    // Returns the status unchanged and appends to Out without clearing it; a test that counts one
    // page has to clear the vector before.
    NTSTATUS ListEdits(const std::u16string& Server, ULONG Start, ULONG OutLength, std::vector<Listed>* Out,
                       ULONG* Bytes = nullptr)
    {
        // Eight bytes more than the call is told about, filled with a pattern, so that a write
        // past OutLength shows up below.
        std::vector<UCHAR> Buffer(OutLength + 8, 0xEE);
        UNICODE_STRING Name = TestView(Server);
        ULONG Written = 0;
        NTSTATUS Status = PlvEditSessionList_List(S(), &System, &Name, Start, Buffer.data(), OutLength, &Written);
        if (Bytes != nullptr)
            *Bytes = Written;
        // Nothing is written past the output.
        for (ULONG I = OutLength; I < Buffer.size(); I++)
            EXPECT_EQ(Buffer[I], 0xEE);
        // Each record's own size leads to the next one, and a size of 0 is the end of the list.
        // The check for four remaining bytes keeps the size itself inside the written part.
        for (ULONG At = 0; At + 4 <= Written;) {
            const UCHAR* R = Buffer.data() + At;
            Listed L{};
            memcpy(&L.RecordSize, R, 4);
            if (L.RecordSize == 0)
                break;
            memcpy(&L.Flags, R + offsetof(PlvEditRecord, Flags), 2);
            memcpy(&L.CloseCount, R + offsetof(PlvEditRecord, CloseCount), 2);
            memcpy(&L.MapHandle, R + offsetof(PlvEditRecord, MapHandle), 4);
            memcpy(&L.ProcessId, R + offsetof(PlvEditRecord, ProcessId), 8);
            L.WorkPath = Field(R, offsetof(PlvEditRecord, WorkPath), PLV_EDIT_WORK_PATH_CHARS);
            L.Handle = Field(R, offsetof(PlvEditRecord, Handle), PLV_EDIT_HANDLE_CHARS);
            L.Name = Field(R, offsetof(PlvEditRecord, Name), PLV_EDIT_NAME_CHARS);
            // Four characters more than the path's own length are read so that its NUL is among
            // them and Field can cut there; the pattern bytes keep the read inside Buffer for the
            // last record.
            L.Path = Field(R, offsetof(PlvEditRecord, Path), (L.RecordSize - PLV_EDIT_RECORD_FIXED) / 2 + 4);
            Out->push_back(L);
            At += L.RecordSize;
        }
        return Status;
    }
    // The record CHECKINWORK or LOCKWORK gets: as LISTEDITS gave it.
    static std::vector<UCHAR> Record(USHORT Flags, const std::u16string& Handle, const std::u16string& Path,
                                     ULONG MapHandle = 1, const std::u16string& WorkPath = u"")
    {
        // The fixed size already has room for the path's NUL, so only the characters are added.
        // The zero fill supplies the NULs of all the texts, and fields not copied below stay 0.
        ULONG Size = PLV_EDIT_RECORD_FIXED + (ULONG)Path.size() * 2;
        std::vector<UCHAR> Bytes(Size, 0);
        memcpy(Bytes.data(), &Size, 4);
        memcpy(Bytes.data() + offsetof(PlvEditRecord, Flags), &Flags, 2);
        memcpy(Bytes.data() + offsetof(PlvEditRecord, MapHandle), &MapHandle, 4);
        memcpy(Bytes.data() + offsetof(PlvEditRecord, WorkPath), WorkPath.data(), WorkPath.size() * 2);
        memcpy(Bytes.data() + offsetof(PlvEditRecord, Handle), Handle.data(), Handle.size() * 2);
        memcpy(Bytes.data() + offsetof(PlvEditRecord, Path), Path.data(), Path.size() * 2);
        return Bytes;
    }
    // Owns a captured record and frees it at the end of the scope, also when an assertion leaves
    // the test early. It must not be copied, since both copies would free the same record.
    struct Captured {
        PlvEditRecord* Record = NULL;
        ~Captured() { Pool_Free(Record); }
    };

    PlvCaller System{};
    WorkShare Alice{"ALICE"}, Bob{"BOB"};
    // The same user on another server with map 2, to show that a session belongs to one share and
    // not to the user alone.
    WorkShare AliceSrv2{"ALICE", u"srv2", 2};
};

TEST_F(EditSessionTest, SessionIsMadeAtCloseUpdatedByLaterClosesAndKept)
{
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\report.docx", u"File-20"), STATUS_SUCCESS);
    ASSERT_EQ(Sessions().size(), 1u);
    const PlvEditSessionEntry* E = Sessions()[0];
    EXPECT_EQ(Text(E, E->NetRootName), u"\\PLV@srv1\\Home");
    EXPECT_EQ(Text(E, E->Name), u"report.docx");
    EXPECT_EQ(Text(E, E->InitialHandle), u"File-20");
    EXPECT_EQ(Text(E, E->ParentHandle), u"Collection-12");
    // No size is known when the session is made; -1 stands until the first Update brings one.
    EXPECT_EQ(E->FileSize, -1);
    EXPECT_EQ(E->MapHandle, 1u);
    EXPECT_TRUE(UserKey_Equal(&E->Owner, &Alice.Session.User));

    // The open test ignores the handle's case; another share or object fails.
    SetObject(Alice, u"file-20");
    EXPECT_EQ(PlvEditSessionList_ExistsForOpen(S(), &Alice.Rx, &Alice.Open), STATUS_SUCCESS);
    // Uses the very open that was just found, through another server's share, so the share's name
    // must be part of the comparison.
    EXPECT_EQ(PlvEditSessionList_ExistsForOpen(S(), &AliceSrv2.Rx, &Alice.Open), STATUS_NO_SUCH_FILE);
    SetObject(Bob, u"File-21");
    EXPECT_EQ(PlvEditSessionList_ExistsForOpen(S(), &Bob.Rx, &Bob.Open), STATUS_NO_SUCH_FILE);

    // Two closes: counted, the last work path and size kept, the previous path handed back.
    Alice.Open.FilePosition = 300;
    Alice.Open.AppClass = 1;
    std::u16string Previous;
    ASSERT_EQ(Update(Alice, u"\\DosDevices\\C:\\w\\a.docx", &Previous), STATUS_SUCCESS);
    EXPECT_EQ(Previous, u"");
    // The second work path replaces the first, and the caller gets the old one back; the session
    // no longer refers to that file.
    ASSERT_EQ(Update(Alice, u"\\DosDevices\\C:\\w\\b.docx", &Previous), STATUS_SUCCESS);
    EXPECT_EQ(Previous, u"\\DosDevices\\C:\\w\\a.docx");
    EXPECT_EQ(E->CloseCount, 2u);
    EXPECT_EQ(E->FileSize, 300);
    EXPECT_EQ(std::u16string(E->WorkPath), u"\\DosDevices\\C:\\w\\b.docx");
    EXPECT_TRUE(E->CheckinCandidate);

    // A read-only document, a lock held by the open, or no application class: no candidate.
    struct {
        ULONG Attributes;
        UCHAR LockedByOpen, AppClass;
    } NoCandidate[] = {{FILE_ATTRIBUTE_READONLY, 0, 1}, {0x1000000, 0, 1}, {0, 1, 1}, {0, 0, 0}};
    // Each close decides anew whether the session is a candidate, so one row does not depend on
    // the row before it. All rows fail, each for a single reason.
    for (const auto& C : NoCandidate) {
        Alice.Open.BasicInfo.FileAttributes = C.Attributes;
        Alice.Open.LockedByOpen = C.LockedByOpen;
        Alice.Open.AppClass = C.AppClass;
        ASSERT_EQ(Update(Alice, u"\\DosDevices\\C:\\w\\b.docx"), STATUS_SUCCESS);
        EXPECT_FALSE(E->CheckinCandidate) << C.Attributes;
    }
    // A noticed session counts from 0 again; a reset clears the count.
    E = Sessions()[0];
    // Six closes have been counted by now. With the notice set, the next close puts the count to 0
    // instead of 7.
    Sessions()[0]->Noticed = 1;
    ASSERT_EQ(Update(Alice, u"\\DosDevices\\C:\\w\\b.docx"), STATUS_SUCCESS);
    EXPECT_EQ(E->CloseCount, 0u);
    Sessions()[0]->Noticed = 0;
    // Raises the count to 1 first; without this close the reset below would have nothing to clear.
    ASSERT_EQ(Update(Alice, u"\\DosDevices\\C:\\w\\b.docx"), STATUS_SUCCESS);
    EXPECT_EQ(PlvEditSessionList_ResetCloseCount(S(), &Alice.Rx, &Alice.Open), STATUS_SUCCESS);
    EXPECT_EQ(E->CloseCount, 0u);

    // The work path finds the session's path; a noticed one answers 128.
    UString Path{};
    EXPECT_EQ(PlvEditSessionList_GetPathForWorkFile(S(), &Alice.Rx, u"\\dosdevices\\c:\\W\\B.DOCX", &Path),
              STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Path.Buffer, Path.Length / 2), u"\\Reports\\report.docx");
    AString_Free(&Path);
    Sessions()[0]->Noticed = 1;
    // The path is optional: with NULL the caller learns only from the status whether a session
    // keeps this work file.
    EXPECT_EQ(PlvEditSessionList_GetPathForWorkFile(S(), &Alice.Rx, u"\\DosDevices\\C:\\w\\b.docx", NULL),
              PLV_STATUS_EDIT_PARTIAL);
    EXPECT_EQ(PlvEditSessionList_GetPathForWorkFile(S(), &Alice.Rx, u"\\DosDevices\\C:\\w\\c.docx", NULL),
              STATUS_NO_SUCH_FILE);
}

TEST_F(EditSessionTest, WorkPathThatFillsItsSlotIsNotStored)
{
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\report.docx", u"File-20"), STATUS_SUCCESS);
    // The prefix has 15 characters, so 244 more make 259, the longest text that leaves room for
    // the NUL in a slot of 260.
    std::u16string Fits = u"\\DosDevices\\C:\\" + std::u16string(259 - 15, u'x');
    ASSERT_EQ(Fits.size(), 259u);
    EXPECT_EQ(Update(Alice, Fits + u"y"), STATUS_BUFFER_OVERFLOW);
    // The length is checked before anything is changed: the refused close is not counted either
    // and the old, empty work path stays.
    EXPECT_EQ(Sessions()[0]->CloseCount, 0u);
    EXPECT_EQ(Sessions()[0]->WorkPath[0], 0);
    EXPECT_EQ(Update(Alice, Fits), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Sessions()[0]->WorkPath), Fits);
    // No session stands for the open: nothing to update.
    SetObject(Alice, u"File-99");
    EXPECT_EQ(Update(Alice, Fits), STATUS_NO_SUCH_FILE);
}

TEST_F(EditSessionTest, SessionWithoutObjectIsFoundByFolderAndName)
{
    // A new document: no object handle yet; the open's handle is its folder's.
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\New.docx", u""), STATUS_SUCCESS);
    // The name differs from the session's in case only and still matches, unlike the folder's
    // handle in the table below.
    Alice.SetFile(u"\\Reports\\NEW.DOCX");
    const struct {
        std::u16string OpenHandle;
        NTSTATUS Status;
    } Cases[] = {
        {u"Collection-12", STATUS_SUCCESS},
        {u"collection-12", STATUS_NO_SUCH_FILE},  // the folder's handle compares exactly
        {u"Collection-13", STATUS_NO_SUCH_FILE},
    };
    for (const auto& C : Cases) {
        SetObject(Alice, C.OpenHandle);
        EXPECT_EQ(PlvEditSessionList_ExistsForOpen(S(), &Alice.Rx, &Alice.Open), C.Status) << C.OpenHandle.size();
    }
    // The right folder alone does not do: without an object, folder and name together identify the
    // document.
    Alice.SetFile(u"\\Reports\\other.docx");
    SetObject(Alice, u"Collection-12");
    EXPECT_EQ(PlvEditSessionList_ExistsForOpen(S(), &Alice.Rx, &Alice.Open), STATUS_NO_SUCH_FILE);
}

TEST_F(EditSessionTest, PathOperationsFitTheirMode)
{
    // Puts the document into the cached folder listing. The save session below finds it there:
    // "~$port2023.docx" is "Report2023.docx" with its first two characters replaced.
    Store(Alice, u"Collection-12", {Doc(u"File-20", u"Collection-12", u"Report2023.docx")});
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\report.docx", u"File-20"), STATUS_SUCCESS);
    UNICODE_STRING Temp = TestView(u"\\Reports\\~$port2023.docx"), Initial = TestView(u"File-31");
    // The new session keeps the temporary path but takes the name and object of the document it
    // stands for, as the copy checked below shows.
    ASSERT_EQ(PlvEditSessionList_AddForSaveTempName(S(), &Alice.Rx, NULL, &Initial, &Temp, u"WINWORD.EXE", 8),
              STATUS_SUCCESS);
    // Process 8 made a save session beside process 7's ordinary one; the
    // second session gets the first's path for these lookups.
    UNICODE_STRING Root = TestView(u"\\PLV@srv1\\home"), Path = TestView(u"\\REPORTS\\report.docx");
    UNICODE_STRING TempPath = TestView(u"\\reports\\~$PORT2023.docx");
    PlvEditSessionEntry* Copy = NULL;
    // The ordinary session has this path, but save mode looks at save sessions only. The shares'
    // names and the paths are compared without regard to case.
    EXPECT_EQ(PlvEditSessionList_CopyByPath(S(), &Root, &Path, PLV_EDIT_MODE_SAVE, &Copy), STATUS_NO_SUCH_FILE);
    ASSERT_EQ(PlvEditSessionList_CopyByPath(S(), &Root, &TempPath, PLV_EDIT_MODE_SAVE, &Copy), STATUS_SUCCESS);
    ASSERT_NE(Copy, nullptr);
    EXPECT_EQ(Text(Copy, Copy->Name), u"Report2023.docx");
    EXPECT_EQ(Text(Copy, Copy->ObjectHandle), u"File-20");
    EXPECT_EQ(Text(Copy, Copy->InitialHandle), u"File-31");
    EXPECT_TRUE(Copy->SaveSession);
    // A copy is handed out, not the node, so it stays valid whatever happens to the list, and the
    // caller has to free it.
    Pool_Free(Copy);
    EXPECT_FALSE(PlvEditSessionList_IsInCheckin(S(), &Root, &Path, PLV_EDIT_MODE_OTHER));
    // The save session was made last and stands first, so index 1 is the ordinary session of
    // process 7.
    Sessions()[1]->InCheckin = 1;
    EXPECT_TRUE(PlvEditSessionList_IsInCheckin(S(), &Root, &Path, PLV_EDIT_MODE_ANY));
    EXPECT_FALSE(PlvEditSessionList_IsInCheckin(S(), &Root, &Path, PLV_EDIT_MODE_SAVE));

    // By handle: the kind must fit.
    UNICODE_STRING Handle = TestView(u"file-20");
    // FALSE looks for the object's handle and TRUE for the folder's. Both lookups are for an exact
    // handle, so "file-20" fails here although the open test accepts it.
    EXPECT_TRUE(PlvEditSessionList_FindByName(S(), &Root, FALSE, &(Handle = TestView(u"File-20"))));
    EXPECT_FALSE(PlvEditSessionList_FindByName(S(), &Root, FALSE, &(Handle = TestView(u"file-20"))));
    EXPECT_TRUE(PlvEditSessionList_FindByName(S(), &Root, TRUE, &(Handle = TestView(u"Collection-12"))));

    // Both kinds: 0 when both went, 128 when one did, else not found.
    EXPECT_EQ(PlvEditSessionList_RemoveByPath(S(), &Root, &Path, PLV_EDIT_MODE_BOTH), PLV_STATUS_EDIT_PARTIAL);
    EXPECT_EQ(Sessions().size(), 1u);
    EXPECT_EQ(PlvEditSessionList_RemoveByPath(S(), &Root, &Path, PLV_EDIT_MODE_BOTH), STATUS_NO_SUCH_FILE);
    // The path is right but the mode excludes save sessions, so nothing is removed; the next call
    // with the fitting mode succeeds.
    EXPECT_EQ(PlvEditSessionList_RemoveByPath(S(), &Root, &TempPath, PLV_EDIT_MODE_OTHER), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvEditSessionList_RemoveByPath(S(), &Root, &TempPath, PLV_EDIT_MODE_SAVE), STATUS_SUCCESS);
    EXPECT_TRUE(Sessions().empty());
}

TEST_F(EditSessionTest, SaveSessionTakesOverTheDocumentsOrdinarySession)
{
    Store(Alice, u"Collection-12",
          {Doc(u"File-19", u"Collection-12", u"notes.txt"), Doc(u"File-20", u"Collection-12", u"Report2023.docx")});
    // The handle is in capitals while the cached child says "File-20"; the take-over below still
    // recognizes the session as the same document's.
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\Report2023.docx", u"FILE-20"), STATUS_SUCCESS);
    Alice.SetFile(u"\\Reports\\Report2023.docx");
    SetObject(Alice, u"File-20");
    // Gives the ordinary session a count of 3 and a work path, the two values that must survive
    // the take-over.
    for (int I = 0; I < 3; I++)
        ASSERT_EQ(Update(Alice, u"\\DosDevices\\C:\\w\\r.docx"), STATUS_SUCCESS);

    UNICODE_STRING Temp = TestView(u"\\Reports\\~$port2023.docx"), Initial = TestView(u"File-31");
    // Another process's ordinary session stays; this one's gives way.
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\Report2023.docx", u"File-20", 9), STATUS_SUCCESS);
    ASSERT_EQ(PlvEditSessionList_AddForSaveTempName(S(), &Alice.Rx, NULL, &Initial, &Temp, u"WINWORD.EXE", 7),
              STATUS_SUCCESS);
    std::vector<PlvEditSessionEntry*> All = Sessions();
    // Three sessions would stand here if the old one were kept. The save session replaced process
    // 7's and carries on its count and work file, so the changes already made stay tied to the
    // document.
    ASSERT_EQ(All.size(), 2u);
    EXPECT_TRUE(All[0]->SaveSession);
    EXPECT_EQ(All[0]->CloseCount, 3u);
    EXPECT_EQ(std::u16string(All[0]->WorkPath), u"\\DosDevices\\C:\\w\\r.docx");
    EXPECT_EQ(Text(All[0], All[0]->Path), u"\\Reports\\~$port2023.docx");
    EXPECT_EQ(All[1]->ProcessId, 9u);

    // Not a save-temporary name; no matching child; the user's switch; tracking off.
    UNICODE_STRING Plain = TestView(u"\\Reports\\report.docx"), Lonely = TestView(u"\\Reports\\~$dget.xlsx");
    EXPECT_EQ(PlvEditSessionList_AddForSaveTempName(S(), &Alice.Rx, NULL, &Initial, &Plain, u"W", 7),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvEditSessionList_AddForSaveTempName(S(), &Alice.Rx, NULL, &Initial, &Lonely, u"W", 7),
              STATUS_NO_SUCH_FILE);
    PlvGeneralOptions |= PLV_GENERAL_NO_TEMP_NAMES;
    EXPECT_EQ(PlvEditSessionList_AddForSaveTempName(S(), &Alice.Rx, NULL, &Initial, &Temp, u"W", 7),
              STATUS_INVALID_DEVICE_REQUEST);
    PlvGeneralOptions &= ~PLV_GENERAL_NO_TEMP_NAMES;
    EXPECT_EQ(Sessions().size(), 2u);

    // The saving process ends: its save sessions go, the ordinary ones stay.
    EXPECT_EQ(PlvEditSessionList_OnProcessExit(S(), (HANDLE)9), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvEditSessionList_OnProcessExit(S(), (HANDLE)7), STATUS_SUCCESS);
    ASSERT_EQ(Sessions().size(), 1u);
    EXPECT_EQ(Sessions()[0]->ProcessId, 9u);
}

TEST_F(EditSessionTest, NewFileTakesTheRememberedTemporaryNameOfItsFolder)
{
    UNICODE_STRING Second = {}, Temp = TestView(u"\\Reports\\~$port2023.docx");
    // Remembers the temporary name for process 7 before its document exists; the later creation of
    // the document picks it up.
    ASSERT_EQ(PlvTempNameList_Add(S(), &Alice.SrvOpen, NULL, &Second, &Temp, 7), STATUS_SUCCESS);
    UNICODE_STRING Folder = TestView(u"Collection-12"), New = TestView(u"\\Reports\\Report2023.docx");
    // Another process, or a name the pattern does not match: the take fails.
    EXPECT_EQ(PlvEditSessionList_AddForNewSaveTarget(S(), &Alice.Rx, &Folder, &New, u"W", 8), STATUS_NO_SUCH_FILE);
    UNICODE_STRING Other = TestView(u"\\Reports\\Budget.docx");
    // "Budget.docx" does not fit "~$port2023.docx". Neither failed attempt uses up the remembered
    // name, or the call after them could not succeed.
    EXPECT_EQ(PlvEditSessionList_AddForNewSaveTarget(S(), &Alice.Rx, &Folder, &Other, u"W", 7), STATUS_NO_SUCH_FILE);
    ASSERT_EQ(PlvEditSessionList_AddForNewSaveTarget(S(), &Alice.Rx, &Folder, &New, u"WINWORD.EXE", 7),
              STATUS_SUCCESS);
    ASSERT_EQ(Sessions().size(), 1u);
    const PlvEditSessionEntry* E = Sessions()[0];
    EXPECT_TRUE(E->SaveSession);
    EXPECT_EQ(Text(E, E->Path), u"\\Reports\\~$port2023.docx");
    EXPECT_EQ(Text(E, E->Name), u"Report2023.docx");
    // The document is not on the server yet, so both object handles stay empty and the folder's
    // handle is the only one known.
    EXPECT_EQ(Text(E, E->ObjectHandle), u"");
    EXPECT_EQ(Text(E, E->InitialHandle), u"");
    EXPECT_EQ(Text(E, E->ParentHandle), u"Collection-12");
    // A remembered name serves one document only: it leaves the list with the session it made.
    EXPECT_EQ(List_Count(&S()->TempNames), 0u);
    // The remembered name is taken even when its folder path differs.
    ASSERT_EQ(PlvTempNameList_Add(S(), &Alice.SrvOpen, NULL, &Second, &Temp, 7), STATUS_SUCCESS);
    UNICODE_STRING Elsewhere = TestView(u"\\Archive\\Report2023.docx");
    // Process and pattern fit, but "\Archive" is not the temporary file's folder. The name is
    // already taken when this shows, so it is lost and no session is made.
    EXPECT_EQ(PlvEditSessionList_AddForNewSaveTarget(S(), &Alice.Rx, &Folder, &Elsewhere, u"W", 7),
              STATUS_INTERNAL_ERROR);
    EXPECT_EQ(List_Count(&S()->TempNames), 0u);
    EXPECT_EQ(Sessions().size(), 1u);
}

TEST_F(EditSessionTest, TrackingOffAnswersWithoutTheList)
{
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\report.docx", u"File-20"), STATUS_SUCCESS);
    // Switches the tracking off while a session exists, to show that the calls answer from the
    // option and not from the list.
    PlvGeneralOptions |= PLV_GENERAL_NO_TEMP_NAMES;
    UNICODE_STRING Root = TestView(u"\\PLV@srv1\\Home"), Path = TestView(u"\\Reports\\report.docx");
    UNICODE_STRING Missing = TestView(u"File-99");
    EXPECT_EQ(AddClose(Alice, u"\\Reports\\b.docx", u"File-21"), STATUS_INVALID_DEVICE_REQUEST);
    // The open still names File-20, which has a session, yet none is reported while tracking is
    // off.
    EXPECT_EQ(PlvEditSessionList_ExistsForOpen(S(), &Alice.Rx, &Alice.Open), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Update(Alice, u"\\DosDevices\\C:\\w\\a"), STATUS_NO_SUCH_FILE);
    // These two questions are answered with yes, even for a handle no session has. A caller that
    // goes by them must not read TRUE as proof of a session.
    EXPECT_TRUE(PlvEditSessionList_FindByName(S(), &Root, FALSE, &Missing));
    EXPECT_TRUE(PlvEditSessionList_IsInCheckin(S(), &Root, &Path, PLV_EDIT_MODE_ANY));
    EXPECT_EQ(PlvEditSessionList_RemoveByPath(S(), &Root, &Path, PLV_EDIT_MODE_ANY), STATUS_NO_SUCH_FILE);
    PlvGeneralOptions &= ~PLV_GENERAL_NO_TEMP_NAMES;
    // Switching off neither clears nor changes the list: the old session is still there and the
    // refused close added none.
    EXPECT_EQ(Sessions().size(), 1u);
}

TEST_F(EditSessionTest, ListEditsGivesTheHomeShareRecordsPageByPage)
{
    WorkShare Projects{"ALICE"};
    Projects.Name = u"\\PLV@srv1\\Projects";
    // The view points into Name, so it has to be made again whenever Name is assigned; otherwise
    // the share would keep its old name or a dead buffer.
    Projects.NameView = TestView(Projects.Name);
    WorkShare Inbox{"ALICE"};
    Inbox.Name = u"\\PLV@srv1\\Inbox";
    Inbox.NameView = TestView(Inbox.Name);
    // The sessions are listed newest first. Made in the order plan, box, New and report, they come
    // out as report, New and box.
    ASSERT_EQ(AddClose(Projects, u"\\plan.docx", u"File-40"), STATUS_SUCCESS);
    ASSERT_EQ(AddClose(Inbox, u"\\box.docx", u"File-50"), STATUS_SUCCESS);
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\New.docx", u""), STATUS_SUCCESS);
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\report.docx", u"File-20"), STATUS_SUCCESS);
    // The inbox's close came through a local-folder share.
    Inbox.Open.OpenKind = PlvOpenKind_LocalFolder;
    SetObject(Inbox, u"File-50");
    ASSERT_EQ(Update(Inbox, u"\\DosDevices\\C:\\w\\box.docx"), STATUS_SUCCESS);
    // report.docx's work-file record says it changed.
    Alice.SetObject(u"File-20");
    // The handle is set only while the work-file record is made and cleared right after it. The
    // change count of 1 is what later gives the listed record its changed flag.
    Alice.Open.WorkFileHandle = (HANDLE)0x10;
    Alice.Open.ChangeCount = 1;
    UNICODE_STRING Name = Alice.PathView();
    ASSERT_EQ(PlvWorkFileList_AddForOpen(S(), &Alice.SrvOpen, &Alice.Open, &Name), STATUS_SUCCESS);
    Alice.Open.WorkFileHandle = NULL;
    ASSERT_EQ(Update(Alice, u"\\DosDevices\\C:\\w\\report.docx"), STATUS_SUCCESS);

    std::vector<Listed> All;
    ULONG Bytes = 0;
    ASSERT_EQ(ListEdits(u"srv1", 0, 8192, &All, &Bytes), STATUS_SUCCESS);
    ASSERT_EQ(All.size(), 3u);  // not the folder-map share's
    EXPECT_EQ(All[0].Path, u"\\Reports\\report.docx");
    EXPECT_EQ(All[0].Handle, u"File-20");
    EXPECT_EQ(All[0].Flags, PLV_EDIT_CHANGED);
    EXPECT_EQ(All[0].CloseCount, 1u);
    EXPECT_EQ(All[0].ProcessId, 7u);
    EXPECT_EQ(All[0].WorkPath, u"\\DosDevices\\C:\\w\\report.docx");
    // "\Reports\report.docx" has 20 characters, which makes 40 bytes on top of the fixed size.
    EXPECT_EQ(All[0].RecordSize, PLV_EDIT_RECORD_FIXED + 40u);
    // Without an object the record carries the folder's handle, and this flag tells the reader so;
    // a check-in that sends the record back needs the flag too.
    EXPECT_EQ(All[1].Flags, PLV_EDIT_NO_OBJECT);
    EXPECT_EQ(All[1].Handle, u"Collection-12");
    EXPECT_EQ(All[1].Name, u"New.docx");
    EXPECT_EQ(All[2].Path, u"\\box.docx");
    EXPECT_EQ(All[2].Flags, PLV_EDIT_LOCAL_FOLDER);
    ULONG Sizes = All[0].RecordSize + All[1].RecordSize + All[2].RecordSize;
    EXPECT_EQ(Bytes, Sizes + 4);

    // Room for one record: it and its end; the next page starts at the second.
    std::vector<Listed> Page;
    // The buffer is one byte short of both records and the four bytes of the end, so the list
    // stops after the first record instead of cutting the second.
    ASSERT_EQ(ListEdits(u"srv1", 0, All[0].RecordSize + All[1].RecordSize + 3, &Page, &Bytes), STATUS_SUCCESS);
    ASSERT_EQ(Page.size(), 1u);
    EXPECT_EQ(Bytes, All[0].RecordSize + 4);
    Page.clear();
    ASSERT_EQ(ListEdits(u"srv1", 1, 8192, &Page), STATUS_SUCCESS);
    ASSERT_EQ(Page.size(), 2u);
    EXPECT_EQ(Page[0].Path, u"\\Reports\\New.docx");
    // Not even the first fits; an exact fit leaves no room for the end.
    EXPECT_EQ(ListEdits(u"srv1", 0, All[0].RecordSize + 3, &Page), STATUS_BUFFER_TOO_SMALL);
    // Starts at the third session with room for exactly its record and the end, the smallest
    // buffer that works. Only the byte count is checked, as Page still holds earlier records.
    ASSERT_EQ(ListEdits(u"srv1", 2, All[2].RecordSize + 4, &Page, &Bytes), STATUS_SUCCESS);
    EXPECT_EQ(Bytes, All[2].RecordSize + 4);
    // Another server, past the end: success and only the end.
    Page.clear();
    EXPECT_EQ(ListEdits(u"srv2", 0, 8192, &Page, &Bytes), STATUS_SUCCESS);
    EXPECT_EQ(Bytes, 4u);
    // There are three listed sessions, so index 3 is just past the last. A reader that pages
    // through the list sees the end by getting no record, not by an error.
    EXPECT_EQ(ListEdits(u"srv1", 3, 8192, &Page, &Bytes), STATUS_SUCCESS);
    EXPECT_TRUE(Page.empty());
}

TEST_F(EditSessionTest, ListWorksAddsSessionWorkFilesOnce)
{
    // An open work file, and three sessions: one keeps the open's work
    // file, two share another one.
    Alice.Open.WorkFileHandle = (HANDLE)0x10;
    TestSetSlot(Alice.Open.WorkFilePath, PLV_OPEN_WORK_PATH_CHARS, u"\\DosDevices\\C:\\w\\report.docx");
    UNICODE_STRING Name = Alice.PathView();
    ASSERT_EQ(PlvWorkFileList_AddForOpen(S(), &Alice.SrvOpen, &Alice.Open, &Name), STATUS_SUCCESS);
    Alice.Open.WorkFileHandle = NULL;
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\report.docx", u"File-20"), STATUS_SUCCESS);
    // The same work file as the open's, spelled in other capitals; it must be recognized, or the
    // file would be listed twice.
    ASSERT_EQ(Update(Alice, u"\\DOSDEVICES\\C:\\w\\REPORT.docx"), STATUS_SUCCESS);
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\kept.docx", u"File-21"), STATUS_SUCCESS);
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\kept2.docx", u"File-21", 8), STATUS_SUCCESS);
    // Both kept sessions carry File-21, and the close below goes by the open's handle.
    SetObject(Alice, u"File-21");
    Alice.SetFile(u"\\Reports\\kept.docx");
    ASSERT_EQ(Update(Alice, u"\\DosDevices\\C:\\w\\kept.docx"), STATUS_SUCCESS);
    // A session that never closed has no work path and is not listed.
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\fresh.docx", u"File-22"), STATUS_SUCCESS);

    // Walks the entries by their own lengths until one of 0, and appends each name with its flags;
    // like ListEdits it leaves clearing the vector to the test.
    auto List = [&](ULONG Start, ULONG OutLength, std::vector<std::pair<std::u16string, ULONG>>* Out) {
        std::vector<UCHAR> Buffer(OutLength);
        UNICODE_STRING Server = TestView(u"srv1");
        ULONG Bytes = 0;
        NTSTATUS Status = PlvWorkFileList_List(S(), &System, &Server, Start, Buffer.data(), OutLength, &Bytes);
        for (ULONG At = 0; At + 4 <= Bytes;) {
            ULONG Length = TestListedLength(Buffer.data() + At);
            if (Length == 0)
                break;
            ULONG Flags;
            memcpy(&Flags, Buffer.data() + At + offsetof(PlvListWorksEntry, Flags), 4);
            Out->push_back({TestListedName(Buffer.data() + At, Length), Flags});
            At += Length;
        }
        return Status;
    };
    std::vector<std::pair<std::u16string, ULONG>> All;
    ASSERT_EQ(List(0, 8192, &All), STATUS_SUCCESS);
    ASSERT_EQ(All.size(), 2u);
    EXPECT_EQ(All[0].first, u"\\Reports\\report.docx");
    EXPECT_EQ(All[1].first, u"\\Reports\\kept2.docx");  // the newer of the two sessions of kept.docx's work file
    EXPECT_EQ(All[1].second, 0x400u);
    // Paging counts the sessions' entries after the open entries, and a
    // session whose work file an open lists stays out on every page.
    std::vector<std::pair<std::u16string, ULONG>> Page;
    // The open's entry has index 0, so starting at 1 begins with the sessions. The duplicate of
    // the open must be skipped without being counted, or the page would start at the wrong entry.
    ASSERT_EQ(List(1, 8192, &Page), STATUS_SUCCESS);
    ASSERT_EQ(Page.size(), 1u);
    EXPECT_EQ(Page[0].first, u"\\Reports\\kept2.docx");
    Page.clear();
    ASSERT_EQ(List(2, 8192, &Page), STATUS_SUCCESS);
    EXPECT_TRUE(Page.empty());
    // The first entry takes 736 bytes and 40 for its path. The second needs 736 and 38 for 19
    // characters, more than the 736 + 20 left, so one entry comes back.
    ASSERT_EQ(List(0, 736 + 40 + 736 + 20, &Page), STATUS_SUCCESS);
    EXPECT_EQ(Page.size(), 1u);
}

TEST_F(EditSessionTest, CheckinHandsTheSessionToTheJobAndItsEndResetsIt)
{
    // The hook is a plain function pointer, so its lambda can capture nothing; a static vector is
    // how it reports back. It is cleared because it would keep its contents if the test ran again.
    static std::vector<ULONGLONG> Started;
    Started.clear();
    PlvEditSessionHooks.StartCheckin = [](PlvDeviceState*, const PlvEditRecord* Record) {
        // Keeps only the reference and not the record's pointer, since the record belongs to the
        // caller of the check-in.
        Started.push_back(Record->SessionRef);
        return STATUS_SUCCESS;
    };
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\New.docx", u""), STATUS_SUCCESS);
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\report.docx", u"File-20"), STATUS_SUCCESS);
    SetObject(Alice, u"File-20");
    Alice.SetFile(u"\\Reports\\report.docx");
    ASSERT_EQ(Update(Alice, u"\\DosDevices\\C:\\w\\report.docx"), STATUS_SUCCESS);

    const std::u16string Work = u"\\DosDevices\\C:\\w\\report.docx";
    struct {
        USHORT Flags;
        std::u16string Handle, Path;
        NTSTATUS Status;
        ULONG MapHandle = 1;
        std::u16string WorkPath = u"";
    } Cases[] = {
        {0, u"file-20", u"\\Reports\\report.docx", STATUS_NO_SUCH_FILE, 1, Work},  // handles compare exactly
        {0, u"File-20", u"\\Reports\\other.docx", STATUS_NO_SUCH_FILE, 1, Work},
        {0, u"Collection-12", u"\\Reports\\New.docx", STATUS_NO_SUCH_FILE},  // needs the no-object flag
        // The map and the work file are the session's own, never the record's.
        {0, u"File-20", u"\\Reports\\report.docx", STATUS_ACCESS_DENIED, 2, Work},
        {0, u"File-20", u"\\Reports\\report.docx", STATUS_ACCESS_DENIED, 1, u"\\DosDevices\\C:\\etc\\shadow"},
        {0, u"File-20", u"\\Reports\\report.docx", STATUS_ACCESS_DENIED, 1, u""},
        {0, u"File-20", u"\\reports\\REPORT.docx", STATUS_SUCCESS, 1, Work},
        {PLV_EDIT_NO_OBJECT, u"Collection-12", u"\\Reports\\New.docx", STATUS_SUCCESS},
    };
    // The rows run in order on the same two sessions. Six of the eight are refused and must not
    // reach the hook; the last two start one job each.
    for (const auto& C : Cases) {
        std::vector<UCHAR> Bytes = Record(C.Flags, C.Handle, C.Path, C.MapHandle, C.WorkPath);
        Captured R;
        ASSERT_EQ(PlvEditRecord_Capture(Bytes.data(), (ULONG)Bytes.size(), &R.Record), STATUS_SUCCESS);
        EXPECT_EQ(PlvEditSessionList_Checkin(S(), &System, R.Record), C.Status) << C.Handle.size();
    }
    std::vector<PlvEditSessionEntry*> All = Sessions();
    ASSERT_EQ(Started.size(), 2u);
    // The reference is the address of the session's node as a number, which lets the end of the
    // check-in find the session again.
    EXPECT_EQ(Started[0], (ULONGLONG)(ULONG_PTR)All[0]);
    EXPECT_EQ(Started[1], (ULONGLONG)(ULONG_PTR)All[1]);
    EXPECT_TRUE(All[0]->InCheckin && All[1]->InCheckin);

    // The version went up: the count starts again.
    PlvEditRecord Done{};
    Done.RecordSize = PLV_EDIT_RECORD_FIXED;
    Done.SessionRef = Started[0];
    // The first result is the session's own object, so the session stays and is only reset. The
    // second is an object that the new document did not have before.
    UNICODE_STRING Same = TestView(u"File-20"), Created = TestView(u"File-77");
    EXPECT_EQ(PlvEditSessionList_CompleteCheckin(S(), &Done, &Same), STATUS_SUCCESS);
    EXPECT_EQ(All[0]->CloseCount, 0u);
    EXPECT_FALSE(All[0]->InCheckin);
    // The new document got its object: a fresh session with it at the head.
    Done.SessionRef = Started[1];
    Done.Flags = PLV_EDIT_NO_OBJECT;
    EXPECT_EQ(PlvEditSessionList_CompleteCheckin(S(), &Done, &Created), STATUS_SUCCESS);
    // Fetched again because New.docx's node was replaced and its old pointer is dead. The
    // replacement stands at the head, which moves report.docx to index 1.
    All = Sessions();
    ASSERT_EQ(All.size(), 2u);
    EXPECT_EQ(Text(All[0], All[0]->ObjectHandle), u"File-77");
    EXPECT_EQ(Text(All[0], All[0]->Name), u"New.docx");
    EXPECT_EQ(Text(All[0], All[0]->ParentHandle), u"Collection-12");
    EXPECT_FALSE(All[0]->InCheckin);
    EXPECT_TRUE(UserKey_Equal(&All[0]->Owner, &Alice.Session.User));
    // The replaced node is gone: its reference finds nothing.
    EXPECT_EQ(PlvEditSessionList_CompleteCheckin(S(), &Done, &Created), STATUS_NO_SUCH_FILE);
    // A job without result only clears InCheckin.
    All[1]->InCheckin = 1;
    // A failed check-in must leave the count alone: the closes have not reached the server, and a
    // reset would hide that the work file is ahead.
    All[1]->CloseCount = 4;
    Done.SessionRef = (ULONGLONG)(ULONG_PTR)All[1];
    EXPECT_EQ(PlvEditSessionList_CompleteCheckin(S(), &Done, NULL), STATUS_NO_SUCH_FILE);
    EXPECT_FALSE(All[1]->InCheckin);
    EXPECT_EQ(All[1]->CloseCount, 4u);

    // Noticed: 128 and nothing starts; without a job: not implemented, InCheckin kept.
    All[1]->Noticed = 1;
    std::vector<UCHAR> Bytes = Record(0, u"File-20", u"\\Reports\\report.docx", 1, Work);
    Captured R;
    ASSERT_EQ(PlvEditRecord_Capture(Bytes.data(), (ULONG)Bytes.size(), &R.Record), STATUS_SUCCESS);
    EXPECT_EQ(PlvEditSessionList_Checkin(S(), &System, R.Record), PLV_STATUS_EDIT_PARTIAL);
    EXPECT_EQ(Started.size(), 2u);
    All[1]->Noticed = 0;
    // Removes the hook for the last case, and with it the pointer that would otherwise stay set
    // for the tests after this one.
    PlvEditSessionHooks.StartCheckin = NULL;
    EXPECT_EQ(PlvEditSessionList_Checkin(S(), &System, R.Record), STATUS_NOT_IMPLEMENTED);
    EXPECT_TRUE(All[1]->InCheckin);
}

TEST_F(EditSessionTest, RecordsFromUserModeAreCheckedBeforeUse)
{
    std::vector<UCHAR> Good = Record(0, u"File-20", u"\\Reports\\report.docx");
    const ULONG Size = (ULONG)Good.size();
    // Changes only the size field at the start, so the field and the real length can disagree in a
    // controlled way.
    auto WithSize = [&](ULONG RecordSize) {
        std::vector<UCHAR> B = Good;
        memcpy(B.data(), &RecordSize, 4);
        return B;
    };
    std::vector<UCHAR> LongHandle = Good, LongName = Good, Unended = Good;
    // Fills the slot to its last byte, which leaves no NUL in it. A text must end inside its own
    // slot, or reading it would run on into the next field.
    for (ULONG I = 0; I < PLV_EDIT_HANDLE_CHARS * 2; I++)
        LongHandle[offsetof(PlvEditRecord, Handle) + I] = 'h';
    for (ULONG I = 0; I < PLV_EDIT_NAME_CHARS * 2; I++)
        LongName[offsetof(PlvEditRecord, Name) + I] = 'n';
    // Overwrites the path and its NUL up to the end of the record, so the path would end only
    // somewhere behind it.
    for (ULONG I = offsetof(PlvEditRecord, Path); I < Size; I++)
        Unended[I] = 'p';
    struct {
        std::vector<UCHAR> Bytes;
        ULONG Length;
        NTSTATUS Status;
    } Cases[] = {
        {Good, Size, STATUS_SUCCESS},
        {Good, Size + 100, STATUS_SUCCESS},
        {Good, Size - 1, STATUS_INVALID_PARAMETER},               // RecordSize beyond the input
        {WithSize(PLV_EDIT_RECORD_FIXED - 1), Size, STATUS_INVALID_PARAMETER},
        {WithSize(PLV_EDIT_RECORD_FIXED), Size, STATUS_INVALID_PARAMETER},  // the path would not end inside
        {Good, PLV_EDIT_RECORD_FIXED - 1, STATUS_INVALID_PARAMETER},
        {LongHandle, Size, STATUS_INVALID_PARAMETER},
        {LongName, Size, STATUS_INVALID_PARAMETER},
        {Unended, Size, STATUS_INVALID_PARAMETER},
    };
    for (auto& C : Cases) {
        // Gives the buffer at least Length bytes, so the longer case reads real memory. The
        // shorter cases keep their full buffer, and the refusal has to come from Length alone.
        C.Bytes.resize(std::max<size_t>(C.Bytes.size(), C.Length), 0);
        Captured R;
        EXPECT_EQ(PlvEditRecord_Capture(C.Bytes.data(), C.Length, &R.Record), C.Status) << C.Length;
        // A refused record must leave the pointer NULL, so that a caller has nothing to free or to
        // use by mistake.
        EXPECT_EQ(R.Record != NULL, C.Status == STATUS_SUCCESS);
    }
}

TEST_F(EditSessionTest, LockWorkSetsTheCachedLockStateOfTheUsersSession)
{
    ULONG Index;
    ASSERT_EQ(ServerMap_Add(S(), TRUE, &Alice.Map, 0x1000000, &Index), STATUS_SUCCESS);
    // The lock state is written to this cached entry; the test reads it back by the same handle.
    Store(Alice, u"Collection-12", {Doc(u"File-20", u"Collection-12", u"report.docx")});
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\report.docx", u"File-20"), STATUS_SUCCESS);
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\New.docx", u""), STATUS_SUCCESS);
    // New.docx was made last and stands first, so index 1 is report.docx. The flag is set by hand
    // to see which calls clear it.
    Sessions()[1]->CheckinCandidate = 1;
    // Builds a request as it is sent: the user's key at the start, the flags, and the edit record
    // right behind the fixed part. The record is captured from there and passed on separately.
    auto Lock = [&](ULONG RequestFlags, USHORT RecordFlags, const std::u16string& Handle, const std::u16string& Path,
                    const char* User = "ALICE") {
        std::vector<UCHAR> Bytes(PLV_LOCKWORK_FIXED, 0);
        SysuserId Key = TestKey(User);
        memcpy(Bytes.data(), &Key, sizeof Key);
        memcpy(Bytes.data() + offsetof(PlvLockWorkRequest, Flags), &RequestFlags, 4);
        std::vector<UCHAR> R = Record(RecordFlags, Handle, Path);
        Bytes.insert(Bytes.end(), R.begin(), R.end());
        // Pads a short request to the smallest accepted size. The zeros lie behind the record,
        // where the capture allows extra bytes.
        Bytes.resize(std::max<size_t>(Bytes.size(), PLV_LOCKWORK_MIN));
        Captured C;
        EXPECT_EQ(PlvEditRecord_Capture(Bytes.data() + PLV_LOCKWORK_FIXED, (ULONG)Bytes.size() - PLV_LOCKWORK_FIXED,
                                        &C.Record),
                  STATUS_SUCCESS);
        return PlvEditSessionList_LockWork(S(), &System, (const PlvLockWorkRequest*)Bytes.data(), C.Record);
    };
    // The new document has no object on the server that could be locked, so the request is refused
    // although the session exists.
    EXPECT_EQ(Lock(PLV_LOCKWORK_APPLY_TO_CACHE, PLV_EDIT_NO_OBJECT, u"Collection-12", u"\\Reports\\New.docx"),
              STATUS_INVALID_DISPOSITION);
    EXPECT_EQ(Lock(PLV_LOCKWORK_APPLY_TO_CACHE, 0, u"FILE-20", u"\\Reports\\report.docx"), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Lock(PLV_LOCKWORK_APPLY_TO_CACHE, PLV_EDIT_LOCKED, u"File-20", u"\\Reports\\report.docx", "BOB"),
              STATUS_ACCESS_DENIED);
    // Without the cache flag the request is not carried out at all. The check below shows that
    // none of the four refused calls touched the candidate flag.
    EXPECT_EQ(Lock(0, PLV_EDIT_LOCKED, u"File-20", u"\\Reports\\report.docx"), STATUS_NOT_IMPLEMENTED);
    EXPECT_TRUE(Sessions()[1]->CheckinCandidate);
    // Locked: no check-in candidate any more, the cached entry locked by the user.
    EXPECT_EQ(Lock(PLV_LOCKWORK_APPLY_TO_CACHE, PLV_EDIT_LOCKED, u"File-20", u"\\Reports\\report.docx"),
              STATUS_SUCCESS);
    EXPECT_FALSE(Sessions()[1]->CheckinCandidate);
    {
        EntryCopy Entry(Find(Alice, u"File-20"));
        ASSERT_TRUE(Entry);
        EXPECT_EQ(Entry->Attributes, 0x1000080u);
    }
    // Unlocked: read-only again.
    EXPECT_EQ(Lock(PLV_LOCKWORK_APPLY_TO_CACHE, 0, u"File-20", u"\\Reports\\report.docx"), STATUS_SUCCESS);
    // Looked up again after the unlock, because an EntryCopy shows the entry as it was when it was
    // copied.
    EntryCopy Entry(Find(Alice, u"File-20"));
    ASSERT_TRUE(Entry);
    EXPECT_EQ(Entry->Attributes, (ULONG)FILE_ATTRIBUTE_READONLY);
}

}  // namespace

namespace {

TEST_F(EditSessionTest, NoticeOfACheckinElsewhereMarksTheDocumentsSessions)
{
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\report.docx", u"File-20", 7), STATUS_SUCCESS);
    // The same document under its other handle form and in another process: File-20 and
    // Document-20 give the same object key, so a notice has to reach both.
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\report.docx", u"Document-20", 8), STATUS_SUCCESS);
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\other.docx", u"File-21", 7), STATUS_SUCCESS);
    ASSERT_EQ(AddClose(Alice, u"\\Reports\\New.docx", u"", 7), STATUS_SUCCESS);
    // Gives every session a count and a running check-in, so that it can be seen which ones a
    // notice resets and which it leaves alone.
    for (PlvEditSessionEntry* E : Sessions()) {
        E->CloseCount = 2;
        E->InCheckin = 1;
    }
    // The key holds object number 20 in the low half and type number 3 in the high half; 22 in the
    // last row below changes only the object.
    const ULONGLONG Key20 = 20 | 3ULL << 32;
    struct {
        PlvEditNotice Notice;
        NTSTATUS Status;
    } Misses[] = {
        {{2, 0, Key20}, STATUS_NO_SUCH_FILE},           // another map
        {{1, 9, Key20}, STATUS_NO_SUCH_FILE},           // another process
        {{1, 0, 22 | 3ULL << 32}, STATUS_NO_SUCH_FILE}, // another object
    };
    for (const auto& M : Misses)
        EXPECT_EQ(PlvEditSessionList_ApplyNotice(S(), &M.Notice), M.Status);
    // The fields are map, process and object key. Process 8 has only the session at index 2, as
    // the newest stands first: New, other, process 8, process 7.
    PlvEditNotice OneProcess = {1, 8, Key20};
    EXPECT_EQ(PlvEditSessionList_ApplyNotice(S(), &OneProcess), STATUS_SUCCESS);
    std::vector<PlvEditSessionEntry*> All = Sessions();
    EXPECT_TRUE(All[2]->Noticed);
    EXPECT_FALSE(All[2]->InCheckin);
    EXPECT_EQ(All[2]->CloseCount, 0u);
    EXPECT_FALSE(All[3]->Noticed);
    // Process 0 stands for any process, so the session of process 7 is marked now too. The other
    // object's session keeps its count and stays without a mark.
    PlvEditNotice AnyProcess = {1, 0, Key20};
    EXPECT_EQ(PlvEditSessionList_ApplyNotice(S(), &AnyProcess), STATUS_SUCCESS);
    EXPECT_TRUE(All[3]->Noticed);
    EXPECT_FALSE(All[1]->Noticed);
    EXPECT_EQ(All[1]->CloseCount, 2u);
    // A noticed document answers 128 to a check-in and starts nothing.
    std::vector<UCHAR> Bytes = Record(0, u"File-20", u"\\Reports\\report.docx");
    Captured R;
    ASSERT_EQ(PlvEditRecord_Capture(Bytes.data(), (ULONG)Bytes.size(), &R.Record), STATUS_SUCCESS);
    EXPECT_EQ(PlvEditSessionList_Checkin(S(), &System, R.Record), PLV_STATUS_EDIT_PARTIAL);
    std::vector<Listed> Out;
    ASSERT_EQ(ListEdits(u"srv1", 0, 8192, &Out), STATUS_SUCCESS);
    ASSERT_EQ(Out.size(), 4u);
    // The oldest session comes last in the list. Its record carries the notice flag alone, so the
    // console can tell that the document was checked in elsewhere.
    EXPECT_EQ(Out[3].Flags, PLV_EDIT_NOTICED);
}

}  // namespace
