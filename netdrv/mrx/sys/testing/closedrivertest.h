// The loaded driver with alice logged on, her work and temporary folders,
// and her map of the emulated server started with a seed: creates, writes
// and closes sent as IRPs the way a program's calls arrive, and what the
// drive reads back afterwards. The server takes one-time switches per
// command from FaultQueue().
#pragma once

#include "mapsession.h"
#include "servermap.h"
#include "settings.h"
#include "sysuser.h"
#include "teststrings.h"

#include "nt/nttest.h"
#include "testing/peers.h"
#include "loadeddriver.h"
#include "localstoretest.h"
#include "mappasswordtest.h"
#include "servertest.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>


inline constexpr ULONG TestProcess = 4242;
inline constexpr ACCESS_MASK Read = FILE_READ_DATA | FILE_READ_ATTRIBUTES;
inline constexpr ACCESS_MASK Write = FILE_READ_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES;

class PlvCloseDriverTest : public PlvLoadedDriverTest {
protected:
    explicit PlvCloseDriverTest(const char* Seed) : SeedText(Seed) {}

    void SetUp() override
    {
        PlvLoadedDriverTest::SetUp();
        std::string SeedFile = Root() + "/seed.json";
        std::ofstream(SeedFile) << SeedText;
        if (!Server.Start(Root(), {"--logins", "basic", "--seed", SeedFile, "--fault-queue", FaultQueue(),
                                   "--repository", Root() + "/repository"})) {
            if (PlvTest_InCi())
                FAIL() << "the emulated server did not start";
            GTEST_SKIP() << "the emulated server did not start";
        }
        ImagePath = u"\\Device\\HarddiskVolume1\\Programs\\notepad.exe";
        NtTest_SetProcessImageName(TestProcess, ImagePath.c_str());
        Configure();
    }

    // The logon, folders and map that the console gives a freshly started
    // driver.
    virtual void Configure()
    {
        ASSERT_NO_FATAL_FAILURE(AddTestUser(PlvDevice, Root(), u"alice", (ULONG)TestLogonId));
        UserKey_FromName(&Key, nullptr, u"alice");
        PlvServerMap Map{};
        MapPasswordTest_AliceMap(Map, Server.Port());
        Map.Handle = 7;
        Map.SysuserId = Key;
        ULONG Added;
        ASSERT_EQ(ServerMap_Add(PlvDevice, FALSE, &Map, 0, &Added), STATUS_SUCCESS);
    }
    // The driver host stops (every handle closed, the driver unloaded) and
    // starts again on the same root; the console configures it afresh.
    void Restart()
    {
        NtTest_SetCallerSystem();
        for (PFILE_OBJECT F : Files)
            if (F != nullptr)
                Close(F);
        Files.clear();
        IoHost_ReleaseDevice(Device);
        Device = nullptr;
        Driver.DriverUnload(&Driver);
        Driver = DRIVER_OBJECT{};
        ASSERT_NO_FATAL_FAILURE(LoadDriver());
        Configure();
    }

    void TearDown() override
    {
        PlvLoadedDriverTest::TearDown();
        Server.Stop();
        NtTest_SetProcessImageName(TestProcess, nullptr);
    }

    void BecomeAlice()
    {
        // The test's own uid owns the work folder made above.
        NtTest_SetCallerIdentity((ULONG)getuid(), "alice", TestLogonId);
        NtTest_SetCurrentIds(TestProcess, 1);
    }

    // A create of Name below \PLV@srv\Home (or the share given); NULL when
    // it failed.
    PFILE_OBJECT Create(const std::u16string& Name, ULONG Disposition, ACCESS_MASK Access,
                        ULONG Options = FILE_NON_DIRECTORY_FILE, USHORT ShareAccess = FILE_SHARE_READ,
                        const std::u16string& Share = u"Home")
    {
        std::u16string Full = u"\\PLV@srv\\" + Share + Name;
        BecomeAlice();
        UNICODE_STRING Text{(USHORT)(Full.size() * 2), (USHORT)(Full.size() * 2), (PWCH)Full.data()};
        PFILE_OBJECT File = IoHost_CreateFileObject(Device, &Text, Access);
        PIRP Irp = IoHost_AllocateRequest(File, IRP_MJ_CREATE, 0);
        PIO_STACK_LOCATION Sp = IoGetNextIrpStackLocation(Irp);
        IO_SECURITY_CONTEXT Security{nullptr, nullptr, Access, Options};
        Sp->Parameters.Create.SecurityContext = &Security;
        Sp->Parameters.Create.Options = Disposition << 24 | Options;
        Sp->Parameters.Create.ShareAccess = ShareAccess;
        IO_STATUS_BLOCK Io{};
        NTSTATUS Status = IoHost_SendRequestAndWait(Irp, &Io);
        NtTest_SetCallerSystem();
        EXPECT_EQ(STATUS_SUCCESS, Status) << std::string(Name.begin(), Name.end());
        if (!NT_SUCCESS(Status)) {
            IoHost_FreeFileObject(File);
            return nullptr;
        }
        return File;
    }

    NTSTATUS Transfer(PFILE_OBJECT File, UCHAR Major, std::string* Bytes)
    {
        BecomeAlice();
        PIRP Irp = IoHost_AllocateRequest(File, Major, 0);
        Irp->Flags |= IRP_SYNCHRONOUS_API | (Major == IRP_MJ_READ ? IRP_READ_OPERATION : IRP_WRITE_OPERATION);
        PIO_STACK_LOCATION Sp = IoGetNextIrpStackLocation(Irp);
        Sp->Parameters.Write.Length = (ULONG)Bytes->size();
        Sp->Parameters.Write.ByteOffset.QuadPart = 0;
        Irp->UserBuffer = Bytes->data();
        IO_STATUS_BLOCK Io{};
        NTSTATUS Status = IoHost_SendRequestAndWait(Irp, &Io);
        if (Major == IRP_MJ_READ && NT_SUCCESS(Status))
            Bytes->resize(Io.Information);
        NtTest_SetCallerSystem();
        return Status;
    }

    // What the drive reads of Name after its writer closed.
    std::string ReadBack(const std::u16string& Name)
    {
        PFILE_OBJECT File = Create(Name, FILE_OPEN, Read);
        if (File == nullptr)
            return "<no file>";
        std::string Bytes(4096, '\0');
        EXPECT_EQ(STATUS_SUCCESS, Transfer(File, IRP_MJ_READ, &Bytes));
        BecomeAlice();
        Close(File);
        NtTest_SetCallerSystem();
        return Bytes;
    }

    // Creates (or opens) Name, writes Bytes from offset 0 and closes it.
    void WriteAndClose(const std::u16string& Name, ULONG Disposition, std::string Bytes)
    {
        PFILE_OBJECT File = Create(Name, Disposition, Write);
        ASSERT_NE(nullptr, File);
        ASSERT_EQ(STATUS_SUCCESS, Transfer(File, IRP_MJ_WRITE, &Bytes));
        BecomeAlice();
        Close(File);
        NtTest_SetCallerSystem();
    }

    size_t Uploads() const
    {
        size_t Count = 0;
        for (const std::string& Line : Server.LogLines())
            Count += Line.find("ApplyUpload") != std::string::npos;
        return Count;
    }

    std::string FaultQueue() const { return Root() + "/faults"; }
    // The server stores a version with exactly these bytes.
    bool Stored(const std::string& Content) const { return ServerTest_Stored(Root() + "/repository", Content); }

    const char* SeedText;
    SysuserId Key{};
    PlvEmulatedServer Server;
    std::u16string ImagePath;
};

