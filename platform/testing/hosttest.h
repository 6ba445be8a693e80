// End-to-end tests of a driver in plvmrxd: the driver service's image
// recorded as the service's set-up would record it, and the host started on
// the test's root and killed with the test, its mount cleared with it.
#pragma once

#include "nt/nt.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

// Base is PlvRootTest or a fixture built on it.
template <class Base = PlvRootTest> class PlvHostTestOf : public Base {
protected:
    using Base::Root;

    void TearDown() override
    {
        if (Host > 0) {
            kill(Host, SIGKILL);
            waitpid(Host, nullptr, 0);
        }
        Mounts.push_back(Root() + "/mount");
        for (const std::string& Folder : Mounts)
            PlvTest_UnmountBelow(Folder);
        Base::TearDown();
    }

    // ImagePath of the PLVMRX service: the module the host loads; and the
    // service's event source in the System log, whose messages are the
    // installed driver's.
    void RegisterDriver(const std::string& Module)
    {
        HANDLE Key = NULL;
        ASSERT_NO_FATAL_FAILURE(CreateMachineKeys({u"System", u"CurrentControlSet", u"Services", u"PLVMRX"}, Key));
        std::u16string Image(Module.begin(), Module.end());
        Image.push_back(0);
        ASSERT_NO_FATAL_FAILURE(SetKeyValue(Key, u"ImagePath", REG_SZ, Image.data(), (ULONG)(Image.size() * 2)));
        ZwClose(Key);
        ASSERT_NO_FATAL_FAILURE(
            CreateMachineKeys({u"System", u"CurrentControlSet", u"Services", u"EventLog", u"System", u"PLVMRX"}, Key));
        const char16_t MessageFile[] = u"%SystemRoot%\\System32\\drivers\\plvmrx.sys";
        ASSERT_NO_FATAL_FAILURE(SetKeyValue(Key, u"EventMessageFile", REG_EXPAND_SZ, MessageFile, sizeof MessageFile));
        ULONG Types = 7;
        ASSERT_NO_FATAL_FAILURE(SetKeyValue(Key, u"TypesSupported", REG_DWORD, &Types, sizeof Types));
        ZwClose(Key);
    }

    // The keys below HKLM one inside the other; Key is the last, open.
    void CreateMachineKeys(std::initializer_list<const char16_t*> Names, HANDLE& Key)
    {
        std::u16string Path = u"\\Registry\\Machine";
        Key = NULL;
        for (const char16_t* Part : Names) {
            Path += u"\\";
            Path += Part;
            UNICODE_STRING Name;
            RtlInitUnicodeString(&Name, Path.c_str());
            OBJECT_ATTRIBUTES Attributes;
            InitializeObjectAttributes(&Attributes, &Name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
            if (Key != NULL)
                ZwClose(Key);
            ASSERT_EQ(ZwCreateKey(&Key, KEY_ALL_ACCESS, &Attributes, 0, NULL, 0, NULL), STATUS_SUCCESS);
        }
    }

    void SetKeyValue(HANDLE Key, const char16_t* Name, ULONG Type, const void* Data, ULONG Size)
    {
        UNICODE_STRING Value;
        RtlInitUnicodeString(&Value, Name);
        ASSERT_EQ(ZwSetValueKey(Key, &Value, 0, Type, (PVOID)Data, Size), STATUS_SUCCESS);
    }

    // The Parameters key of the PLVMRX service, which an installed service
    // has: its absent values take their defaults. With Name, the DWORD
    // value Name is set to Value.
    void SetParameter(const char16_t* Name = nullptr, ULONG Value = 0)
    {
        SetParameterValue(Name, REG_DWORD, &Value, sizeof Value);
    }
    // The text value Name of that key.
    void SetTextParameter(const char16_t* Name, const std::u16string& Text)
    {
        SetParameterValue(Name, REG_SZ, Text.c_str(), (ULONG)((Text.size() + 1) * sizeof(char16_t)));
    }
    void SetParameterValue(const char16_t* Name, ULONG Type, const void* Data, ULONG Size)
    {
        HANDLE Key;
        ASSERT_NO_FATAL_FAILURE(
            CreateMachineKeys({u"System", u"CurrentControlSet", u"Services", u"PLVMRX", u"Parameters"}, Key));
        if (Name != nullptr) {
            EXPECT_NO_FATAL_FAILURE(SetKeyValue(Key, Name, Type, Data, Size));
        }
        ZwClose(Key);
    }

    // Whether this host can mount: root and /dev/fuse. CI has both, and a
    // test there fails without them.
    bool CanMount()
    {
        if (getuid() == 0 && access("/dev/fuse", R_OK | W_OK) == 0)
            return true;
        if (PlvTest_InCi())
            ADD_FAILURE() << "CI runs as root with /dev/fuse";
        return false;
    }

    // Starts the host Program; *Mounts becomes <root>/mount, below which
    // each user's mount appears at his first connection (UserMount).
    void StartHostForMounts(const char* Program, std::string* Mounts)
    {
        ASSERT_NO_FATAL_FAILURE(StartHost(Program));
        *Mounts = Root() + "/mount";
    }
    // The mount of the user Uid (default: the test's own) below <root>/mount.
    std::string UserMount(uid_t Uid = getuid()) { return Root() + "/mount/" + std::to_string(Uid); }

    // Starts the host Program in the foreground, its users' mounts below
    // MountPoint (default: <root>/mount); returns once it serves its
    // control socket.
    void StartHost(const char* Program, const std::string& MountPoint = "")
    {
        if (!MountPoint.empty())
            Mounts.push_back(MountPoint);
        std::vector<const char*> Argv = {Program, "--root", Root().c_str(), "--foreground"};
        if (!MountPoint.empty()) {
            Argv.push_back("--mount");
            Argv.push_back(MountPoint.c_str());
        }
        Argv.push_back(nullptr);
        // A killed host leaves its socket: the wait below is for the new one's.
        std::string Socket = Root() + "/plvmrxd.sock";
        unlink(Socket.c_str());
        Host = fork();
        if (Host == 0) {
            execv(Program, (char* const*)Argv.data());
            _exit(127);
        }
        for (int i = 0; i < 200 && access(Socket.c_str(), F_OK) != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(access(Socket.c_str(), F_OK), 0) << "the host did not start serving";
    }

    pid_t Host = -1;
    std::vector<std::string> Mounts;    // parents of users' mounts besides <root>/mount
};

using PlvHostTest = PlvHostTestOf<>;
