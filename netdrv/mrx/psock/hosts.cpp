// Name resolution of the kernel sockets: the driver's own hosts table, then
// the registry hosts key; nothing else is asked. The registry value readers
// serve the driver configuration as well.
#include "psock.h"

namespace {

// Both texts are zero-terminated, and a row whose Name starts with a zero byte is free.
struct HostRow {
    char Name[PSOCK_HOST_NAME_BYTES];
    char Address[PSOCK_HOST_ADDRESS_BYTES];
};

// The two built-in rows stay empty, so every row starts free.
HostRow HostsTable[PSOCK_HOSTS_ROWS];
// Updates come from the host-address control while requests resolve names.
KSPIN_LOCK HostsLock;

// The longest host name looked up in the registry, in characters.
constexpr ULONG RegistryNameChars = 80;
// Room for "255.255.255.255" and its terminator as UTF-16, and one unit
// more: a value must be shorter than the buffer it is read into.
constexpr ULONG RegistryAddressBytes = 34;
constexpr ULONG AddressTextBytes = 16;

// The hostent handed out and the arrays it points into share one record, so a lookup allocates
// nothing. Each thread has its own, which the next successful lookup overwrites.
struct ThreadHostEntry {
    hostent Entry;
    char* AddressList[2];
    char* Aliases[1];
    ULONG Address;
};
thread_local ThreadHostEntry HostEntry;

// Found tells whether a value was read, not whether it parsed: text that is no address gives
// INADDR_NONE with Found TRUE.
ULONG LookUpRegistry(const char* Name, BOOLEAN* Found)
{
    *Found = FALSE;
    SIZE_T Length = strlen(Name);
    if (Length > RegistryNameChars)
        return INADDR_NONE;
    WCHAR WideName[RegistryNameChars + 1] = {};
    // The cast through UCHAR stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (SIZE_T i = 0; i < Length; i++)
        WideName[i] = (WCHAR)(UCHAR)Name[i];
    UNICODE_STRING KeyName;
    RtlInitUnicodeString(&KeyName, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX\\hosts");
    OBJECT_ATTRIBUTES Attributes;
    InitializeObjectAttributes(&Attributes, &KeyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    HANDLE Key;
    if (!NT_SUCCESS(ZwOpenKey(&Key, KEY_READ, &Attributes)))
        return INADDR_NONE;
    WCHAR Value[RegistryAddressBytes / sizeof(WCHAR)];
    NTSTATUS Status = PSOCK_RegQueryString(Key, WideName, Value, sizeof Value);
    ZwClose(Key);
    if (!NT_SUCCESS(Status))
        return INADDR_NONE;
    // Value can hold 16 characters before its zero, so Text has 17 bytes to stay terminated.
    char Text[AddressTextBytes + 1] = {};
    for (ULONG i = 0; i < AddressTextBytes && Value[i] != 0; i++)
        Text[i] = Value[i] < 0x80 ? (char)Value[i] : '?';
    *Found = TRUE;
    return inet_addr(Text);
}

}

ULONG inet_addr(const char* Text)
{
    if (Text == NULL)
        return INADDR_NONE;
    ULONG Result = 0;
    int Counted = 0;
    const char* Token = Text;
    for (bool First = true;; First = false) {
        // Blanks are skipped after a dot only; a leading blank keeps the first token from
        // counting.
        if (!First)
            while (*Token == ' ' || *Token == '\t')
                Token++;
        if (Char_IsDigit((UCHAR)*Token)) {
            char Digits[32] = {};
            SIZE_T n = 0;
            while (Token[n] != 0 && Token[n] != '.' && n < sizeof Digits - 1) {
                Digits[n] = Token[n];
                n++;
            }
            // A fifth number is counted but not stored, since a shift by 32 would be undefined;
            // the count of 5 then fails the final test.
            if (Counted < 4)
                Result |= ((ULONG)PSOCK_atoi(Digits) & 0xFF) << (8 * Counted);
            Counted++;
        }
        const char* Dot = strchr(Token, '.');
        if (Dot == NULL)
            break;
        Token = Dot + 1;
    }
    return Counted == 4 && Result != 0 ? Result : INADDR_NONE;
}

// Table names match case-sensitively, and a match there keeps the registry from being asked.
hostent* gethostbyname(const char* Name)
{
    if (Name == NULL)
        return NULL;
    char Address[PSOCK_HOST_ADDRESS_BYTES];
    BOOLEAN Found = FALSE;
    KIRQL Irql;
    KeAcquireSpinLock(&HostsLock, &Irql);
    for (ULONG i = 0; i < PSOCK_HOSTS_ROWS; i++) {
        if (HostsTable[i].Name[0] != 0 && strcmp(HostsTable[i].Name, Name) == 0) {
            // The address is copied out because the registry calls need PASSIVE_LEVEL and the spin
            // lock raises to DISPATCH_LEVEL; parsing and fallback therefore run after the release.
            memcpy(Address, HostsTable[i].Address, sizeof Address);
            Found = TRUE;
            break;
        }
    }
    KeReleaseSpinLock(&HostsLock, Irql);
    ULONG Value = Found ? inet_addr(Address) : LookUpRegistry(Name, &Found);
    if (!Found)
        return NULL;
    ThreadHostEntry* Entry = &HostEntry;
    Entry->Address = Value;
    Entry->AddressList[0] = (char*)&Entry->Address;
    Entry->AddressList[1] = NULL;
    Entry->Aliases[0] = NULL;
    // h_name is the caller's own pointer, so it lasts only as long as that string.
    Entry->Entry.h_name = (char*)Name;
    Entry->Entry.h_aliases = Entry->Aliases;
    Entry->Entry.h_addrtype = AF_INET;
    Entry->Entry.h_length = 4;
    Entry->Entry.h_addr_list = Entry->AddressList;
    return &Entry->Entry;
}

NTSTATUS PSOCK_UpdateHostsTable(PCANSI_STRING Name, PCANSI_STRING Address)
{
    // The strict bound leaves a zero byte after the longest text: 79 bytes of name, 39 of address.
    if (Name->Length >= PSOCK_HOST_NAME_BYTES || Address->Length >= PSOCK_HOST_ADDRESS_BYTES)
        return STATUS_NAME_TOO_LONG;
    NTSTATUS Status = STATUS_TOO_MANY_NAMES;
    KIRQL Irql;
    KeAcquireSpinLock(&HostsLock, &Irql);
    for (ULONG i = 0; i < PSOCK_HOSTS_ROWS; i++) {
        HostRow* Row = &HostsTable[i];
        // Rows fill from the front and are freed only all together, so the first free row proves
        // that the name is not further on.
        if (Row->Name[0] == 0) {
            memcpy(Row->Name, Name->Buffer, Name->Length);
            memcpy(Row->Address, Address->Buffer, Address->Length);
            Status = STATUS_SUCCESS;
            break;
        }
        if (strlen(Row->Name) == Name->Length && memcmp(Row->Name, Name->Buffer, Name->Length) == 0) {
            memset(Row->Address, 0, sizeof Row->Address);
            memcpy(Row->Address, Address->Buffer, Address->Length);
            Status = STATUS_SUCCESS;
            break;
        }
    }
    KeReleaseSpinLock(&HostsLock, Irql);
    if (Status == STATUS_TOO_MANY_NAMES)
        PSOCK_LogText("PSOCK_UpdateHostsTable failed: TOO_MANY_NAMES\r\n");
    return Status;
}

void PSOCK_ResetHostsTable()
{
    KIRQL Irql;
    KeAcquireSpinLock(&HostsLock, &Irql);
    memset(HostsTable, 0, sizeof HostsTable);
    KeReleaseSpinLock(&HostsLock, Irql);
}

NTSTATUS PSOCK_RegQueryDword(HANDLE Key, PCWSTR ValueName, PULONG Value)
{
    // ULONG elements align the record. Data too long for the buffer makes the query return a
    // warning status, which NT_SUCCESS rejects.
    ULONG Buffer[64 / sizeof(ULONG)] = {};
    auto* Info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(Buffer);
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, ValueName);
    ULONG ResultLength;
    NTSTATUS Status = ZwQueryValueKey(Key, &Name, KeyValuePartialInformation, Info, sizeof(Buffer), &ResultLength);
    if (!NT_SUCCESS(Status))
        return Status;
    if (Info->Type != REG_DWORD || Info->DataLength < sizeof(ULONG))
        return STATUS_INVALID_PARAMETER;
    // Value is written only here, so a caller's preset default survives every failure.
    RtlCopyMemory(Value, Info->Data, sizeof(ULONG));
    return STATUS_SUCCESS;
}

// Size counts bytes, not characters: 34 admits up to 32 bytes of data. Testing Size against one
// character first keeps the unsigned subtraction from wrapping. Buffer stays untouched on failure.
NTSTATUS PSOCK_RegQueryString(HANDLE Key, PCWSTR ValueName, PWCHAR Buffer, ULONG Size)
{
    ULONG Partial[520 / sizeof(ULONG)];
    auto* Info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(Partial);
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, ValueName);
    ULONG ResultLength;
    NTSTATUS Status = ZwQueryValueKey(Key, &Name, KeyValuePartialInformation, Info, sizeof(Partial), &ResultLength);
    if (!NT_SUCCESS(Status))
        return Status;
    // A whole zero character must follow the data, also when its length is odd.
    if (Info->Type != REG_SZ || Size < sizeof(WCHAR) || Info->DataLength > Size - sizeof(WCHAR))
        return STATUS_INVALID_PARAMETER;
    RtlZeroMemory(Buffer, Size);
    RtlCopyMemory(Buffer, Info->Data, Info->DataLength);
    return STATUS_SUCCESS;
}
