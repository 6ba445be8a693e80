// The sequential-upload job's start checks and its set-up: the metadata the
// server map requires, the suspended check-out list, and the detached copy
// of the map session with every allocation failure.
#include "seqjob.h"

#include "mapsessiontest.h"
#include "rxcontexttest.h"
#include "sequploader.h"

#include "devstate.h"
#include "openfile.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>

namespace {

class SeqJobTest : public MapSessionTest {};

TEST_F(SeqJobTest, MetadataRequirementsDecideWhetherTheUploadMayStart)
{
    struct {
        bool Folder;
        ULONG AccessFlags;
        std::u16string Handle;
        LONG Suspended;
        bool Allowed;
    } Cases[] = {
        {false, 0, u"Collection-12", 0, true},
        // A new file has only its folder's handle: the server wants metadata first.
        {false, SERVERMAP_ACCESS_REQFILEMETADATA, u"Collection-12", 0, false},
        {false, SERVERMAP_ACCESS_REQFILEMETADATA, u"", 0, false},
        {false, SERVERMAP_ACCESS_REQFILEMETADATA, u"File-20", 0, true},
        {false, SERVERMAP_ACCESS_REQFILEMETADATA, u"Document-7", 0, true},
        {false, SERVERMAP_ACCESS_REQFILEMETADATA, u"File-0", 0, false},
        {false, SERVERMAP_ACCESS_REQFOLDMETADATA, u"Collection-12", 0, true},
        {true, SERVERMAP_ACCESS_REQFILEMETADATA, u"Collection-12", 0, true},
        {true, SERVERMAP_ACCESS_REQFOLDMETADATA, u"Collection-12", 0, false},
        // A user-mode program drives the uploads: every start is allowed.
        {false, SERVERMAP_ACCESS_REQFILEMETADATA, u"Collection-12", 1, true},
        {true, SERVERMAP_ACCESS_REQFOLDMETADATA, u"Collection-12", 2, true},
    };
    for (const auto& C : Cases) {
        TestRxContext Context(&Session);
        Context.Open.StandardInfo.Directory = C.Folder;
        C.Handle.copy(Context.Open.ObjectHandle, C.Handle.size());
        Map.AccessFlags = C.AccessFlags;
        State.CheckoutSuspendCount = C.Suspended;
        std::string Label = std::string(C.Handle.begin(), C.Handle.end()) + " folder=" + std::to_string(C.Folder);
        EXPECT_EQ(C.Allowed, PlvSeqUpload_CanStart(&Context.Rx, &Context.Open) != 0) << Label;
        if (C.Suspended == 0) {
            EXPECT_EQ(C.Allowed, PlvCheckMetadataAccessForContext(&Context.Rx, &Context.Open) != 0) << Label;
        }
        if (!C.Allowed) {
            UNICODE_STRING Name;
            RtlInitUnicodeString(&Name, u"report.txt");
            EXPECT_EQ(STATUS_NO_TXF_METADATA, PlvSequentialUploader_Start(&Context.Rx, &Context.Open, &Name)) << Label;
            EXPECT_EQ(nullptr, Context.Open.UploadJob) << Label;
        }
    }

    // Without a server map nothing may start.
    Session.ServerMap = nullptr;
    TestRxContext Context(&Session);
    State.CheckoutSuspendCount = 1;
    EXPECT_FALSE(PlvSeqUpload_CanStart(&Context.Rx, &Context.Open));
    EXPECT_FALSE(PlvCheckMetadataAccessForContext(&Context.Rx, &Context.Open));
    EXPECT_FALSE(PlvSeqUpload_InitJob(&Context.Rx, &Context.Open));
}

// The job owns copies of everything the worker reads, so the net root's
// session may change or go while the worker runs.
TEST_F(SeqJobTest, JobHoldsItsOwnCopyOfTheSession)
{
    std::u16string Url = u"http://127.0.0.1:1/";
    Url.copy(Map.ServerAddress, Url.size());
    ASSERT_TRUE(AString_Assign(&Session.CookieText, "VelinUser=5", -1));
    ASSERT_TRUE(AString_Assign(&Session.UserHandle, "User-5", -1));
    Session.SidLength = 12;
    Session.Sid[11] = 0x5A;
    TestRxContext Context(&Session);

    // Each allocation in turn fails: no job and nothing left behind.
    ULONG Index = 1;
    for (;; Index++) {
        NtTest_FailAllocationAt(Index);
        BOOLEAN Made = PlvSeqUpload_InitJob(&Context.Rx, &Context.Open);
        NtTest_FailAllocationAt(0);
        if (Made)
            break;
        EXPECT_EQ(nullptr, Context.Open.UploadJob) << Index;
    }
    EXPECT_GT(Index, 3u);
    UPLOADTHREADPARAMS* Job = Context.Open.UploadJob;
    ASSERT_NE(nullptr, Job);
    PlvMapSession* Copy = Job->Server;
    ASSERT_NE(&Session, Copy);
    ASSERT_NE(&Map, Copy->ServerMap);
    EXPECT_EQ(0, memcmp(&Map, Copy->ServerMap, sizeof Map));
    EXPECT_EQ("VelinUser=5", std::string(Copy->CookieText.Buffer, Copy->CookieText.Length));
    EXPECT_NE(Session.CookieText.Buffer, Copy->CookieText.Buffer);
    EXPECT_EQ("User-5", std::string(Copy->UserHandle.Buffer, Copy->UserHandle.Length));
    EXPECT_EQ(12u, Copy->SidLength);
    EXPECT_EQ(0x5A, Copy->Sid[11]);
    EXPECT_EQ(STATUS_REQUEST_ABORTED, Job->NtStatus);
    EXPECT_EQ(&State, Job->DeviceState);

    // The open's reference goes; the worker's (taken here) keeps the job.
    InterlockedIncrement(&Job->References);
    PlvSeqUpload_FreeJob(&Context.Open);
    EXPECT_EQ(nullptr, Context.Open.UploadJob);
    EXPECT_EQ(1, Job->References);
    PlvSeqUpload_ReleaseJob(Job);
    PlvSeqUpload_FreeJob(&Context.Open);
    AString_Free(&Session.CookieText);
    AString_Free(&Session.UserHandle);

    // Stop of an open without a job.
    EXPECT_EQ(STATUS_INTERNAL_ERROR, PlvSequentialUploader_Stop(&Context.Rx, &Context.Open, nullptr));
}

}
