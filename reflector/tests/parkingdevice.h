// A control device \\.\PLVMRXDN that parks K2UREQ calls as the driver does:
// each stays pending until the test completes it with a request (or with
// nothing, as the driver's cancel leaves it), and the handle's clean-up
// cancels what is still parked for it. K2URESP and REPORTCHANGE calls are
// kept and answered at once. Served on the test root's control socket.
#pragma once

#include "iomgr/ctlserver.h"
#include "iomgr/iomgr.h"
#include "netdrv/mrx/inc/plvmrxio.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

class ParkingDevice {
public:
    struct Parked {
        PIRP Irp;
        PFILE_OBJECT File;
        PlvK2USetup Setup;
        ULONG OutLength;
    };

    ParkingDevice() = default;
    ~ParkingDevice() { Stop(); }
    ParkingDevice(const ParkingDevice&) = delete;
    ParkingDevice& operator=(const ParkingDevice&) = delete;

    bool Start()
    {
        Current() = this;
        m_driver = DRIVER_OBJECT{};
        for (int Major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL})
            m_driver.MajorFunction[Major] = Dispatch;
        UNICODE_STRING Name, Link;
        RtlInitUnicodeString(&Name, u"\\Device\\PLVMRX");
        RtlInitUnicodeString(&Link, u"\\??\\PLVMRXDN");
        if (IoCreateDevice(&m_driver, 0, &Name, FILE_DEVICE_NETWORK_FILE_SYSTEM, 0, FALSE, &m_device) !=
                STATUS_SUCCESS ||
            IoCreateSymbolicLink(&Link, &Name) != STATUS_SUCCESS)
            return false;
        m_serving = IoHost_StartControlServer(IoHost_ControlSocketPath(), nullptr) == STATUS_SUCCESS;
        return m_serving;
    }

    void Stop()
    {
        if (m_serving)
            IoHost_StopControlServer();
        m_serving = false;
        if (m_device != nullptr) {
            UNICODE_STRING Link;
            RtlInitUnicodeString(&Link, u"\\??\\PLVMRXDN");
            IoDeleteSymbolicLink(&Link);
            IoDeleteDevice(m_device);
            m_device = nullptr;
        }
        if (Current() == this)
            Current() = nullptr;
    }

    // Waits up to ten seconds for Count parked calls.
    bool AwaitParked(size_t Count)
    {
        std::unique_lock<std::mutex> Guard(m_lock);
        return m_changed.wait_for(Guard, std::chrono::seconds(10), [&] { return m_parked.size() >= Count; });
    }
    size_t ParkedCount()
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        return m_parked.size();
    }
    // The setups of the parked calls, oldest first.
    std::vector<PlvK2USetup> ParkedSetups()
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        std::vector<PlvK2USetup> Out;
        for (const Parked& P : m_parked)
            Out.push_back(P.Setup);
        return Out;
    }

    // Completes the oldest parked call with Request (Head, then Body at
    // PLV_K2U_REQUEST_HEAD); an empty request completes it as the driver's
    // cancel does. False when none is parked.
    bool Complete(const std::string& Request, NTSTATUS Status = STATUS_SUCCESS)
    {
        Parked P;
        {
            std::lock_guard<std::mutex> Guard(m_lock);
            if (m_parked.empty())
                return false;
            P = m_parked.front();
            m_parked.erase(m_parked.begin());
        }
        size_t Length = Request.size() < P.OutLength ? Request.size() : P.OutLength;
        if (Length != 0)
            memcpy(P.Irp->AssociatedIrp.SystemBuffer, Request.data(), Length);
        IoCompleteWithStatus(P.Irp, Status, NT_SUCCESS(Status) ? Length : 0);
        return true;
    }

    // Waits up to ten seconds for Count responses; the responses so far.
    std::vector<std::string> AwaitResponses(size_t Count)
    {
        std::unique_lock<std::mutex> Guard(m_lock);
        m_changed.wait_for(Guard, std::chrono::seconds(10), [&] { return m_responses.size() >= Count; });
        return m_responses;
    }
    // The REPORTCHANGE records so far.
    std::vector<std::string> Reports()
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        return m_reports;
    }
    size_t CleanedUp()
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        return m_cleanups;
    }
    bool AwaitCleanedUp(size_t Count)
    {
        std::unique_lock<std::mutex> Guard(m_lock);
        return m_changed.wait_for(Guard, std::chrono::seconds(10), [&] { return m_cleanups >= Count; });
    }

private:
    static ParkingDevice*& Current()
    {
        static ParkingDevice* Device = nullptr;
        return Device;
    }

    static NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP Irp)
    {
        ParkingDevice* Self = Current();
        PIO_STACK_LOCATION Sp = IoGetCurrentIrpStackLocation(Irp);
        if (Self == nullptr)
            return IoCompleteWithStatus(Irp, STATUS_SUCCESS, 0);
        if (Sp->MajorFunction == IRP_MJ_CLEANUP)
            return Self->CleanUp(Irp, Sp->FileObject);
        if (Sp->MajorFunction != IRP_MJ_DEVICE_CONTROL)
            return IoCompleteWithStatus(Irp, STATUS_SUCCESS, 0);
        auto& P = Sp->Parameters.DeviceIoControl;
        const auto* Buffer = (const char*)Irp->AssociatedIrp.SystemBuffer;
        if (P.IoControlCode == IOCTL_PLVMRX_K2URESP) {
            std::lock_guard<std::mutex> Guard(Self->m_lock);
            Self->m_responses.emplace_back(Buffer, P.InputBufferLength);
            Self->m_changed.notify_all();
            return IoCompleteWithStatus(Irp, STATUS_SUCCESS, 0);
        }
        if (P.IoControlCode == IOCTL_PLVMRX_REPORTCHANGE) {
            std::lock_guard<std::mutex> Guard(Self->m_lock);
            Self->m_reports.emplace_back(Buffer, P.InputBufferLength);
            return IoCompleteWithStatus(Irp, STATUS_SUCCESS, 0);
        }
        if (P.IoControlCode != IOCTL_PLVMRX_K2UREQ || P.InputBufferLength < sizeof(PlvK2USetup))
            return IoCompleteWithStatus(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        Parked Call{Irp, Sp->FileObject, {}, P.OutputBufferLength};
        memcpy(&Call.Setup, Buffer, sizeof Call.Setup);
        IoMarkIrpPending(Irp);
        std::lock_guard<std::mutex> Guard(Self->m_lock);
        Self->m_parked.push_back(Call);
        Self->m_changed.notify_all();
        return STATUS_PENDING;
    }

    // The handle's end cancels what is parked on it.
    NTSTATUS CleanUp(PIRP Irp, PFILE_OBJECT File)
    {
        std::vector<PIRP> Cancelled;
        {
            std::lock_guard<std::mutex> Guard(m_lock);
            for (auto It = m_parked.begin(); It != m_parked.end();) {
                if (It->File == File) {
                    Cancelled.push_back(It->Irp);
                    It = m_parked.erase(It);
                } else {
                    ++It;
                }
            }
            m_cleanups++;
            m_changed.notify_all();
        }
        for (PIRP Parked : Cancelled)
            IoCompleteWithStatus(Parked, STATUS_CANCELLED, 0);
        return IoCompleteWithStatus(Irp, STATUS_SUCCESS, 0);
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Parked> m_parked;
    std::vector<std::string> m_responses;
    std::vector<std::string> m_reports;
    size_t m_cleanups = 0;
    DRIVER_OBJECT m_driver{};
    PDEVICE_OBJECT m_device = nullptr;
    bool m_serving = false;
};
