/*
 * Checks the registry through two doors onto the same data: the Reg calls of user mode and the Zw
 * calls of a driver. The first tests stay in user mode and pin down sizes, error codes, access
 * rights and the place of HKEY_CLASSES_ROOT. The last one writes on one side and reads on the
 * other, in both directions, so it depends on the predefined keys and the \Registry paths naming
 * the same places. Tests create the keys they read, and the first expects its key to be new, so it
 * needs a registry without leftovers.
 */
#include "win32/win32.h"
#include "win32/win32test.h"

#include "nt/nt.h"
#include "nt/ntreg.h"
#include "testing/plvtest.h"

#include <string>
#include <unistd.h>

namespace {
class RegistryTest : public PlvRootTest {};

// Gives the kernel path of the hive behind HKEY_CURRENT_USER. The last part of the SID is the
// effective user id, so user 1000 gets S-1-5-21-0-0-0-1000. Copying char by char into UTF-16 works
// because the text is plain ASCII.
std::u16string UserHivePath()
{
    std::string Sid = "\\Registry\\User\\S-1-5-21-0-0-0-" + std::to_string(geteuid());
    return std::u16string(Sid.begin(), Sid.end());
}

// The size is in bytes and includes the terminator: "value" is (5 + 1) * 2 = 12. A failed ASSERT
// here leaves this helper but does not stop the calling test.
void SetSz(HKEY Key, const WCHAR* Name, const WCHAR* Text)
{
    ASSERT_EQ(RegSetValueExW(Key, Name, 0, REG_SZ, (const BYTE*)Text, (DWORD)((wcslen(Text) + 1) * 2)), ERROR_SUCCESS);
}

TEST_F(RegistryTest, CreateSetQueryEnumerateDelete)
{
    HKEY Key;
    DWORD Disposition = 0;
    // Missing parents are created as well; the delete of Software\Pelam further down relies on
    // that.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\Test", 0, NULL, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, NULL, &Key, &Disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(Disposition, (DWORD)REG_CREATED_NEW_KEY);
    SetSz(Key, u"Name", u"value");
    DWORD Number = 7;
    ASSERT_EQ(RegSetValueExW(Key, u"Number", 0, REG_DWORD, (const BYTE*)&Number, 4), ERROR_SUCCESS);

    // Size only, then a buffer too small, then the data.
    DWORD Type = 0, Size = 0;
    // The value was set as "Name", so this also checks that names ignore case.
    EXPECT_EQ(RegQueryValueExW(Key, u"NAME", NULL, &Type, NULL, &Size), ERROR_SUCCESS);
    EXPECT_EQ(Type, (DWORD)REG_SZ);
    EXPECT_EQ(Size, 12u);
    WCHAR Text[8];
    // Size goes in as the room available and comes out as the bytes needed, even on
    // ERROR_MORE_DATA. It therefore has to be set again before the next call.
    Size = 4;
    EXPECT_EQ(RegQueryValueExW(Key, u"Name", NULL, &Type, (LPBYTE)Text, &Size), ERROR_MORE_DATA);
    EXPECT_EQ(Size, 12u);
    Size = sizeof(Text);
    EXPECT_EQ(RegQueryValueExW(Key, u"Name", NULL, &Type, (LPBYTE)Text, &Size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(Text), u"value");
    EXPECT_EQ(RegQueryValueExW(Key, u"Missing", NULL, &Type, NULL, &Size), ERROR_FILE_NOT_FOUND);

    WCHAR Name[16];
    DWORD NameLength = 16, DataSize = 4, Data = 0;
    // Values come in the order they were set, so index 1 is "Number". The name length is in
    // characters: 16 with room for the terminator going in, 6 without it coming out.
    EXPECT_EQ(RegEnumValueW(Key, 1, Name, &NameLength, NULL, &Type, (LPBYTE)&Data, &DataSize), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(Name), u"Number");
    EXPECT_EQ(NameLength, 6u);
    EXPECT_EQ(Data, 7u);
    // "Name" needs 5 characters with its terminator.
    NameLength = 3;
    EXPECT_EQ(RegEnumValueW(Key, 0, Name, &NameLength, NULL, NULL, NULL, NULL), ERROR_MORE_DATA);
    NameLength = 16;
    EXPECT_EQ(RegEnumValueW(Key, 2, Name, &NameLength, NULL, NULL, NULL, NULL), ERROR_NO_MORE_ITEMS);

    EXPECT_EQ(RegDeleteValueW(Key, u"Number"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(Key, u"Number"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(Key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(Key), ERROR_INVALID_HANDLE);

    // A key with sub-keys stays; a leaf goes.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Pelam"), ERROR_ACCESS_DENIED);
    // This works because Test has no sub-keys, while Software\Pelam was refused for still holding
    // Test.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Pelam\\Test"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\Test", 0, KEY_READ, &Key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, OpenErrors)
{
    HKEY Key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\Software", 0, KEY_READ, &Key), ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Nothing", 0, KEY_READ, &Key), ERROR_FILE_NOT_FOUND);
    // The handle is neither a predefined key nor one that was opened.
    EXPECT_EQ(RegOpenKeyExW((HKEY)(ULONG_PTR)0x1234, u"x", 0, KEY_READ, &Key), ERROR_INVALID_HANDLE);
    // A key opened for reading cannot be written through.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\T", 0, NULL, 0, KEY_WRITE, NULL, &Key, NULL), 0);
    // The key was created just so that it exists. Rights belong to the handle, so it is closed and
    // opened again with KEY_READ alone.
    RegCloseKey(Key);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\T", 0, KEY_READ, &Key), ERROR_SUCCESS);
    DWORD V = 1;
    EXPECT_EQ(RegSetValueExW(Key, u"V", 0, REG_DWORD, (const BYTE*)&V, 4), ERROR_ACCESS_DENIED);
    RegCloseKey(Key);
}

TEST_F(RegistryTest, ClassesRootIsMachineSoftwareClasses)
{
    HKEY Key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"MIME\\Database", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL), 0);
    SetSz(Key, u"X", u"y");
    RegCloseKey(Key);
    // The same key by its machine path, in different case. The 4 bytes expected below are "y" and
    // its terminator.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\CLASSES\\mime\\database", 0, KEY_READ, &Key), 0);
    DWORD Size = 0;
    EXPECT_EQ(RegQueryValueExW(Key, u"X", NULL, NULL, NULL, &Size), ERROR_SUCCESS);
    EXPECT_EQ(Size, 4u);
    RegCloseKey(Key);
}

TEST_F(RegistryTest, UserModeWritesAreSeenByTheDriverAndBack)
{
    HKEY Key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\Location", 0, NULL, 0,
                              KEY_ALL_ACCESS, NULL, &Key, NULL),
              ERROR_SUCCESS);
    SetSz(Key, u"Data", u"C:\\Data");
    RegCloseKey(Key);

    std::u16string Path = UserHivePath() + u"\\Software\\Pelam\\Lumavault Client\\Location";
    UNICODE_STRING Name, Value;
    // Name points into Path and Attributes points to Name; nothing is copied, so both must stay
    // alive and unchanged until the key is open.
    RtlInitUnicodeString(&Name, Path.c_str());
    OBJECT_ATTRIBUTES Attributes;
    InitializeObjectAttributes(&Attributes, &Name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    HANDLE Handle;
    ASSERT_EQ(ZwOpenKey(&Handle, KEY_READ, &Attributes), STATUS_SUCCESS);
    RtlInitUnicodeString(&Value, u"data");
    // Aligned for the structure read from it. Its header takes 12 bytes and the text 16, so 64 is
    // ample.
    alignas(8) UCHAR Buffer[64];
    ULONG Length = 0;
    ASSERT_EQ(ZwQueryValueKey(Handle, &Value, KeyValuePartialInformation, Buffer, sizeof(Buffer), &Length),
              STATUS_SUCCESS);
    auto* Info = (PKEY_VALUE_PARTIAL_INFORMATION)Buffer;
    EXPECT_EQ(Info->Type, (ULONG)REG_SZ);
    // Reading up to the terminator works because SetSz stored it with the text.
    EXPECT_EQ(std::u16string((const WCHAR*)Info->Data), u"C:\\Data");
    ZwClose(Handle);

    // The driver writes its Parameters key; user mode reads it.
    std::u16string Parameters = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";
    RtlInitUnicodeString(&Name, Parameters.c_str());
    InitializeObjectAttributes(&Attributes, &Name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    // Parents first, as ZwCreateKey wants them.
    for (size_t Slash = Parameters.find(u'\\', 18); ; Slash = Parameters.find(u'\\', Slash + 1)) {
        std::u16string Part = Parameters.substr(0, Slash);
        UNICODE_STRING PartName;
        RtlInitUnicodeString(&PartName, Part.c_str());
        OBJECT_ATTRIBUTES PartAttributes;
        InitializeObjectAttributes(&PartAttributes, &PartName, OBJ_KERNEL_HANDLE, NULL, NULL);
        ULONG Disposition;
        ASSERT_EQ(ZwCreateKey(&Handle, KEY_ALL_ACCESS, &PartAttributes, 0, NULL, REG_OPTION_NON_VOLATILE, &Disposition),
                  STATUS_SUCCESS);
        // Leaves before the close, so Handle still refers to Parameters for the write below; the
        // parents' handles are closed on the way.
        if (Slash == std::u16string::npos)
            break;
        ZwClose(Handle);
    }
    ULONG Level = 3;
    RtlInitUnicodeString(&Value, u"TraceLevel");
    ASSERT_EQ(ZwSetValueKey(Handle, &Value, 0, REG_DWORD, &Level, sizeof(Level)), STATUS_SUCCESS);
    ZwClose(Handle);

    // The spelling differs in case from the path the driver used, and the key must still be found.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\plvmrx\\Parameters", 0, KEY_READ,
                            &Key),
              ERROR_SUCCESS);
    DWORD Type = 0, Data = 0, Size = sizeof(Data);
    EXPECT_EQ(RegQueryValueExW(Key, u"TraceLevel", NULL, &Type, (LPBYTE)&Data, &Size), ERROR_SUCCESS);
    EXPECT_EQ(Type, (DWORD)REG_DWORD);
    EXPECT_EQ(Data, 3u);
    RegCloseKey(Key);
}
}
