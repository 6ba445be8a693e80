// The deferred fetch against the emulated document server: the first read
// of an open whose fetch was deferred brings the work file up to date and
// is served from it, and a first write lands in the fetched content instead
// of an empty file.
#include "servertest.h"

#include "dircachetest.h"

#include "fshelp.h"
#include "mrxread.h"
#include "mrxwrite.h"
#include "openfile.h"
#include "workfilelist.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const std::string Seed = ServerTest_ReportsSeed(
    "{\"kind\": \"File\", \"handle\": \"File-20\", \"name\": \"Q1\", "
    "\"versions\": [{\"document\": \"q1.doc\", \"content\": \"first quarter\"}]}");

class DeferredFetchTest : public ServerTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        if (!StartLoggedOn(Seed))
            return;
        std::filesystem::create_directories(Root() + "/C/work");
        std::ofstream(Root() + "/C/work/q1.doc", std::ios::trunc);
        NetRootName = TestView(NetRootText);
        Rx.NetRoot.pNetRootName = &NetRootName;
        std::u16string(u"File-20").copy(Rx.FcbExt.ObjectHandle, PLV_OPEN_HANDLE_CHARS - 1);
        std::u16string(u"Collection-12").copy(Rx.FcbExt.ParentHandle, PLV_OPEN_HANDLE_CHARS - 1);
        Rx.FcbExt.NodeTypeCode = PLV_NTC_FCB_EXTENSION;
        std::u16string(u"\\DosDevices\\C:\\work\\q1.doc").copy(Rx.Open.WorkFilePath, PLV_OPEN_WORK_PATH_CHARS - 1);
        std::u16string(u"File-20").copy(Rx.Open.ObjectHandle, PLV_OPEN_HANDLE_CHARS - 1);
        Rx.Open.DesiredAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
        Rx.Open.OpenKind = PlvOpenKind_TempName;
        Rx.Open.CreateAction = FILE_OPENED;
        Rx.Open.DeferredFetch = 1;
        // The sizes come from the server's entry.
        Rx.Open.StandardInfo.EndOfFile.QuadPart = 13;
        Rx.Fcb.Header.FileSize.QuadPart = 13;
        // The open made its work file empty and left the fetch to the
        // first request that needs the content.
        Rx.Open.WorkFileHandle = Filesys_Open(Rx.Open.WorkFilePath, FSOPEN_READWRITE);
        ASSERT_NE(Rx.Open.WorkFileHandle, nullptr);
    }
    void TearDown() override
    {
        if (Rx.Open.WorkFileHandle != NULL && Rx.Open.WorkFileHandle != PLV_NO_WORK_FILE)
            ZwClose(Rx.Open.WorkFileHandle);
        PlvWorkFileList_Clear(&State);
        ServerTest::TearDown();
    }
    NTSTATUS Call(NTSTATUS (*Routine)(PRX_CONTEXT), LONGLONG Offset, std::string* Data)
    {
        PMDL Mdl = IoAllocateMdl(Data->data(), (ULONG)Data->size(), FALSE, FALSE, NULL);
        MmBuildMdlForNonPagedPool(Mdl);
        auto& P = Rx.Rx.LowIoContext.ParamsFor.ReadWrite;
        P.Buffer = Mdl;
        P.ByteOffset = Offset;
        P.ByteCount = (ULONG)Data->size();
        Rx.Rx.InformationToReturn = 0;
        NTSTATUS Status = Routine(&Rx.Rx);
        IoFreeMdl(Mdl);
        P.Buffer = NULL;
        return Status;
    }
    std::string WorkBytes()
    {
        std::ifstream In(Root() + "/C/work/q1.doc", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), {});
    }
    size_t Downloads()
    {
        size_t Count = 0;
        for (const std::string& Line : Server.LogLines())
            Count += ServerTest_LogField(Line, "request_line").find("File-20") != std::string::npos;
        return Count;
    }

    std::u16string NetRootText = u"\\PLV@srv1\\Home";
    UNICODE_STRING NetRootName{};
    TestRxContext Rx{&Session, u"\\Reports\\q1.doc"};
};

TEST_F(DeferredFetchTest, TheFirstReadFetchesTheWorkFile)
{
    std::string Out(100, '\0');
    ASSERT_EQ(Call(PlvMRxReadSync, 6, &Out), STATUS_SUCCESS);
    EXPECT_EQ(Out.substr(0, Rx.Rx.InformationToReturn), "quarter");
    EXPECT_EQ(Rx.Open.DeferredFetch, 0);
    EXPECT_EQ(WorkBytes(), "first quarter");
    EXPECT_EQ(Rx.Open.StandardInfo.EndOfFile.QuadPart, 13);
    size_t Fetched = Downloads();
    EXPECT_EQ(Fetched, 1u);
    // Later reads are the work file's.
    std::string Again(5, '\0');
    ASSERT_EQ(Call(PlvMRxReadSync, 0, &Again), STATUS_SUCCESS);
    EXPECT_EQ(Again, "first");
    EXPECT_EQ(Downloads(), Fetched);
}

TEST_F(DeferredFetchTest, AFirstWriteLandsInTheFetchedContent)
{
    std::string Data = "F";
    ASSERT_EQ(Call(PlvMRxWrite, 0, &Data), STATUS_SUCCESS);
    EXPECT_EQ(Rx.Open.DeferredFetch, 0);
    ZwClose(Rx.Open.WorkFileHandle);
    Rx.Open.WorkFileHandle = NULL;
    EXPECT_EQ(WorkBytes(), "First quarter");
}

// An open that read a version before its fetch (its range reads, or a
// prefetch's) reads no other: a fetch that brings a version checked in
// since fails the read, and the open keeps the version it read.
TEST_F(DeferredFetchTest, AFetchOfAnotherVersionThanTheOpenReadFailsTheRead)
{
    const char Read[] = "\"an older version\"";
    memcpy(Rx.Open.ETag, Read, sizeof Read);
    std::string Out(10, '\0');
    EXPECT_EQ(Call(PlvMRxReadSync, 0, &Out), STATUS_INTERNAL_ERROR);
    EXPECT_EQ(Rx.Open.DeferredFetch, 1);
    EXPECT_STREQ(Rx.Open.ETag, Read);
    // The version the fetch brought is the one of an open that read none.
    Rx.Open.ETag[0] = 0;
    ASSERT_EQ(Call(PlvMRxReadSync, 0, &Out), STATUS_SUCCESS);
    EXPECT_EQ(Out.substr(0, Rx.Rx.InformationToReturn), "first quar");
    EXPECT_NE(Rx.Open.ETag[0], 0);
    EXPECT_STRNE(Rx.Open.ETag, Read);
}

TEST_F(DeferredFetchTest, AFailedFetchFailsTheRead)
{
    std::u16string(u"File-99").copy(Rx.FcbExt.ObjectHandle, PLV_OPEN_HANDLE_CHARS - 1);
    std::string Out(10, '\0');
    EXPECT_EQ(Call(PlvMRxReadSync, 0, &Out), STATUS_INTERNAL_ERROR);
    EXPECT_EQ(Rx.Open.DeferredFetch, 1);
}

}  // namespace
