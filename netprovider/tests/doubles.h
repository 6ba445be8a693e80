// Test doubles of what the provider's unit tests put in place of the
// server-map library's store and of the web-login loops.
#pragma once

#include "netprovider/sources.h"

#include <map>
#include <string>
#include <vector>

// One server of the fake store: its properties by name, as texts (numbers
// in decimal), and the calls it was given.
struct FakeServer {
    std::map<std::u16string, std::u16string> Properties;
    std::vector<std::u16string> Calls;
};
struct FakeStoreState {
    std::vector<FakeServer> Servers;
    HRESULT CreateResult = S_OK;
    HRESULT LoadResult = S_OK;
    int Saves = 0;
};
FakeStoreState& FakeStore();
void FakeStore_Reset();

// The web-login loops: their calls and the result they give.
struct FakeWebLoginState {
    DWORD Result = ERROR_NOT_SUPPORTED;
    std::vector<std::string> Pages;
    std::vector<PlvServerMap> Maps;
};
FakeWebLoginState& FakeWebLogin();
