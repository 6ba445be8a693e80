// The fixture of the provider's end-to-end tests: plvmrxd with the driver
// module serves the emulated server's repository, the router loads PLVNP
// from the machine's provider order, the user's server list names the
// server "demo", and plvmpr plays winlogon and other programs of the user.
#pragma once

#include "mpr/mpr.h"
#include "testing/hosttest.h"
#include "testing/peers.h"
#include "win32/win32.h"
#include "win32/win32window.h"

#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

// The server's document Projects\Harbour bridge\Plan.txt.
const char* const PlanText = "Pillars first, then the deck.\n";

// Brings up the whole chain a test needs and offers two ways to drive it. SetUp runs the base
// fixture, seeds and starts the emulated server, starts the host for the mount, writes the
// registry entries for the provider and the server list, and sends the logon last. Derived
// fixtures hook in through PrepareServer, ServerOptions and ServerUrl. Mpr runs a command in a
// separate process, while Connect and Read call the Win32 functions in the test's own process.
class ProviderTest : public PlvHostTest {
protected:
    // A skip or failed assertion in here returns from this method only, so a derived SetUp must
    // check IsSkipped() and HasFatalFailure() after calling it and before its own steps.
    void SetUp() override
    {
        PlvHostTest::SetUp();
        RegisterDriver(PLV_DRIVER);
        if (!CanMount())
            GTEST_SKIP() << "the mount needs root and /dev/fuse";
        ASSERT_NO_FATAL_FAILURE(SetParameter());
        std::string Seed = Root() + "/seed.json";
        // The temporary stream closes at the end of this statement, so the seed is complete on
        // disk before the server starts. Its content must stay equal to PlanText: the doubled
        // backslash leaves an escaped newline in the JSON, which parses to the one newline that
        // ends PlanText.
        std::ofstream(Seed) << R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}],)"
                            << R"( "items": [{"kind": "Collection", "name": "Projects", "children": [)"
                            << R"({"kind": "Collection", "name": "Harbour bridge", "children": [)"
                            << R"({"kind": "File", "name": "Plan.txt", "versions": [{"document": "Plan.txt", "content": ")"
                            << "Pillars first, then the deck.\\n" << R"("}]}]}]}]})";
        // PrepareServer runs before ServerOptions is asked, because the options may name files it
        // creates, such as the keytab of the sign-on tests. The macro ends SetUp when an assertion
        // inside the override fails.
        ASSERT_NO_FATAL_FAILURE(PrepareServer());
        std::vector<std::string> Options = {"--seed", Seed, "--repository", Root() + "/repository"};
        for (const std::string& Option : ServerOptions())
            Options.push_back(Option);
        // In CI a server that does not start is a failure; elsewhere the test is only skipped.
        if (!Server.Start(Root(), Options)) {
            if (PlvTest_InCi())
                FAIL() << "the emulated server did not start";
            GTEST_SKIP() << "the emulated server did not start";
        }
        ASSERT_NO_FATAL_FAILURE(StartHostForMounts(PLV_HOST, &Mount));
        // The provider installed as the machine's only one, and the user's
        // server list naming the server "demo".
        SetMachineText(u"System\\CurrentControlSet\\Control\\NetworkProvider\\Order", u"ProviderOrder", u"PLVMRX");
        SetMachineText(u"System\\CurrentControlSet\\Services\\PLVMRX\\NetworkProvider", u"ProviderPath",
                       u"C:\\Windows\\System32\\PLVNP.dll");
        SetMachineText(u"System\\CurrentControlSet\\Services\\PLVMRX\\NetworkProvider", u"Name",
                       u"Pelam Lumavault Network");
        // Asked for only after Start, since the address holds the server's port. It is widened
        // char by char below, which is right for ASCII addresses.
        std::string Url = ServerUrl();
        SetUserValue(u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers", u"Count", 1);
        SetUserText(u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server0", u"BaseURL",
                    std::u16string(Url.begin(), Url.end()));
        SetUserText(u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server0", u"ServerName", u"demo");
        // winlogon tells the providers of the user's logon.
        Run Logon = Mpr({"logon", "--user", UserName(), "--domain", "HOME"}, "windows password\n");
        ASSERT_EQ(Logon.Exit, 0) << Logon.Out;
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped or failed SetUp, so this can be reached without a
        // started server.
        Server.Stop();
        PlvHostTest::TearDown();
    }
    // Before the server starts: what a test's server needs first, and its
    // further options.
    virtual void PrepareServer() {}
    virtual std::vector<std::string> ServerOptions() { return {}; }
    // The server list's address of "demo".
    virtual std::string ServerUrl() { return "http://127.0.0.1:" + std::to_string(Server.Port()) + "/"; }

    static std::string UserName()
    {
        char Name[64];
        DWORD Size = 64;
        GetUserNameA(Name, &Size);
        return Name;
    }
    // Opens the key, or creates it together with missing parents. The caller closes the returned
    // handle; a failure is recorded but does not end the test.
    static HKEY Create(HKEY Root, const char16_t* Path)
    {
        HKEY Key = NULL;
        EXPECT_EQ(RegCreateKeyExW(Root, Path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &Key,
                                  nullptr),
                  ERROR_SUCCESS);
        return Key;
    }
    static void SetText(HKEY Root, const char16_t* Path, const char16_t* Name, const std::u16string& Text)
    {
        HKEY Key = Create(Root, Path);
        // The size is in bytes and includes the terminating null: "demo" gives (4 + 1) * 2 = 10.
        EXPECT_EQ(RegSetValueExW(Key, Name, 0, REG_SZ, (const BYTE*)Text.c_str(), (DWORD)(Text.size() + 1) * 2),
                  ERROR_SUCCESS);
        RegCloseKey(Key);
    }
    static void SetMachineText(const char16_t* Path, const char16_t* Name, const std::u16string& Text)
    {
        SetText(HKEY_LOCAL_MACHINE, Path, Name, Text);
    }
    static void SetUserText(const char16_t* Path, const char16_t* Name, const std::u16string& Text)
    {
        SetText(HKEY_CURRENT_USER, Path, Name, Text);
    }
    static void SetUserValue(const char16_t* Path, const char16_t* Name, DWORD Value)
    {
        HKEY Key = Create(HKEY_CURRENT_USER, Path);
        EXPECT_EQ(RegSetValueExW(Key, Name, 0, REG_DWORD, (const BYTE*)&Value, 4), ERROR_SUCCESS);
        RegCloseKey(Key);
    }

    struct Run {
        std::string Out;
        // The program's exit code, or -1 when it did not exit by itself, for example when a signal
        // ended it.
        int Exit;
    };
    // plvmpr in a process of its own, Input on its standard input.
    Run Mpr(std::vector<std::string> Args, const std::string& Input = "")
    {
        // The file has one fixed name and is rewritten by each call, so calls within a test must
        // not overlap.
        std::string In = Root() + "/mpr-input";
        std::ofstream(In) << Input;
        // The shell is there only for the redirection. It gets PLV_MPR as $0 and Args as the
        // positional parameters, so arguments with spaces or backslashes arrive unchanged, and
        // exec makes the exit status that of the program itself.
        std::vector<std::string> Argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" < \"$PLVMPR_INPUT\"", PLV_MPR};
        Argv.insert(Argv.end(), Args.begin(), Args.end());
        int Status;
        std::string Out = PlvTest_RunProgram(
            Argv, &Status,
            {"PLV_ROOT=" + Root(), "LC_ALL=C", "PATH=/usr/bin:/bin", "HOME=" + Root(), "PLVMPR_INPUT=" + In}, -1, -1,
            true);
        return {Out, WIFEXITED(Status) ? WEXITSTATUS(Status) : -1};
    }

    // Returns the WNet error code, 0 on success. User comes before Password here, but
    // WNetAddConnection3W takes the password first. A null Provider leaves the choice to the
    // router.
    static DWORD Connect(LPCWSTR Local, LPCWSTR Remote, LPCWSTR User, LPCWSTR Password, LPCWSTR Provider = nullptr)
    {
        NETRESOURCEW R = {};
        R.dwType = RESOURCETYPE_DISK;
        R.lpLocalName = (LPWSTR)Local;
        R.lpRemoteName = (LPWSTR)Remote;
        R.lpProvider = (LPWSTR)Provider;
        return WNetAddConnection3W(NULL, &R, Password, User, 0);
    }
    // A failed open returns "error" and the code as text, so a comparison with the expected
    // content fails and shows the reason. One read of at most 256 bytes is made, enough for the 30
    // bytes of PlanText.
    static std::string Read(LPCWSTR Path)
    {
        HANDLE H = CreateFileW(Path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (H == INVALID_HANDLE_VALUE)
            return "error " + std::to_string(GetLastError());
        char Buffer[256];
        DWORD N = 0;
        EXPECT_TRUE(ReadFile(H, Buffer, sizeof Buffer, &N, nullptr));
        CloseHandle(H);
        return std::string(Buffer, N);
    }
    // The DRVUI_EVENT messages the console's window received so far.
    static std::vector<std::pair<WPARAM, LPARAM>> ConsoleEvents(HWND Console)
    {
        std::vector<std::pair<WPARAM, LPARAM>> Events;
        MSG Msg;
        // Equal bounds restrict the peek to message 1328, and PM_REMOVE takes it off the queue, so
        // a later call returns only what arrived since. The loop does not wait for messages still
        // to come.
        while (PeekMessageW(&Msg, Console, 1328, 1328, PM_REMOVE))
            Events.push_back({Msg.wParam, Msg.lParam});
        return Events;
    }

    PlvEmulatedServer Server;
    std::string Mount;
};
