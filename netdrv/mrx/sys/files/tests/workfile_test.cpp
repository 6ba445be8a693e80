/*
 * Runs the local work files against a real directory: their paths are built from a folder handle
 * and a file name, and the files are created, reopened, renamed, moved aside, deleted or saved for
 * the user. Many tests first fill Alice.Open through OpenWork, then enter it in the work file list
 * with Record, and at the end compare the disk, the open and the record found by FindRecord.
 * Record comes after OpenWork because the record carries the open's path and handle. The device
 * state, the disk root and the request Alice are shared through the base fixture, so a change to
 * one of them lasts for the rest of the test.
 */
#include "workfile.h"

#include "editsession.h"

#include "workfilelist.h"
#include "fshelp.h"
#include "workfiletest.h"

#include "settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// The helpers act for the one request Alice and ask for its name at each call, so they follow a
// SetFile made in between.
class WorkFileTest : public WorkFileDiskTest {
protected:
    // The result lands in Alice.Open, which has room for one work file. A test that opens a second
    // time closes the first with CloseWork beforehand, or its handle would be overwritten.
    NTSTATUS OpenWork(ULONG Disposition, ULONG Attributes = 0, ACCESS_MASK Access = GENERIC_READ | GENERIC_WRITE)
    {
        UNICODE_STRING Name = Alice.PathView();
        return PlvWorkFile_OpenEx(S(), &Alice.SrvOpen, &Name, &Alice.Open, Access, Disposition,
                                  FILE_SYNCHRONOUS_IO_NONALERT, 0, Attributes, NULL);
    }
    NTSTATUS Record()
    {
        UNICODE_STRING Name = Alice.PathView();
        return PlvWorkFileList_AddForOpen(S(), &Alice.SrvOpen, &Alice.Open, &Name);
    }
    // The record of the request's name as the open sees it.
    NTSTATUS FindRecord(WorkCopy* Copy)
    {
        UNICODE_STRING Name = Alice.PathView();
        // The lookup is given the open as well as the name, so it can succeed after a rename has
        // changed the name in the record. Tests that want the name alone to decide pass a null
        // open.
        return PlvWorkFileList_FindForOpen(S(), &Alice.VNetRoot, &Alice.Open, &Name, &Copy->Copy);
    }
    ULONG AttributesOf(const std::u16string& Path)
    {
        FILE_BASIC_INFORMATION Basic{};
        // A failed query marks the test as failed but does not stop it; the zeroed structure then
        // makes the result 0.
        EXPECT_EQ(Filesys_QueryBasicInfo((PCWSTR)Path.c_str(), &Basic, NULL), STATUS_SUCCESS);
        return Basic.FileAttributes;
    }
};

TEST_F(WorkFileTest, NamesTheWorkFileByFolderHandleAndLastComponent)
{
    // The folder handle goes in brackets before the last component, so two report.docx from
    // different folders do not collide. Refused are a last component that is empty, is .. or names
    // a stream, and a folder handle that is empty or holds separators or a bracket, since these
    // could lead out of the work folder or blur where the handle ends.
    struct Row {
        std::u16string Parent, Name, Expected;  // empty: refused
    } Rows[] = {
        {u"Collection-12", u"\\Reports\\report.docx", Work16(u"[Collection-12]report.docx")},
        {u"Collection-13", u"\\Other\\report.docx", Work16(u"[Collection-13]report.docx")},
        {u"Workspace-4", u"plain.txt", Work16(u"[Workspace-4]plain.txt")},
        {u"Collection-12", u"\\Reports\\..", u""},
        {u"Collection-12", u"\\Reports\\a:stream", u""},
        {u"Collection-12", u"\\Reports\\", u""},
        {u"..\\..\\x-1", u"\\a.txt", u""},
        {u"Collection-12]..", u"\\a.txt", u""},
        {u"", u"\\a.txt", u""},
    };
    for (const Row& R : Rows) {
        UNICODE_STRING Parent = TestView(R.Parent), Name = TestView(R.Name);
        UString Path;
        // The string starts out empty and is freed on both ways out. A refusal must leave it
        // without a buffer, which the free accepts.
        AString_Init(&Path);
        BOOLEAN Built = PlvBuildWorkFilePath(S(), &Alice.VNetRoot, &Parent, &Name, &Path);
        EXPECT_EQ(Built, !R.Expected.empty()) << std::string(R.Name.begin(), R.Name.end());
        if (Built)
            EXPECT_EQ(TestString(Path), R.Expected);
        else
            EXPECT_EQ(Path.Buffer, nullptr);
        AString_Free(&Path);
    }
    // Nothing was opened so far, yet the work folder is there: it does not take an open to have it
    // on the disk.
    EXPECT_TRUE(std::filesystem::is_directory(Disk("")));
    // No map, no path.
    Alice.Session.ServerMap = NULL;
    UNICODE_STRING Parent = TestView(u"Collection-12"), Name = TestView(u"a.txt");
    UString Path;
    AString_Init(&Path);
    EXPECT_FALSE(PlvBuildWorkFilePath(S(), &Alice.VNetRoot, &Parent, &Name, &Path));
}

// A name whose work file would pass the open's record or the local disk's
// limit for one name (its mark stream beside it included) gets a shortened
// work file of its own: its first characters, a hash of the whole name and
// its extension. Shorter names keep the names their work files have on disk.
TEST_F(WorkFileTest, LongNamesGetAShortenedWorkFileOfTheirOwn)
{
    // Turns a refusal into an empty string and frees the path in either case, so the checks below
    // can work with plain strings.
    auto Build = [&](const std::u16string& Name) {
        UNICODE_STRING Parent = TestView(u"Collection-12"), View = TestView(Name);
        UString Path;
        AString_Init(&Path);
        std::u16string Built = PlvBuildWorkFilePath(S(), &Alice.VNetRoot, &Parent, &View, &Path) ? TestString(Path)
                                                                                                : u"";
        AString_Free(&Path);
        return Built;
    };
    const std::u16string Prefix = Work16(u"[Collection-12]");
    // Fills the path up to exactly 259 characters, whatever the length of the disk root. This is
    // the longest path that keeps its name; one character more leaves no room for the closing NUL.
    const std::u16string Fits(259 - Prefix.size(), u'a');
    std::u16string Pairs;
    // Each round adds two UTF-16 units that take four bytes on the disk: 60 rounds are only 120
    // units but 240 bytes. With the 15 bytes of [Collection-12] and the rest of the name this
    // comes to 260, past the usual 255 for one name.
    for (int I = 0; I < 60; I++)
        Pairs += u"\xd83d\xde00";
    EXPECT_EQ(Build(Fits), Prefix + Fits);
    // An empty Ending means that no kept extension is expected. The n before the pairs moves each
    // pair to an odd position, so a cut after an even number of characters would split one.
    struct Row {
        const char* Case;
        std::u16string Name, Ending;
    } Rows[] = {
        {"one more character than the record holds", Fits + u"b", u""},
        {"255 characters with an extension", std::u16string(251, u'r') + u".txt", u".txt"},
        {"a long extension", u"a." + std::u16string(250, u'e'), u""},
        {"characters of two bytes on the disk", std::u16string(150, u'\u00e9') + u".odt", u".odt"},
        {"characters of four bytes on the disk", u"n" + Pairs + u"x.md", u".md"},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Case);
        std::u16string Path = Build(R.Name);
        ASSERT_FALSE(Path.empty());
        // Strictly less, because the open's path slot needs room for the NUL too.
        EXPECT_LT(Path.size(), PLV_OPEN_WORK_PATH_CHARS);
        EXPECT_EQ(Path.compare(0, Prefix.size(), Prefix), 0);
        EXPECT_EQ(Path.compare(Path.size() - R.Ending.size(), R.Ending.size(), R.Ending), 0);
        EXPECT_EQ(Path.compare(Prefix.size(), 1, R.Name, 0, 1), 0);
        // The same name must give the same path each time, or a later open would not find the work
        // file made earlier.
        EXPECT_EQ(Build(R.Name), Path);
        std::u16string Other = R.Name;
        // Changes the last character before the extension. Shortening drops that part of the name,
        // so only the hash can keep the two paths apart. The x in the last row is there to be
        // replaced without breaking a pair.
        Other[Other.size() - R.Ending.size() - 1] = u'z';
        EXPECT_NE(Build(Other), Path);
        // The disk holds the work file and its mark stream.
        std::u16string Stream = Path + PLV_PENDING_STREAM;
        for (const std::u16string& File : {Path, Stream}) {
            HANDLE Handle = Filesys_Open((PCWSTR)File.c_str(), FSOPEN_REPLACE);
            EXPECT_NE(Handle, nullptr) << std::hex << PlvGetLastStatus();
            Filesys_Close(Handle);
        }
    }
    // One file for names that differ only in case.
    std::u16string Lower = Build(std::u16string(240, u'q') + u".txt"), Upper = Build(std::u16string(240, u'Q') + u".txt");
    // The kept first characters have the case they were asked with, so they are raised before
    // comparing. The hash gets no such help and has to be equal by itself. With the bracketed
    // handle these names have 259 characters, so both are shortened.
    std::transform(Lower.begin(), Lower.end(), Lower.begin(), [](char16_t C) { return C == u'q' ? u'Q' : C; });
    EXPECT_EQ(Lower, Upper);
}

// On a user's request the work folder and the work file are his alone.
TEST_F(WorkFileTest, CreatesUnderTheUsersTokenForHimOnly)
{
    // The caller gets the user id of the test process itself, so the files can be created without
    // special rights and their owner can be checked.
    NtTest_SetCallerIdentity((ULONG)getuid(), NULL, 7);
    ASSERT_EQ(OpenWork(FILE_CREATE), STATUS_SUCCESS);
    NtTest_SetCallerSystem();
    struct stat File, Folder, Parent;
    ASSERT_EQ(stat(Disk("[Collection-12]report.docx").c_str(), &File), 0);
    ASSERT_EQ(stat(Disk("").c_str(), &Folder), 0);
    ASSERT_EQ(stat(Disk("").parent_path().c_str(), &Parent), 0);
    // The mask leaves just the permission bits. The folder above the work folder has to be closed
    // to others as well, since it is created on the same request.
    EXPECT_EQ(File.st_mode & 0777, 0600u);
    EXPECT_EQ(Folder.st_mode & 0777, 0700u);
    EXPECT_EQ(Parent.st_mode & 0777, 0700u);
    EXPECT_EQ(File.st_uid, getuid());
}

TEST_F(WorkFileTest, CreateKeepsTheOpensFieldsInStep)
{
    // A failed create leaves neither handle nor path.
    EXPECT_EQ(OpenWork(FILE_OPEN), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Alice.Open.WorkFileHandle, nullptr);
    EXPECT_EQ(Alice.Open.WorkFilePath[0], 0);

    ASSERT_EQ(OpenWork(FILE_CREATE), STATUS_SUCCESS);
    EXPECT_NE(Alice.Open.WorkFileHandle, nullptr);
    EXPECT_EQ(Alice.Open.WorkFileInvalid, 0);
    EXPECT_EQ(TestSlot(Alice.Open.WorkFilePath), Work16(u"[Collection-12]report.docx"));
    EXPECT_TRUE(std::filesystem::exists(Disk("[Collection-12]report.docx")));

    // An empty last component is no work file.
    UNICODE_STRING Empty = TestView(u"");
    EXPECT_EQ(PlvWorkFile_OpenEx(S(), &Alice.SrvOpen, &Empty, &Alice.Open, GENERIC_READ, FILE_OPEN, 0, 0, 0, NULL),
              STATUS_INVALID_PARAMETER);
}

TEST_F(WorkFileTest, AttributesWithoutHiddenSystemOrTemporaryBecomeNormal)
{
    // Archive with read-only becomes normal, so the read-only bit is lost. With hidden added the
    // asked attributes are used and read-only stays.
    struct Row {
        ULONG Asked;
        bool ReadOnly, Hidden;
    } Rows[] = {
        {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, false, false},
        {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, true, true},
        {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, false, true},
    };
    for (const Row& R : Rows) {
        // FILE_CREATE fails on an existing name, so the file of the round before is closed and
        // removed first. In the first round there is nothing to do and both calls accept that.
        CloseWork(Alice.Open);
        std::filesystem::remove(Disk("[Collection-12]report.docx"));
        ASSERT_EQ(OpenWork(FILE_CREATE, R.Asked), STATUS_SUCCESS) << R.Asked;
        ULONG Got = AttributesOf(TestSlot(Alice.Open.WorkFilePath));
        EXPECT_EQ((Got & FILE_ATTRIBUTE_READONLY) != 0, R.ReadOnly) << R.Asked;
        EXPECT_EQ((Got & FILE_ATTRIBUTE_HIDDEN) != 0, R.Hidden) << R.Asked;
    }
}

TEST_F(WorkFileTest, AReadOnlyWorkFileIsMadeWritableAndOpenedAgain)
{
    // Hidden is needed here: without it the create would turn the attributes into normal and the
    // file would not be read-only.
    ASSERT_EQ(OpenWork(FILE_CREATE, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), STATUS_SUCCESS);
    CloseWork(Alice.Open);
    std::u16string Path = Work16(u"[Collection-12]report.docx");
    ASSERT_TRUE(AttributesOf(Path) & FILE_ATTRIBUTE_READONLY);
    UNICODE_STRING Name = Alice.PathView();
    // The read-only attribute stands in the way of this open, so it is cleared on the disk and the
    // open is tried again. It stays cleared afterwards.
    ASSERT_EQ(PlvWorkFile_Open(S(), &Alice.SrvOpen, &Name, &Alice.Open, NULL), STATUS_SUCCESS);
    EXPECT_NE(Alice.Open.WorkFileHandle, nullptr);
    EXPECT_FALSE(AttributesOf(Path) & FILE_ATTRIBUTE_READONLY);
}

TEST_F(WorkFileTest, OpenOrCreateOpensAnExistingWorkFileWithTheCreatesValues)
{
    MakeFile(Disk("[Collection-12]report.docx"), 10);
    NT_CREATE_PARAMETERS Params{};
    Params.DesiredAccess = GENERIC_READ;
    Params.Disposition = FILE_OPEN_IF;
    Params.ShareAccess = FILE_SHARE_READ;
    UNICODE_STRING Name = Alice.PathView();
    ASSERT_EQ(PlvWorkFile_OpenOrCreate(S(), &Alice.SrvOpen, &Name, &Params, &Alice.Open), STATUS_SUCCESS);
    // Ten bytes before and after: the open did not truncate the content.
    EXPECT_EQ(std::filesystem::file_size(Disk("[Collection-12]report.docx")), 10u);
    CloseWork(Alice.Open);
    // An open-if is an open: no work file, none made.
    std::filesystem::remove(Disk("[Collection-12]report.docx"));
    EXPECT_EQ(PlvWorkFile_OpenOrCreate(S(), &Alice.SrvOpen, &Name, &Params, &Alice.Open), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(Disk("[Collection-12]report.docx")));
}

TEST_F(WorkFileTest, RenameMovesFileOpenAndRecordTogether)
{
    ASSERT_EQ(OpenWork(FILE_CREATE), STATUS_SUCCESS);
    ASSERT_EQ(Record(), STATUS_SUCCESS);
    // Only the last component is given. The folder handle stays the open's, so the new path begins
    // with the same [Collection-12].
    UNICODE_STRING NewName = TestView(u"report~1.tmp");
    WorkCopy Copy;
    // The work file is closed for the move and, because of the reopen flag, opened again under its
    // new name. The path in the open, the path in the record and the handle in both have to change
    // together, or the next lookup would lead to a file that is gone.
    ASSERT_EQ(PlvWorkFile_Rename(S(), &Alice.Rx, &Alice.Open, &NewName,
                                 PLV_WORK_RENAME_REOPEN | PLV_WORK_RENAME_SMART_SAVE | PLV_WORK_RENAME_RECORD_NAME,
                                 &Copy.Copy),
              STATUS_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(Disk("[Collection-12]report.docx")));
    EXPECT_TRUE(std::filesystem::exists(Disk("[Collection-12]report~1.tmp")));
    EXPECT_EQ(TestSlot(Alice.Open.WorkFilePath), Work16(u"[Collection-12]report~1.tmp"));
    EXPECT_EQ(Alice.Open.WorkFileInvalid, 0);
    EXPECT_NE(Alice.Open.WorkFileHandle, nullptr);
    ASSERT_NE(Copy.Copy, nullptr);
    EXPECT_EQ(TestSlot(Copy->Record.WorkFilePath), Work16(u"[Collection-12]report~1.tmp"));
    EXPECT_EQ(TestSlot(Copy->Record.CurrentName), u"report~1.tmp");
    // The former name is kept beside the current one, so a later request for report.docx can still
    // be led to this record.
    EXPECT_EQ(TestSlot(Copy->Record.FormerName), u"report.docx");
    EXPECT_TRUE(Copy->Record.Flags & PLV_WORK_FOLLOWS_NAME);
    // The record stores the handle as a 64-bit number. It must be the reopened one, because the
    // old handle was closed by the rename.
    EXPECT_EQ(Copy->Open.WorkFileHandle, (ULONGLONG)(ULONG_PTR)Alice.Open.WorkFileHandle);
    // The record is the open's still, by its new handle.
    WorkCopy Found;
    EXPECT_EQ(FindRecord(&Found), STATUS_SUCCESS);
}

TEST_F(WorkFileTest, RenameOfAnUnrecordedOpenMakesItsRecord)
{
    // Record is deliberately not called here, so the record found below can only come from the
    // rename.
    ASSERT_EQ(OpenWork(FILE_CREATE), STATUS_SUCCESS);
    UNICODE_STRING NewName = TestView(u"renamed.docx");
    ASSERT_EQ(PlvWorkFile_Rename(S(), &Alice.Rx, &Alice.Open, &NewName, PLV_WORK_RENAME_RECORD_NAME, NULL),
              STATUS_SUCCESS);
    // Not reopened: the handle is closed and marked so.
    EXPECT_EQ(Alice.Open.WorkFileInvalid, 1);
    WorkCopy Copy;
    // The request still has its old name, report.docx, while the record has the new one; the open
    // passed along is what ties them.
    ASSERT_EQ(FindRecord(&Copy), STATUS_SUCCESS);
    EXPECT_EQ(TestSlot(Copy->Record.WorkFilePath), Work16(u"[Collection-12]renamed.docx"));
    EXPECT_EQ(TestSlot(Copy->Record.CurrentName), u"renamed.docx");
}

TEST_F(WorkFileTest, ARenameTheDiskRefusesChangesNothingButTheHandle)
{
    ASSERT_EQ(OpenWork(FILE_CREATE), STATUS_SUCCESS);
    ASSERT_EQ(Record(), STATUS_SUCCESS);
    // Taking the file away behind the open makes the move on the disk fail, while everything
    // before it succeeds.
    std::filesystem::remove(Disk("[Collection-12]report.docx"));
    UNICODE_STRING NewName = TestView(u"renamed.docx");
    EXPECT_EQ(PlvWorkFile_Rename(S(), &Alice.Rx, &Alice.Open, &NewName, PLV_WORK_RENAME_REOPEN, NULL),
              STATUS_UNSUCCESSFUL);
    // The handle was closed before the move and is not brought back, although a reopen was asked
    // for. The path stays the old one in the open and in the record, so the two still agree.
    EXPECT_EQ(Alice.Open.WorkFileInvalid, 1);
    EXPECT_EQ(TestSlot(Alice.Open.WorkFilePath), Work16(u"[Collection-12]report.docx"));
    WorkCopy Copy;
    ASSERT_EQ(FindRecord(&Copy), STATUS_SUCCESS);
    EXPECT_EQ(TestSlot(Copy->Record.WorkFilePath), Work16(u"[Collection-12]report.docx"));
    // A traversal name gets no path, and the work file stays where it is.
    UNICODE_STRING Bad = TestView(u"..");
    // The refused name shows up as STATUS_INSUFFICIENT_RESOURCES, the status for a path that could
    // not be built. It does not have to mean a lack of memory.
    EXPECT_EQ(PlvWorkFile_Rename(S(), &Alice.Rx, &Alice.Open, &Bad, PLV_WORK_RENAME_REOPEN, NULL),
              STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(WorkFileTest, MovingAsideKeepsTheContentAndTheRecord)
{
    ASSERT_EQ(OpenWork(FILE_CREATE), STATUS_SUCCESS);
    ASSERT_EQ(Record(), STATUS_SUCCESS);
    ULONG Written = 0;
    // Seven bytes are enough to recognise the content by its size after the move.
    ASSERT_TRUE(Filesys_Write(Alice.Open.WorkFileHandle, "content", 7, &Written));
    ASSERT_EQ(PlvWorkFile_MoveToTmpFolder(S(), &Alice.Rx, &Alice.Open, TRUE), STATUS_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(Disk("[Collection-12]report.docx")));
    EXPECT_EQ(std::filesystem::file_size(Disk(".TMP/[Collection-12]report.docx")), 7u);
    // Only the .TMP folder is put in between. The bracketed handle stays in the name, so files of
    // different folders do not collide there either.
    EXPECT_EQ(TestSlot(Alice.Open.WorkFilePath), Work16(u".TMP\\[Collection-12]report.docx"));
    EXPECT_EQ(Alice.Open.WorkFileInvalid, 0);
    WorkCopy Copy;
    ASSERT_EQ(FindRecord(&Copy), STATUS_SUCCESS);
    EXPECT_EQ(TestSlot(Copy->Record.WorkFilePath), Work16(u".TMP\\[Collection-12]report.docx"));
}

TEST_F(WorkFileTest, DeleteClosesOnceAndDeletesOnlyWhenAsked)
{
    // Nothing to do without a work file.
    EXPECT_EQ(PlvWorkFile_Delete(&Alice.Open, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(Alice.Open.WorkFileInvalid, 0);
    ASSERT_EQ(OpenWork(FILE_CREATE), STATUS_SUCCESS);
    HANDLE Handle = Alice.Open.WorkFileHandle;
    EXPECT_EQ(PlvWorkFile_Delete(&Alice.Open, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(Alice.Open.WorkFileInvalid, 1);
    // The closed handle's value stays in the field. WorkFileInvalid alone tells that it is closed,
    // so it has to be tested before the handle is used.
    EXPECT_EQ(Alice.Open.WorkFileHandle, Handle);
    EXPECT_TRUE(std::filesystem::exists(Disk("[Collection-12]report.docx")));
    // The flag keeps the second call from closing the handle again; the file is deleted by its
    // path.
    EXPECT_EQ(PlvWorkFile_Delete(&Alice.Open, TRUE), STATUS_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(Disk("[Collection-12]report.docx")));
}

TEST_F(WorkFileTest, ReopenRefreshesTheSizeAndTheRecordsHandle)
{
    // Nothing has been opened yet, so there is no work file to open again.
    EXPECT_EQ(PlvWorkFile_Reopen(S(), &Alice.SrvOpen, &Alice.Open, NULL, NULL, FALSE), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(OpenWork(FILE_CREATE), STATUS_SUCCESS);
    ASSERT_EQ(Record(), STATUS_SUCCESS);
    ULONG Written = 0;
    ASSERT_TRUE(Filesys_Write(Alice.Open.WorkFileHandle, std::string(5000, 'y').data(), 5000, &Written));
    Alice.Open.DesiredAccess = GENERIC_READ;
    UNICODE_STRING Name = Alice.PathView();
    ASSERT_EQ(PlvWorkFile_Reopen(S(), &Alice.SrvOpen, &Alice.Open, NULL, &Name, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(Alice.Open.StandardInfo.EndOfFile.QuadPart, 5000);
    // 5000 bytes need two units of 4096, which makes 8192. The sizes come from the disk at the
    // reopen, as the write went past the open's fields.
    EXPECT_EQ(Alice.Open.StandardInfo.AllocationSize.QuadPart, 8192);
    WorkCopy Copy;
    ASSERT_EQ(FindRecord(&Copy), STATUS_SUCCESS);
    // A reopen gives a new handle, and a record with the old one would no longer belong to this
    // open.
    EXPECT_EQ(Copy->Open.WorkFileHandle, (ULONGLONG)(ULONG_PTR)Alice.Open.WorkFileHandle);
}

TEST_F(WorkFileTest, UploadOpensAreRecorded)
{
    ASSERT_EQ(PlvWorkFile_PrepareForUpload(S(), &Alice.Rx, &Alice.Open), STATUS_SUCCESS);
    EXPECT_TRUE(AttributesOf(TestSlot(Alice.Open.WorkFilePath)) & FILE_ATTRIBUTE_TEMPORARY);
    WorkCopy Copy;
    ASSERT_EQ(FindRecord(&Copy), STATUS_SUCCESS);
    CloseWork(Alice.Open);
    // An existing work file is overwritten.
    ASSERT_EQ(PlvWorkFile_PrepareForUpload(S(), &Alice.Rx, &Alice.Open), STATUS_SUCCESS);
    // Copying the open gives the uploader the work path, which is what it opens by. It gets a
    // handle of its own, while Alice keeps hers.
    PlvFobxExtension Uploader = Alice.Open;
    // Alice still has the file open, so read, write and delete are all shared; a narrower sharing
    // could conflict with her handle.
    ASSERT_EQ(PlvWorkFile_OpenForUpload(S(), &Alice.Rx, GENERIC_READ, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        &Uploader),
              STATUS_SUCCESS);
    WorkCopy Both;
    UNICODE_STRING Name = Alice.PathView();
    // The second open must be found for itself, beside the first one on the same work file.
    ASSERT_EQ(PlvWorkFileList_FindForOpen(S(), &Alice.VNetRoot, &Uploader, &Name, &Both.Copy), STATUS_SUCCESS);
    CloseWork(Uploader);
    // Without a work path the uploader has nothing to open.
    PlvFobxExtension None{};
    EXPECT_EQ(PlvWorkFile_OpenForUpload(S(), &Alice.Rx, GENERIC_READ, 0, 0, &None), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(WorkFileTest, AWorkFileThatCannotBeUploadedIsSavedForTheUser)
{
    MakeFile(Disk("[Collection-12]report.docx"), 9);
    std::u16string Work = Work16(u"[Collection-12]report.docx");
    UNICODE_STRING Folder = TestView(u"Collection-12"), Bad = TestView(u"..");
    // Three refusals with a status each: no name at all, a name that cannot be used, and a folder
    // handle that cannot be used. The check after them shows that none of them moved or deleted
    // the work file.
    EXPECT_EQ(PlvWorkFile_MoveToUserFolder(S(), &Alice.Session, &Alice.Session.User, &Folder, NULL, NULL,
                                           (PCWSTR)Work.c_str()),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvWorkFile_MoveToUserFolder(S(), &Alice.Session, &Alice.Session.User, &Folder, NULL, &Bad,
                                           (PCWSTR)Work.c_str()),
              STATUS_OBJECT_NAME_INVALID);
    EXPECT_EQ(PlvWorkFile_MoveToUserFolder(S(), &Alice.Session, &Alice.Session.User, &Bad, "report.docx", NULL,
                                           (PCWSTR)Work.c_str()),
              STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(std::filesystem::exists(Disk("[Collection-12]report.docx")));
    // The lambda puts the path into the open while the arguments are evaluated, before the call
    // begins. No handle is needed; the path is enough to save the file.
    ASSERT_EQ(PlvWorkFile_SaveLocalCopyForOpen(S(), &Alice.Rx, &Alice.FcbExt, [&] {
                  TestSetSlot(Alice.Open.WorkFilePath, PLV_OPEN_WORK_PATH_CHARS, Work);
                  return &Alice.Open;
              }()),
              STATUS_SUCCESS);
    // In the user's folder the server and the folder handle become directories, so the file gets
    // its plain name back without the brackets.
    auto Saved = TestDiskPath(Root(), "Temp\\alice\\LVDrive\\srv1\\Collection-12\\report.docx");
    EXPECT_EQ(std::filesystem::file_size(Saved), 9u);
    EXPECT_FALSE(std::filesystem::exists(Disk("[Collection-12]report.docx")));
}

TEST_F(WorkFileTest, CreateLearnsTheRecordsObjectAndWorkFile)
{
    UNICODE_STRING Name = Alice.PathView();
    WCHAR Handle[PLV_WORK_HANDLE_CHARS];
    FILE_BASIC_INFORMATION Basic;
    FILE_STANDARD_INFORMATION Standard;
    // Without a record there is no answer, whatever the disk holds.
    EXPECT_EQ(PlvWorkFile_QueryForCreate(S(), &Alice.VNetRoot, &Name, &Basic, &Standard, Handle), STATUS_NO_SUCH_FILE);
    // Set before the record is made, so that the record can carry the object's handle and give it
    // back below.
    Alice.SetObject(u"Document-7");
    ASSERT_EQ(OpenWork(FILE_CREATE), STATUS_SUCCESS);
    ULONG Written = 0;
    ASSERT_TRUE(Filesys_Write(Alice.Open.WorkFileHandle, std::string(4096, 'q').data(), 4096, &Written));
    ASSERT_EQ(Record(), STATUS_SUCCESS);
    ASSERT_EQ(PlvWorkFile_QueryForCreate(S(), &Alice.VNetRoot, &Name, &Basic, &Standard, Handle), STATUS_SUCCESS);
    EXPECT_EQ(TestSlot(Handle), u"Document-7");
    EXPECT_EQ(Standard.EndOfFile.QuadPart, 4096);
    // A full unit is always added: 4096 / 4096 + 1 gives two units, 8192. A size right on the
    // boundary therefore does not yield 4096, and 5000 bytes give the same 8192.
    EXPECT_EQ(Standard.AllocationSize.QuadPart, 8192);
    EXPECT_EQ(Standard.NumberOfLinks, 1u);
    // A work file gone from the disk is not answered.
    CloseWork(Alice.Open);
    std::filesystem::remove(Disk("[Collection-12]report.docx"));
    // Basic information has to come from the disk, so a missing file means no answer. With only
    // the handle asked for, as in the next call, the record answers alone and the disk does not
    // matter.
    EXPECT_EQ(PlvWorkFile_QueryForCreate(S(), &Alice.VNetRoot, &Name, &Basic, NULL, NULL), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvWorkFile_QueryForCreate(S(), &Alice.VNetRoot, &Name, NULL, NULL, Handle), STATUS_SUCCESS);
}

TEST(WorkFileDump, CreateValuesAreDumpedOnlyWhenAsked)
{
    AString Text;
    AString_Init(&Text);
    // The option is a global shared by the whole process. While it is 0 the text must not even be
    // allocated.
    PlvTroubleshootOptions = 0;
    EXPECT_FALSE(PlvDumpCreateParameters(FILE_OPEN_IF, FILE_SYNCHRONOUS_IO_NONALERT, FILE_READ_DATA, FILE_SHARE_READ,
                                         FILE_ATTRIBUTE_HIDDEN, &Text));
    EXPECT_EQ(Text.Buffer, nullptr);
    PlvTroubleshootOptions = PLV_TROUBLESHOOT_DUMP_CREATE;
    ASSERT_TRUE(PlvDumpCreateParameters(FILE_OPEN_IF, FILE_SYNCHRONOUS_IO_NONALERT, FILE_READ_DATA, FILE_SHARE_READ,
                                        FILE_ATTRIBUTE_HIDDEN, &Text));
    std::string Dump(Text.Buffer, Text.Length);
    AString_Free(&Text);
    const char* Lines[] = {" CreateDisposition: 00000003 (", " CreateOptions: 00000020 (", " AccessMask: 00000001 (",
                           " ShareAccess: 00000001 (", " FileAttributes: 00000002 ("};
    // Each search starts where the line before ended, so the lines must also come in this order.
    size_t At = 0;
    for (const char* Line : Lines) {
        size_t Found = Dump.find(Line, At);
        ASSERT_NE(Found, std::string::npos) << Line << " in " << Dump;
        size_t End = Dump.find(")\r\n", Found);
        ASSERT_NE(End, std::string::npos);
        // Each value is named.
        EXPECT_GT(End, Found + strlen(Line)) << Line;
        At = End;
    }
    // Set back so that later tests in the same process do not dump.
    PlvTroubleshootOptions = 0;
}

TEST_F(WorkFileTest, ANameRenamedAwayBySaveIsFoundWhileItsWorkFileLasts)
{
    // Set before the open, because the work file takes its name from the request:
    // [Collection-12]~wrl0001.tmp.
    Alice.SetFile(u"\\Reports\\~wrl0001.tmp");
    Alice.SetObject(u"Document-7");
    ASSERT_EQ(OpenWork(FILE_CREATE), STATUS_SUCCESS);
    ASSERT_EQ(Record(), STATUS_SUCCESS);
    auto Image = std::make_unique<PlvWorkFileRecord>();
    // Only the two name slots chosen by the flags below are filled; the rest stays zero.
    memset(Image.get(), 0, sizeof(PlvWorkFileRecord));
    TestSetSlot(Image->FormerName, PLV_WORK_NAME_CHARS, u"report.docx");
    TestSetSlot(Image->CurrentName, PLV_WORK_NAME_CHARS, u"~wrl0001.tmp");
    UNICODE_STRING Name = Alice.PathView();
    // Leaves the record as a save by renaming would: once report.docx, now ~wrl0001.tmp.
    ASSERT_EQ(PlvWorkFileList_Rename(S(), &Alice.VNetRoot, &Name, Image.get(),
                                     PLV_WORK_UPDATE_FORMER | PLV_WORK_UPDATE_CURRENT),
              STATUS_SUCCESS);
    CloseWork(Alice.Open);

    UNICODE_STRING Asked = TestView(u"\\Reports\\report.docx"), Other = TestView(u"\\Other\\report.docx");
    UNICODE_STRING Handle = TestView(u"Document-7"), Wrong = TestView(u"Document-8");
    // Former name, folder and object handle must all agree. The next two checks change one of them
    // each: another object handle, then the same file name in another folder.
    EXPECT_TRUE(PlvWorkFileList_CheckRenamedAway(S(), &Alice.Rx, &Asked, &Handle));
    EXPECT_FALSE(PlvWorkFileList_CheckRenamedAway(S(), &Alice.Rx, &Asked, &Wrong));
    EXPECT_FALSE(PlvWorkFileList_CheckRenamedAway(S(), &Alice.Rx, &Other, &Handle));
    WorkCopy Kept;
    // A successful check leaves the record in place, found here by its name without an open.
    EXPECT_EQ(PlvWorkFileList_FindForOpen(S(), &Alice.VNetRoot, NULL, &Name, &Kept.Copy), STATUS_SUCCESS);
    // The work file is gone: the stale open goes with it.
    std::filesystem::remove(Disk("[Collection-12]~wrl0001.tmp"));
    // The check does more than answer: when the work file is missing it also drops the record, as
    // the lookup after it shows.
    EXPECT_FALSE(PlvWorkFileList_CheckRenamedAway(S(), &Alice.Rx, &Asked, &Handle));
    EXPECT_EQ(PlvWorkFileList_FindForOpen(S(), &Alice.VNetRoot, NULL, &Name, NULL), STATUS_NO_SUCH_FILE);
}

}  // namespace

// Being outside the unnamed namespace changes nothing for the fixture, which is visible in the
// rest of the file.
TEST_F(WorkFileTest, DeferredCloseMovesAnEditSessionsWorkFileForTheMapOwner)
{
    MakeFile(Disk("[Collection-12]report.docx"), 9);
    std::u16string Work = Work16(u"[Collection-12]report.docx");
    UNICODE_STRING NetRoot = TestView(u"\\PLV@srv1\\Home"), Path = TestView(u"\\Reports\\report.docx");
    UNICODE_STRING Name = TestView(u"report.docx"), Parent = TestView(u"Collection-12"), Handle = TestView(u"File-20");
    PlvEditSessionTexts Texts = {&NetRoot, &Path, &Handle, &Name, &Handle, &Parent};
    PlvEditSessionEntry* Edit = NULL;
    ASSERT_EQ(PlvEditSessionEntry_Create(&Texts, 1, u"WINWORD.EXE", 7, FALSE, &Alice.Session.User, &Edit),
              STATUS_SUCCESS);
    // The work path is not among the values given at creation, so it is filled in afterwards. It
    // names the file that gets moved.
    TestSetSlot(Edit->WorkPath, PLV_EDIT_SESSION_PATH_CHARS, Work);
    PlvMapSession NoMap{};
    // A zeroed session has no map and so no owner to save for. The refusal comes before the disk
    // is touched, and the same entry can be used again.
    EXPECT_EQ(PlvDeferredClose_MoveWorkFile(S(), &NoMap, Edit), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(std::filesystem::exists(Disk("[Collection-12]report.docx")));
    // The file ends up in the same folder of the user as a copy saved for an open.
    EXPECT_EQ(PlvDeferredClose_MoveWorkFile(S(), &Alice.Session, Edit), STATUS_SUCCESS);
    auto Saved = TestDiskPath(Root(), "Temp\\alice\\LVDrive\\srv1\\Collection-12\\report.docx");
    EXPECT_EQ(std::filesystem::file_size(Saved), 9u);
    EXPECT_FALSE(std::filesystem::exists(Disk("[Collection-12]report.docx")));
    // The move does not take over the entry; it still belongs to the caller.
    Pool_Free(Edit);
}
