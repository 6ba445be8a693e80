// The ground of the preferences program's end-to-end tests: the driver in
// plvmrxd, the elevation broker with its scripted consent, and PlvPrefs
// run as a test user with the dialogs and message boxes his scripts answer.
// PLV_PREFS and PLV_ELEVATE name the programs besides the reflector
// ground's.
#pragma once

#include "tests/console/tests/elevationbroker.h"
#include "tests/reflector/tests/reflectorhost.h"

#include "crypt/wincrypt.h"
#include "support/driverclient.h"

#include <filesystem>
#include <list>

class PlvPrefsTest : public PlvReflectorHostTestOf<> {
protected:
    void SetUp() override
    {
        PlvReflectorHostTestOf<>::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (getuid() != 0) {
            if (PlvTest_InCi())
                ADD_FAILURE() << "CI runs as root";
            GTEST_SKIP() << "needs root";
        }
        // The ground's windows, files and folders reach every user.
        ASSERT_EQ(chmod(Root().c_str(), 0755), 0);
        for (const char* Shared : {"/win", "/C/Windows/Temp"}) {
            std::filesystem::create_directories(Root() + Shared);
            ASSERT_EQ(chmod((Root() + Shared).c_str(), 01777), 0);
        }
        ASSERT_NO_FATAL_FAILURE(StartHost(PLV_HOST));
    }
    void TearDown() override
    {
        Broker.Stop();
        PlvReflectorHostTestOf<>::TearDown();
    }

    // The user with his folders, logged on to the driver; false (the test
    // skipped, a failure under CI) when this host lacks him so.
    bool TestUser(const char* Name, bool Administrator, passwd& Out)
    {
        if (!PlvTest_ConsoleUser(Name, Administrator, Out))
            return false;
        // getpwnam's record is overwritten by the next look-up: the name kept.
        Names.push_back(Out.pw_name);
        Out.pw_name = Names.back().data();
        EXPECT_EQ(plvfs::PrepareUserFolders(Out.pw_uid), STATUS_SUCCESS);
        LogOn(&Out);
        return !HasFailure();
    }

    // A file of the user's with these lines.
    std::string UserFile(const passwd& User, const std::string& Name, const std::string& Lines)
    {
        std::string Folder = Root() + "/scripts";
        std::filesystem::create_directories(Folder);
        EXPECT_EQ(chmod(Folder.c_str(), 0777), 0);
        std::string Path = Folder + "/" + User.pw_name + "-" + Name;
        std::ofstream(Path) << Lines;
        EXPECT_EQ(chown(Path.c_str(), User.pw_uid, User.pw_gid), 0);
        return Path;
    }

    // PlvPrefs as the user, his dialogs and message boxes answered by the
    // lines given; its exit code.
    int RunPrefs(const passwd& User, const std::string& Dialogs, const std::string& Boxes,
                 const std::vector<std::string>& Args = {}, std::string* Out = nullptr)
    {
        std::vector<std::string> Argv = {PLV_PREFS};
        Argv.insert(Argv.end(), Args.begin(), Args.end());
        DialogLog = UserFile(User, "dialogs", Dialogs);
        BoxLog = UserFile(User, "boxes", Boxes);
        int Status;
        std::string Text = PlvTest_RunProgram(
            Argv, &Status,
            {"PLV_ROOT=" + Root(), "PLV_DIALOG_SCRIPT=" + DialogLog, "PLV_MESSAGEBOX_SCRIPT=" + BoxLog},
            (int)User.pw_uid, (int)User.pw_gid, true);
        if (Out != nullptr)
            *Out = Text;
        DialogLog += ".log";
        BoxLog += ".log";
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1000;
    }

    // How many times the last run's scripts saw a dialog or box whose log
    // line holds Text.
    static size_t Seen(const std::string& Log, const std::string& Text)
    {
        std::string All = PlvTest_ReadFile(Log);
        size_t Count = 0;
        for (size_t At = All.find(Text); At != std::string::npos; At = All.find(Text, At + 1))
            Count++;
        return Count;
    }

    // A machine-wide driver parameter; 0xDEAD when the driver gives none.
    static ULONG MachineParam(ULONG Number)
    {
        PlvDriverParam Request = {};
        Request.Number = Number;
        PlvDriverParam Answer = {};
        return DriverClient_CallOnce(IOCTL_PLVMRX_GETPARAM, &Request, 36, &Answer, sizeof Answer, NULL) == 0
                   ? Answer.Value
                   : 0xDEAD;
    }
    // The user's driver parameter as GETPARAM answers a program of his;
    // 0xDEAD when the driver refuses it.
    ULONG UserParam(const passwd& User, ULONG Number)
    {
        PlvDriverParam Request = UserRequest(User, Number, 0, 0);
        std::string Answer;
        if (!UserCall(User, "GETPARAM", Request, 36, 48, &Answer) || Answer.size() < 2 * 44)
            return 0xDEAD;
        ULONG Value = 0;
        for (int i = 3; i >= 0; i--)
            Value = Value << 8 | (ULONG)std::stoul(Answer.substr(2 * (40 + i), 2), nullptr, 16);
        return Value;
    }
    // The user's own value of a parameter, set by a program of his.
    bool SetUserParam(const passwd& User, ULONG Number, ULONG Type, ULONG Value)
    {
        std::string Answer;
        return UserCall(User, "SETPARAM", UserRequest(User, Number, Type, Value), 48, 0, &Answer);
    }
    static PlvDriverParam UserRequest(const passwd& User, ULONG Number, ULONG Type, ULONG Value)
    {
        PlvDriverParam Request = {};
        for (size_t i = 0; User.pw_name[i] != 0 && i < sizeof Request.SysuserId.Name; i++)
            Request.SysuserId.Name[i] = (CHAR)toupper((unsigned char)User.pw_name[i]);
        Request.Number = Number;
        Request.Type = Type;
        Request.Value = Value;
        return Request;
    }
    // One control call of plvioctl run as the user with the request's first
    // Length bytes; false on a failure status, else the answer in hex.
    bool UserCall(const passwd& User, const char* Code, const PlvDriverParam& Request, size_t Length, size_t OutLength,
                  std::string* Answer)
    {
        std::string File = Root() + "/ioctl-input";
        std::ofstream(File, std::ios::binary).write((const char*)&Request, (std::streamsize)Length);
        chmod(File.c_str(), 0644);
        int Status;
        std::string Out = PlvTest_RunProgram(
            {PLV_IOCTL, "--write", "--in-file", File, "--out", std::to_string(OutLength), Code}, &Status,
            {"PLV_ROOT=" + Root()}, (int)User.pw_uid, (int)User.pw_gid, true);
        if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
            return false;
        // "status 0x...", the length, then the bytes in hex.
        size_t Bytes = Out.rfind('\n', Out.size() - 2);
        *Answer = Bytes == std::string::npos ? std::string() : Out.substr(Bytes + 1);
        return true;
    }

    // A DWORD value below the user's Preferences key; 0xDEAD when missing.
    static ULONG UserPreference(const passwd& User, const std::u16string& SubKey, const char16_t* Name)
    {
        std::u16string Key = UserKey(User.pw_uid) + u"\\Software\\Pelam\\LumavaultDrive\\Preferences\\" + SubKey;
        UNICODE_STRING KeyName, ValueName;
        RtlInitUnicodeString(&KeyName, Key.c_str());
        RtlInitUnicodeString(&ValueName, Name);
        OBJECT_ATTRIBUTES Attributes;
        InitializeObjectAttributes(&Attributes, &KeyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
        HANDLE Handle = NULL;
        if (ZwOpenKey(&Handle, KEY_READ, &Attributes) != STATUS_SUCCESS)
            return 0xDEAD;
        alignas(8) UCHAR Buffer[64] = {};
        ULONG Length = 0;
        NTSTATUS Status = ZwQueryValueKey(Handle, &ValueName, KeyValuePartialInformation, Buffer, sizeof Buffer, &Length);
        ZwClose(Handle);
        auto* Value = (KEY_VALUE_PARTIAL_INFORMATION*)Buffer;
        if (Status != STATUS_SUCCESS || Value->Type != REG_DWORD)
            return 0xDEAD;
        ULONG Number;
        memcpy(&Number, Value->Data, sizeof Number);
        return Number;
    }

    // The SHA-256 of the bytes, as the first instance takes it.
    static std::string Sha256(const std::string& Bytes)
    {
        HCRYPTPROV Provider = 0;
        HCRYPTHASH Hash = 0;
        std::string Value(32, '\0');
        DWORD Size = 32;
        EXPECT_TRUE(CryptAcquireContextW(&Provider, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
        EXPECT_TRUE(CryptCreateHash(Provider, CALG_SHA_256, 0, 0, &Hash));
        EXPECT_TRUE(CryptHashData(Hash, (const BYTE*)Bytes.data(), (DWORD)Bytes.size(), 0));
        EXPECT_TRUE(CryptGetHashParam(Hash, HP_HASHVAL, (BYTE*)Value.data(), &Size, 0));
        CryptDestroyHash(Hash);
        CryptReleaseContext(Provider, 0);
        return Value;
    }

    PlvElevationBroker Broker;
    std::string DialogLog, BoxLog;
    std::list<std::string> Names;
};
