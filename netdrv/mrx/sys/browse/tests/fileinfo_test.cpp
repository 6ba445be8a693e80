// Query file information through request contexts on an open: every class
// byte for byte, the minimum lengths, the private attribute bits, the
// classified-application rule, standard information of files, folders and
// the share root, the partial name answer, local-folder refreshes, the
// user's recent writes and the pending-upload record.
#include "fileinfo.h"

#include "browsetest.h"

#include "direntry.h"
#include "propparse.h"
#include "userflags.h"

#include "nt/nttest.h"

namespace {

constexpr LONGLONG Second = 10000000;
const std::u16string DocPath = u"\\dir\\a.doc";

class FileInfoTest : public BrowseTest {
protected:
    Answer Query(BrowseRequest& R, int Class, ULONG Length) { return Ask(PlvMRxQueryFileInfo, R, Class, Length); }
};

// An open document: times 0x11 to 0x44, archive and locked, 5000 bytes in
// 8192, opened synchronously without buffering, at position 5000.
void FillDocument(BrowseRequest& R)
{
    PlvFobxExtension& O = R.Open;
    O.BasicInfo.CreationTime.QuadPart = 0x11;
    O.BasicInfo.LastAccessTime.QuadPart = 0x22;
    O.BasicInfo.LastWriteTime.QuadPart = 0x33;
    O.BasicInfo.ChangeTime.QuadPart = 0x44;
    O.BasicInfo.FileAttributes = FILE_ATTRIBUTE_ARCHIVE | PLV_ATTRIBUTE_LOCKED;
    O.StandardInfo.AllocationSize.QuadPart = 8192;
    O.StandardInfo.EndOfFile.QuadPart = 5000;
    O.StandardInfo.NumberOfLinks = 1;
    O.CreateOptions = FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE | FILE_NO_INTERMEDIATE_BUFFERING;
    O.FilePosition = 5000;
    O.LockOwnerId = 9;
    O.ProcessId = 4242;
    R.SetHandle(u"Document-123");
}

Bytes Times() { return Bytes().U64(0x11).U64(0x22).U64(0x33).U64(0x44); }

}  // namespace

TEST_F(FileInfoTest, EveryClassAnswersFromTheOpen)
{
    struct Case {
        const char* Name;
        int Class;
        std::vector<UCHAR> Expected;
    } Cases[] = {
        {"basic", FileBasicInformation, Times().U32(0x20).U32(0).V},
        {"standard", FileStandardInformation, Bytes().U64(8192).U64(5000).U32(1).U8(0).U8(0).U16(0).V},
        {"internal", FileInternalInformation, Bytes().U32(123).U32(PLV_OBJECT_TYPE_DOCUMENT).V},
        {"ea", FileEaInformation, Bytes().U32(0).V},
        {"access", FileAccessInformation, Bytes().U32(0x101F0000).V},
        {"name", FileNameInformation, Bytes().U32(20).Text(DocPath).U16(0).V},
        {"names", FileNamesInformation, Bytes().U32(0).U32(9).U32(20).Text(DocPath).U16(0).V},
        {"position", FilePositionInformation, Bytes().U64(4096).V},
        {"mode", FileModeInformation, Bytes().U32(FILE_SYNCHRONOUS_IO_NONALERT | FILE_NO_INTERMEDIATE_BUFFERING).V},
        {"allocation", FileAllocationInformation, Bytes().U64(8192).V},
        {"end of file", FileEndOfFileInformation, Bytes().U64(5000).V},
        {"network open", FileNetworkOpenInformation, Times().U64(8192).U64(5000).U32(0x1000020).U32(0).V},
        {"attribute tag", FileAttributeTagInformation, Bytes().U32(0x20).U32(0).V},
        {"physical name", FileNetworkPhysicalNameInformation, Bytes().U32(20).Text(DocPath).U16(0).V},
        {"remote protocol", FileRemoteProtocolInformation,
         Bytes().U16(1).U16(116).U32(0x00450000).U16(1).U16(5).U16(2).U16(0).U32(0).Zero(96).V},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        BrowseRequest R(&Session, DocPath);
        FillDocument(R);
        R.Rx.QueryDirectory.FileIndex = 9;
        Answer A = Query(R, C.Class, 200);
        EXPECT_EQ(A.Status, STATUS_SUCCESS);
        EXPECT_EQ(A.Used, (LONG)C.Expected.size());
        EXPECT_EQ(Head(A, C.Expected.size()), C.Expected);
        for (size_t I = C.Expected.size(); I < A.Data.size(); I++)
            ASSERT_EQ(A.Data[I], Guard) << "byte " << I;
    }
}

TEST_F(FileInfoTest, ShortBuffersAreRefusedUntouched)
{
    struct Case {
        int Class;
        ULONG Minimum;
    } Cases[] = {
        {FileBasicInformation, 40},         {FileStandardInformation, 24},     {FileInternalInformation, 8},
        {FileEaInformation, 4},             {FileAccessInformation, 4},        {FileNamesInformation, 20 + 14},
        {FilePositionInformation, 8},       {FileModeInformation, 4},          {FileAllocationInformation, 8},
        {FileEndOfFileInformation, 8},      {FileNetworkOpenInformation, 56},  {FileAttributeTagInformation, 8},
        {FileNetworkPhysicalNameInformation, 20 + 8}, {FileRemoteProtocolInformation, 116},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Class);
        BrowseRequest R(&Session, DocPath);
        FillDocument(R);
        Answer Short = Query(R, C.Class, C.Minimum - 1);
        EXPECT_EQ(Short.Status, STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(Short.Used, 0);
        EXPECT_EQ(Short.Data, std::vector<UCHAR>(C.Minimum - 1, Guard));
        EXPECT_EQ(Query(R, C.Class, C.Minimum).Status, STATUS_SUCCESS);
    }
}

TEST_F(FileInfoTest, AShortNameBufferGetsTheLengthAndTheNamesHead)
{
    const std::u16string Path = u"\\folder\\twenty-chars";  // 40 bytes
    ASSERT_EQ(Path.size(), 20u);
    struct Case {
        ULONG Length;
        LONG Used;
        std::vector<UCHAR> Expected;
    } Cases[] = {
        {20, 20, Bytes().U32(40).Text(u"\\folde").V},
        {9, 9, Bytes().U32(40).U8('\\').V},
        {8, 0, std::vector<UCHAR>(8, Guard)},
        {45, 45, Bytes().U32(40).Text(Path.substr(0, 18)).U8('r').V},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Length);
        BrowseRequest R(&Session, Path);
        Answer A = Query(R, FileNameInformation, C.Length);
        EXPECT_EQ(A.Status, STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(A.Used, C.Used);
        EXPECT_EQ(Head(A, C.Expected.size()), C.Expected);
        for (size_t I = C.Expected.size(); I < C.Length; I++)
            EXPECT_EQ(A.Data[I], Guard) << "byte " << I;
    }
    BrowseRequest R(&Session, Path);
    EXPECT_EQ(Query(R, FileNameInformation, 46).Status, STATUS_SUCCESS);
}

TEST_F(FileInfoTest, PrivateBitsStayInsideAndClassifiedAppsSeeWritableFiles)
{
    struct Case {
        const char* Name;
        ULONG Attributes;
        USHORT Requested;
        UCHAR AppClass;
        ULONG Basic;
        ULONG Tag;
    } Cases[] = {
        {"locked read-only document", 0x1000021, 0, 0, 0x21, 0x21},
        {"every private bit", 0x0F000010, 0, 0, 0x10, 0x10},
        {"classified app, read-only", 0x21, 0, 1, FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
        {"classified app, read-only hidden", 0x23, 0, 129, FILE_ATTRIBUTE_NORMAL | 0x2, FILE_ATTRIBUTE_NORMAL | 0x2},
        {"classified app, writable", 0x20, 0, 1, 0x20, 0x20},
        {"requested attributes replace the low bits", 0x1000020, 0x2, 0, 0x2, 0x20},
        {"requested read-only for a classified app", 0x20, 0x1, 1, FILE_ATTRIBUTE_NORMAL, 0x20},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        BrowseRequest R(&Session, DocPath);
        FillDocument(R);
        R.Open.BasicInfo.FileAttributes = C.Attributes;
        R.Open.RequestedAttributes = C.Requested;
        R.Open.AppClass = C.AppClass;
        EXPECT_EQ(Query(R, FileBasicInformation, 40).Data, Times().U32(C.Basic).U32(0).V);
        EXPECT_EQ(Query(R, FileAttributeTagInformation, 8).Data, Bytes().U32(C.Tag).U32(0).V);
        Answer Network = Query(R, FileNetworkOpenInformation, 56);
        EXPECT_EQ(std::vector<UCHAR>(Network.Data.begin() + 48, Network.Data.begin() + 52), Bytes().U32(C.Attributes).V);
        EXPECT_EQ(R.Open.BasicInfo.FileAttributes, C.Attributes);
    }
}

TEST_F(FileInfoTest, StandardInformationOfFilesFoldersAndTheShareRoot)
{
    struct Case {
        const char* Name;
        std::u16string Path;
        ULONG Attributes;
        UCHAR Directory;
        UCHAR DeletePending;
        ULONG Links;
        LONGLONG Allocation, EndOfFile;
        std::vector<UCHAR> Expected;
    } Cases[] = {
        {"file without allocation", DocPath, 0x20, 0, 0, 0, 0, 10000, Bytes().U64(12288).U64(10000).U32(1).U32(0).V},
        {"empty file", DocPath, 0x20, 0, 1, 0, 0, 0, Bytes().U64(4096).U64(0).U32(1).U8(1).U8(0).U16(0).V},
        {"whole units get one more", DocPath, 0x20, 0, 0, 0, 0, 8192, Bytes().U64(12288).U64(8192).U32(1).U32(0).V},
        {"stored allocation is kept", DocPath, 0x20, 0, 0, 2, 5000, 100, Bytes().U64(5000).U64(100).U32(1).U32(0).V},
        {"open marked a folder", u"\\dir", 0x20, 1, 0, 3, 4096, 10, Bytes().U64(0).U64(0).U32(3).U8(0).U8(1).U16(0).V},
        {"folder attribute", u"\\dir", 0x10, 0, 0, 0, 4096, 10, Bytes().U64(0).U64(0).U32(1).U8(0).U8(1).U16(0).V},
        {"share root", u"\\", 0x10, 1, 1, 0, 4096, 10, Bytes().U64(0).U64(0).U32(1).U8(0).U8(1).U16(0).V},
        {"share root, empty name", u"", 0, 0, 1, 0, 0, 0, Bytes().U64(0).U64(0).U32(1).U8(0).U8(1).U16(0).V},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        BrowseRequest R(&Session, C.Path);
        R.Open.BasicInfo.FileAttributes = C.Attributes;
        R.Open.StandardInfo.Directory = C.Directory;
        R.Open.StandardInfo.DeletePending = C.DeletePending;
        R.Open.StandardInfo.NumberOfLinks = C.Links;
        R.Open.StandardInfo.AllocationSize.QuadPart = C.Allocation;
        R.Open.StandardInfo.EndOfFile.QuadPart = C.EndOfFile;
        EXPECT_EQ(Query(R, FileStandardInformation, 24).Data, C.Expected);
    }
}

TEST_F(FileInfoTest, RefusedClassesAndRequests)
{
    struct Case {
        const char* Name;
        int Class;
        bool Folder;
        bool NoSrvOpen;
        NTSTATUS Status;
    } Cases[] = {
        {"position of a folder", FilePositionInformation, true, false, STATUS_INVALID_PARAMETER},
        {"allocation of a folder", FileAllocationInformation, true, false, STATUS_INVALID_PARAMETER},
        {"end of file of a folder", FileEndOfFileInformation, true, false, STATUS_INVALID_PARAMETER},
        {"name without a path", FileNameInformation, false, true, STATUS_INVALID_PARAMETER},
        {"names without a path", FileNamesInformation, false, true, STATUS_INVALID_PARAMETER},
        {"physical name without a path", FileNetworkPhysicalNameInformation, false, true, STATUS_INVALID_PARAMETER},
        {"directory records", FileDirectoryInformation, false, false, STATUS_NOT_IMPLEMENTED},
        {"all information", FileAllInformation, false, false, STATUS_NOT_IMPLEMENTED},
        {"streams", FileStreamInformation, false, false, STATUS_NOT_IMPLEMENTED},
        {"rename", FileRenameInformation, false, false, STATUS_NOT_IMPLEMENTED},
        {"past the last class", FileMaximumInformation, false, false, STATUS_NOT_IMPLEMENTED},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        BrowseRequest R(&Session, DocPath);
        FillDocument(R);
        R.Open.StandardInfo.Directory = C.Folder;
        if (C.NoSrvOpen)
            R.Rx.pRelevantSrvOpen = NULL;
        Answer A = Query(R, C.Class, 200);
        EXPECT_EQ(A.Status, C.Status);
        EXPECT_EQ(A.Used, 0);
        EXPECT_EQ(A.Data, std::vector<UCHAR>(200, Guard));
    }
    BrowseRequest R(&Session, DocPath);
    R.Rx.pFobx = NULL;
    EXPECT_EQ(Query(R, FileBasicInformation, 40).Status, STATUS_INVALID_PARAMETER);
}

TEST_F(FileInfoTest, PositionModeAndObjectNumbers)
{
    struct Position {
        LONGLONG Offset;
        ULONG Options;
        LONGLONG Expected;
    } Positions[] = {
        {5000, FILE_NO_INTERMEDIATE_BUFFERING, 4096}, {5000, 0, 5000}, {8192, FILE_NO_INTERMEDIATE_BUFFERING, 8192},
        {4095, FILE_NO_INTERMEDIATE_BUFFERING, 0},    {0, 0, 0},
    };
    for (const Position& C : Positions) {
        SCOPED_TRACE(C.Offset);
        BrowseRequest R(&Session, DocPath);
        R.Open.FilePosition = C.Offset;
        R.Open.CreateOptions = C.Options;
        EXPECT_EQ(Query(R, FilePositionInformation, 8).Data, Bytes().U64(C.Expected).V);
    }

    BrowseRequest Mode(&Session, DocPath);
    Mode.Open.CreateOptions = 0xFFFFFFFF;
    EXPECT_EQ(Query(Mode, FileModeInformation, 4).Data, Bytes().U32(0x103E).V);

    struct Handle {
        std::u16string Text;
        ULONGLONG Index;
    } Handles[] = {
        {u"Document-123", 123 | (ULONGLONG)PLV_OBJECT_TYPE_DOCUMENT << 32},
        {u"Collection-7", 7 | (ULONGLONG)PLV_OBJECT_TYPE_COLLECTION << 32},
        {u"", 0},
    };
    for (const Handle& C : Handles) {
        SCOPED_TRACE(std::string(C.Text.begin(), C.Text.end()));
        BrowseRequest R(&Session, DocPath);
        R.SetHandle(C.Text);
        EXPECT_EQ(Query(R, FileInternalInformation, 8).Data, Bytes().U64(C.Index).V);
    }
}

TEST_F(FileInfoTest, PhysicalNamesStartWithABackslash)
{
    struct Case {
        std::u16string Path;
        std::u16string Answered;
    } Cases[] = {
        {u"\\dir\\a.doc", u"\\dir\\a.doc"},
        {u"dir\\a.doc", u"\\dir\\a.doc"},
        {u"", u"\\"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Path.begin(), C.Path.end()));
        BrowseRequest R(&Session, C.Path);
        ULONG Length = (ULONG)C.Answered.size() * 2;
        EXPECT_EQ(Query(R, FileNetworkPhysicalNameInformation, Length + 7).Status, STATUS_BUFFER_TOO_SMALL);
        Answer A = Query(R, FileNetworkPhysicalNameInformation, Length + 8);
        EXPECT_EQ(A.Status, STATUS_SUCCESS);
        std::vector<UCHAR> Expected = Bytes().U32(Length).Text(C.Answered).U16(0).V;
        EXPECT_EQ(A.Used, (LONG)Expected.size());
        EXPECT_EQ(Head(A, Expected.size()), Expected);
    }
}

TEST_F(FileInfoTest, ReadOnlyUsersGetReadAccess)
{
    for (ULONG Flags : {0u, (ULONG)PLV_USER_ALL_READONLY}) {
        State.GlobalUserFlags = Flags;
        BrowseRequest R(&Session, DocPath);
        EXPECT_EQ(Query(R, FileAccessInformation, 4).Data,
                  Bytes().U32(Flags != 0 ? GENERIC_READ | READ_CONTROL : GENERIC_ALL | STANDARD_RIGHTS_ALL).V);
    }
}

TEST_F(FileInfoTest, LocalFolderOpensAddTheLocalFilesAttributes)
{
    const std::u16string Name = u"\\DosDevices\\C:\\local.txt";
    UNICODE_STRING View;
    RtlInitUnicodeString(&View, Name.c_str());
    OBJECT_ATTRIBUTES Object;
    InitializeObjectAttributes(&Object, &View, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    IO_STATUS_BLOCK Iosb;
    HANDLE File;
    ASSERT_EQ(ZwCreateFile(&File, GENERIC_READ | GENERIC_WRITE, &Object, &Iosb, NULL,
                           FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, 0, FILE_CREATE,
                           FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0),
              STATUS_SUCCESS);
    FILE_BASIC_INFORMATION Local;
    ASSERT_EQ(ZwQueryInformationFile(File, &Iosb, &Local, sizeof Local, FileBasicInformation), STATUS_SUCCESS);
    ASSERT_NE(Local.FileAttributes & FILE_ATTRIBUTE_HIDDEN, 0u);

    struct Case {
        const char* Name;
        ULONG Kind;
        HANDLE Handle;
        UCHAR Invalid;
        ULONG LockOwner;
        ULONG Stored;     // the open's attributes before
        ULONG Refreshed;  // and after the query
    } Cases[] = {
        {"local folder", PlvOpenKind_LocalFolder, File, 0, 0, FILE_ATTRIBUTE_READONLY | PLV_ATTRIBUTE_HIDDEN_BY_CLIENT_DATA,
         FILE_ATTRIBUTE_READONLY | Local.FileAttributes},
        {"locked stays locked", PlvOpenKind_LocalFolder, File, 0, 7, FILE_ATTRIBUTE_READONLY | PLV_ATTRIBUTE_LOCKED,
         FILE_ATTRIBUTE_READONLY | Local.FileAttributes | PLV_ATTRIBUTE_LOCKED},
        {"server object", PlvOpenKind_ServerObject, File, 0, 0, FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
        {"closed work file", PlvOpenKind_LocalFolder, File, 1, 0, FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
        {"metadata only", PlvOpenKind_LocalFolder, PLV_NO_WORK_FILE, 0, 0, 0x10, 0x10},
        {"no work file", PlvOpenKind_LocalFolder, NULL, 0, 0, 0x20, 0x20},
        {"refresh fails", PlvOpenKind_LocalFolder, (HANDLE)(ULONG_PTR)0x7777, 0, 0, 0x21 | PLV_ATTRIBUTE_LOCKED,
         0x21 | PLV_ATTRIBUTE_LOCKED},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        for (int Class : {FileBasicInformation, FileAttributeTagInformation}) {
            BrowseRequest R(&Session, DocPath);
            R.Open.OpenKind = C.Kind;
            R.Open.WorkFileHandle = C.Handle;
            R.Open.WorkFileInvalid = C.Invalid;
            R.Open.LockOwnerId = C.LockOwner;
            R.Open.BasicInfo.FileAttributes = C.Stored;
            Answer A = Query(R, Class, 40);
            EXPECT_EQ(A.Status, STATUS_SUCCESS);
            EXPECT_EQ(R.Open.BasicInfo.FileAttributes, C.Refreshed);
            ULONG Answered;
            memcpy(&Answered, A.Data.data() + (Class == FileBasicInformation ? 32 : 0), 4);
            EXPECT_EQ(Answered, C.Refreshed & 0xF0FFFFFF);
        }
    }
    ZwClose(File);
}

TEST_F(FileInfoTest, ARecentWriteOfTheUserIsTheLastWriteTime)
{
    UseServerMap();
    struct Case {
        const char* Name;
        ULONG Kind;
        std::u16string EventHandle;
        LONGLONG Age;
        bool Replaced;
    } Cases[] = {
        {"fresh write", PLV_FILE_EVENT_LAST_WRITE, u"Document-5", 9 * Second, true},
        {"stale write", PLV_FILE_EVENT_LAST_WRITE, u"Document-5", 11 * Second, false},
        {"another kind", 0x4, u"Document-5", 0, false},
        {"another file", PLV_FILE_EVENT_LAST_WRITE, u"Document-6", 0, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        BrowseRequest R(&Session, DocPath);
        FillDocument(R);
        R.SetHandle(u"Document-5");
        NtTest_SetSystemTime(1000 * Second);
        ASSERT_EQ(UserConfig_AddFileEvent(&State, &R.Rx, C.EventHandle.c_str(), "a.doc", C.Kind, NULL), STATUS_SUCCESS);
        LONGLONG Recorded;
        ASSERT_EQ(UserConfig_QueryFileEventForSession(&State, &Session, C.EventHandle.c_str(), C.Kind, NULL, &Recorded),
                  STATUS_SUCCESS);
        NtTest_SetSystemTime(1000 * Second + C.Age);
        Answer A = Query(R, FileBasicInformation, 40);
        LONGLONG LastWrite;
        memcpy(&LastWrite, A.Data.data() + 16, 8);
        EXPECT_EQ(LastWrite, C.Replaced ? Recorded : 0x33);
        UserConfig_RemoveFileEventForSession(&State, &Session, 0xFFFFFFFF, TRUE);
    }
}

TEST_F(FileInfoTest, APendingUploadKeepsTheAnswersItLacks)
{
    UseServerMap();
    struct Case {
        int Class;
        ULONG Length;
    } Cases[] = {
        {FileStandardInformation, 24},
        {FileNetworkOpenInformation, 56},
    };
    for (const Case& C : Cases) {
        for (ULONG Flags : {0u, PLV_FCB_PENDING_NOT_STORED}) {
            SCOPED_TRACE(C.Class);
            SCOPED_TRACE(Flags);
            BrowseRequest R(&Session, u"\\a.doc");
            FillDocument(R);
            ASSERT_EQ(PendingCreate_Begin(&State, &R.Rx, &R.Open), STATUS_SUCCESS);
            R.FcbExt.FcbFlags = Flags;
            Answer A = Query(R, C.Class, C.Length);
            ASSERT_EQ(A.Status, STATUS_SUCCESS);
            std::vector<UCHAR> Kept(C.Length);
            ULONG Written, Mark;
            NTSTATUS Status = PendingCreate_AnswerForOwner(&State, &Map.SysuserId, &R.File.FileName, (ULONG)C.Class,
                                                           NULL, Kept.data(), C.Length, &Written, &Mark);
            if (Flags != 0) {
                EXPECT_EQ(Status, STATUS_SUCCESS);
                EXPECT_EQ(Written, C.Length);
                EXPECT_EQ(Kept, A.Data);
            } else {
                EXPECT_EQ(Mark, PLV_FCB_PENDING_NOT_STORED);
            }
            ASSERT_EQ(PendingCreate_End(&State, &R.Rx), STATUS_SUCCESS);
        }
    }
}
