/*
 * Answers device control calls from a test's script. Start makes the device with its link and
 * opens the control server; a request then reaches Dispatch, which copies the input into a Call,
 * asks the current object's Take for an Answer and completes the IRP with it. Take records the
 * call and uses the handler if one is set, otherwise the queue. The driver object and the Current
 * pointer are shared by the whole process, so one object can serve at a time.
 */
#include "ctldevice.h"

#include "iomgr/ctlserver.h"
#include "iomgr/iomgr.h"

#include <cstring>

namespace {

PlvTestControlDevice* Current = nullptr;
DRIVER_OBJECT Driver;

NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP Irp)
{
    PIO_STACK_LOCATION Sp = IoGetCurrentIrpStackLocation(Irp);
    // Create, cleanup and close succeed without being recorded.
    if (Sp->MajorFunction != IRP_MJ_DEVICE_CONTROL || Current == nullptr)
        return IoCompleteWithStatus(Irp, STATUS_SUCCESS, 0);
    ULONG InLength = Sp->Parameters.DeviceIoControl.InputBufferLength;
    ULONG OutLength = Sp->Parameters.DeviceIoControl.OutputBufferLength;
    auto* Buffer = (char*)Irp->AssociatedIrp.SystemBuffer;
    PlvTestControlDevice::Call C{Sp->Parameters.DeviceIoControl.IoControlCode,
                                 std::string(Buffer != nullptr ? Buffer : "", Buffer != nullptr ? InLength : 0),
                                 OutLength};
    PlvTestControlDevice::Answer Next = Current->Take(C);
    // Output is cut to the caller's room: 10 bytes for a room of 4 copy 4 and report 4. A failure
    // status reports 0.
    size_t Length = Next.Out.size() < OutLength ? Next.Out.size() : OutLength;
    if (Length != 0)
        memcpy(Buffer, Next.Out.data(), Length);
    return IoCompleteWithStatus(Irp, Next.Status, NT_SUCCESS(Next.Status) ? Length : 0);
}

const WCHAR DeviceName[] = u"\\Device\\PLVMRX";
const WCHAR LinkName[] = u"\\??\\PLVMRXDN";

}  // namespace

bool PlvTestControlDevice::Start()
{
    Current = this;
    Driver = DRIVER_OBJECT{};
    for (int Major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL})
        Driver.MajorFunction[Major] = Dispatch;
    UNICODE_STRING Name, Link;
    RtlInitUnicodeString(&Name, DeviceName);
    RtlInitUnicodeString(&Link, LinkName);
    PDEVICE_OBJECT Device = nullptr;
    if (IoCreateDevice(&Driver, 0, &Name, FILE_DEVICE_NETWORK_FILE_SYSTEM, 0, FALSE, &Device) != STATUS_SUCCESS)
        return false;
    // Kept before the link is made, so that Stop can delete the device after a failure further
    // down.
    m_device = Device;
    if (IoCreateSymbolicLink(&Link, &Name) != STATUS_SUCCESS)
        return false;
    m_serving = IoHost_StartControlServer(IoHost_ControlSocketPath(), nullptr) == STATUS_SUCCESS;
    return m_serving;
}

void PlvTestControlDevice::Stop()
{
    // The server ends before the device it serves is deleted.
    if (m_serving)
        IoHost_StopControlServer();
    m_serving = false;
    if (m_device != nullptr) {
        UNICODE_STRING Link;
        RtlInitUnicodeString(&Link, LinkName);
        IoDeleteSymbolicLink(&Link);
        IoDeleteDevice((PDEVICE_OBJECT)m_device);
        m_device = nullptr;
    }
    if (Current == this)
        Current = nullptr;
}

void PlvTestControlDevice::Queue(const std::string& Out, NTSTATUS Status)
{
    std::lock_guard<std::mutex> Guard(m_lock);
    m_answers.push_back({Status, Out});
}

void PlvTestControlDevice::SetHandler(std::function<Answer(const Call&)> Handler)
{
    std::lock_guard<std::mutex> Guard(m_lock);
    m_handler = std::move(Handler);
}

std::vector<PlvTestControlDevice::Call> PlvTestControlDevice::Calls()
{
    std::lock_guard<std::mutex> Guard(m_lock);
    return m_calls;
}

void PlvTestControlDevice::ClearCalls()
{
    std::lock_guard<std::mutex> Guard(m_lock);
    m_calls.clear();
}

PlvTestControlDevice::Answer PlvTestControlDevice::Take(const Call& C)
{
    std::function<Answer(const Call&)> Handler;
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        m_calls.push_back(C);
        if (!m_handler) {
            // An empty queue answers success with no bytes.
            Answer Next{STATUS_SUCCESS, ""};
            if (!m_answers.empty()) {
                Next = m_answers.front();
                m_answers.pop_front();
            }
            return Next;
        }
        Handler = m_handler;
    }
    // Called without the lock, so a handler may use Queue or Calls on this object without
    // deadlocking on m_lock.
    return Handler(C);
}
