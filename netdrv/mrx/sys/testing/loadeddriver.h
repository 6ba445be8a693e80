// The driver loaded in-process as the host loads it, with handles on its
// control device called through the I/O manager the way the control-device
// server calls them.
#pragma once

#include "devstate.h"
#include "plvmrxio.h"

#include "iomgr/ctlserver.h"
#include "iomgr/iomgr.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <cstring>
#include <string>
#include <vector>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

class PlvLoadedDriverTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        RtlInitUnicodeString(&RegistryPath, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX");
        LoadDriver();
    }
    // Starts the driver and references its control device.
    void LoadDriver()
    {
        ASSERT_EQ(DriverEntry(&Driver, &RegistryPath), STATUS_SUCCESS);
        // Users start with no flag bits here, whatever the general word
        // without a Parameters key gives; a test that needs one sets it.
        PlvDevice->GlobalUserFlags = 0;
        UNICODE_STRING Name;
        RtlInitUnicodeString(&Name, u"\\??\\PLVMRXDN");
        Device = IoHost_ReferenceDevice(&Name);
        ASSERT_NE(Device, nullptr);
    }
    void TearDown() override
    {
        IoHost_StopControlServer();
        NtTest_SetCallerSystem();
        for (PFILE_OBJECT F : Files)
            if (F != nullptr)
                Close(F);
        if (Device != nullptr)
            IoHost_ReleaseDevice(Device);
        if (Driver.DriverUnload != nullptr)
            Driver.DriverUnload(&Driver);
        PlvRootTest::TearDown();
    }

    NTSTATUS Send(PFILE_OBJECT F, UCHAR Major)
    {
        PIRP Irp = IoHost_AllocateRequest(F, Major, 0);
        IO_STATUS_BLOCK Io;
        return IoHost_SendRequestAndWait(Irp, &Io);
    }
    PFILE_OBJECT Open()
    {
        UNICODE_STRING Empty = {};
        PFILE_OBJECT F = IoHost_CreateFileObject(Device, &Empty, FILE_GENERIC_READ | FILE_GENERIC_WRITE);
        EXPECT_EQ(Send(F, IRP_MJ_CREATE), STATUS_SUCCESS);
        Files.push_back(F);
        return F;
    }
    void Close(PFILE_OBJECT F)
    {
        Send(F, IRP_MJ_CLEANUP);
        Send(F, IRP_MJ_CLOSE);
        IoHost_FreeFileObject(F);
        for (PFILE_OBJECT& Held : Files)
            if (Held == F)
                Held = nullptr;
    }

    // One control call on F; Out is sized to OutLength and holds the answer.
    NTSTATUS Control(PFILE_OBJECT F, ULONG Code, const void* In, ULONG InLength, ULONG OutLength = 0,
                     std::vector<UCHAR>* Out = nullptr, ULONG_PTR* Information = nullptr)
    {
        std::vector<UCHAR> Input((const UCHAR*)In, (const UCHAR*)In + InLength), Local;
        std::vector<UCHAR>& Output = Out != nullptr ? *Out : Local;
        Output.assign(OutLength, 0);
        PIRP Irp = IoHost_AllocateRequest(F, IRP_MJ_DEVICE_CONTROL, 0);
        EXPECT_EQ(IoHost_SetDeviceControl(Irp, IRP_MJ_DEVICE_CONTROL, Code, Input.empty() ? nullptr : Input.data(),
                                          InLength, Output.empty() ? nullptr : Output.data(), OutLength),
                  STATUS_SUCCESS);
        IO_STATUS_BLOCK Io{};
        NTSTATUS Status = IoHost_SendRequestAndWait(Irp, &Io);
        if (Information != nullptr)
            *Information = Io.Information;
        return Status;
    }

    // The caller's logon as the console announces it (MSLOGIN), in domain
    // HOME: it binds the user's key to the caller.
    NTSTATUS Logon(PFILE_OBJECT F, const char16_t* User)
    {
        PlvLogonUser Record{};
        memcpy(Record.UserName, User, std::char_traits<char16_t>::length(User) * 2);
        memcpy(Record.Domain, u"HOME", 8);
        return Control(F, IOCTL_PLVMRX_MSLOGIN, &Record, sizeof Record);
    }

    DRIVER_OBJECT Driver{};
    UNICODE_STRING RegistryPath{};
    PDEVICE_OBJECT Device = nullptr;
    std::vector<PFILE_OBJECT> Files;
};
