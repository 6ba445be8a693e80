// The emulated document server as the peer of the server operations' tests:
// started with a JSON seed, a map session of the seed's user pointed at it,
// a login through the request set-up and senders, and the JSON fields of
// its request log.
#pragma once

#include "httptest.h"
#include "rxcontexttest.h"

#include "devstate.h"
#include "driveconn.h"
#include "entryrecord.h"
#include "k2u.h"
#include "mapsession.h"
#include "netquery.h"
#include "propfind.h"
#include "propparse.h"
#include "request.h"
#include "response.h"
#include "savedconn.h"
#include "sessionstate.h"
#include "settings.h"
#include "xmlbody.h"

#include "testing/plvtest.h"
#include "mappasswordtest.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The string value of Key in one JSON line of the server's log, its escapes
// decoded (\uXXXX below 0x80 only, which is all the request bodies hold);
// "<none>" when the key is absent.
inline std::string ServerTest_LogField(const std::string& Line, const std::string& Key)
{
    size_t At = Line.find("\"" + Key + "\": \"");
    if (At == std::string::npos)
        return "<none>";
    std::string Value;
    for (size_t I = At + Key.size() + 5; I < Line.size() && Line[I] != '"'; I++) {
        if (Line[I] != '\\') {
            Value += Line[I];
            continue;
        }
        char C = Line[++I];
        switch (C) {
        case 'r': Value += '\r'; break;
        case 'n': Value += '\n'; break;
        case 't': Value += '\t'; break;
        case 'u': Value += (char)std::stoi(Line.substr(I + 1, 4), nullptr, 16); I += 4; break;
        default: Value += C; break;
        }
    }
    return Value;
}

// The seed of a server whose root Collection-1 holds the folder Reports
// (Collection-12) with Children, its items as JSON, for StartServer's user
// alice.
inline std::string ServerTest_ReportsSeed(const std::string& Children)
{
    return "{\"root\": \"Collection-1\", \"users\": ["
           "{\"username\": \"alice\", \"password\": \"pw\", \"handle\": \"User-5\"}],"
           "\"items\": [{\"kind\": \"Collection\", \"name\": \"Reports\", \"handle\": \"Collection-12\", "
           "\"children\": [" +
           Children + "]}]}";
}

// The server's names are ASCII; anything else shows as '?'.
inline std::string ServerTest_Narrow(UNICODE_STRING S)
{
    std::string Out;
    for (USHORT I = 0; I < S.Length / 2; I++)
        Out += S.Buffer[I] < 0x80 ? (char)S.Buffer[I] : '?';
    return Out;
}

// The long names of a folder's children on the server, queried through Rx.
inline std::vector<std::string> ServerTest_Children(PRX_CONTEXT Rx, PCWSTR Folder)
{
    PtrVector* Listing = nullptr;
    EXPECT_EQ(STATUS_SUCCESS, PlvNetQueryDirectory(Rx, Folder, nullptr, &Listing));
    std::vector<std::string> Names;
    for (LONG I = 0; Listing != nullptr && I < Listing->Count; I++) {
        auto* E = (PlvDirEntry*)Listing->Items[I];
        Names.push_back(ServerTest_Narrow(PlvDirEntry_Text(E, E->LongName)));
    }
    PlvHttp_FreeEntries(Listing);
    return Names;
}

// Whether the server started with "--repository Repository" stores a
// version with exactly these bytes. The server writes its files anew and
// renames them into place, so a file may go while this looks: it counts as
// not there.
inline bool ServerTest_Stored(const std::string& Repository, const std::string& Content)
{
    std::error_code Error;
    for (std::filesystem::recursive_directory_iterator File(Repository, Error), End; !Error && File != End;
         File.increment(Error)) {
        std::error_code Gone;
        if (!File->is_regular_file(Gone) || File->file_size(Gone) != Content.size())
            continue;
        std::stringstream Bytes;
        Bytes << std::ifstream(File->path(), std::ios::binary).rdbuf();
        if (Bytes.str() == Content)
            return true;
    }
    return false;
}

// Waits up to twenty seconds for every deferred job of State to end.
inline bool ServerTest_JobsEnded(PlvDeviceState* State)
{
    for (int I = 0; I < 2000; I++) {
        ExAcquireFastMutex(&State->PlvGlobalLock);
        bool Empty = IsListEmpty(&State->DeferredJobs);
        ExReleaseFastMutex(&State->PlvGlobalLock);
        if (Empty)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A map session of the user alice (password "pw") on the emulated server
// started with Seed and the server's further Options; Login() opens the
// server session the way a login stores it.
class ServerTest : public PlvRootTest {
protected:
    void StartServer(const std::string& Seed, std::vector<std::string> Options = {})
    {
        PsockStartParams Params = {};
        Params.ConnectTimeout = 50;
        Params.ReceiveTimeout = 50;
        Params.SendTimeout = 50;
        ASSERT_EQ(1u, PSOCK_Startup(&Params));
        PlvDeviceState_Init(&State);
        PlvDevice = &State;
        std::string SeedFile = Root() + "/seed.json";
        HttpTest_WriteFile(SeedFile, Seed);
        Options.insert(Options.end(), {"--seed", SeedFile});
        if (!Server.Start(Root(), Options)) {
            if (PlvTest_InCi())
                FAIL() << "the emulated server did not start";
            GTEST_SKIP() << "the emulated server did not start";
        }
        std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        std::u16string Address(Url.begin(), Url.end()), User = u"alice", Password = u"pw";
        Address.copy(Map.ServerAddress, Address.size());
        User.copy(Map.UserName, User.size());
        MapPasswordTest_Set(Map, Password);
        Session.ServerMap = &Map;
        PlvSavedConnections_Init(&Session);
        Started = true;
    }
    // StartServer, then Login(); false when the server did not start (the
    // test is then skipped or failed) or the login failed, fatally, so that
    // the test body does not run.
    bool StartLoggedOn(const std::string& Seed, std::vector<std::string> Options = {})
    {
        StartServer(Seed, std::move(Options));
        if (Started)
            [&] { ASSERT_EQ(STATUS_SUCCESS, Login()); }();
        return Started && !HasFatalFailure();
    }
    void TearDown() override
    {
        if (Started) {
            PlvSavedConnections_Reset(&Session, TRUE);
            for (AString* S : {&Session.UserHandle, &Session.CookieText, &Session.SchemaVersion, &Session.ErrorText})
                AString_Free(S);
            // The login results that express logins store.
            Connection_FreeAll(&State);
            Server.Stop();
        }
        PlvDevice = nullptr;
        PlvRootTest::TearDown();
    }

    // The login body posted to "Login", its reply evaluated as a login reply
    // and stored in the session; the final status.
    NTSTATUS Login()
    {
        PlvServerOp Op{};
        EXPECT_TRUE(PlvServerOp_InitForLogin(PLVOP_LOGIN, &Op, &Session, nullptr));
        HttpExchange X;
        AString Body{};
        NTSTATUS Status = PlvHttp_SetupRequest(&State, &Session, "POST", "Login", PLV_SETUP_NO_TARGET | PLV_SETUP_LOGIN,
                                               &Op, &X);
        if (Status == STATUS_SUCCESS)
            Status = PlvXmlBody_BuildLogin("alice", "pw", "Lumavault", &Body);
        if (Status == STATUS_SUCCESS) {
            EXPECT_TRUE(AString_Assign(&X.RequestBody->ContentType, "text/xml", -1));
            EXPECT_EQ(0, PlvHttpRequest_AppendBody(X.Request, Body.Buffer));
            Status = PlvHttp_SendForSession(&Session, &X);
            Status = PlvHttp_ProcessServerResponse("Login", PLV_REPLY_LOGIN, Status, &X, &Op);
            PlvSession_StoreLoginReply(&Op, &Session);
        }
        AString_Free(&Body);
        PlvHttp_FreeRequest(&X);
        PlvServerOp_FreeStrings(&Op.Result);
        PlvServerOp_Free(&Op);
        return Status;
    }

    // A refused session logs in again through the login dialog, which Dialog
    // answers; user mode is up and login reflection on. The driver reset
    // between tests turns it off again.
    void ReloginThroughDialog(PLVK2U_LOGIN_DLG Dialog)
    {
        std::u16string(u"Lumavault").copy(Map.Domain, 9);
        State.TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_RELOGIN_THROUGH_DIALOG)] = TRUE;
        PlvK2U.LoginDlg = Dialog;
        PlvK2U_PromptSwitch = TRUE;
        PlvReflectLogin = 1;
        PlvUserModeReady = 1;
    }

    // Version and size of Handle in a depth-1 listing of Folder; unchanged
    // when it is not listed.
    void ListedVersion(PCWSTR Folder, const std::u16string& Handle, SHORT* Version, LONGLONG* Size)
    {
        PlvServerOp Op{};
        ASSERT_TRUE(PlvServerOp_Init(PLVOP_QUERYDIR, &Op, &Session, Folder));
        Op.RequestBits = 1;
        ASSERT_EQ(STATUS_SUCCESS, PlvHttp_NRExPropfind(&State, &Session, &Op));
        auto* Entries = (PtrVector*)Op.Results;
        for (LONG I = 0; Entries != nullptr && I < Entries->Count; I++) {
            auto* D = (PlvDirEntry*)Entries->Items[I];
            UNICODE_STRING H = PlvDirEntry_Text(D, D->ObjectHandle);
            if (std::u16string(H.Buffer, H.Length / 2) == Handle) {
                *Version = D->Version;
                *Size = D->EndOfFile;
            }
        }
        PlvHttp_FreeEntries(Entries);
        Op.Results = nullptr;
        PlvServerOp_FreeStrings(&Op.Result);
        PlvServerOp_Free(&Op);
    }

    // The request log's lines from index From on, once Count of them are there.
    std::vector<std::string> LogFrom(size_t From, size_t Count = 1)
    {
        std::vector<std::string> Lines;
        HttpTest_WaitFor([&] {
            Lines = Server.LogLines();
            return Lines.size() >= From + Count;
        });
        return Lines.size() > From ? std::vector<std::string>(Lines.begin() + (LONG)From, Lines.end())
                                   : std::vector<std::string>();
    }

    PlvEmulatedServer Server;
    PlvDeviceState State{};
    PlvServerMap Map{};
    PlvMapSession Session{};
    bool Started = false;
};
