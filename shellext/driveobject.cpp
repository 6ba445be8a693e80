#include "shellext/driveobject.h"

#include "support/fileholder.h"
#include "support/records/itemhandle.h"

#include "nt/ntfile.h"

#include <cstring>
#include <new>

namespace {

// Every query buffer names its attribute at byte 8: ten characters and a NUL.
constexpr size_t EaNameAt = 8;
constexpr ULONG UserBufferBytes = 148;
constexpr size_t UserNumberAt = 20;
constexpr size_t UserNameAt = 24;
constexpr ULONG HandleBufferBytes = 116;
constexpr size_t HandleTextAt = 32;
constexpr ULONG InfoBufferBytes = 76;
constexpr size_t LockHolderAt = 48;
constexpr ULONG AttributeRecordBytes = 32;
constexpr size_t AttributeValueAt = 24;
constexpr USHORT CustomClassAbove = 22;
constexpr USHORT UnknownClass = ItemClassUnknown;
constexpr int HandleTextChars = 96;

typedef NTSTATUS (*QueryEaRoutine)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, BOOLEAN, PVOID, ULONG, PULONG, BOOLEAN);
typedef NTSTATUS (*SetEaRoutine)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG);

// The native routine of NTDLL.DLL, loaded for the one call.
template <typename Routine, typename... Args> NTSTATUS CallNtdll(const char* name, Args... args)
{
    HMODULE Ntdll = LoadLibraryW(u"NTDLL.DLL");
    if (Ntdll == NULL)
        return STATUS_NOT_IMPLEMENTED;
    auto Call = (Routine)GetProcAddress(Ntdll, name);
    NTSTATUS Status = Call != NULL ? Call(args...) : STATUS_NOT_IMPLEMENTED;
    FreeLibrary(Ntdll);
    return Status;
}

// One attribute of the open file into the zeroed buffer, its name at byte 8.
NTSTATUS QueryAttribute(HANDLE file, const char* name, BYTE* buffer, ULONG bytes)
{
    memcpy(buffer + EaNameAt, name, strlen(name) + 1);
    IO_STATUS_BLOCK Io = {};
    return CallNtdll<QueryEaRoutine>("NtQueryEaFile", file, &Io, (PVOID)buffer, bytes, (BOOLEAN)TRUE, (PVOID)NULL,
                                     (ULONG)0, (PULONG)NULL, (BOOLEAN)FALSE);
}

// The narrow text at byte at of the buffer, ending at its NUL or the buffer's end.
std::u16string NarrowTextAt(const BYTE* buffer, size_t at, size_t bytes)
{
    std::u16string Text;
    for (size_t I = at; I < bytes && buffer[I] != 0; I++)
        Text.push_back((WCHAR)buffer[I]);
    return Text;
}

// The type number of a custom class from the handle text the driver keeps
// in the attribute (PLVEAHNDL1 of the file, PLVEAPAHL1 of its parent); 16
// when the query fails. 1 and nothing done for a built-in class.
HRESULT QueryTypeAttribute(HANDLE file, const char* name, USHORT* typeNumber)
{
    if (*typeNumber <= CustomClassAbove)
        return 1;
    BYTE Buffer[HandleBufferBytes] = {};
    if (!NT_SUCCESS(QueryAttribute(file, name, Buffer, sizeof Buffer))) {
        *typeNumber = UnknownClass;
        return E_FAIL;
    }
    std::u16string Text = NarrowTextAt(Buffer, HandleTextAt, sizeof Buffer);
    LVXITEM_StringHandleOfCustomClass Handle(Text.c_str());
    *typeNumber = (USHORT)Handle.GetType();
    return S_OK;
}

HRESULT QueryObjectTypeAttribute(HANDLE file, DriveObjectInfo* info)
{
    return QueryTypeAttribute(file, "PLVEAHNDL1", &info->typeNumber);
}

HRESULT QueryParentTypeAttribute(HANDLE file, DriveObjectInfo* info)
{
    return QueryTypeAttribute(file, "PLVEAPAHL1", &info->parentTypeNumber);
}

ULONG U32At(const BYTE* bytes, size_t at)
{
    ULONG Value;
    memcpy(&Value, bytes + at, sizeof Value);
    return Value;
}

USHORT U16At(const BYTE* bytes, size_t at)
{
    USHORT Value;
    memcpy(&Value, bytes + at, sizeof Value);
    return Value;
}

// The driver's refusal of the lock as the Win32 code the commands show.
ULONG Win32CodeOfLockStatus(NTSTATUS status)
{
    static const struct {
        NTSTATUS status;
        ULONG code;
    } Codes[] = {
        {STATUS_PRIVILEGE_NOT_HELD, ERROR_PRIVILEGE_NOT_HELD}, {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},           {STATUS_LOGON_FAILURE, ERROR_LOGON_FAILURE},
        {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    };
    for (const auto& Row : Codes)
        if (Row.status == status)
            return Row.code;
    return ERROR_GEN_FAILURE;
}

// The handle text "%s-%d" of a type and number, custom classes by their
// registered names.
void FormatHandle(USHORT typeNumber, ULONG number, std::u16string& text)
{
    WCHAR Text[HandleTextChars];
    LVXITEM_NumericHandleOfCustomClass Handle(typeNumber, number);
    Handle.Format(Text, NULL, HandleTextChars);
    text.assign(Text);
}

}  // namespace

HRESULT SetPrivateAttribute(const WCHAR* path, BYTE value)
{
    LvFileHandle File(CreateFileW(path, FILE_READ_EA | FILE_WRITE_EA, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL));
    if (!File.IsValid())
        return HRESULT_FROM_WIN32(GetLastError());
    // One full EA record: no next entry, no flags, a name of ten characters
    // and a value of ten bytes whose sixth byte is the lock.
    BYTE Record[AttributeRecordBytes] = {};
    Record[5] = 10;
    Record[6] = 10;
    memcpy(Record + EaNameAt, "PLVEAATTR1", 11);
    Record[AttributeValueAt] = value;
    IO_STATUS_BLOCK Io = {};
    NTSTATUS Status = CallNtdll<SetEaRoutine>("NtSetEaFile", File.Get(), &Io, (PVOID)Record, (ULONG)sizeof Record);
    return NT_SUCCESS(Status) ? 0 : (HRESULT)Win32CodeOfLockStatus(Status);
}

HRESULT QueryUserNameAttribute(const WCHAR* path, ULONG userNumber, std::u16string& name)
{
    LvFileHandle File(
        CreateFileW(path, FILE_READ_EA, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL));
    if (!File.IsValid())
        return HRESULT_FROM_WIN32(GetLastError());
    BYTE Buffer[UserBufferBytes] = {};
    memcpy(Buffer + UserNumberAt, &userNumber, sizeof userNumber);
    if (!NT_SUCCESS(QueryAttribute(File.Get(), "PLVEAUSER1", Buffer, sizeof Buffer)))
        return E_FAIL;
    std::u16string Text = NarrowTextAt(Buffer, UserNameAt, sizeof Buffer);
    if (Text.empty())
        return ERROR_INVALID_FUNCTION;
    name = Text;
    return S_OK;
}

HRESULT QueryDriveObjectInfo(DriveObjectInfo* info, const WCHAR* path, ULONG* lockHolder)
{
    LvFileHandle File(CreateFileW(path, FILE_READ_ATTRIBUTES | FILE_READ_EA, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, NULL));
    if (!File.IsValid())
        return HRESULT_FROM_WIN32(GetLastError());
    if (info != NULL) {
        BYTE Id[sizeof(FILE_OBJECTID_BUFFER)] = {};
        DWORD Returned = 0;
        if (!DeviceIoControl(File.Get(), FSCTL_CREATE_OR_GET_OBJECT_ID, NULL, 0, Id, sizeof Id, &Returned, NULL)) {
            // The shared root has no object of its own; its callers tell it by this code.
            return GetLastError() == ERROR_INTERNAL_ERROR ? DriveObject_NotOnServer : E_FAIL;
        }
        info->objectNumber = U32At(Id, 0);
        info->typeNumber = U16At(Id, 4);
        info->parentNumber = U32At(Id, 6);
        info->parentTypeNumber = U16At(Id, 10);
        info->mapWord = U16At(Id, 12);
        info->mapByte = Id[14];
        info->stateByte = Id[15];
        QueryParentTypeAttribute(File.Get(), info);
        QueryObjectTypeAttribute(File.Get(), info);
    }
    if (lockHolder != NULL) {
        BYTE Buffer[InfoBufferBytes] = {};
        if (NT_SUCCESS(QueryAttribute(File.Get(), "PLVEAINFO1", Buffer, sizeof Buffer)))
            *lockHolder = U32At(Buffer, LockHolderAt);
    }
    return S_OK;
}

HRESULT GetObjectHandles(const WCHAR* path, std::u16string& handle, std::u16string* parentHandle)
{
    DriveObjectInfo Info = {};
    HRESULT Result = QueryDriveObjectInfo(&Info, path, NULL);
    if (Result == DriveObject_NotOnServer) {
        Info = {};
        Info.typeNumber = ItemClassServer;
    } else if (Result != S_OK) {
        return Result;
    }
    try {
        FormatHandle(Info.typeNumber, Info.objectNumber, handle);
        if (parentHandle != NULL)
            FormatHandle(Info.parentTypeNumber, Info.parentNumber, *parentHandle);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

ULONG GetLockHolder(const WCHAR* path)
{
    ULONG Holder = 0;
    return QueryDriveObjectInfo(NULL, path, &Holder) == S_OK ? Holder : 0;
}
