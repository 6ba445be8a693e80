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

    // The uploads the server took whose request line holds Target.
    size_t UploadsTo(const std::string& Target) const
    {
        size_t Count = 0;
        for (const std::string& Line : Server.LogLines())
            Count += Line.find("ApplyUpload/" + Target + " ") != std::string::npos;
        return Count;
    }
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

// Each edit of a document is a new version of that document, however often
// it is opened, written and closed: its second close does not make a new
// document of the name, and the drive reads the newest bytes.
TEST_F(CloseDriverTest, EachEditOfADocumentIsANewVersionOfIt)
{
    // The general options an installed service defaults to: unlocked
    // documents are writable.
    PlvDevice->GlobalUserFlags = PLV_GENERAL_OPTIONS_NO_VALUE;
    WriteAndClose(u"\\Reports\\q1.doc", FILE_OPEN, "second text!");
    EXPECT_EQ("second text!", ReadBack(u"\\Reports\\q1.doc"));
    WriteAndClose(u"\\Reports\\q1.doc", FILE_OPEN, "third, final");
    EXPECT_EQ(2u, UploadsTo("File-20"));
    EXPECT_EQ(0u, UploadsTo("Collection-12"));
    EXPECT_EQ("third, final", ReadBack(u"\\Reports\\q1.doc"));
}

// A file created on the drive and edited again later is one document: the
// edit is its second version.
TEST_F(CloseDriverTest, EditOfAFileMadeEarlierIsItsNewVersion)
{
    PlvDevice->GlobalUserFlags = PLV_GENERAL_OPTIONS_NO_VALUE;
    WriteAndClose(u"\\Reports\\new.txt", FILE_CREATE, "made first");
    WriteAndClose(u"\\Reports\\new.txt", FILE_OPEN, "edited now");
    EXPECT_EQ(1u, UploadsTo("Collection-12"));
    EXPECT_EQ(2u, Uploads());
    EXPECT_EQ("edited now", ReadBack(u"\\Reports\\new.txt"));
}

// The mail program's empty new file is a placeholder that stays local; what
// it writes, and another program's empty file, go up at close.
TEST_F(CloseDriverTest, EmptyFileOfTheMailProgramStaysLocal)
{
    struct Case {
        const char16_t* Image;
        const char16_t* Name;
        const char* Bytes;
        size_t Uploaded;
    };
    for (const Case& C : {Case{u"OUTLOOK.EXE", u"\\Reports\\placeholder.msg", "", 0},
                          Case{u"OUTLOOK.EXE", u"\\Reports\\written.msg", "a message", 1},
                          Case{u"notepad.exe", u"\\Reports\\blank.txt", "", 1}}) {
        SCOPED_TRACE(std::string(C.Name, C.Name + std::char_traits<char16_t>::length(C.Name)));
        ImagePath = u"\\Device\\HarddiskVolume1\\Programs\\" + std::u16string(C.Image);
        NtTest_SetProcessImageName(TestProcess, ImagePath.c_str());
        size_t Before = Uploads();
        PFILE_OBJECT File = Create(C.Name, FILE_CREATE, Write);
        ASSERT_NE(nullptr, File);
        std::string Bytes = C.Bytes;
        if (!Bytes.empty()) {
            ASSERT_EQ(STATUS_SUCCESS, Transfer(File, IRP_MJ_WRITE, &Bytes));
        }
        BecomeAlice();
        Close(File);
        NtTest_SetCallerSystem();
        EXPECT_EQ(Before + C.Uploaded, Uploads());
    }
}
