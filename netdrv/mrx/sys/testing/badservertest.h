// Pointing a test share's map at the hostile loopback server.
#pragma once

#include "savedconn.h"
#include "testing/badserver.h"
#include "testing/plvtest.h"

#include "psock.h"

#include <string>

// Points a map and its session at a server's base URL, with the short
// socket time-outs of the tests.
inline void PlvTest_PointMapAt(const std::string& Url, PlvServerMap& Map, PlvMapSession& Session)
{
    PsockStartParams Params{};
    Params.ConnectTimeout = 50;
    Params.ReceiveTimeout = 50;
    Params.SendTimeout = 50;
    EXPECT_EQ(1u, PSOCK_Startup(&Params));
    memset(Map.ServerAddress, 0, sizeof Map.ServerAddress);
    std::u16string(Url.begin(), Url.end()).copy(Map.ServerAddress, Url.size());
    PlvSavedConnections_Init(&Session);
}

template <typename Share>
void BadServerTest_Point(const PlvBadServer& Server, Share& Target)
{
    PlvTest_PointMapAt(Server.Url(), Target.Map, Target.Session);
}
