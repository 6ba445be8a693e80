// A new file three folders deep, end to end against the emulated server,
// after the look-ups a program's path walk sends for its folders: with the
// directory cache on, the create takes the folders from the cache and asks
// the server only about the new name in the innermost folder; with it off,
// every folder of the path is asked again.
#include "closedrivertest.h"

#include <algorithm>

namespace {

const char Seed[] = R"({
  "users": [{"username": "alice", "password": "pw", "handle": "User-5"}],
  "items": [{"kind": "Collection", "name": "a", "handle": "Collection-12", "children": [
              {"kind": "Collection", "name": "b", "handle": "Collection-13", "children": [
                {"kind": "Collection", "name": "c", "handle": "Collection-14", "created": "2013-05-07T10:11:12Z",
                 "children": []}]}]}]
})";

class CreateResolveTest : public PlvCloseDriverTest {
protected:
    CreateResolveTest() : PlvCloseDriverTest(Seed) {}

    // The server's log lines from entry From on.
    std::vector<std::string> RequestsSince(size_t From) const
    {
        std::vector<std::string> Log = Server.LogLines();
        return std::vector<std::string>(Log.begin() + (std::ptrdiff_t)std::min(From, Log.size()), Log.end());
    }

    // A look-up as a stat sends it: an open for attributes, closed again.
    void LookUp(const std::u16string& Name)
    {
        PFILE_OBJECT File = Create(Name, FILE_OPEN, FILE_READ_ATTRIBUTES, 0);
        ASSERT_NE(nullptr, File);
        BecomeAlice();
        Close(File);
        NtTest_SetCallerSystem();
    }

    // The folder's last-write time as a stat of it gets it.
    LONGLONG FolderWritten(const std::u16string& Name)
    {
        PFILE_OBJECT File = Create(Name, FILE_OPEN, FILE_READ_ATTRIBUTES, FILE_DIRECTORY_FILE);
        if (File == nullptr)
            return 0;
        BecomeAlice();
        FILE_BASIC_INFORMATION Basic{};
        PIRP Irp = IoHost_AllocateRequest(File, IRP_MJ_QUERY_INFORMATION, 0);
        Irp->Flags |= IRP_SYNCHRONOUS_API | IRP_BUFFERED_IO | IRP_INPUT_OPERATION;
        Irp->AssociatedIrp.SystemBuffer = &Basic;
        PIO_STACK_LOCATION Sp = IoGetNextIrpStackLocation(Irp);
        Sp->Parameters.QueryFile.Length = sizeof Basic;
        Sp->Parameters.QueryFile.FileInformationClass = FileBasicInformation;
        IO_STATUS_BLOCK Io{};
        EXPECT_EQ(STATUS_SUCCESS, IoHost_SendRequestAndWait(Irp, &Io));
        Close(File);
        NtTest_SetCallerSystem();
        return Basic.LastWriteTime.QuadPart;
    }
};

size_t Naming(const std::vector<std::string>& Lines, const std::string& Handle)
{
    size_t N = 0;
    for (const std::string& Line : Lines)
        N += Line.find("PROPFIND/" + Handle + " ") != std::string::npos;
    return N;
}

}  // namespace

TEST_F(CreateResolveTest, KnownFoldersOfANewFileComeFromTheDirectoryCache)
{
    struct Case {
        ULONG Level;
        bool FoldersAskedAgain;
    };
    for (const Case& C : {Case{1, false}, Case{0, true}}) {
        SCOPED_TRACE(C.Level);
        PlvDirectoryCacheLevel = C.Level;
        std::u16string Leaf = C.Level != 0 ? u"\\a\\b\\c\\cached.txt" : u"\\a\\b\\c\\uncached.txt";
        LookUp(u"\\a");
        LookUp(u"\\a\\b");
        LookUp(u"\\a\\b\\c");
        size_t Before = Server.LogLines().size();
        PFILE_OBJECT File = Create(Leaf, FILE_OVERWRITE_IF, Write);
        ASSERT_NE(nullptr, File);
        std::vector<std::string> Asked = RequestsSince(Before);
        BecomeAlice();
        Close(File);
        NtTest_SetCallerSystem();

        // The new name is asked about in its folder in both cases.
        EXPECT_EQ(Naming(Asked, "Collection-14"), 1u);
        if (C.FoldersAskedAgain) {
            EXPECT_GT(Naming(Asked, "Collection-12"), 0u);
            EXPECT_GT(Naming(Asked, "Collection-13"), 0u);
        } else {
            EXPECT_EQ(Asked.size(), 1u);
        }
    }
}

// A program that closes its new file and stats the folder may be answered
// before the close has uploaded it: the folder takes the time at the create.
TEST_F(CreateResolveTest, TheFolderOfANewFileShowsTheCreatesTime)
{
    PlvDirectoryCacheLevel = 1;
    LookUp(u"\\a");
    LookUp(u"\\a\\b");
    LookUp(u"\\a\\b\\c");
    PFILE_OBJECT File = Create(u"\\a\\b\\c\\new.txt", FILE_OVERWRITE_IF, Write);
    ASSERT_NE(nullptr, File);
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    EXPECT_LT(Now.QuadPart - FolderWritten(u"\\a\\b\\c"), 60 * 10000000LL);
    BecomeAlice();
    Close(File);
    NtTest_SetCallerSystem();
}
