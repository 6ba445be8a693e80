/*
 * Exercises the Zw registry calls (open, create, query, set, enumerate, delete, flush and close)
 * against a small key tree that is loaded from text before each test. A shared fixture wraps the
 * string and attribute setup, so a test mostly deals in paths, handles and status codes. Results
 * are checked at byte level: buffers are filled with 0xCC first, and what the call leaves
 * untouched must still read 0xCC. The fixture notes the open handle count before a test and
 * compares it afterwards, so a test has to close what it opens before it returns.
 */
#include "nt/nt.h"
#include "nt/nttest.h"
#include "registry/regstore.h"
#include "testing/plvtest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const WCHAR ParametersPath[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX\\Parameters";

// Fixture with the key tree, thin wrappers around the Zw calls, and builders for expected byte
// images. The tests lean on its exact contents: Parameters holds Lev, whose bytes are distinct so
// that byte order shows, a string and a value without data, while hosts starts empty. PLVMRX has
// exactly these two subkeys, which the enumeration test counts on.
class ZwRegTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Taken before the tree is loaded, so a handle left open by the load would also show up in
        // TearDown.
        m_baseHandles = NtHandle_OpenCount();
        ASSERT_EQ(plvreg::LoadFixture(R"([\Registry\Machine\System\CurrentControlSet\Services\PLVMRX\Parameters]
"DirectoryCacheLevel"=dword:9
"Lev"=dword:0x01020304
"LogFolder"="C:\\Logs"
"Empty"=none:
[\Registry\Machine\System\CurrentControlSet\Services\PLVMRX\hosts]
)",
                                      0),
                  STATUS_SUCCESS);
    }

    void TearDown() override
    {
        // Compared before the base class tears down, while the count still reflects the test body.
        // A failed ASSERT leaves the test at once and skips its remaining ZwClose calls, so this
        // check may then fail too; look at the earlier failure first.
        EXPECT_EQ(NtHandle_OpenCount(), m_baseHandles);
        PlvRootTest::TearDown();
    }

    // Opens a key by path. With no root the path has to start at \Registry; with a root it has to
    // be relative, without a leading backslash. The default KEY_READ is not enough for setting or
    // deleting, so tests that change something through this handle must pass a wider access.
    NTSTATUS Open(HANDLE* handle, const WCHAR* path, ACCESS_MASK access = KEY_READ, HANDLE root = NULL)
    {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, NULL);
        return ZwOpenKey(handle, access, &attributes);
    }

    // Creates or opens a key, with KEY_ALL_ACCESS in both cases, so the handle can also set values
    // and delete the key.
    NTSTATUS Create(HANDLE* handle, const WCHAR* path, ULONG* disposition, HANDLE root = NULL, ULONG options = REG_OPTION_NON_VOLATILE)
    {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, NULL);
        return ZwCreateKey(handle, KEY_ALL_ACCESS, &attributes, 0, NULL, options, disposition);
    }

    // Queries one value into a freshly filled buffer. The vector is 8 bytes longer than the length
    // told to the call, so an overrun of up to 8 bytes lands in memory the test owns and can
    // compare. A length of 0 passes NULL as the buffer, which is how a caller asks only for the
    // size.
    NTSTATUS Query(HANDLE key, const WCHAR* value, KEY_VALUE_INFORMATION_CLASS cls, Bytes& buffer, ULONG length, ULONG* result)
    {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, value);
        buffer.assign(length + 8, 0xCC);    // guard bytes after the buffer
        return ZwQueryValueKey(key, &name, cls, length != 0 ? buffer.data() : NULL, length, result);
    }

    // The size is in bytes and goes through unchanged, so the caller decides whether a string's
    // terminator is counted.
    NTSTATUS Set(HANDLE key, const WCHAR* value, ULONG type, const void* data, ULONG size)
    {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, value);
        return ZwSetValueKey(key, &name, 0, type, (PVOID)data, size);
    }

    // Spells out the little-endian bytes of a ULONG: 0x01020304 becomes 4, 3, 2, 1.
    static Bytes Le32(ULONG v) { return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }

    static Bytes Cat(std::initializer_list<Bytes> parts)
    {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    }

    // UTF-16LE bytes without a terminator, because names inside the records are counted and not
    // terminated.
    static Bytes Text(std::u16string_view s)
    {
        Bytes out;
        for (char16_t c : s) {
            out.push_back((uint8_t)c);
            out.push_back((uint8_t)(c >> 8));
        }
        return out;
    }

    // Has to use the same fill byte as Query, or the comparisons of untouched bytes stop meaning
    // anything.
    static Bytes Guard(size_t n) { return Bytes(n, 0xCC); }

    ULONG m_baseHandles = 0;
};

// Each record class, at every buffer size that changes the answer, byte for
// byte (0xCC marks bytes the call must not touch).
TEST_F(ZwRegTest, ValueRecordsAndSizeRefusals)
{
    HANDLE key;
    ASSERT_EQ(Open(&key, ParametersPath), STATUS_SUCCESS);
    // The stored bytes of Lev, 0x01020304 in little-endian order.
    const Bytes data = {4, 3, 2, 1};
    // TitleIndex and Type open all three record classes, so the expected images share this prefix.
    const Bytes header = Cat({Le32(0), Le32(REG_DWORD)});
    // The expected image is always length + 8 bytes long, matching the vector that Query fills.
    struct Case {
        KEY_VALUE_INFORMATION_CLASS cls;
        ULONG length;
        NTSTATUS status;
        Bytes expected;    // the whole buffer including 8 guard bytes
    };
    // Below the fixed part nothing is written. From there on the fixed part is filled in with the
    // full lengths, even when the rest does not fit. Data is all or nothing: at length 15 the
    // partial record has room for 3 of 4 bytes but gets none, hence Guard(11) = 3 + 8. A basic
    // name is cut at the byte, so length 15 yields 'L', 0, 'e'. In the full record the name ends
    // at 20 + 6 = 26 and data starts at 28; the two padding bytes stay untouched.
    const std::vector<Case> cases = {
        // Partial: {TitleIndex, Type, DataLength, Data[]}: 12 + 4 bytes.
        {KeyValuePartialInformation, 11, STATUS_BUFFER_TOO_SMALL, Guard(19)},
        {KeyValuePartialInformation, 12, STATUS_BUFFER_OVERFLOW, Cat({header, Le32(4), Guard(8)})},
        {KeyValuePartialInformation, 15, STATUS_BUFFER_OVERFLOW, Cat({header, Le32(4), Guard(11)})},
        {KeyValuePartialInformation, 16, STATUS_SUCCESS, Cat({header, Le32(4), data, Guard(8)})},
        {KeyValuePartialInformation, 64, STATUS_SUCCESS, Cat({header, Le32(4), data, Guard(56)})},
        // Basic: {TitleIndex, Type, NameLength, Name[]}: 12 + 6 bytes; the name is cut to fit.
        {KeyValueBasicInformation, 11, STATUS_BUFFER_TOO_SMALL, Guard(19)},
        {KeyValueBasicInformation, 12, STATUS_BUFFER_OVERFLOW, Cat({header, Le32(6), Guard(8)})},
        {KeyValueBasicInformation, 15, STATUS_BUFFER_OVERFLOW, Cat({header, Le32(6), Bytes{'L', 0, 'e'}, Guard(8)})},
        {KeyValueBasicInformation, 18, STATUS_SUCCESS, Cat({header, Le32(6), Text(u"Lev"), Guard(8)})},
        // Full: {TitleIndex, Type, DataOffset, DataLength, NameLength, Name[]}, data at the
        // next 4-byte boundary after the name: 20 + 6 + 2 + 4 bytes.
        {KeyValueFullInformation, 19, STATUS_BUFFER_TOO_SMALL, Guard(27)},
        {KeyValueFullInformation, 20, STATUS_BUFFER_OVERFLOW, Cat({header, Le32(28), Le32(4), Le32(6), Guard(8)})},
        {KeyValueFullInformation, 31, STATUS_BUFFER_OVERFLOW,
         Cat({header, Le32(28), Le32(4), Le32(6), Text(u"Lev"), Guard(13)})},
        {KeyValueFullInformation, 32, STATUS_SUCCESS,
         Cat({header, Le32(28), Le32(4), Le32(6), Text(u"Lev"), Guard(2), data, Guard(8)})},
    };
    for (const Case& c : cases) {
        Bytes buffer;
        ULONG result = 0;
        // The lookup uses LEV while the value is stored as Lev, so this also shows that names
        // match without regard to case and that records carry the stored spelling.
        EXPECT_EQ(Query(key, u"LEV", c.cls, buffer, c.length, &result), c.status) << c.cls << " " << c.length;
        // The size reported is the full size needed, whatever the status: 12 + 4, 12 + 6 or 28 + 4
        // bytes.
        EXPECT_EQ(result, c.cls == KeyValuePartialInformation ? 16u : c.cls == KeyValueBasicInformation ? 18u : 32u);
        EXPECT_EQ(buffer, c.expected) << c.cls << " " << c.length;
    }
    // Asking for the size with no buffer at all.
    Bytes buffer;
    ULONG result = 0;
    EXPECT_EQ(Query(key, u"Lev", KeyValuePartialInformation, buffer, 0, &result), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(result, 16u);
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);
}

TEST_F(ZwRegTest, DriverStyleReads)
{
    HANDLE key;
    // The path differs in case from the loaded tree and must still reach the same key.
    ASSERT_EQ(Open(&key, u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\plvmrx\\Parameters"), STATUS_SUCCESS);
    // A REG_SZ read through a 520-byte partial-information buffer.
    alignas(8) UCHAR buffer[520];
    ULONG result = 0;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"LogFolder");
    ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
    // Points into the buffer rather than copying it, so the later query for Empty is read through
    // the same pointer.
    auto* info = (PKEY_VALUE_PARTIAL_INFORMATION)buffer;
    EXPECT_EQ(info->Type, (ULONG)REG_SZ);
    // C:\Logs is 7 characters plus the terminator: 8 * 2 = 16 bytes.
    EXPECT_EQ(info->DataLength, 16u);
    EXPECT_EQ(result, 12u + 16u);
    EXPECT_EQ(memcmp(info->Data, u"C:\\Logs", 16), 0);
    // A value without data.
    RtlInitUnicodeString(&name, u"Empty");
    ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
    EXPECT_EQ(info->Type, (ULONG)REG_NONE);
    EXPECT_EQ(info->DataLength, 0u);
    EXPECT_EQ(result, 12u);

    // The class is kept as an int so the table can hold values outside the supported ones; it is
    // cast only at the call.
    struct Refusal {
        const WCHAR* name;
        int cls;
        ULONG length;
        NTSTATUS status;
    };
    const Refusal refusals[] = {
        {u"Missing", KeyValuePartialInformation, sizeof buffer, STATUS_OBJECT_NAME_NOT_FOUND},
        {u"LogFolder", 3, sizeof buffer, STATUS_INVALID_PARAMETER},
        {u"LogFolder", KeyValueFullInformation + 7, sizeof buffer, STATUS_INVALID_PARAMETER},
    };
    for (const Refusal& r : refusals) {
        RtlInitUnicodeString(&name, r.name);
        EXPECT_EQ(ZwQueryValueKey(key, &name, (KEY_VALUE_INFORMATION_CLASS)r.cls, buffer, r.length, &result), r.status);
    }
    EXPECT_EQ(ZwQueryValueKey(key, NULL, KeyValuePartialInformation, buffer, sizeof buffer, &result), STATUS_INVALID_PARAMETER);
    // The name still holds LogFolder from the last pass of the loop, a value that exists, so the
    // missing result pointer is the one thing wrong here.
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer, NULL), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);
}

TEST_F(ZwRegTest, CreateKeyDispositionsAndOptions)
{
    HANDLE key;
    ULONG disposition = 0;
    // The disposition is left unchecked; the key only has to exist before children are created
    // under it.
    ASSERT_EQ(Create(&key, u"\\Registry\\Machine\\SOFTWARE", &disposition), STATUS_SUCCESS);
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);
    ASSERT_EQ(Create(&key, u"\\Registry\\Machine\\SOFTWARE\\Pelam", &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, (ULONG)REG_CREATED_NEW_KEY);
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);
    // Other casing must find the key just made instead of creating a second one beside it.
    ASSERT_EQ(Create(&key, u"\\Registry\\Machine\\software\\PELAM", &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, (ULONG)REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);

    // No missing parents are made; only non-volatile keys.
    HANDLE none = (HANDLE)0x1234;
    // Together with the made-up handle value, this zero shows whether a refused create writes to
    // its outputs; both must come back unchanged.
    disposition = 0;
    EXPECT_EQ(Create(&none, u"\\Registry\\Machine\\SOFTWARE\\Pelam\\A\\B", &disposition), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Create(&none, u"\\Registry\\Machine\\SOFTWARE\\Pelam\\V", &disposition, NULL, 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(none, (HANDLE)0x1234);
    EXPECT_EQ(disposition, 0u);
    // The refused create must not have left a key behind.
    EXPECT_EQ(Open(&key, u"\\Registry\\Machine\\SOFTWARE\\Pelam\\V"), STATUS_OBJECT_NAME_NOT_FOUND);

    // When the pool fails nothing is created.
    NtTest_FailAllocations(1);
    // The parent exists and the options are the accepted default, so the failed allocation is the
    // only reason for this create to be refused.
    EXPECT_EQ(Create(&none, u"\\Registry\\Machine\\SOFTWARE\\Pelam\\V", &disposition), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Open(&key, u"\\Registry\\Machine\\SOFTWARE\\Pelam\\V"), STATUS_OBJECT_NAME_NOT_FOUND);

    // A user hive: \Registry\User\<SID>.
    ASSERT_EQ(Create(&key, u"\\Registry\\User\\S-1-5-21-0-0-0-1000\\Software", &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, (ULONG)REG_CREATED_NEW_KEY);
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);
    // It lives in its own hive: the machine's Software keeps its one subkey.
    ASSERT_EQ(Open(&key, u"\\Registry\\Machine\\Software"), STATUS_SUCCESS);
    ULONG result;
    alignas(8) UCHAR buffer[64];
    // Index 0 is Pelam. Its record needs 16 + 10 = 26 bytes and fits the buffer, so the status
    // speaks only about whether the entry exists.
    EXPECT_EQ(ZwEnumerateKey(key, 0, KeyBasicInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
    EXPECT_EQ(ZwEnumerateKey(key, 1, KeyBasicInformation, buffer, sizeof buffer, &result), STATUS_NO_MORE_ENTRIES);
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);
    ASSERT_EQ(Open(&key, u"\\Registry\\User\\S-1-5-21-0-0-0-1000\\Software"), STATUS_SUCCESS);
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);
}

TEST_F(ZwRegTest, ObjectAttributesAndRelativeOpens)
{
    HANDLE services;
    ASSERT_EQ(Open(&services, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services"), STATUS_SUCCESS);
    HANDLE parameters;
    ASSERT_EQ(Open(&parameters, u"PLVMRX\\Parameters", KEY_READ, services), STATUS_SUCCESS);
    Bytes buffer;
    ULONG result;
    // 16 is the exact size for a DWORD: 12 fixed bytes, then the 4 data bytes compared below at
    // offsets 12 to 15.
    ASSERT_EQ(Query(parameters, u"DirectoryCacheLevel", KeyValuePartialInformation, buffer, 16, &result), STATUS_SUCCESS);
    EXPECT_EQ(Bytes(buffer.begin() + 12, buffer.begin() + 16), Le32(9));

    // No name with a root opens the root key again.
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, NULL, OBJ_KERNEL_HANDLE, parameters, NULL);
    HANDLE again;
    ASSERT_EQ(ZwOpenKey(&again, KEY_READ, &attributes), STATUS_SUCCESS);
    // Reopening gives a separate handle to the same key, so both have to be closed.
    EXPECT_NE(again, parameters);
    ASSERT_EQ(Query(again, u"DirectoryCacheLevel", KeyValuePartialInformation, buffer, 16, &result), STATUS_SUCCESS);
    ASSERT_EQ(ZwClose(again), STATUS_SUCCESS);

    HANDLE key;
    // A path below a root must not start with a backslash, and a path without a root must; both
    // mix-ups are syntax errors rather than keys not found.
    EXPECT_EQ(Open(&key, u"\\PLVMRX", KEY_READ, services), STATUS_OBJECT_PATH_SYNTAX_BAD);
    EXPECT_EQ(Open(&key, u"PLVMRX\\Nope", KEY_READ, services), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Open(&key, u"Registry\\Machine"), STATUS_OBJECT_PATH_SYNTAX_BAD);
    EXPECT_EQ(Open(&key, u"PLVMRX", KEY_READ, (HANDLE)0xFFFFFFFF80000FF0ull), STATUS_INVALID_HANDLE);

    // A root of another object type.
    static const NT_OBJECT_TYPE OtherType = {"Other", NULL};
    // An object of a foreign type, put in the handle table, gives a handle that is valid but does
    // not refer to a key. It must be refused with a type mismatch both as a root and when queried
    // directly, distinct from the invalid handle case above.
    PVOID other = NtObject_Create(&OtherType, 8);
    ASSERT_NE(other, nullptr);
    HANDLE otherHandle;
    ASSERT_EQ(NtHandle_Insert(other, &otherHandle), STATUS_SUCCESS);
    EXPECT_EQ(Open(&key, u"PLVMRX", KEY_READ, otherHandle), STATUS_OBJECT_TYPE_MISMATCH);
    Bytes scratch;
    EXPECT_EQ(Query(otherHandle, u"x", KeyValuePartialInformation, scratch, 16, &result), STATUS_OBJECT_TYPE_MISMATCH);
    ASSERT_EQ(ZwClose(otherHandle), STATUS_SUCCESS);

    // Records that are not what they claim.
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Registry\\Machine");
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, NULL, NULL);
    // The initializer has filled in the right Length, so it is spoiled afterwards. It is restored
    // further down so that the odd name length is then the only fault.
    attributes.Length = sizeof(OBJECT_ATTRIBUTES) - 8;
    EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwOpenKey(&key, KEY_READ, NULL), STATUS_INVALID_PARAMETER);
    attributes.Length = sizeof(OBJECT_ATTRIBUTES);
    // The attributes point to this string, so the change is seen without setting them up again.
    // Three bytes cannot be a whole number of 2-byte characters.
    name.Length = 3;
    EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_OBJECT_NAME_INVALID);

    ASSERT_EQ(ZwClose(parameters), STATUS_SUCCESS);
    ASSERT_EQ(ZwClose(services), STATUS_SUCCESS);
}

TEST_F(ZwRegTest, SetEnumerateAndDeleteValues)
{
    HANDLE key;
    ULONG disposition;
    // The key already exists in the loaded tree; Create is used here to get a handle with full
    // access.
    ASSERT_EQ(Create(&key, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX\\hosts", &disposition),
              STATUS_SUCCESS);
    const WCHAR address[] = u"127.0.0.1";
    // Nine characters and the terminator make 20 bytes; the next call leaves the terminator out
    // and stores 18.
    ASSERT_EQ(Set(key, u"server1", REG_SZ, address, sizeof address), STATUS_SUCCESS);
    ASSERT_EQ(Set(key, u"Alpha", REG_SZ, address, sizeof address - 2), STATUS_SUCCESS);    // no terminator counted
    const ULONGLONG big = 0x1122334455667788ull;
    ASSERT_EQ(Set(key, u"big", REG_QWORD, &big, sizeof big), STATUS_SUCCESS);
    // The replacement keeps both the position and the first spelling: the enumeration below still
    // starts with server1, now with 4 bytes of data.
    ASSERT_EQ(Set(key, u"SERVER1", REG_SZ, u"x", 4), STATUS_SUCCESS);    // replaces in place

    std::vector<std::u16string> names;
    std::vector<ULONG> lengths;
    alignas(8) UCHAR buffer[256];
    ULONG result;
    ULONG index = 0;
    NTSTATUS status;
    // Walks the values by index until the call stops succeeding, so index ends up as the number of
    // values and status holds the reason for stopping.
    while ((status = ZwEnumerateValueKey(key, index, KeyValueFullInformation, buffer, sizeof buffer, &result)) == STATUS_SUCCESS) {
        auto* info = (PKEY_VALUE_FULL_INFORMATION)buffer;
        names.emplace_back(info->Name, info->NameLength / 2);
        lengths.push_back(info->DataLength);
        // The data ends the record. For server1 the name ends at 20 + 14 = 34, the data starts at
        // 36, and the total is 36 + 4 = 40.
        EXPECT_EQ(result, info->DataOffset + info->DataLength);
        EXPECT_EQ(info->DataOffset % 4, 0u);
        index++;
    }
    EXPECT_EQ(status, STATUS_NO_MORE_ENTRIES);
    EXPECT_EQ(ZwEnumerateValueKey(key, index + 5, KeyValueBasicInformation, buffer, sizeof buffer, &result),
              STATUS_NO_MORE_ENTRIES);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"server1", u"Alpha", u"big"}));
    EXPECT_EQ(lengths, (std::vector<ULONG>{4, 18, 8}));
    ASSERT_EQ(ZwEnumerateValueKey(key, 2, KeyValuePartialInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
    // Data begins at offset 12 of the record, which is not a multiple of 8, so the 64-bit value is
    // compared as bytes and not read through a pointer.
    EXPECT_EQ(memcmp(((PKEY_VALUE_PARTIAL_INFORMATION)buffer)->Data, &big, 8), 0);

    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"alpha");
    ASSERT_EQ(ZwDeleteValueKey(key, &name), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteValueKey(key, &name), STATUS_OBJECT_NAME_NOT_FOUND);
    // Deleting Alpha closes the gap: big moves from index 2 to 1. Code that deletes while
    // enumerating has to allow for this shift.
    ASSERT_EQ(ZwEnumerateValueKey(key, 1, KeyValueBasicInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
    // The name has no terminator in the record, so its length of 3 characters is given explicitly.
    EXPECT_EQ(std::u16string(((PKEY_VALUE_BASIC_INFORMATION)buffer)->Name, 3), u"big");
    // Missing data is refused when a size is claimed, but accepted with size 0. The second call
    // stores an empty value under the name alpha, which was deleted just above.
    EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_BINARY, NULL, 4), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_BINARY, NULL, 0), STATUS_SUCCESS);
    EXPECT_EQ(ZwFlushKey(key), STATUS_SUCCESS);

    // A read-only handle may not change anything.
    HANDLE readOnly;
    ASSERT_EQ(Open(&readOnly, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX\\hosts"), STATUS_SUCCESS);
    EXPECT_EQ(Set(readOnly, u"server2", REG_SZ, address, sizeof address), STATUS_ACCESS_DENIED);
    // The value alpha exists again at this point, so the refusal comes from the handle's access
    // and not from a missing name.
    EXPECT_EQ(ZwDeleteValueKey(readOnly, &name), STATUS_ACCESS_DENIED);
    EXPECT_EQ(ZwDeleteKey(readOnly), STATUS_ACCESS_DENIED);
    ASSERT_EQ(ZwClose(readOnly), STATUS_SUCCESS);
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);
}

TEST_F(ZwRegTest, EnumerateKeysAndDelete)
{
    HANDLE services;
    // Full access is needed to create a child here, and also so that the later delete is refused
    // because of the subkeys and not for lack of rights.
    ASSERT_EQ(Open(&services, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX", KEY_ALL_ACCESS),
              STATUS_SUCCESS);
    const LONGLONG when = 0x01D9000000000000;
    // The clock has to be set before the child is created, since the child's LastWriteTime is
    // compared with it below.
    NtTest_SetSystemTime(when);
    HANDLE child;
    ULONG disposition;
    ASSERT_EQ(Create(&child, u"Cache", &disposition, services), STATUS_SUCCESS);

    // Subkeys by upper-cased name: Cache, hosts, Parameters.
    const std::u16string expected[] = {u"Cache", u"hosts", u"Parameters"};
    alignas(8) UCHAR buffer[64];
    ULONG result;
    for (ULONG i = 0; i < 3; i++) {
        memset(buffer, 0xCC, sizeof buffer);
        ASSERT_EQ(ZwEnumerateKey(services, i, KeyBasicInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
        auto* info = (PKEY_BASIC_INFORMATION)buffer;
        EXPECT_EQ(std::u16string(info->Name, info->NameLength / 2), expected[i]);
        EXPECT_EQ(info->TitleIndex, 0u);
        EXPECT_EQ(result, 16 + info->NameLength);
        // The first byte after the record must be untouched; for Cache that is offset 16 + 10 =
        // 26.
        EXPECT_EQ(buffer[result], 0xCC);
    }
    memset(buffer, 0, sizeof buffer);
    ASSERT_EQ(ZwEnumerateKey(services, 0, KeyBasicInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
    LONGLONG written = ((PKEY_BASIC_INFORMATION)buffer)->LastWriteTime.QuadPart;
    EXPECT_GE(written, when);
    // Time is in units of 100 ns, so this allows 10 seconds between setting the clock and creating
    // the key.
    EXPECT_LT(written, when + 100000000);
    EXPECT_EQ(ZwEnumerateKey(services, 3, KeyBasicInformation, buffer, sizeof buffer, &result), STATUS_NO_MORE_ENTRIES);

    // Size refusals: 16 fixed bytes, then the name.
    memset(buffer, 0xCC, sizeof buffer);
    EXPECT_EQ(ZwEnumerateKey(services, 2, KeyBasicInformation, buffer, 15, &result), STATUS_BUFFER_TOO_SMALL);
    // Parameters has 10 characters, 20 bytes. The full size is reported although not even the
    // fixed part fitted.
    EXPECT_EQ(result, 16u + 20u);
    EXPECT_EQ(buffer[0], 0xCC);
    // 20 bytes hold the 16 fixed ones and 4 of the name, so only "Pa" is copied while NameLength
    // still gives the full 20.
    EXPECT_EQ(ZwEnumerateKey(services, 2, KeyBasicInformation, buffer, 20, &result), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(((PKEY_BASIC_INFORMATION)buffer)->NameLength, 20u);
    EXPECT_EQ(memcmp(((PKEY_BASIC_INFORMATION)buffer)->Name, u"Pa", 4), 0);
    EXPECT_EQ(buffer[20], 0xCC);
    EXPECT_EQ(ZwEnumerateKey(services, 0, (KEY_INFORMATION_CLASS)1, buffer, sizeof buffer, &result), STATUS_INVALID_PARAMETER);

    // Delete: never a key with subkeys; other handles of a deleted key see it gone.
    EXPECT_EQ(ZwDeleteKey(services), STATUS_CANNOT_DELETE);
    HANDLE second;
    // Opened before the delete, so that a handle to the key outlives it.
    ASSERT_EQ(Open(&second, u"Cache", KEY_READ, services), STATUS_SUCCESS);
    ASSERT_EQ(ZwDeleteKey(child), STATUS_SUCCESS);
    Bytes scratch;
    // The deleted state is reported ahead of the missing value x, which would otherwise give a
    // not-found status.
    EXPECT_EQ(Query(second, u"x", KeyValuePartialInformation, scratch, 16, &result), STATUS_KEY_DELETED);
    EXPECT_EQ(ZwFlushKey(second), STATUS_KEY_DELETED);
    // The failed open must leave child as it was: the same variable is closed successfully two
    // lines further on.
    EXPECT_EQ(Open(&child, u"Cache", KEY_READ, second), STATUS_KEY_DELETED);
    ASSERT_EQ(ZwClose(second), STATUS_SUCCESS);
    // Deleting a key does not release its handles; each must still be closed, and closing works
    // after the key is gone. The repeated close that follows must then be refused.
    ASSERT_EQ(ZwClose(child), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(child), STATUS_INVALID_HANDLE);
    ASSERT_EQ(ZwClose(services), STATUS_SUCCESS);
}

}
