// HTTP dump files: their place and name, their content in order, and no
// credential or session cookie in them.
#include "propfinddump.h"

#include "devstate.h"
#include "settings.h"
#include "tracedump.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class HttpDumpTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PlvDeviceState_Init(&State);
        PlvDevice = &State;
        std::u16string Folder = u"C:\\Logs";
        Folder.copy(PlvLogFolder, Folder.size());
        std::filesystem::create_directories(Root() + "/C/Logs/HttpDump");
        X.Config = HttpClientConfig_New();
        X.ConnectParams = HttpConnectParams_New();
        ANSI_STRING Url;
        RtlInitAnsiString(&Url, "http://docs.example:8080/base/");
        URLString_Assign(&X.Config->Server, &Url);
        AString_Assign(&X.Config->UserName, "alice", -1);
        AString_Assign(&X.Config->Password, "secret-password", -1);
        X.Request = PlvHttpRequest_New(X.Config, X.ConnectParams);
        X.Request->Flags = HTTP_REQUEST_KEEP_ALIVE | HTTP_REQUEST_RSC;
        HttpRequestHeaderSet* Set = nullptr;
        PlvHttpRequest_GetHeaders(X.Request, &Set);
        X.RequestHeaders = Set;
        AString_Assign(&Set->Command, "PROPFIND/Collection-45", -1);
        AString_Assign(&Set->FirstLine, "POST /base/lvcgi/lv.py/PROPFIND/Collection-45 HTTP/1.1", -1);
        HeaderSet_AddText(Set, "Authorization", "Basic YWxpY2U6c2VjcmV0");
        HeaderSet_AddText(Set, "Cookie", "VelinUser=session-secret");
        HeaderSet_AddText(Set, "Depth", "1");
        PlvHttpRequest_AppendBody(X.Request, "<login><password>pw-secret</password></login>");
        X.Response = PlvHttpResponse_New();
        std::string Raw = "HTTP/1.1 207 Multi-Status\r\nSet-Cookie: VelinUser=new-secret\r\nContent-Length: 14\r\n\r\n"
                          "<multistatus/>";
        PlvHttpResponse_ProcessReceived(X.Response, Raw.data(), (ULONG)Raw.size());
    }
    void TearDown() override
    {
        HttpExchange_Free(&X);
        RtlZeroMemory(PlvLogFolder, sizeof PlvLogFolder);
        PlvDevice = nullptr;
        PlvRootTest::TearDown();
    }
    std::string OnlyDump()
    {
        std::string Found;
        for (const auto& File : std::filesystem::directory_iterator(Root() + "/C/Logs/HttpDump")) {
            EXPECT_TRUE(Found.empty()) << "more than one dump file";
            Found = File.path().string();
        }
        std::ifstream In(Found, std::ios::binary);
        std::stringstream Text;
        Text << In.rdbuf();
        Name = std::filesystem::path(Found).filename().string();
        return Text.str();
    }

    PlvDeviceState State{};
    HttpExchange X{};
    std::string Name;
};

TEST_F(HttpDumpTest, DumpHoldsTheExchangeWithoutSecrets)
{
    ASSERT_EQ(STATUS_SUCCESS, PlvHttpDump_Write(&X));
    std::string Dump = OnlyDump();
    EXPECT_EQ(0u, Name.rfind("QNV_docs.example_PROPFIND_Collection-45[", 0)) << Name;
    EXPECT_EQ(".log", Name.substr(Name.size() - 4));
    EXPECT_EQ(0u, Dump.rfind("ConnectionParams:\r\n", 0));
    EXPECT_NE(std::string::npos, Dump.find("\r\nhttp://docs.example:8080/base/\r\n(na)\r\n(na)\r\nalice\r\n"));
    EXPECT_NE(std::string::npos,
              Dump.find("\r\nRequestFlags: U8=0, KA=-1, EC=0, AA=0, CSD=0, AUXH=0, RSC=-1\r\n"));
    EXPECT_NE(std::string::npos,
              Dump.find("\r\nClientRequest:\r\nPOST /base/lvcgi/lv.py/PROPFIND/Collection-45 HTTP/1.1\r\n"
                        "Authorization: " LOG_MASK_TEXT "\r\nCookie: " LOG_MASK_TEXT "\r\nDepth: 1\r\n\r\n"));
    EXPECT_NE(std::string::npos, Dump.find("\r\nServerResponse:\r\nHTTP/1.1 207 Multi-Status\r\nSet-Cookie: " LOG_MASK_TEXT
                                           "\r\nContent-Length: 14\r\n\r\n<multistatus/>"));
    for (const char* Secret : {"YWxpY2U6c2VjcmV0", "session-secret", "new-secret", "pw-secret", "secret-password"})
        EXPECT_EQ(std::string::npos, Dump.find(Secret)) << Secret;

    // Without the subfolder nothing is written and the result stays 0;
    // without a log folder there is no path.
    std::filesystem::remove_all(Root() + "/C/Logs/HttpDump");
    EXPECT_EQ(STATUS_SUCCESS, PlvHttpDump_Write(&X));
    RtlZeroMemory(PlvLogFolder, sizeof PlvLogFolder);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, PlvHttpDump_Write(&X));
}

}
