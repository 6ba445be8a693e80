// Fixture of the configuration tests: a fresh device state as the loaded
// driver's, and the C: drive folder under the test root.
#pragma once

#include "config.h"
#include "devstate.h"

#include "testing/plvtest.h"

#include <filesystem>

class ConfigFixture : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        State = new PlvDeviceState();
        PlvDeviceState_Init(State);
        PlvDevice = State;
        std::filesystem::create_directories(Root() + "/C");
    }

    void TearDown() override
    {
        Config_FreeAppLists(State);
        delete State;
        PlvRootTest::TearDown();
    }

    PlvDeviceState* State = nullptr;
};
