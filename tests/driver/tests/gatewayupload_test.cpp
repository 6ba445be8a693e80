// An upload that the server's front end challenges, with the driver in
// plvmrxd behind the gateway's sessions: the refused round and the
// answered one each carry the whole file, read again from its start, and
// the server stores it byte for byte.
#include "uploadtesting.h"

#include "drivercred.h"

#include "cred/credtest.h"
#include "support/regkey.h"
#include "testing/hosttest.h"

namespace {

class GatewayUploadTest : public PlvHostTestOf<UploadTest> {
protected:
    void SetUp() override
    {
        UploadTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!CanMount())
            GTEST_SKIP() << "the host needs root and /dev/fuse";
        ASSERT_NO_FATAL_FAILURE(RegisterDriver(PLV_DRIVER));
        ASSERT_NO_FATAL_FAILURE(StartHost(PLV_HOST));
        RegistryKey Info(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\UserInfo");
        ASSERT_EQ(Info.Create(), ERROR_SUCCESS);
        Info.SetString(u"HOME", u"Domain");
        ASSERT_EQ(DriverCred_SendWindowsLogon(PlvCredEntry{}), S_OK);
        std::string Address = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        Access->serverAddress.assign(Address.begin(), Address.end());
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
        ASSERT_EQ(Client->Prepare(Access.get(), Settings, TRUE, &File), 0);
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

}  // namespace
