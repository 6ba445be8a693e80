// Saved connections of a map session over real kernel sockets to a loopback
// peer: a fifth idle connection is closed, an expired one is closed and the
// next one reused, a disconnected one ends the search, a reset closes every
// slot once.
#include "savedconn.h"

#include "httptest.h"

#include "devstate.h"
#include "settings.h"
#include "textutil.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"
#include "wsk/wsktest.h"

#include <chrono>
#include <thread>
#include <vector>

namespace {

class SavedConnectionTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PsockStartParams Params = {};
        Params.ConnectTimeout = 50;
        Params.ReceiveTimeout = 50;
        Params.SendTimeout = 50;
        ASSERT_EQ(1u, PSOCK_Startup(&Params));
        OpenAtStart = WskTest_OpenSockets();
        Listener = WskTestListener_Start(FALSE);
        ASSERT_NE(nullptr, Listener);
        PlvSavedConnections_Init(&Session);
        PlvConnectionExpirySeconds = 30;
    }
    void TearDown() override
    {
        PlvSavedConnections_Reset(&Session, TRUE);
        for (LONG Peer : Peers)
            WskTestPeer_Close(Peer, FALSE);
        WskTestListener_Stop(Listener);
        EXPECT_EQ(OpenAtStart, WskTest_OpenSockets());
        PlvRootTest::TearDown();
    }

    // A connection record whose kernel socket is connected to the peer and
    // that had its last 2xx reply Age seconds ago.
    HttpClientSocket Connected(LONGLONG AgeSeconds = 0)
    {
        HttpClientSocket C{};
        C.Socket = TlsTest_ConnectSocket(htons(WskTestListener_Port(Listener)));
        EXPECT_NE(INVALID_SOCKET, C.Socket);
        Peers.push_back(WskTestListener_Accept(Listener, 5000));
        PSOCK_Record(C.Socket)->KeptSince = Time_Now() - AgeSeconds * 10000000;
        return C;
    }
    ULONG SlotsHeld() const
    {
        ULONG Held = 0;
        for (LONG64 Slot : Session.SavedConnections.Slots)
            Held += Slot != PLV_SAVED_CONNECTION_FREE;
        return Held;
    }

    PlvMapSession Session{};
    WskTestListener* Listener = nullptr;
    std::vector<LONG> Peers;
    ULONG OpenAtStart = 0;
};

TEST_F(SavedConnectionTest, FourConnectionsAreKeptAndTheFifthClosed)
{
    std::vector<SOCKET> Saved;
    for (int I = 0; I < 4; I++) {
        HttpClientSocket C = Connected();
        SOCKET Socket = C.Socket;
        EXPECT_TRUE(PlvSavedConnection_Save(&Session, &C));
        EXPECT_EQ(INVALID_SOCKET, C.Socket);
        Saved.push_back(Socket);
    }
    EXPECT_EQ(4u, SlotsHeld());
    ULONG Open = WskTest_OpenSockets();
    HttpClientSocket Fifth = Connected();
    EXPECT_FALSE(PlvSavedConnection_Save(&Session, &Fifth));
    EXPECT_EQ(INVALID_SOCKET, Fifth.Socket);
    EXPECT_EQ(Open, WskTest_OpenSockets());
    // Reuse takes them in slot order and marks them reused; each is saved
    // again after its exchange.
    std::vector<HttpClientSocket> Taken(4);
    for (int I = 0; I < 4; I++) {
        ASSERT_TRUE(PlvSavedConnection_TryReuse(&Session, &Taken[I]));
        EXPECT_EQ(Saved[I], Taken[I].Socket);
        EXPECT_EQ(1, Taken[I].Reused);
    }
    HttpClientSocket Empty{};
    EXPECT_FALSE(PlvSavedConnection_TryReuse(&Session, &Empty));
    for (HttpClientSocket& C : Taken)
        EXPECT_TRUE(PlvSavedConnection_Save(&Session, &C));
    EXPECT_EQ(4u, SlotsHeld());
    // A record without a connection is not saved.
    HttpClientSocket None{};
    None.Socket = INVALID_SOCKET;
    EXPECT_FALSE(PlvSavedConnection_Save(&Session, &None));
}

TEST_F(SavedConnectionTest, ExpiredConnectionsAreClosedAndTheNextReused)
{
    HttpClientSocket Old = Connected(31), Fresh = Connected(5);
    SOCKET FreshSocket = Fresh.Socket;
    ASSERT_TRUE(PlvSavedConnection_Save(&Session, &Old));
    ASSERT_TRUE(PlvSavedConnection_Save(&Session, &Fresh));
    ULONG Open = WskTest_OpenSockets();
    HttpClientSocket C{};
    ASSERT_TRUE(PlvSavedConnection_TryReuse(&Session, &C));
    EXPECT_EQ(FreshSocket, C.Socket);
    EXPECT_EQ(Open - 1, WskTest_OpenSockets());
    EXPECT_EQ(0u, SlotsHeld());
    HttpSocket_CloseHandle(C.Socket, TRUE);

    // Without an expiry a connection of any age is reused.
    PlvConnectionExpirySeconds = 0;
    HttpClientSocket Ancient = Connected(100000);
    SOCKET AncientSocket = Ancient.Socket;
    ASSERT_TRUE(PlvSavedConnection_Save(&Session, &Ancient));
    HttpClientSocket D{};
    ASSERT_TRUE(PlvSavedConnection_TryReuse(&Session, &D));
    EXPECT_EQ(AncientSocket, D.Socket);
    HttpSocket_CloseHandle(D.Socket, TRUE);
}

TEST_F(SavedConnectionTest, ADisconnectedConnectionEndsTheSearch)
{
    HttpClientSocket Dropped = Connected(), Live = Connected();
    SOCKET DroppedSocket = Dropped.Socket;
    ASSERT_TRUE(PlvSavedConnection_Save(&Session, &Dropped));
    ASSERT_TRUE(PlvSavedConnection_Save(&Session, &Live));
    WskTestPeer_Close(Peers[0], FALSE);
    Peers.erase(Peers.begin());
    auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (PSOCK_Connected(PSOCK_Record(DroppedSocket)) && std::chrono::steady_clock::now() < Until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    HttpClientSocket C{};
    EXPECT_FALSE(PlvSavedConnection_TryReuse(&Session, &C));
    EXPECT_EQ(1u, SlotsHeld());
    // The next request takes the live one.
    EXPECT_TRUE(PlvSavedConnection_TryReuse(&Session, &C));
    HttpSocket_CloseHandle(C.Socket, TRUE);
}

TEST_F(SavedConnectionTest, ResetClosesEverySlotOnce)
{
    HttpClientSocket A = Connected(), B = Connected();
    ASSERT_TRUE(PlvSavedConnection_Save(&Session, &A));
    Session.SavedConnections.AsyncSlots[2] = (LONG64)B.Socket;
    EXPECT_EQ(OpenAtStart + 2, WskTest_OpenSockets());
    PlvSavedConnections_Reset(&Session, TRUE);
    EXPECT_EQ(0, Session.SavedConnections.Mode);
    EXPECT_EQ(OpenAtStart, WskTest_OpenSockets());
    EXPECT_EQ(0u, SlotsHeld());
    EXPECT_EQ(PLV_SAVED_CONNECTION_FREE, Session.SavedConnections.AsyncSlots[2]);
    // A second reset finds the mode off and touches nothing.
    HttpClientSocket C = Connected();
    Session.SavedConnections.Slots[1] = (LONG64)C.Socket;
    PlvSavedConnections_Reset(&Session, TRUE);
    EXPECT_EQ(1u, SlotsHeld());
    HttpSocket_CloseHandle(C.Socket, TRUE);
    Session.SavedConnections.Slots[1] = PLV_SAVED_CONNECTION_FREE;
}

}
