// The ground of the tests that drive the shell extension through
// plvexplorer on the real drive: plvmrxd mounts the emulated server's
// properties sample, alice connects \\PLV@demo\Home to Q: with plvconnect,
// her server list names the map "demo" by the handle the console gives it,
// and PLVSHEXT.DLL with the modules its pages use is registered
// machine-wide by plvregsvr.
#pragma once

#include "shellext/serverresolve.h"

#include "support/bstring.h"
#include "support/comptr.h"

#include "testing/hosttest.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "testing/uishot.h"
#include "win32/win32.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

class ExplorerDriveTest : public PlvHostTest {
protected:
    typedef std::vector<std::string> Lines;

    void SetUp() override
    {
        PlvHostTest::SetUp();
        RegisterDriver(PLV_DRIVER);
        if (!CanMount())
            GTEST_SKIP() << "the mount needs root and /dev/fuse";
        SetParameter();
        Repository = Root() + "/repository";
        if (!Server.Start(Root(), {"--seed", PlvTest_SourceDir() + "/tests/server/samples/properties.json",
                                   "--repository", Repository})) {
            if (PlvTest_InCi())
                FAIL() << "the emulated server did not start";
            GTEST_SKIP() << "the emulated server did not start";
        }
        ASSERT_NO_FATAL_FAILURE(StartHostForMounts(PLV_HOST, &Mount));
        Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        std::string Secret = Root() + "/password";
        std::ofstream(Secret) << "alice-demo\n";
        int Status;
        std::string Out =
            PlvTest_RunProgram({"/bin/sh", "-c", "exec \"$0\" --server demo --url \"$1\" --account alice < \"$2\"",
                                PLV_CONNECT, Url, Secret},
                               &Status, Environment(), -1, -1, true);
        ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Out;
        Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll", "LVGateway.dll",
                                       "LVSvrMap.dll", "ITEMCAT.DLL", "ConfKit.dll", "CipherKit.dll",
                                       "PlvOutsideObjects.dll", "LvPropsObj.dll", "PLVSHEXT.DLL"},
                                      &Status);
        ASSERT_EQ(Status, 0) << Out;
        ASSERT_NO_FATAL_FAILURE(AddStoredMap());
        // The client's cache folder, where the map's schema is kept for
        // the user's processes.
        ASSERT_TRUE(CreateDirectoryW(u"C:\\cache", NULL));
        ASSERT_NO_FATAL_FAILURE(SetUserText(u"Software\\Pelam\\Lumavault Client\\Location", u"Cache", u"C:\\cache"));
        ASSERT_NO_FATAL_FAILURE(LogOnStoredMap());
        // Q: as the console leaves it: the user's drive link to the
        // connection, which the machine's provider names.
        ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"Q:", u"\\Device\\PLVMRX\\;Q:\\PLV@demo\\Home"));
        SetMachineText(u"System\\CurrentControlSet\\Control\\NetworkProvider\\Order", u"ProviderOrder", u"PLVMRX");
        SetMachineText(u"System\\CurrentControlSet\\Services\\PLVMRX\\NetworkProvider", u"ProviderPath",
                       u"C:\\Windows\\System32\\PLVNP.dll");
        SetMachineText(u"System\\CurrentControlSet\\Services\\PLVMRX\\NetworkProvider", u"Name",
                       u"Pelam Lumavault Network");
    }
    void TearDown() override
    {
        KeptMap.Reset();
        KeptStore.Reset();
        CoFreeUnusedLibraries();
        Server.Stop();
        PlvHostTest::TearDown();
    }

    std::vector<std::string> Environment()
    {
        return {"PLV_ROOT=" + Root(), "LC_ALL=C", "PATH=/usr/bin:/bin", "HOME=" + Root()};
    }

    static std::string UserName()
    {
        char Name[64];
        DWORD Size = 64;
        GetUserNameA(Name, &Size);
        return Name;
    }

    // The map of alice's server list, by the handle the console gives the
    // driver's map of the user and server.
    void AddStoredMap()
    {
        std::string User;
        for (char C : UserName())
            User += (C >= 'a' && C <= 'z') ? (char)(C - 32) : C;
        ULONG Number = 2166136261u;
        for (char C : User + '\0' + std::string("demo"))
            Number = (Number ^ (unsigned char)C) * 16777619u;
        ULONG Handle = (Number & 0x7FFFFFFF) | 1;
        const char16_t* Key = u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server0";
        std::u16string Address(Url.begin(), Url.end());
        ASSERT_NO_FATAL_FAILURE(SetUserValue(u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers", u"Count", 1));
        ASSERT_NO_FATAL_FAILURE(SetUserText(Key, u"BaseURL", Address));
        ASSERT_NO_FATAL_FAILURE(SetUserText(Key, u"ServerName", u"demo"));
        ASSERT_NO_FATAL_FAILURE(SetUserText(Key, u"Title", u"demo"));
        ASSERT_NO_FATAL_FAILURE(SetUserText(Key, u"UserName", u"alice"));
        ASSERT_NO_FATAL_FAILURE(SetUserValue(Key, u"Handle", Handle));
    }
    // The console's logon of the map, whose session the user's other
    // processes take.
    void LogOnStoredMap()
    {
        LvComPtr<IStore> Store;
        ASSERT_EQ(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, Store.PutVoid()), S_OK);
        LONG Status = -1;
        ASSERT_EQ(Store->Load(&Status), S_OK);
        LvComPtr<IServer> Map;
        ASSERT_TRUE(FindServerByName(u"demo", Map.Put()));
        LvBstr Password(u"alice-demo");
        ASSERT_EQ(Map->put_Password(Password.Get()), S_OK);
        ASSERT_EQ(Map->put_Options(0x20), S_OK);
        ASSERT_EQ(Map->Logon(&Status), S_OK);
        ASSERT_EQ(Status, 0);
        Map->put_Options(0);
        KeptStore = Store;
        KeptMap = Map;
    }
    static void SetMachineText(const char16_t* Path, const char16_t* Name, const std::u16string& Text)
    {
        SetText(HKEY_LOCAL_MACHINE, Path, Name, Text);
    }
    static void SetUserText(const char16_t* Path, const char16_t* Name, const std::u16string& Text)
    {
        SetText(HKEY_CURRENT_USER, Path, Name, Text);
    }
    static void SetText(HKEY Root, const char16_t* Path, const char16_t* Name, const std::u16string& Text)
    {
        HKEY Key = NULL;
        ASSERT_EQ(RegCreateKeyExW(Root, Path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &Key, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(Key, Name, 0, REG_SZ, (const BYTE*)Text.c_str(), (DWORD)(Text.size() + 1) * 2),
                  ERROR_SUCCESS);
        RegCloseKey(Key);
    }
    static void SetUserValue(const char16_t* Path, const char16_t* Name, DWORD Value)
    {
        HKEY Key = NULL;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &Key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(Key, Name, 0, REG_DWORD, (const BYTE*)&Value, 4), ERROR_SUCCESS);
        RegCloseKey(Key);
    }

    // plvexplorer on the script (one step a line, fields separated by
    // tabs); its record, one line each.
    Lines Explore(const std::vector<Lines>& Script, int ExpectedStatus = 0)
    {
        std::string File = Root() + "/script.txt";
        std::ofstream Out(File);
        for (const Lines& Step : Script) {
            for (size_t I = 0; I < Step.size(); I++)
                Out << (I ? "\t" : "") << Step[I];
            Out << "\n";
        }
        Out.close();
        int Status = -1;
        std::string Output = PlvTest_RunProgram({PLV_EXPLORER, File}, &Status);
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == ExpectedStatus) << Output;
        Lines Record;
        std::istringstream In(Output);
        for (std::string Line; std::getline(In, Line);)
            Record.push_back(Line);
        return Record;
    }
    // The repository's status property of the item named Name, as Python
    // prints the list of matches.
    std::string ItemStatus(const char* Name)
    {
        int Status;
        return PlvTest_RunProgram({"/usr/bin/python3", "-c",
                                   "import json, sys\n"
                                   "items = json.load(open(sys.argv[1]))['items']\n"
                                   "print([i.get('properties', {}).get('status') for i in items if i['name'] == sys.argv[2]])",
                                   Repository + "/repository.json", Name},
                                  &Status, {}, -1, -1, true);
    }
    // What tools/uishot --lint finds in a snapshot the host wrote: "" for
    // nothing.
    static std::string Lint(const std::string& Snapshot)
    {
        if (access(Snapshot.c_str(), R_OK) != 0)
            return "no snapshot " + Snapshot;
        int Status = 0;
        std::string Out = PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {"--lint", Snapshot}, &Status);
        return Status == 0 ? "" : Out.empty() ? "uishot --lint failed" : Out;
    }
    // The lines that begin with Prefix.
    static Lines Starting(const Lines& Record, const std::string& Prefix)
    {
        Lines Out;
        for (const std::string& Line : Record)
            if (Line.rfind(Prefix, 0) == 0)
                Out.push_back(Line);
        return Out;
    }

    PlvEmulatedServer Server;
    std::string Repository, Mount, Url;
    LvComPtr<IStore> KeptStore;
    LvComPtr<IServer> KeptMap;
};
