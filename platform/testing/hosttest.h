// End-to-end tests of a driver in plvmrxd: the driver service's image
// recorded as the service's set-up would record it, and the host started on
// the test's root and killed with the test, its mount cleared with it.
#pragma once

#include "nt/nt.h"
#include "testing/plvtest.h"

#include <chrono>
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
        // A killed host leaves its mount behind.
        Mounts.push_back(Root() + "/mount");
        for (const std::string& Folder : Mounts)
            umount2(Folder.c_str(), MNT_DETACH);
        Base::TearDown();
    }

    // ImagePath of the PLVMRX service: the module the host loads.
    void RegisterDriver(const std::string& Module)
    {
        const char16_t* Keys[] = {u"\\Registry\\Machine\\System", u"\\Registry\\Machine\\System\\CurrentControlSet",
                                  u"\\Registry\\Machine\\System\\CurrentControlSet\\Services",
                                  u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX"};
        HANDLE Key = NULL;
        for (const char16_t* Path : Keys) {
            UNICODE_STRING Name;
            RtlInitUnicodeString(&Name, Path);
            OBJECT_ATTRIBUTES Attributes;
            InitializeObjectAttributes(&Attributes, &Name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
            if (Key != NULL)
                ZwClose(Key);
            ASSERT_EQ(ZwCreateKey(&Key, KEY_ALL_ACCESS, &Attributes, 0, NULL, 0, NULL), STATUS_SUCCESS);
        }
        std::u16string Image(Module.begin(), Module.end());
        Image.push_back(0);
        UNICODE_STRING Value;
        RtlInitUnicodeString(&Value, u"ImagePath");
        ASSERT_EQ(ZwSetValueKey(Key, &Value, 0, REG_SZ, Image.data(), (ULONG)(Image.size() * 2)), STATUS_SUCCESS);
        ZwClose(Key);
    }

    // The Parameters key of the PLVMRX service, which an installed service
    // has: its absent values take their defaults. With Name, the DWORD
    // value Name is set to Value.
    void SetParameter(const char16_t* Name = nullptr, ULONG Value = 0)
    {
        UNICODE_STRING Path;
        RtlInitUnicodeString(&Path, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX\\Parameters");
        OBJECT_ATTRIBUTES Attributes;
        InitializeObjectAttributes(&Attributes, &Path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
        HANDLE Key;
        ASSERT_EQ(ZwCreateKey(&Key, KEY_ALL_ACCESS, &Attributes, 0, NULL, 0, NULL), STATUS_SUCCESS);
        if (Name != nullptr) {
            UNICODE_STRING ValueName;
            RtlInitUnicodeString(&ValueName, Name);
            EXPECT_EQ(ZwSetValueKey(Key, &ValueName, 0, REG_DWORD, &Value, sizeof Value), STATUS_SUCCESS);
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

    // Starts the host Program and waits until it has mounted *Mount, which
    // becomes <root>/mount.
    void StartHostAndMount(const char* Program, std::string* Mount)
    {
        ASSERT_NO_FATAL_FAILURE(StartHost(Program));
        *Mount = Root() + "/mount";
        struct stat Top, Under;
        for (int I = 0; I < 100; I++) {
            if (stat(Root().c_str(), &Top) == 0 && stat(Mount->c_str(), &Under) == 0 && Top.st_dev != Under.st_dev)
                break;
            usleep(50000);
        }
        ASSERT_EQ(stat(Mount->c_str(), &Under), 0);
        ASSERT_NE(Top.st_dev, Under.st_dev) << "plvmrxd did not mount " << *Mount;
    }

    // Starts the host Program in the foreground, mounting at MountPoint
    // (default: <root>/mount); returns once it serves its control socket.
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
        Host = fork();
        if (Host == 0) {
            execv(Program, (char* const*)Argv.data());
            _exit(127);
        }
        std::string Socket = Root() + "/plvmrxd.sock";
        for (int i = 0; i < 200 && access(Socket.c_str(), F_OK) != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(access(Socket.c_str(), F_OK), 0) << "the host did not start serving";
    }

    pid_t Host = -1;
    std::vector<std::string> Mounts;    // besides <root>/mount
};

using PlvHostTest = PlvHostTestOf<>;
