// Zip folders: a tree copied into a .zip file's folder is an archive that
// unzip lists and extracts byte for byte; later copies keep what is there,
// and a failed copy leaves the file as it was.
#include "shell/zipfolder.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The 22 bytes of an empty archive, as a caller writes them before the copy.
const std::string EmptyArchive = std::string("PK\x05\x06", 4) + std::string(18, '\0');

// Runs ShellZip_CopyHere on files below Root()/C and judges the result with the system's unzip
// rather than with the library that packed it. Write and MakeFolder lay out the sources by their
// Linux paths, while the copy itself gets the same files as C: paths. Listing and Extracted then
// report the archive's names and an entry's bytes, and SetUp keeps the tests from running where
// unzip is absent.
class ZipFolderTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        if (access("/usr/bin/unzip", X_OK) != 0) {
            // In CI a missing tool is a failure, so that the tests cannot drop out there
            // unnoticed; elsewhere they are skipped.
            if (PlvTest_InCi())
                FAIL() << "unzip is missing";
            GTEST_SKIP() << "unzip is missing";
        }
        mkdir((Root() + "/C").c_str(), 0700);
    }
    std::string LinuxPath(const std::string& Name) const { return Root() + "/C/" + Name; }
    void Write(const std::string& Name, const std::string& Bytes) const
    {
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before the next call reads it.
        std::ofstream(LinuxPath(Name), std::ios::binary) << Bytes;
    }
    void MakeFolder(const std::string& Name) const { ASSERT_EQ(mkdir(LinuxPath(Name).c_str(), 0700), 0); }
    // The names unzip -l lists, sorted, one a line.
    std::string Listing(const std::string& Name) const
    {
        // sh -c hands its first extra argument to the script as $0, so the path is not pasted into
        // the command. The pipeline's status is sort's, which is why a second unzip run below
        // checks the archive's own status.
        int Status = -1;
        std::string Out =
            PlvTest_RunProgram({"/bin/sh", "-c", "unzip -Z1 \"$0\" | LC_ALL=C sort", LinuxPath(Name)}, &Status);
        EXPECT_EQ(Status, 0) << Out;
        int ListStatus = -1;
        std::string Plain = PlvTest_RunProgram({"/usr/bin/unzip", "-l", LinuxPath(Name)}, &ListStatus);
        EXPECT_EQ(ListStatus, 0) << Plain;
        return Out;
    }
    std::string Extracted(const std::string& Name, const std::string& Entry) const
    {
        int Status = -1;
        std::string Out = PlvTest_RunProgram({"/usr/bin/unzip", "-p", LinuxPath(Name), Entry}, &Status);
        EXPECT_EQ(Status, 0);
        return Out;
    }
};

TEST_F(ZipFolderTest, TreeCopiedIntoTheFolderIsListedAndExtractedByUnzip)
{
    std::string Binary;
    // Repeats with a period of 251 and holds zero and high bytes: 0, 138, 25 and so on. At 70000
    // bytes the entry is longer than 16 bits can count.
    for (int I = 0; I < 70000; I++)
        Binary.push_back((char)(I * 7919 % 251));
    MakeFolder("logs");
    MakeFolder("logs/lvclient");
    MakeFolder("logs/empty");
    Write("logs/driver.log", "first line\r\nsecond line\r\n");
    Write("logs/lvclient/trace.bin", Binary);
    Write("logs.zip", EmptyArchive);

    ASSERT_EQ(ShellZip_CopyHere(u"C:\\logs.zip", u"C:\\logs\\driver.log"), S_OK);
    ASSERT_EQ(ShellZip_CopyHere(u"C:\\logs.zip", u"C:\\logs\\lvclient"), S_OK);
    // The trailing backslash is stripped before the name is taken, so the entry is still "empty/".
    ASSERT_EQ(ShellZip_CopyHere(u"C:\\logs.zip", u"C:\\logs\\empty\\"), S_OK);
    EXPECT_EQ(Listing("logs.zip"), "driver.log\nempty/\nlvclient/\nlvclient/trace.bin\n");
    EXPECT_EQ(Extracted("logs.zip", "driver.log"), "first line\r\nsecond line\r\n");
    EXPECT_EQ(Extracted("logs.zip", "lvclient/trace.bin"), Binary);

    Write("logs/driver.log", "replaced");
    ASSERT_EQ(ShellZip_CopyHere(u"C:\\logs.zip", u"C:\\logs\\driver.log"), S_OK);
    // The same four names: the second copy replaced driver.log instead of adding another.
    EXPECT_EQ(Listing("logs.zip"), "driver.log\nempty/\nlvclient/\nlvclient/trace.bin\n");
    EXPECT_EQ(Extracted("logs.zip", "driver.log"), "replaced");
}

TEST_F(ZipFolderTest, MissingArchiveIsMade)
{
    MakeFolder("data");
    Write("data/a.txt", "alpha");
    ASSERT_EQ(ShellZip_CopyHere(u"C:\\new.zip", u"C:\\data"), S_OK);
    EXPECT_EQ(Listing("new.zip"), "data/\ndata/a.txt\n");
    EXPECT_EQ(Extracted("new.zip", "data/a.txt"), "alpha");
}

TEST_F(ZipFolderTest, FailedCopyLeavesTheFileAsItWas)
{
    Write("a.txt", "alpha");
    Write("notzip.zip", "this is no archive at all, only text");
    Write("good.zip", EmptyArchive);
    ASSERT_EQ(ShellZip_CopyHere(u"C:\\good.zip", u"C:\\a.txt"), S_OK);
    std::string Good = PlvTest_ReadFile(LinuxPath("good.zip"));

    struct {
        const char16_t* Zip;
        const char16_t* Source;
        HRESULT Expected;
    } const Cases[] = {
        {u"C:\\notzip.zip", u"C:\\a.txt", HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {u"C:\\good.zip", u"C:\\missing.txt", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {u"C:\\good.zip", u"C:\\", E_INVALIDARG},
    };
    // The drive root fails on its name: without the backslash it is "C:", and a colon is refused.
    for (const auto& Case : Cases)
        EXPECT_EQ(ShellZip_CopyHere(Case.Zip, Case.Source), Case.Expected);
    EXPECT_EQ(PlvTest_ReadFile(LinuxPath("notzip.zip")), "this is no archive at all, only text");
    EXPECT_EQ(PlvTest_ReadFile(LinuxPath("good.zip")), Good);
    EXPECT_EQ(Listing("good.zip"), "a.txt\n");
}
}
