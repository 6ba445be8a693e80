// Zw registry routines: handles over the registry store, and the Windows
// information records built from what the store gives.
#include "nt/guard.h"
#include "nt/ntke.h"
#include "nt/ntreg.h"
#include "registry/regstore.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include <unistd.h>

namespace {

// Runs the destructor by hand and frees no memory, because the Key is built with placement new in
// storage that NtObject_Create returned.
void DeleteKeyObject(PVOID Object) { ((plvreg::Key*)Object)->~Key(); }

// Every key object and every handle lookup here uses this one descriptor, and the casts from PVOID
// to plvreg::Key rely on that.
const NT_OBJECT_TYPE KeyType = {"Key", DeleteKeyObject};

// Kernel callers act with the host process's own identity.
ULONG CallerUid() { return (ULONG)geteuid(); }

// Turns a counted string into a view without copying, so the view lasts only as long as the
// caller's buffer. Length is in bytes: 10 gives five characters, and no terminator is expected.
bool NameOf(PCUNICODE_STRING Name, std::u16string_view* View)
{
    // An odd byte count would cut a UTF-16 unit in half, so it is refused. A NULL Buffer passes
    // only with Length 0, which yields an empty name.
    if (Name == NULL || (Name->Length & 1) != 0 || (Name->Buffer == NULL && Name->Length != 0))
        return false;
    *View = std::u16string_view(Name->Buffer, Name->Length / sizeof(WCHAR));
    return true;
}

// The open key behind a handle, referenced for the time of the call.
class KeyRef {
public:
    // The lookup is assigned in the body, after the NULL initializer of m_object has run. In the
    // initializer list, m_status would come first and that NULL would then overwrite the pointer
    // just stored.
    explicit KeyRef(HANDLE Handle) { m_status = NtHandle_Reference(Handle, &KeyType, &m_object); }
    ~KeyRef()
    {
        // A failed lookup took no reference, so there is none to give back.
        if (NT_SUCCESS(m_status))
            NtObject_Dereference(m_object);
    }
    // A copy would drop the same reference twice.
    KeyRef(const KeyRef&) = delete;
    KeyRef& operator=(const KeyRef&) = delete;
    NTSTATUS Status() const { return m_status; }
    // Valid only after Status() reports success; otherwise m_object may be NULL.
    const plvreg::Key& Key() const { return *(const plvreg::Key*)m_object; }

private:
    NTSTATUS m_status;
    PVOID m_object = NULL;
};

NTSTATUS OpenOrCreate(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, bool Create,
                      PULONG Disposition)
{
    PAGED_CODE();
    if (KeyHandle == NULL || ObjectAttributes == NULL || ObjectAttributes->Length != sizeof(OBJECT_ATTRIBUTES))
        return STATUS_INVALID_PARAMETER;
    std::u16string_view Path;
    // A missing ObjectName is accepted and leaves Path empty, while a malformed one is an error.
    if (ObjectAttributes->ObjectName != NULL && !NameOf(ObjectAttributes->ObjectName, &Path))
        return STATUS_OBJECT_NAME_INVALID;

    PVOID Root = NULL;
    if (ObjectAttributes->RootDirectory != NULL) {
        NTSTATUS Status = NtHandle_Reference(ObjectAttributes->RootDirectory, &KeyType, &Root);
        if (!NT_SUCCESS(Status))
            return Status;
    }
    // The object first: when the pool fails, nothing has been created.
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    PVOID Object = NtObject_Create(&KeyType, sizeof(plvreg::Key));
    if (Object != NULL) {
        // The constructor has to run before the store call fills the Key and before any
        // dereference that could lead to DeleteKeyObject, which expects a live object.
        auto* Key = new (Object) plvreg::Key();
        // Without a RootDirectory, Base is null and the store gets Path alone.
        const plvreg::Key* Base = Root != NULL ? (const plvreg::Key*)Root : nullptr;
        bool Created = false;
        Status = NtPlatform_Guard([&] {
            return Create ? plvreg::CreateKey(Base, Path, DesiredAccess, CallerUid(), false, *Key, Created)
                          : plvreg::OpenKey(Base, Path, DesiredAccess, CallerUid(), *Key);
        });
        if (NT_SUCCESS(Status)) {
            Status = NtHandle_Insert(Object, KeyHandle);
            // Disposition is written only once the caller really has a handle, so it stays
            // untouched on every failure.
            if (NT_SUCCESS(Status) && Disposition != NULL)
                *Disposition = Created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        } else {
            NtObject_Dereference(Object);
        }
    }
    // Base points into this object, so the reference is held until the store call is over. Both
    // outcomes of the open pass through here.
    if (Root != NULL)
        NtObject_Dereference(Root);
    return Status;
}

void CopyName(PUCHAR Buffer, ULONG Length, ULONG Offset, const std::u16string& Name)
{
    // The subtraction is unsigned, so an Offset beyond Length has to become 0 rather than wrap to
    // a huge size.
    ULONG Room = Length > Offset ? Length - Offset : 0;
    // Cuts the name to what fits. With Length 18, Offset 12 and a five-character name, Room is 6
    // and three of the ten bytes' characters are copied; no terminator is added.
    ULONG Bytes = std::min<ULONG>(Room, (ULONG)(Name.size() * sizeof(WCHAR)));
    memcpy(Buffer + Offset, Name.data(), Bytes);
}

// Sizes are summed in 64 bits, and one too big for a ULONG is reported as MAXULONG instead of a
// small wrapped number.
ULONG Clamp(ULONGLONG Size) { return Size > MAXULONG ? MAXULONG : (ULONG)Size; }

// Each class follows the same order: ResultLength is set first, so a caller with a short buffer
// learns the size to retry with. Below the fixed header nothing is written to the buffer. Between
// that and Needed, the header and as much of the name as fits are written, with
// STATUS_BUFFER_OVERFLOW.
NTSTATUS FillValueInformation(const plvreg::Value& Value, KEY_VALUE_INFORMATION_CLASS Class, PVOID Information,
                              ULONG Length, PULONG ResultLength)
{
    auto* Buffer = (PUCHAR)Information;
    ULONG NameLength = (ULONG)(Value.name.size() * sizeof(WCHAR));
    ULONGLONG DataLength = Value.data.size();
    ULONG Fixed;
    ULONGLONG Needed;
    switch (Class) {
    case KeyValueBasicInformation: {
        Fixed = FIELD_OFFSET(KEY_VALUE_BASIC_INFORMATION, Name);
        Needed = (ULONGLONG)Fixed + NameLength;
        *ResultLength = Clamp(Needed);
        if (Length < Fixed)
            return STATUS_BUFFER_TOO_SMALL;
        auto* Info = (PKEY_VALUE_BASIC_INFORMATION)Buffer;
        Info->TitleIndex = 0;
        Info->Type = Value.type;
        Info->NameLength = NameLength;
        CopyName(Buffer, Length, Fixed, Value.name);
        break;
    }
    case KeyValueFullInformation: {
        Fixed = FIELD_OFFSET(KEY_VALUE_FULL_INFORMATION, Name);
        // Rounds the data start up to a multiple of four. The header is 20 bytes, so a
        // three-character name ends at 26 and the data begins at 28; four bytes of data then make
        // Needed 32.
        ULONG DataOffset = (Fixed + NameLength + 3) & ~3u;
        Needed = DataOffset + DataLength;
        *ResultLength = Clamp(Needed);
        if (Length < Fixed)
            return STATUS_BUFFER_TOO_SMALL;
        auto* Info = (PKEY_VALUE_FULL_INFORMATION)Buffer;
        Info->TitleIndex = 0;
        Info->Type = Value.type;
        Info->DataOffset = DataOffset;
        Info->DataLength = (ULONG)DataLength;
        Info->NameLength = NameLength;
        CopyName(Buffer, Length, Fixed, Value.name);
        // Unlike the name, data is copied whole or not at all. The zero check keeps memcpy away
        // from the possibly null pointer of an empty container.
        if (Length >= Needed && DataLength != 0)
            memcpy(Buffer + DataOffset, Value.data.data(), DataLength);
        break;
    }
    case KeyValuePartialInformation: {
        Fixed = FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data);
        Needed = Fixed + DataLength;
        *ResultLength = Clamp(Needed);
        if (Length < Fixed)
            return STATUS_BUFFER_TOO_SMALL;
        auto* Info = (PKEY_VALUE_PARTIAL_INFORMATION)Buffer;
        Info->TitleIndex = 0;
        Info->Type = Value.type;
        Info->DataLength = (ULONG)DataLength;
        if (Length >= Needed && DataLength != 0)
            memcpy(Info->Data, Value.data.data(), DataLength);
        break;
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
    // Compares with the unclamped Needed, so a size beyond a ULONG still counts as an overflow.
    return Length < Needed ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

// Lets the query routines refuse an unsupported class before they look up the handle or read the
// store. It must list the same classes as the switch in FillValueInformation.
bool ValidClass(KEY_VALUE_INFORMATION_CLASS Class)
{
    return Class == KeyValueBasicInformation || Class == KeyValueFullInformation || Class == KeyValuePartialInformation;
}

}

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes)
{
    return OpenOrCreate(KeyHandle, DesiredAccess, ObjectAttributes, false, NULL);
}

NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                     ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition)
{
    // Other options are refused before any handle is looked up or key created.
    if (CreateOptions != REG_OPTION_NON_VOLATILE)
        return STATUS_INVALID_PARAMETER;
    return OpenOrCreate(KeyHandle, DesiredAccess, ObjectAttributes, true, Disposition);
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         PVOID KeyValueInformation, ULONG Length, PULONG ResultLength)
{
    PAGED_CODE();
    std::u16string_view Name;
    // A NULL buffer with Length 0 is a valid size probe: it ends in STATUS_BUFFER_TOO_SMALL with
    // ResultLength filled in.
    if (!NameOf(ValueName, &Name) || ResultLength == NULL || !ValidClass(KeyValueInformationClass) ||
        (KeyValueInformation == NULL && Length != 0))
        return STATUS_INVALID_PARAMETER;
    KeyRef Key(KeyHandle);
    if (!NT_SUCCESS(Key.Status()))
        return Key.Status();
    // The store fills this local first, so a failed read leaves the caller's buffer and
    // ResultLength untouched.
    plvreg::Value Value;
    NTSTATUS Status = NtPlatform_Guard([&] { return plvreg::QueryValue(Key.Key(), Name, Value); });
    if (!NT_SUCCESS(Status))
        return Status;
    return FillValueInformation(Value, KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
}

NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                             PVOID KeyValueInformation, ULONG Length, PULONG ResultLength)
{
    PAGED_CODE();
    if (ResultLength == NULL || !ValidClass(KeyValueInformationClass) || (KeyValueInformation == NULL && Length != 0))
        return STATUS_INVALID_PARAMETER;
    KeyRef Key(KeyHandle);
    if (!NT_SUCCESS(Key.Status()))
        return Key.Status();
    plvreg::Value Value;
    // Index goes to the store unchecked, and whatever failure status it returns ends the call.
    NTSTATUS Status = NtPlatform_Guard([&] { return plvreg::EnumerateValue(Key.Key(), Index, Value); });
    if (!NT_SUCCESS(Status))
        return Status;
    return FillValueInformation(Value, KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
}

NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation,
                        ULONG Length, PULONG ResultLength)
{
    PAGED_CODE();
    // Only the basic layout is built here, so any other class stops before the handle lookup.
    if (ResultLength == NULL || KeyInformationClass != KeyBasicInformation || (KeyInformation == NULL && Length != 0))
        return STATUS_INVALID_PARAMETER;
    KeyRef Key(KeyHandle);
    if (!NT_SUCCESS(Key.Status()))
        return Key.Status();
    plvreg::SubkeyInfo Subkey;
    NTSTATUS Status = NtPlatform_Guard([&] { return plvreg::EnumerateKey(Key.Key(), Index, Subkey); });
    if (!NT_SUCCESS(Status))
        return Status;
    ULONG Fixed = FIELD_OFFSET(KEY_BASIC_INFORMATION, Name);
    ULONG NameLength = (ULONG)(Subkey.name.size() * sizeof(WCHAR));
    // The header is 16 bytes, so a subkey named "Run" needs 22. With Length 20 the caller gets
    // "Ru", a ResultLength of 22 and STATUS_BUFFER_OVERFLOW.
    ULONGLONG Needed = (ULONGLONG)Fixed + NameLength;
    *ResultLength = Clamp(Needed);
    if (Length < Fixed)
        return STATUS_BUFFER_TOO_SMALL;
    auto* Info = (PKEY_BASIC_INFORMATION)KeyInformation;
    Info->LastWriteTime.QuadPart = Subkey.lastWriteTime;
    Info->TitleIndex = 0;
    // Holds the full name length even when the copy below is cut, so after an overflow it must not
    // be used as the count of bytes present.
    Info->NameLength = NameLength;
    CopyName((PUCHAR)KeyInformation, Length, Fixed, Subkey.name);
    return Length < Needed ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type, PVOID Data, ULONG DataSize)
{
    PAGED_CODE();
    std::u16string_view Name;
    // NULL Data is allowed with DataSize 0, which sets an empty value.
    if (!NameOf(ValueName, &Name) || (Data == NULL && DataSize != 0))
        return STATUS_INVALID_PARAMETER;
    KeyRef Key(KeyHandle);
    if (!NT_SUCCESS(Key.Status()))
        return Key.Status();
    return NtPlatform_Guard([&] { return plvreg::SetValue(Key.Key(), Name, Type, Data, DataSize); });
}

NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName)
{
    PAGED_CODE();
    std::u16string_view Name;
    if (!NameOf(ValueName, &Name))
        return STATUS_INVALID_PARAMETER;
    KeyRef Key(KeyHandle);
    if (!NT_SUCCESS(Key.Status()))
        return Key.Status();
    return NtPlatform_Guard([&] { return plvreg::DeleteValue(Key.Key(), Name); });
}

NTSTATUS ZwDeleteKey(HANDLE KeyHandle)
{
    PAGED_CODE();
    // This reference covers the store call and is dropped on return; the caller's handle is not
    // closed here.
    KeyRef Key(KeyHandle);
    if (!NT_SUCCESS(Key.Status()))
        return Key.Status();
    return NtPlatform_Guard([&] { return plvreg::DeleteKey(Key.Key()); });
}

NTSTATUS ZwFlushKey(HANDLE KeyHandle)
{
    PAGED_CODE();
    KeyRef Key(KeyHandle);
    if (!NT_SUCCESS(Key.Status()))
        return Key.Status();
    return NtPlatform_Guard([&] { return plvreg::FlushKey(Key.Key()); });
}
