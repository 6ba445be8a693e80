// A device state of its own, published as the driver's, and a map session
// on an empty server map: the frame of tests that call the driver's rules
// without a server.
#pragma once

#include "devstate.h"
#include "mapsession.h"

#include "testing/plvtest.h"

class MapSessionTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PlvDeviceState_Init(&State);
        PlvDevice = &State;
        Session.ServerMap = &Map;
    }
    void TearDown() override
    {
        PlvDevice = nullptr;
        PlvRootTest::TearDown();
    }

    PlvDeviceState State{};
    PlvServerMap Map{};
    PlvMapSession Session{};
};
