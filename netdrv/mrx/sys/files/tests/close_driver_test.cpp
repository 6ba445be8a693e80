// Close end to end: creates, writes and closes sent as IRPs to the loaded
// driver, through the RDBSS stand-in into the create, write and close
// callbacks, against the emulated server; what the server holds afterwards
// is read back through the driver.
#include "closedrivertest.h"

namespace {

const char Seed[] = R"({
  "users": [{"username": "alice", "password": "pw", "handle": "User-5"}],
  "items": [{"kind": "Collection", "name": "Reports", "handle": "Collection-12", "children": [
              {"kind": "File", "name": "q1.doc", "handle": "File-20",
               "versions": [{"document": "q1.doc", "content": "quarter one"}]}]}]
})";

class CloseDriverTest : public PlvCloseDriverTest {
protected:
    CloseDriverTest() : PlvCloseDriverTest(Seed) {}
};

}  // namespace

// A file created on the drive and written is a document on the server
// once its close returns, holding exactly the written bytes.
TEST_F(CloseDriverTest, NewFileIsOnTheServerWhenCloseReturns)
{
    size_t Before = Uploads();
    WriteAndClose(u"\\Reports\\new.txt", FILE_CREATE, "written on the drive");
    EXPECT_EQ(Before + 1, Uploads());
    EXPECT_EQ("written on the drive", ReadBack(u"\\Reports\\new.txt"));
}

// A file created on the drive and closed without a write is an empty
// document on the server once its close returns: the program saw no error.
TEST_F(CloseDriverTest, NewEmptyFileIsOnTheServerWhenCloseReturns)
{
    size_t Before = Uploads();
    PFILE_OBJECT File = Create(u"\\Reports\\empty.txt", FILE_CREATE, Write);
    ASSERT_NE(nullptr, File);
    BecomeAlice();
    Close(File);
    NtTest_SetCallerSystem();
    EXPECT_EQ(Before + 1, Uploads());
    PFILE_OBJECT Again = Create(u"\\Reports\\empty.txt", FILE_OPEN, Read);
    ASSERT_NE(nullptr, Again);
    std::string Bytes(16, '\0');
    EXPECT_EQ(STATUS_END_OF_FILE, Transfer(Again, IRP_MJ_READ, &Bytes));
    BecomeAlice();
    Close(Again);
    NtTest_SetCallerSystem();
}

// The shell's exclusive sequential open of a new file streams to the
// server; closed without a write, it still leaves an empty document.
TEST_F(CloseDriverTest, NewEmptyStreamedFileIsOnTheServerWhenCloseReturns)
{
    NtTest_SetProcessImageName(TestProcess, u"\\Device\\HarddiskVolume1\\Windows\\explorer.exe");
    size_t Before = Uploads();
    PFILE_OBJECT File = Create(u"\\Reports\\streamed.txt", FILE_CREATE, Write,
                               FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, 0);
    ASSERT_NE(nullptr, File);
    BecomeAlice();
    Close(File);
    NtTest_SetCallerSystem();
    EXPECT_EQ(Before + 1, Uploads());
}

// A folder created on the drive is made on the server at its close.
TEST_F(CloseDriverTest, NewFolderIsOnTheServerWhenCloseReturns)
{
    PFILE_OBJECT Folder = Create(u"\\Reports\\Plans", FILE_CREATE, Read, FILE_DIRECTORY_FILE);
    ASSERT_NE(nullptr, Folder);
    BecomeAlice();
    Close(Folder);
    NtTest_SetCallerSystem();
    size_t Made = 0;
    for (const std::string& Line : Server.LogLines())
        Made += Line.find("MKCOL/Collection-12") != std::string::npos;
    EXPECT_EQ(1u, Made);
    PFILE_OBJECT Again = Create(u"\\Reports\\Plans", FILE_OPEN, Read, FILE_DIRECTORY_FILE);
    ASSERT_NE(nullptr, Again);
    BecomeAlice();
    Close(Again);
    NtTest_SetCallerSystem();
}
