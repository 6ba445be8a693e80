// Test helpers for the kept form of a server map's password.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "mappassword.h"
#include "textutil.h"

// Map keeps Plain as a map store would.
inline void MapPasswordTest_Set(PlvServerMap& Map, const std::u16string& Plain)
{
    ASSERT_EQ(MapPassword_Store(&Map, Plain.c_str(), (ULONG)Plain.size()), STATUS_SUCCESS);
}

// The plain text behind Map's kept password.
inline std::u16string MapPasswordTest_Plain(const PlvServerMap& Map)
{
    WCHAR Plain[MAP_PASSWORD_CHARS];
    EXPECT_EQ(MapPassword_Open(&Map, Plain), STATUS_SUCCESS);
    std::u16string Text(Plain, WStr_SlotLength(Plain, MAP_PASSWORD_CHARS));
    RtlZeroMemory(Plain, sizeof Plain);
    return Text;
}
