// An upload that the server's front end challenges, with the driver in
// plvmrxd behind the gateway's sessions: the refused round and the
// answered one each carry the whole file, read again from its start, and
// the server stores it byte for byte.
#include "gateway/tests/uploadtesting.h"

#include "gatewayhost.h"
#include "gateway/client/httpclientuploadbulk.h"

#include "cred/credtest.h"
#include "support/regkey.h"

namespace {

class GatewayUploadTest : public GatewayHostTest<UploadTest> {
protected:
    void SetUp() override
    {
        GatewayHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Access->serverAddress = ServerAddress();
    }
};

// The body length the server's log line names.
ULONGLONG BodyLength(const std::string& line)
{
    size_t At = line.find("\"body_length\": ");
    return At == std::string::npos ? 0 : std::stoull(line.substr(At + 15));
}

TEST_F(GatewayUploadTest, AChallengedUploadSendsTheWholeFileAgainWithTheAnswer)
{
    const std::string Bytes = BinaryBytes(100000, 11);
    WriteLocal(u"C:\\up\\again.bin", Bytes);
    Settings->TransmissionBufferSize = 8192;
    const struct {
        const char* Scheme;
        const char* Kept;    // the server log's Authorization line
    } Cases[] = {{"basic", "Authorization: Basic"}, {"digest", "Authorization: Digest"}};
    for (const auto& C : Cases) {
        const std::string Scheme = C.Scheme;
        SCOPED_TRACE(Scheme);
        Access->webUserName.clear();
        Access->webPassword.clear();
        CredTest_Answer(u"Lumavault\\alice", u"alice-demo");
        std::string Title = "Challenged " + Scheme;
        WString WideTitle;
        WideTitle.AssignAnsi(Title.c_str());
        Record File({{u"parent", u"Collection-13"}, {u"title", WideTitle.GetText()}}, u"C:\\up\\again.bin");
        auto Client = std::make_unique<CHttpClientUpload>(&Owner);
        ASSERT_EQ(Client->Prepare(Access.get(), Settings.Get(), TRUE, &File), 0);
        EXPECT_EQ(Exchange(Client.get(),
                           "/lvcgi/lv.py/ApplyUpload/Collection-13?plv-fault=challenge=ApplyUpload:" + Scheme),
                  201u);
        Client.reset();
        std::vector<std::string> Log = Server.LogLines();
        ASSERT_GE(Log.size(), 2u);
        const std::string& Refused = Log[Log.size() - 2];
        const std::string& Answered = Log.back();
        // A scheme the access data remembers goes first; the front end asks for its own.
        EXPECT_EQ(Refused.find(C.Kept), std::string::npos) << Refused;
        EXPECT_NE(Answered.find(C.Kept), std::string::npos) << Answered;
        EXPECT_GT(BodyLength(Refused), Bytes.size());
        EXPECT_EQ(BodyLength(Answered), BodyLength(Refused));
        std::vector<std::string> Stored = Lines(Check({"children", Repository, "Collection-13"}));
        EXPECT_TRUE(Has(Stored, Title + " " + Sha256(Bytes) + " application/octet-stream"));
    }
}

TEST_F(GatewayUploadTest, AnNtlmRoundCarriesNoBodyOnlyWhereTheHeaderSaysSo)
{
    RegistryKey Options(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\UserGateway");
    ASSERT_EQ(Options.Create(), ERROR_SUCCESS);
    Options.SetDword(u"AuthOptions", 0x1);
    // The NEGOTIATE round goes on the refused request's connection, as a
    // first resend: the body is held back only below this limit.
    LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"WWWAuth.NTLM.MaxResends", 2);
    // The credential the console would have stored for the server.
    PlvCredReply Request = {};
    BYTE Room[1088] = {};
    Request.Flags = PLV_CREDREQ_ENTRY_ALL;
    WCHAR User[40];
    DWORD Chars = 40;
    ASSERT_TRUE(GetUserNameW(User, &Chars));
    memcpy(Request.Domain, u"HOME", 8);
    memcpy(Request.UserName, User, Chars * sizeof(WCHAR));
    Request.DataLength = 312;
    PlvCredEntry Entry = {};
    Entry.Type = PLV_CRED_NTLM;
    std::string Address = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
    memcpy(Entry.Url, Address.data(), Address.size());
    strcpy(Entry.Realm, "LUMAVAULT");
    strcpy(Entry.Domain, "Lumavault");
    strcpy(Entry.User, "alice");
    strcpy(Entry.Password, "alice-demo");
    memcpy(Request.Data, &Entry, sizeof Entry);
    memcpy(Room, &Request, sizeof Request);
    HANDLE Device = CreateFileW(u"\\\\.\\PLVMRXDN", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(Device, INVALID_HANDLE_VALUE);
    DWORD Bytes = 0;
    EXPECT_TRUE(DeviceIoControl(Device, IOCTL_PLVMRX_SETUSERCRED, Room, sizeof Room, NULL, 0, &Bytes, NULL));
    CloseHandle(Device);

    const std::string Content = BinaryBytes(60000, 12);
    WriteLocal(u"C:\\up\\ntlm.bin", Content);
    Record File({{u"parent", u"Collection-13"}, {u"title", u"Challenged ntlm"}}, u"C:\\up\\ntlm.bin");
    auto Client = std::make_unique<CHttpClientUpload>(&Owner);
    ASSERT_EQ(Client->Prepare(Access.get(), Settings.Get(), TRUE, &File), 0);
    size_t Before = Server.LogLines().size();
    EXPECT_EQ(Exchange(Client.get(), "/lvcgi/lv.py/ApplyUpload/Collection-13?plv-fault=challenge=ApplyUpload:ntlm"),
              201u);
    Client.reset();
    std::vector<std::string> Log = Server.LogLines();
    ASSERT_EQ(Log.size(), Before + 3);
    // Refused without a session, the NEGOTIATE round with an empty body,
    // then the whole file with the AUTHENTICATE message.
    EXPECT_GT(BodyLength(Log[Before]), Content.size());
    EXPECT_NE(Log[Before + 1].find("Authorization: NTLM [type 1]"), std::string::npos) << Log[Before + 1];
    EXPECT_NE(Log[Before + 1].find("Content-Length: 0"), std::string::npos) << Log[Before + 1];
    EXPECT_EQ(BodyLength(Log[Before + 1]), 0u);
    EXPECT_NE(Log[Before + 2].find("Authorization: NTLM [type 3"), std::string::npos) << Log[Before + 2];
    EXPECT_EQ(BodyLength(Log[Before + 2]), BodyLength(Log[Before]));
    std::vector<std::string> Stored = Lines(Check({"children", Repository, "Collection-13"}));
    EXPECT_TRUE(Has(Stored, "Challenged ntlm " + Sha256(Content) + " application/octet-stream"));

    // The bulk client announces its whole body in every round and sends it.
    Record Main({}, u"C:\\up\\bulk");
    Record Part({{u"title", u"Bulk ntlm"}}, u"C:\\up\\ntlm.bin");
    auto Bulk = std::make_unique<CHttpClientUploadBulk>(&Owner);
    ASSERT_EQ(Bulk->PrepareBulk(Access.get(), Settings.Get(), TRUE, &Main, 1, &Part), 0);
    Before = Server.LogLines().size();
    EXPECT_EQ(Exchange(Bulk.get(),
                       "/lvcgi/lv.py/ApplyUploadBulk/Collection-13/multidocument?plv-fault=challenge=ApplyUploadBulk:ntlm"),
              201u);
    Bulk.reset();
    Log = Server.LogLines();
    // The scheme the access data now knows starts with the NEGOTIATE message.
    ASSERT_EQ(Log.size(), Before + 2);
    EXPECT_NE(Log[Before].find("Authorization: NTLM [type 1]"), std::string::npos) << Log[Before];
    EXPECT_NE(Log[Before + 1].find("Authorization: NTLM [type 3"), std::string::npos) << Log[Before + 1];
    EXPECT_EQ(BodyLength(Log[Before + 1]), BodyLength(Log[Before]));
    EXPECT_GT(BodyLength(Log[Before]), Content.size());
    Stored = Lines(Check({"children", Repository, "Collection-13"}));
    EXPECT_TRUE(Has(Stored, "Bulk ntlm " + Sha256(Content) + " application/octet-stream"));
}

}  // namespace
