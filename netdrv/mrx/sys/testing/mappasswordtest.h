// Test helpers for the kept form of a server map's password, and the map of
// a test user that keeps one.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "mappassword.h"
#include "servermap.h"
#include "teststrings.h"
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

// alice's map "srv" of the emulated server on Port: Basic login, the same
// account for the server's web front end. The caller sets flags, handle
// and owner.
inline void MapPasswordTest_AliceMap(PlvServerMap& Map, int Port)
{
    SetField(Map.ServerName, u"srv");
    std::string Url = "http://127.0.0.1:" + std::to_string(Port) + "/";
    SetField(Map.ServerAddress, std::u16string(Url.begin(), Url.end()));
    SetField(Map.UserName, u"alice");
    MapPasswordTest_Set(Map, u"pw");
    SetField(Map.WwwAuthRealm, u"Lumavault");
    SetField(Map.WwwAuthDomain, u"Lumavault");
    SetField(Map.WwwAuthUserName, u"alice");
    SetField(Map.WwwAuthPassword, u"pw");
    Map.AccessFlags = SERVERMAP_ACCESS_BASIC;
}
