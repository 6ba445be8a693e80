// Version lists and chosen-property replies: records field by field, texts
// the server split across CDATA sections, missing parts, the version limit
// and every cut of a reply, which stays inside it.
#include "propreplies.h"

#include "pool.h"
#include "replytest.h"
#include "testing/plvtest.h"

#include <string>

namespace {

std::string Packed(const PlvVersionRecord* R, const PackedString& P)
{
    ANSI_STRING View;
    PackedString_GetAnsi(&View, &P, (PVOID)R->Texts);
    return std::string(View.Buffer, View.Length);
}

std::string VersionXml(int N, const std::string& Extra = "")
{
    return "<version><lvref handle=\"v_Document-" + std::to_string(100 + N) + "\"/><videntifier>" +
           std::to_string(N) + "</videntifier><getcontentlength>" + std::to_string(1000 * N) +
           "</getcontentlength><date>2020-0" + std::to_string(N % 9 + 1) +
           "-02T03:04:05Z</date><comment><![CDATA[c" + std::to_string(N) +
           "]]></comment><owner><lvref handle=\"User-5\"><username><![CDATA[alice]]></username></lvref></owner>"
           "<getcontenttype>text/plain</getcontenttype><document><![CDATA[r.txt]]></document>" +
           Extra + "</version>";
}

std::string VersionsReply(const std::string& Versions)
{
    return "<multistatus><response><href>/lvweb/View/File-20</href><propstat><prop><versions>" + Versions +
           "</versions></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>";
}

class PropRepliesTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        Free();
        PlvRootTest::TearDown();
    }
    NTSTATUS Versions(const std::string& Body)
    {
        Free();
        TestReply R(Body);
        UNICODE_STRING Target;
        RtlInitUnicodeString(&Target, u"File-20");
        return PlvHttp_ParsePropfindVersionsResponse(nullptr, 0x40000, &Target, 5, *R, 0x60500, &Records);
    }
    PlvVersionRecord* Record(LONG I) { return (PlvVersionRecord*)Records->Items[I]; }
    void Free()
    {
        if (Records != nullptr) {
            PtrVector_FreeItems(Records);
            PtrVector_Delete(&Records);
        }
    }
    PtrVector* Records = nullptr;
};

TEST_F(PropRepliesTest, VersionsBecomeRecordsFieldByField)
{
    ASSERT_EQ(STATUS_SUCCESS,
              Versions(VersionsReply(VersionXml(1) + VersionXml(2, "<ispreferred/><modified_by>x</modified_by>") +
                                     VersionXml(3, "<modified_by></modified_by><unknown>v</unknown>"))));
    ASSERT_EQ(3, Records->Count);
    for (LONG I = 0; I < 3; I++) {
        PlvVersionRecord* R = Record(I);
        int N = I + 1;
        SCOPED_TRACE(N);
        std::string Handle = "v_Document-" + std::to_string(100 + N), Comment = "c" + std::to_string(N);
        EXPECT_EQ(sizeof(PlvVersionRecord) + Handle.size() + Comment.size() + 5 + 10 + 4, R->TotalLength);
        EXPECT_EQ(2020, R->Date.Year);
        EXPECT_EQ(N % 9 + 1, R->Date.Month);
        EXPECT_EQ(5, R->Date.Second);
        EXPECT_EQ(1000u * N, R->Size);
        EXPECT_EQ(5u, R->Owner);
        EXPECT_EQ(N, R->VIdentifier);
        EXPECT_EQ(Handle, Packed(R, R->Handle));
        EXPECT_EQ("r.txt", Packed(R, R->Document));
        EXPECT_EQ("text/plain", Packed(R, R->ContentType));
        EXPECT_EQ(Comment, Packed(R, R->Comment));
    }
    EXPECT_EQ(0, Record(0)->Flags);
    EXPECT_EQ(PLV_VERSION_PREFERRED | PLV_VERSION_MODIFIED, Record(1)->Flags);
    EXPECT_EQ(0, Record(2)->Flags);
}

TEST_F(PropRepliesTest, SplitTextsMissingPartsAndTheLimit)
{
    // A comment that held "]]>" arrives in two sections and reads whole.
    ASSERT_EQ(STATUS_SUCCESS, Versions(VersionsReply("<version><comment><![CDATA[a]]]]><![CDATA[>b]]></comment>"
                                                     "<videntifier>1</videntifier></version><version></version>")));
    ASSERT_EQ(1, Records->Count);
    EXPECT_EQ("a]]>b", Packed(Record(0), Record(0)->Comment));

    const char* Missing[] = {
        "<multistatus></multistatus>",
        "<multistatus><response><propstat><prop><versions>x</versions></prop></propstat></response></multistatus>",
        "<multistatus><response><href>h</href><propstat><prop></prop></propstat></response></multistatus>",
    };
    for (const char* Body : Missing) {
        ASSERT_EQ(STATUS_SUCCESS, Versions(Body)) << Body;
        EXPECT_EQ(0, Records->Count) << Body;
    }
    std::string Many;
    for (ULONG N = 0; N < PLV_VERSIONS_MAX + 5; N++)
        Many += VersionXml(1);
    ASSERT_EQ(STATUS_SUCCESS, Versions(VersionsReply(Many)));
    EXPECT_EQ((LONG)PLV_VERSIONS_MAX, Records->Count);

    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, Versions(""));
    EXPECT_EQ(nullptr, Records);
}

TEST_F(PropRepliesTest, ChosenPropertiesOfTheFirstResponse)
{
    std::string Body = "<multistatus><response><href>/base/lvweb/View/File-20</href><propstat><prop>"
                       "<displayname><![CDATA[Q]]]]><![CDATA[>1]]></displayname><summary lang=\"en\">text</summary>"
                       "<flag/></prop></propstat><after>x</after></response>"
                       "<response><href>/lvweb/View/File-21</href></response></multistatus>";
    TestReply R(Body);
    PlvPropertyReply* Reply = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlvHttp_ParsePropertyResponse(nullptr, 0x80000, *R, 0, &Reply));
    ASSERT_NE(nullptr, Reply);
    std::string Copy(Reply->Text.Buffer, Reply->Text.Length);
    EXPECT_EQ(std::string::npos, Copy.find("after"));
    EXPECT_EQ("File-20", Copy.substr(Reply->HrefNameOffset, Reply->HrefNameLength));
    ASSERT_EQ(3, Reply->Properties->Count);
    struct Expected {
        const char* Tag;
        const char* Name;
        const char* Value;
    } Rows[] = {
        {"displayname", "displayname", "Q]]]]><![CDATA[>1"},
        {"summary lang=\"en\"", "summary", "text"},
        {"flag", "flag", ""},
    };
    for (LONG I = 0; I < 3; I++) {
        auto* E = (PlvPropertyEntry*)Reply->Properties->Items[I];
        EXPECT_EQ(Rows[I].Tag, Copy.substr(E->TagOffset, E->TagLength));
        EXPECT_EQ(Rows[I].Name, Copy.substr(E->NameOffset, E->NameLength));
        EXPECT_EQ(Rows[I].Value, Copy.substr(E->ValueOffset, E->ValueLength));
    }
    PlvPropertyReply_Free(Reply);
    Pool_Free(Reply);

    struct Failing {
        const char* Body;
        NTSTATUS Status;
    } Cases[] = {
        {"<multistatus></multistatus>", STATUS_MORE_ENTRIES},
        {"<response><propstat><prop><a/></prop></propstat></response>", STATUS_DATA_ERROR},
        {"<response><href>h</href></response>", STATUS_DATA_ERROR},
        // The href is closed only after "prop": the name would lie outside the kept text.
        {"<response><href>/a/File-1</hr><propstat><prop><a/></prop></propstat><href>/b</href></response>",
         STATUS_DATA_ERROR},
        {"", STATUS_BUFFER_TOO_SMALL},
    };
    for (const Failing& C : Cases) {
        TestReply F(C.Body);
        Reply = nullptr;
        EXPECT_EQ(C.Status, PlvHttp_ParsePropertyResponse(nullptr, 0x80000, *F, 0, &Reply)) << C.Body;
        EXPECT_EQ(nullptr, Reply);
    }
}

TEST_F(PropRepliesTest, EveryCutOfAReplyStaysInsideIt)
{
    std::string Body = VersionsReply(VersionXml(1, "<ispreferred/>") + VersionXml(2));
    for (size_t Cut = 0; Cut <= Body.size(); Cut++) {
        NTSTATUS Status = Versions(Body.substr(0, Cut));
        EXPECT_TRUE(Status == STATUS_SUCCESS || Status == STATUS_BUFFER_TOO_SMALL) << Cut;
        TestReply R(Body.substr(0, Cut));
        PlvPropertyReply* Reply = nullptr;
        if (PlvHttp_ParsePropertyResponse(nullptr, 0x80000, *R, 0, &Reply) == STATUS_SUCCESS) {
            PlvPropertyReply_Free(Reply);
            Pool_Free(Reply);
        }
    }
    EXPECT_EQ(STATUS_SUCCESS, Versions(Body));
    EXPECT_EQ(2, Records->Count);
}

}
