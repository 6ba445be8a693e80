// The feature switches are the process's own and start off.
#include "urlmon/urlmon.h"

#include "testing/plvtest.h"

namespace {

class FeatureTest : public PlvRootTest {};

TEST_F(FeatureTest, SwitchesAreKeptForTheProcess)
{
    EXPECT_EQ(CoInternetIsFeatureEnabled(FEATURE_LOCALMACHINE_LOCKDOWN, GET_FEATURE_FROM_PROCESS), S_FALSE);
    EXPECT_EQ(CoInternetSetFeatureEnabled(FEATURE_LOCALMACHINE_LOCKDOWN, SET_FEATURE_ON_PROCESS, TRUE), S_OK);
    EXPECT_EQ(CoInternetIsFeatureEnabled(FEATURE_LOCALMACHINE_LOCKDOWN, GET_FEATURE_FROM_PROCESS), S_OK);
    // Turning one feature on must leave another off, which would fail if the switches shared one
    // flag.
    EXPECT_EQ(CoInternetIsFeatureEnabled(FEATURE_BEHAVIORS, GET_FEATURE_FROM_PROCESS), S_FALSE);
    EXPECT_EQ(CoInternetSetFeatureEnabled(FEATURE_LOCALMACHINE_LOCKDOWN, SET_FEATURE_ON_PROCESS, FALSE), S_OK);
    EXPECT_EQ(CoInternetIsFeatureEnabled(FEATURE_LOCALMACHINE_LOCKDOWN, GET_FEATURE_FROM_PROCESS), S_FALSE);
}

TEST_F(FeatureTest, WhatIsNotKeptIsRefused)
{
    // Feature is a plain int so that the table can hold values outside the enumeration;
    // FEATURE_ENTRY_COUNT is the first index past the last switch.
    struct Case {
        int Feature;
        DWORD Flags;
    } Cases[] = {
        {FEATURE_ENTRY_COUNT, SET_FEATURE_ON_PROCESS},
        {31, SET_FEATURE_ON_PROCESS},
        {FEATURE_LOCALMACHINE_LOCKDOWN, SET_FEATURE_IN_REGISTRY},
        {FEATURE_LOCALMACHINE_LOCKDOWN, SET_FEATURE_ON_THREAD},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(CoInternetSetFeatureEnabled((INTERNETFEATURELIST)C.Feature, C.Flags, TRUE), E_INVALIDARG);
        EXPECT_EQ(CoInternetIsFeatureEnabled((INTERNETFEATURELIST)C.Feature, C.Flags), E_INVALIDARG);
    }
    // The last two rows asked to turn this very feature on with refused flags, so it still being
    // off shows that a refused call changes nothing.
    EXPECT_EQ(CoInternetIsFeatureEnabled(FEATURE_LOCALMACHINE_LOCKDOWN, GET_FEATURE_FROM_PROCESS), S_FALSE);
}

}  // namespace
