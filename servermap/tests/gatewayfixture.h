// The fixture of the tests that log on through the real gateway module and
// item library against the emulated server: the modules registered, the
// server started, the process's map store open, the item library's cache
// folder at C:\cache, and the map the test makes released at the end.
#pragma once

#include "servermap/mapstore.h"
#include "servermap/server.h"

#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "win32/win32test.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <cstring>
#include <string>
#include <vector>

class GatewayPeerTest : public PlvRootTest {
protected:
    // The gateway's modules and `extraModules` registered, the server started
    // with `peerOptions`; run under ASSERT_NO_FATAL_FAILURE.
    void StartGateway(const std::vector<std::string>& extraModules, const std::vector<std::string>& peerOptions)
    {
        std::vector<std::string> Modules = {PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                            "LVGateway.dll", "LVSvrMap.dll", "ITEMCAT.DLL", "ConfKit.dll",
                                            "PlvOutsideObjects.dll"};
        Modules.insert(Modules.end(), extraModules.begin(), extraModules.end());
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules(Modules, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        ASSERT_TRUE(Peer.Start(Root() + "/peer", peerOptions));
        ServerMapStore = new LvServerMapStore;
        ASSERT_TRUE(ServerMapStore->OpenIpcStore());
        // The item library's requests keep their lists in the cache folder.
        memcpy(SavedCache, LvsupModuleCore.CacheFolder, sizeof SavedCache);
        ASSERT_TRUE(CreateDirectoryW(u"C:\\cache", NULL));
        memcpy(LvsupModuleCore.CacheFolder, u"C:\\cache", sizeof u"C:\\cache");
        LVClientRegistryKey(u"Location").SetString(u"C:\\cache", u"Cache");
    }
    void TearDown() override
    {
        if (Map != NULL)
            Map->Release();
        delete ServerMapStore;
        ServerMapStore = nullptr;
        memcpy(LvsupModuleCore.CacheFolder, SavedCache, sizeof SavedCache);
        Peer.Stop();
        CoFreeUnusedLibraries();
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        PlvRootTest::TearDown();
    }

    PlvEmulatedServer Peer;
    CServer* Map = NULL;
    WCHAR SavedCache[MAX_PATH] = {};
};
