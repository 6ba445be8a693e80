// The ground of the reflector's end-to-end tests: the driver in plvmrxd,
// the outside change notifier registered, and plvk2u run as the second test
// user beside a console double of his (plvconsoleprobe), whose record file
// shows every line the reflector logs. PLV_HOST, PLV_DRIVER, PLV_K2U,
// PLV_CONSOLEPROBE, PLV_IOCTL, PLV_COPYDATA and PLV_REGSVR name the
// programs.
#pragma once

#include "fs/sharedfolder.h"
#include "nt/nt.h"
#include "netdrv/mrx/inc/plvmrxio.h"
#include "testing/hosttest.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The user the reflector serves in these tests (tools/setup makes him).
constexpr const char* PlvReflectorUser = "plvtest2";
// The user's reflector settings, below his HKCU.
constexpr const char16_t* PlvReflectorKey = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Reflector";

template <class Base = PlvRootTest> class PlvReflectorHostTestOf : public PlvHostTestOf<Base> {
protected:
    using Base::Root;

    void SetUp() override
    {
        PlvHostTestOf<Base>::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure())
            return;
        this->RegisterDriver(PLV_DRIVER);
        this->SetParameter();
        int Status;
        std::string Out = PlvTest_RunProgram({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
    }

    void TearDown() override
    {
        Reflectors.clear();
        Console.reset();
        PlvHostTestOf<Base>::TearDown();
    }

    // The reflector's user, his root made passable for him and his shared
    // folders made, as the system makes them; NULL (the test skipped, or
    // failed under CI) when this host lacks him or root.
    passwd* ReflectorUser()
    {
        passwd* User = getpwnam(PlvReflectorUser);
        if (getuid() == 0 && User != nullptr) {
            EXPECT_EQ(chmod(Root().c_str(), 0711), 0);
            EXPECT_EQ(plvfs::PrepareUserFolders(User->pw_uid), STATUS_SUCCESS);
            return User;
        }
        if (PlvTest_InCi())
            ADD_FAILURE() << "CI runs as root with the user " << PlvReflectorUser << " (tools/setup)";
        return nullptr;
    }

    // A DWORD value below the user's HKCU (Path relative to it).
    void SetUserDword(uid_t Uid, const std::u16string& Path, const char16_t* Name, ULONG Value)
    {
        SetValue(UserKey(Uid), Path, Name, REG_DWORD, &Value, sizeof Value);
    }
    // A text value below the user's HKCU.
    void SetUserText(uid_t Uid, const std::u16string& Path, const char16_t* Name, const std::u16string& Text)
    {
        SetValue(UserKey(Uid), Path, Name, REG_SZ, Text.c_str(), (ULONG)((Text.size() + 1) * sizeof(char16_t)));
    }
    // A value below the user's HKCU: its type and bytes; false when missing.
    static bool QueryUserValue(uid_t Uid, const std::u16string& Path, const char16_t* Name, ULONG* Type,
                               std::string* Data)
    {
        std::u16string Key = UserKey(Uid) + u"\\" + Path;
        UNICODE_STRING KeyName, ValueName;
        RtlInitUnicodeString(&KeyName, Key.c_str());
        RtlInitUnicodeString(&ValueName, Name);
        OBJECT_ATTRIBUTES Attributes;
        InitializeObjectAttributes(&Attributes, &KeyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
        HANDLE Handle = NULL;
        if (ZwOpenKey(&Handle, KEY_READ, &Attributes) != STATUS_SUCCESS)
            return false;
        alignas(8) UCHAR Buffer[2048] = {};
        ULONG Length = 0;
        NTSTATUS Status = ZwQueryValueKey(Handle, &ValueName, KeyValuePartialInformation, Buffer, sizeof Buffer, &Length);
        ZwClose(Handle);
        if (Status != STATUS_SUCCESS)
            return false;
        auto* Value = (KEY_VALUE_PARTIAL_INFORMATION*)Buffer;
        *Type = Value->Type;
        Data->assign((const char*)Value->Data, Value->DataLength);
        return true;
    }
    static std::u16string UserKey(uid_t Uid)
    {
        std::u16string Key = u"\\Registry\\User\\S-1-5-21-0-0-0-";
        for (char C : std::to_string(Uid))
            Key.push_back((char16_t)C);
        return Key;
    }
    // A value below HKLM (Path relative to it).
    void SetMachineValue(const std::u16string& Path, const char16_t* Name, ULONG Type, const void* Data, ULONG Size)
    {
        SetValue(u"\\Registry\\Machine", Path, Name, Type, Data, Size);
    }
    // A value of the key Base\Path, its keys made on the way.
    void SetValue(std::u16string Key, const std::u16string& Path, const char16_t* Name, ULONG Type, const void* Data,
                  ULONG Size)
    {
        HANDLE Handle = NULL;
        size_t Start = 0;
        for (;;) {
            size_t End = Path.find(u'\\', Start);
            Key += u"\\" + Path.substr(Start, End == std::u16string::npos ? End : End - Start);
            UNICODE_STRING KeyName;
            RtlInitUnicodeString(&KeyName, Key.c_str());
            OBJECT_ATTRIBUTES Attributes;
            InitializeObjectAttributes(&Attributes, &KeyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
            if (Handle != NULL)
                ZwClose(Handle);
            ASSERT_EQ(ZwCreateKey(&Handle, KEY_ALL_ACCESS, &Attributes, 0, NULL, 0, NULL), STATUS_SUCCESS);
            if (End == std::u16string::npos)
                break;
            Start = End + 1;
        }
        UNICODE_STRING ValueName;
        RtlInitUnicodeString(&ValueName, Name);
        EXPECT_EQ(ZwSetValueKey(Handle, &ValueName, 0, Type, const_cast<void*>(Data), Size), STATUS_SUCCESS);
        ZwClose(Handle);
    }

    // A driver switch (SETPARAM of a boolean parameter) as the console sets
    // it: for everyone, or (a per-user switch) for User alone, as he sets it.
    void SetSwitch(ULONG Number, ULONG Value, const passwd* User = nullptr)
    {
        PlvDriverParam Param{};
        Param.SysuserId.Name[0] = '*';
        for (size_t i = 0; User != nullptr && User->pw_name[i] != 0 && i + 1 < sizeof Param.SysuserId.Name; i++)
            Param.SysuserId.Name[i] = (char)toupper((unsigned char)User->pw_name[i]);
        Param.Number = Number;
        Param.Type = 1;
        Param.Value = Value;
        int Status;
        int Uid = User != nullptr ? (int)User->pw_uid : -1, Gid = User != nullptr ? (int)User->pw_gid : -1;
        std::string Out = PlvTest_RunProgram({PLV_IOCTL, "--write", "--in", Hex(&Param, sizeof Param), "SETPARAM"},
                                             &Status, {"PLV_ROOT=" + Root()}, Uid, Gid, true);
        ASSERT_EQ(Status, 0) << Out;
    }
    static std::string Hex(const void* Data, size_t Length)
    {
        std::string Out;
        char Pair[3];
        for (size_t i = 0; i < Length; i++) {
            snprintf(Pair, sizeof Pair, "%02x", ((const unsigned char*)Data)[i]);
            Out += Pair;
        }
        return Out;
    }
    // A program run to its end as User: its output and exit code.
    struct Run {
        std::string Out;
        int Exit;
    };
    Run RunAs(const passwd* User, const std::vector<std::string>& Argv)
    {
        int Status;
        std::string Out = PlvTest_RunProgram(Argv, &Status, {"PLV_ROOT=" + Root(), "LC_ALL=C"}, (int)User->pw_uid,
                                             (int)User->pw_gid, true);
        return {Out, WIFEXITED(Status) ? WEXITSTATUS(Status) : -1};
    }

    // The user's logon announced to the driver (MSLOGIN as himself, domain
    // HOME), as the console does before a reflector may park for him.
    void LogOn(const passwd* User)
    {
        PlvLogonUser Logon{};
        for (size_t i = 0; i < 4; i++)
            Logon.Domain[i] = (WCHAR)"HOME"[i];
        for (size_t i = 0; User->pw_name[i] != 0 && i + 1 < sizeof Logon.UserName / sizeof(WCHAR); i++)
            Logon.UserName[i] = (WCHAR)User->pw_name[i];
        int Status;
        std::string Out = PlvTest_RunProgram({PLV_IOCTL, "--write", "--in", Hex(&Logon, sizeof Logon), "MSLOGIN"}, &Status,
                                             {"PLV_ROOT=" + Root()}, (int)User->pw_uid, (int)User->pw_gid, true);
        ASSERT_EQ(Status, 0) << Out;
    }

    // The driver in plvmrxd with the user logged on, and for the user his
    // console double, his reflector's log lines sent to it (progress lines
    // too).
    void StartGround(const passwd* User)
    {
        ASSERT_NO_FATAL_FAILURE(this->StartHost(PLV_HOST));
        ASSERT_NO_FATAL_FAILURE(LogOn(User));
        ASSERT_NO_FATAL_FAILURE(SetUserDword(User->pw_uid, PlvReflectorKey, u"EnableLog", 0x10001));
        std::string Folder = Root() + "/console";
        ASSERT_EQ(mkdir(Folder.c_str(), 0700), 0);
        ASSERT_EQ(chown(Folder.c_str(), User->pw_uid, User->pw_gid), 0);
        ConsoleRecord = Folder + "/record";
        Console = std::make_unique<PlvClientProgram>();
        ASSERT_TRUE(Console->Start({PLV_CONSOLEPROBE, ConsoleRecord, "messaging"}, {"PLV_ROOT=" + Root()},
                                   (int)User->pw_uid, (int)User->pw_gid));
        std::string First;
        ASSERT_TRUE(PlvTest_WaitForFileLine(ConsoleRecord, 10, &First) && First == "ready")
            << "the console double did not start";
    }

    // plvk2u with Args as the user; its index in Reflectors.
    // Environment: further variables of its environment.
    size_t StartReflector(const passwd* User, const std::vector<std::string>& Args = {},
                          const std::vector<std::string>& Environment = {})
    {
        std::vector<std::string> Argv = {PLV_K2U};
        Argv.insert(Argv.end(), Args.begin(), Args.end());
        std::vector<std::string> Variables = {"PLV_ROOT=" + Root()};
        Variables.insert(Variables.end(), Environment.begin(), Environment.end());
        Reflectors.push_back(std::make_unique<PlvClientProgram>());
        EXPECT_TRUE(Reflectors.back()->Start(Argv, Variables, (int)User->pw_uid, (int)User->pw_gid, true));
        return Reflectors.size() - 1;
    }
    // plvk2u with Args as the user, run to its end: its exit code as the
    // program returned it (-2 comes back as -2), or -1000 when it did not exit.
    int RunReflector(const passwd* User, const std::vector<std::string>& Args, std::string* Out = nullptr)
    {
        std::vector<std::string> Argv = {PLV_K2U};
        Argv.insert(Argv.end(), Args.begin(), Args.end());
        int Status;
        std::string Text = PlvTest_RunProgram(Argv, &Status, {"PLV_ROOT=" + Root()}, (int)User->pw_uid,
                                              (int)User->pw_gid, true);
        if (Out != nullptr)
            *Out = Text;
        return WIFEXITED(Status) ? (int)(signed char)WEXITSTATUS(Status) : -1000;
    }
    // Waits for the reflector's end: its exit code as RunReflector gives it.
    int FinishReflector(size_t Index, std::string* Out = nullptr)
    {
        int Status;
        std::string Text = Reflectors[Index]->Finish(&Status);
        if (Out != nullptr)
            *Out = Text;
        return WIFEXITED(Status) ? (int)(signed char)WEXITSTATUS(Status) : -1000;
    }

    // The texts of the log lines (COPYDATA_LOGTEXT) the console took so far.
    std::vector<std::u16string> LogLines()
    {
        std::vector<std::u16string> Lines;
        std::ifstream In(ConsoleRecord);
        std::string Line;
        const std::string Prefix = "messaging 1 ";
        while (std::getline(In, Line)) {
            if (Line.compare(0, Prefix.size(), Prefix) != 0)
                continue;
            std::string Hex = Line.substr(Prefix.size());
            std::u16string Text;
            // u32 type, u16 flags, u16 dump length, then the text.
            for (size_t i = 16; i + 3 < Hex.size(); i += 4) {
                char16_t C = (char16_t)(std::stoi(Hex.substr(i, 2), nullptr, 16) |
                                        std::stoi(Hex.substr(i + 2, 2), nullptr, 16) << 8);
                if (C == 0)
                    break;
                Text.push_back(C);
            }
            Lines.push_back(Text);
        }
        return Lines;
    }
    // How many logged lines hold Part.
    size_t CountLines(const std::u16string& Part)
    {
        size_t Count = 0;
        for (const std::u16string& Line : LogLines())
            if (Line.find(Part) != std::u16string::npos)
                Count++;
        return Count;
    }
    // Waits up to Seconds for Count logged lines that hold Part.
    bool AwaitLines(const std::u16string& Part, size_t Count, double Seconds = 20)
    {
        auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds((int)(Seconds * 1000));
        while (CountLines(Part) < Count) {
            if (std::chrono::steady_clock::now() > Until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Waits until the user's reflector has parked Workers calls.
    bool AwaitParkedWorkers(size_t Workers) { return AwaitLines(u"IoctlSetupRequestCall Pending", Workers); }

    std::string ConsoleRecord;
    std::unique_ptr<PlvClientProgram> Console;
    std::vector<std::unique_ptr<PlvClientProgram>> Reflectors;
};

using PlvReflectorHostTest = PlvReflectorHostTestOf<>;

// The ground started for the reflector's user, User; skipped (failing
// under CI) without him.
class PlvReflectorGroundTest : public PlvReflectorHostTest {
protected:
    void SetUp() override
    {
        PlvReflectorHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        User = ReflectorUser();
        if (User == nullptr)
            GTEST_SKIP() << "needs root and the user " << PlvReflectorUser << " (tools/setup)";
        ASSERT_NO_FATAL_FAILURE(StartGround(User));
    }

    passwd* User = nullptr;
};

// The reflector's user, the mount and the emulated server of a seed, for
// the tests on the real mount; the caller starts the ground (StartGround)
// once its settings are made. Skipped (failing under CI) without them.
class PlvReflectorMountTest : public PlvReflectorHostTest {
protected:
    void TearDown() override
    {
        PlvReflectorHostTest::TearDown();
        Server.Stop();
    }
    // After it the caller goes on unless IsSkipped() or HasFatalFailure().
    // Options: further arguments of the emulated server.
    void PrepareMount(const std::string& SeedJson, std::vector<std::string> Options = {})
    {
        User = ReflectorUser();
        if (User == nullptr)
            GTEST_SKIP() << "needs root and the user " << PlvReflectorUser << " (tools/setup)";
        if (!CanMount())
            GTEST_SKIP() << "the mount needs root and /dev/fuse";
        std::string Seed = Root() + "/seed.json";
        std::ofstream(Seed) << SeedJson;
        Options.insert(Options.end(), {"--seed", Seed, "--repository", Root() + "/repository"});
        if (!Server.Start(Root(), Options)) {
            if (PlvTest_InCi())
                FAIL() << "the emulated server did not start";
            GTEST_SKIP() << "the emulated server did not start";
        }
    }

    passwd* User = nullptr;
    PlvEmulatedServer Server;
};
