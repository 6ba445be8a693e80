// Devices, the object namespace and file objects of the I/O manager
// stand-in. The namespace holds \Device\NAME entries (devices) and \??\NAME
// links to them; names compare ignoring case, as the object manager's do.
#include "iomgr.h"

#include "ctlserver.h"

#include "nt/nttest.h"

#include <mutex>
#include <string>
#include <vector>

namespace {

// Keeps named devices and links in lists and hands out counted references to them. Creation stores
// names stripped of their prefix and in upper case, so a lookup is a plain comparison. An open
// resolves a name with IoHost_ReferenceDevice, gets a file object, and gives the count back
// through IoHost_ReleaseDevice. Deleting a device that still has opens moves it to a waiting list,
// and the last release frees it. One mutex covers the lists, the drivers' device chains and the
// reference counts.
constexpr ULONG IoMgrTag = 0x6D4F764E;    // "NvOm"
constexpr SHORT IoTypeDevice = 3;
constexpr SHORT IoTypeFile = 5;

struct DeviceEntry {
    std::u16string Name;    // below \Device
    PDEVICE_OBJECT Device;
};
struct LinkEntry {
    std::u16string Name;    // below \??
    std::u16string Target;  // a full \Device name
};

// The object a file object heads: what the I/O manager keeps per open.
struct FileBlock {
    FILE_OBJECT File;
    ACCESS_MASK GrantedAccess;
};

// Also guards each device's ReferenceCount and NextDevice. It is not recursive, so the helpers
// that expect it held must not take it again.
std::mutex NamespaceLock;
std::vector<DeviceEntry> Devices;
std::vector<LinkEntry> Links;
// Devices deleted while opens were left; freed when the last one closes.
std::vector<PDEVICE_OBJECT> Deleted;

std::u16string Upper(std::u16string_view Text)
{
    std::u16string Out(Text);
    for (auto& C : Out)
        C = RtlUpcaseUnicodeChar(C);
    return Out;
}

// Length counts bytes, so 8 bytes give a view of 4 characters. A NULL string or buffer gives an
// empty view, which After then refuses. The view borrows the caller's buffer and must not outlive
// it.
std::u16string_view View(PCUNICODE_STRING S)
{
    return S != NULL && S->Buffer != NULL ? std::u16string_view(S->Buffer, S->Length / sizeof(WCHAR))
                                          : std::u16string_view();
}

// The part after Prefix (compared ignoring case), or false.
bool After(std::u16string_view Name, std::u16string_view Prefix, std::u16string& Rest)
{
    // The <= also refuses the bare prefix, so a stored name has at least one character.
    if (Name.size() <= Prefix.size() || Upper(Name.substr(0, Prefix.size())) != Upper(Prefix))
        return false;
    // \Device\Foo gives FOO, while \Device\A\B leaves A\B in Rest and fails on the next line;
    // callers may use Rest only after true.
    Rest = Upper(Name.substr(Prefix.size()));
    return Rest.find(u'\\') == std::u16string::npos;
}

bool LinkName(std::u16string_view Name, std::u16string& Rest)
{
    return After(Name, u"\\??\\", Rest) || After(Name, u"\\DosDevices\\", Rest) ||
           After(Name, u"\\GLOBAL??\\", Rest);
}

// Called with the namespace lock held.
PDEVICE_OBJECT FindDevice(const std::u16string& Name)
{
    for (auto& E : Devices)
        if (E.Name == Name)
            return E.Device;
    return NULL;
}

void FreeDevice(PDEVICE_OBJECT Device) { ExFreePoolWithTag(Device, IoMgrTag); }

void ResetNamespace()
{
    // Must come before the lock is taken: it waits for the connections to end, and releasing a
    // device needs this lock.
    IoHost_StopControlServer();
    std::lock_guard<std::mutex> Guard(NamespaceLock);
    Devices.clear();
    Links.clear();
    for (PDEVICE_OBJECT D : Deleted)
        FreeDevice(D);
    Deleted.clear();
}

// The constructor of the one static object registers the reset at load, so no start-up code has to
// call it.
struct RegisterReset {
    RegisterReset() { NtTest_RegisterReset(ResetNamespace); }
} RegisterResetAtLoad;

}  // namespace

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject)
{
    UNREFERENCED_PARAMETER(Exclusive);
    *DeviceObject = NULL;
    // Stays empty for an unnamed device, which skips both the lookup and the name list and is
    // reachable only through its driver's chain.
    std::u16string Name;
    if (DeviceName != NULL && !After(View(DeviceName), u"\\Device\\", Name))
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    // The extension shares the device's block, directly behind it, so one free releases both.
    SIZE_T Size = sizeof(DEVICE_OBJECT) + DeviceExtensionSize;
    auto Device = (PDEVICE_OBJECT)ExAllocatePoolWithTag(NonPagedPool, Size, IoMgrTag);
    if (Device == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Device->Type = IoTypeDevice;
    Device->Size = (USHORT)sizeof(DEVICE_OBJECT);
    Device->DriverObject = DriverObject;
    Device->DeviceType = DeviceType;
    Device->Characteristics = DeviceCharacteristics;
    Device->DeviceExtension = DeviceExtensionSize != 0 ? (PVOID)(Device + 1) : NULL;
    Device->StackSize = 1;
    Device->Flags = DO_DEVICE_INITIALIZING;
    {
        std::lock_guard<std::mutex> Guard(NamespaceLock);
        if (DeviceName != NULL) {
            // The lookup and the insertion happen under one hold of the lock, so two threads
            // creating the same name cannot both succeed.
            if (FindDevice(Name) != NULL) {
                FreeDevice(Device);
                return STATUS_OBJECT_NAME_COLLISION;
            }
            Devices.push_back({Name, Device});
        }
        // The newest device becomes the head of the driver's chain, and the older ones follow
        // through NextDevice.
        Device->NextDevice = DriverObject->DeviceObject;
        DriverObject->DeviceObject = Device;
    }
    *DeviceObject = Device;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT DeviceObject)
{
    std::lock_guard<std::mutex> Guard(NamespaceLock);
    for (auto It = Devices.begin(); It != Devices.end(); ++It)
        if (It->Device == DeviceObject) {
            Devices.erase(It);
            break;
        }
    // Link points at the pointer that leads to the device, either the driver's head or a
    // predecessor's NextDevice, so both cases unlink with the same assignment.
    PDEVICE_OBJECT* Link = &DeviceObject->DriverObject->DeviceObject;
    while (*Link != NULL && *Link != DeviceObject)
        Link = &(*Link)->NextDevice;
    if (*Link != NULL)
        *Link = DeviceObject->NextDevice;
    // With no opens left nobody will call IoHost_ReleaseDevice, so the device has to be freed
    // here. Otherwise open file objects still point at it, and it waits in Deleted.
    if (DeviceObject->ReferenceCount == 0)
        FreeDevice(DeviceObject);
    else
        Deleted.push_back(DeviceObject);
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName)
{
    std::u16string Name, Target;
    // Only the form of the target is checked, not whether the device exists, so a link may be
    // created before its device.
    if (!LinkName(View(SymbolicLinkName), Name) || !After(View(DeviceName), u"\\Device\\", Target))
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    std::lock_guard<std::mutex> Guard(NamespaceLock);
    for (auto& L : Links)
        if (L.Name == Name)
            return STATUS_OBJECT_NAME_COLLISION;
    Links.push_back({Name, Target});
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName)
{
    std::u16string Name;
    if (!LinkName(View(SymbolicLinkName), Name))
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    std::lock_guard<std::mutex> Guard(NamespaceLock);
    for (auto It = Links.begin(); It != Links.end(); ++It)
        if (It->Name == Name) {
            Links.erase(It);
            return STATUS_SUCCESS;
        }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

PDEVICE_OBJECT IoHost_ReferenceDevice(PCUNICODE_STRING Name)
{
    std::u16string Rest;
    std::lock_guard<std::mutex> Guard(NamespaceLock);
    PDEVICE_OBJECT Device = NULL;
    if (LinkName(View(Name), Rest)) {
        for (auto& L : Links)
            if (L.Name == Rest) {
                // The target is looked up by name at each open. A link whose device was deleted
                // gives NULL, and it works again once a device of that name is created.
                Device = FindDevice(L.Target);
                break;
            }
    } else if (After(View(Name), u"\\Device\\", Rest)) {
        Device = FindDevice(Rest);
    }
    // Counted under the same hold of the lock as the lookup, so IoDeleteDevice cannot free the
    // device in between.
    if (Device != NULL)
        Device->ReferenceCount++;
    return Device;
}

void IoHost_ReleaseDevice(PDEVICE_OBJECT DeviceObject)
{
    std::lock_guard<std::mutex> Guard(NamespaceLock);
    NT_ASSERT(DeviceObject->ReferenceCount > 0);
    if (--DeviceObject->ReferenceCount != 0)
        return;
    // A device that is still in the namespace is not in this list, so its count may drop to zero
    // and rise again without freeing it.
    for (auto It = Deleted.begin(); It != Deleted.end(); ++It)
        if (*It == DeviceObject) {
            Deleted.erase(It);
            FreeDevice(DeviceObject);
            return;
        }
}

PFILE_OBJECT IoHost_CreateFileObject(PDEVICE_OBJECT DeviceObject, PCUNICODE_STRING FileName, ACCESS_MASK GrantedAccess)
{
    USHORT Bytes = FileName != NULL ? FileName->Length : 0;
    // The name is copied behind the block, with room for one more WCHAR: a 10-byte name gets
    // Length 10 and MaximumLength 12. The caller's FileName is therefore not needed after the
    // return.
    auto Block = (FileBlock*)ExAllocatePoolWithTag(NonPagedPool, sizeof(FileBlock) + Bytes + sizeof(WCHAR), IoMgrTag);
    if (Block == NULL)
        return NULL;
    PFILE_OBJECT File = &Block->File;
    File->Type = IoTypeFile;
    File->Size = (SHORT)sizeof(FILE_OBJECT);
    File->DeviceObject = DeviceObject;
    File->ReadAccess = (GrantedAccess & (FILE_READ_DATA | FILE_EXECUTE)) != 0;
    File->WriteAccess = (GrantedAccess & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    File->DeleteAccess = (GrantedAccess & DELETE) != 0;
    Block->GrantedAccess = GrantedAccess;
    if (Bytes != 0) {
        File->FileName.Buffer = (PWCH)(Block + 1);
        memcpy(File->FileName.Buffer, FileName->Buffer, Bytes);
        File->FileName.Length = Bytes;
        File->FileName.MaximumLength = (USHORT)(Bytes + sizeof(WCHAR));
    }
    return File;
}

void IoHost_FreeFileObject(PFILE_OBJECT FileObject)
{
    // Steps back from the file object to the block around it, so FileObject must come from
    // IoHost_CreateFileObject.
    ExFreePoolWithTag(CONTAINING_RECORD(FileObject, FileBlock, File), IoMgrTag);
}

ACCESS_MASK IoHost_GrantedAccess(PFILE_OBJECT FileObject)
{
    return CONTAINING_RECORD(FileObject, FileBlock, File)->GrantedAccess;
}
