/*
 * Checks the registry key wrappers: how a client key's name becomes a path, when the key is opened
 * or created, and what the typed reads give for missing, mistyped, oversized or unterminated data.
 * Values are mostly written through a wrapper and read back through another, so the result comes
 * from the registry. Where a wrapper could not write the form needed, such as a string without its
 * terminator, the plain API sets it up. Buffers and outputs are filled with junk first, to show
 * that failing reads overwrite them.
 */
#include "support/regkey.h"

#include "testing/plvtest.h"

#include <string>

namespace {
class RegKeyTest : public PlvRootTest {};

TEST_F(RegKeyTest, ClientKeyPaths)
{
    // A single ".." stands for the client key itself, and each further one climbs a level, so
    // "..\.." ends at Software\Pelam. A name such as ".x" gives an empty path.
    struct Case {
        const WCHAR* Name;
        const WCHAR* Path;
    } Cases[] = {
        {u"Location", u"Software\\Pelam\\Lumavault Client\\Location"},
        {u"LvOstra\\Settings", u"Software\\Pelam\\Lumavault Client\\LvOstra\\Settings"},
        {u"..", u"Software\\Pelam\\Lumavault Client"},
        {u"..\\..", u"Software\\Pelam"},
        {u".x", u""},
    };
    for (const auto& C : Cases) {
        LVClientRegistryKey Key(C.Name);
        EXPECT_EQ(std::u16string(Key.GetPath()), std::u16string(C.Path));
        EXPECT_EQ(Key.GetRoot(), HKEY_CURRENT_USER);
    }
    // Without a name there is no path at all: a null pointer, not the empty string that ".x"
    // gives.
    LVClientRegistryKey Root(NULL);
    EXPECT_EQ(Root.GetPath(), nullptr);
}

TEST_F(RegKeyTest, WrittenValuesReadBackUnderTheUserHive)
{
    {
        LVClientRegistryKey Key(u"Location");
        Key.SetString(u"C:\\Programs", u"Programs");
        Key.SetDword(u"Count", 12);
        // The key did not exist, so the first write created it; the disposition tells this apart
        // from opening an existing key.
        EXPECT_EQ(Key.GetDisposition(), (DWORD)REG_CREATED_NEW_KEY);
    }
    HKEY Raw;
    // Opening by the full path with the plain API proves where the key lies, which reading through
    // the same wrapper could not.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\Location", 0, KEY_READ, &Raw), 0);
    RegCloseKey(Raw);
    LVClientRegistryKey Key(u"Location");
    WCHAR Text[32];
    EXPECT_EQ(Key.QueryString(u"Programs", 32, Text), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(Text), u"C:\\Programs");
    // The default of 5 differs from the stored 12, so the two lines tell a found value from a
    // missing one.
    EXPECT_EQ(Key.QueryDword(u"Count", 5), 12u);
    EXPECT_EQ(Key.QueryDword(u"Missing", 5), 5u);
    // A key read first still writes, and reads on after the write.
    Key.SetDword(u"Later", 1);
    Key.SetString(u"D:\\Other", u"Programs");
    // A second holder shows that the write reached the registry, and is not just remembered by
    // Key.
    LVClientRegistryKey Fresh(u"Location");
    EXPECT_EQ(Fresh.QueryDword(u"Later", 0), 1u);
    EXPECT_EQ(Key.QueryDword(u"Later", 0), 1u);
    EXPECT_EQ(Key.QueryString(u"Programs", 32, Text), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(Text), u"D:\\Other");
    // Closing keeps the path, so the key opens again.
    EXPECT_EQ(Key.Close(), ERROR_SUCCESS);
    EXPECT_EQ(Key.QueryDword(u"Count", 0), 12u);
}

TEST_F(RegKeyTest, ReadsWithTheWrongTypeOrSize)
{
    RegistryKey Writer(HKEY_LOCAL_MACHINE, u"Software\\PlvTest");
    Writer.SetString(u"text", u"Sz");
    Writer.SetString(u"abc", u"Short");
    Writer.SetDword(u"Dword", 0x01020304);
    HKEY Raw;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\PlvTest", 0, KEY_ALL_ACCESS, &Raw), 0);
    // Four characters and no zero at the end; sizeof is 8 bytes, so the stored string really lacks
    // its terminator.
    const WCHAR Unterminated[] = {u'a', u'b', u'c', u'd'};
    ASSERT_EQ(RegSetValueExW(Raw, u"Raw", 0, REG_SZ, (const BYTE*)Unterminated, sizeof(Unterminated)), 0);
    const BYTE Two[] = {1, 2};
    ASSERT_EQ(RegSetValueExW(Raw, u"Binary", 0, REG_BINARY, Two, 2), 0);
    RegCloseKey(Raw);

    RegistryKey Key(HKEY_LOCAL_MACHINE, u"Software\\PlvTest");
    struct DwordCase {
        const WCHAR* Name;
        LSTATUS Result;
        DWORD Value;
    } Dwords[] = {
        {u"Dword", ERROR_SUCCESS, 0x01020304},
        {u"Sz", ERROR_INVALID_PARAMETER, 0},      // longer than four bytes
        {u"Short", ERROR_INVALID_PARAMETER, 0},   // exactly four bytes, still a string
        {u"Binary", ERROR_INVALID_PARAMETER, 0},
        {u"None", ERROR_FILE_NOT_FOUND, 0},
    };
    for (const auto& C : Dwords) {
        // 99 is neither a stored value nor the expected 0, so a failed query is seen to zero its
        // output.
        DWORD Value = 99;
        EXPECT_EQ(Key.QueryValue(C.Name, &Value), C.Result);
        EXPECT_EQ(Value, C.Value);
    }
    // QueryDword falls back to its default for a value of the wrong type as well, not only for a
    // missing one.
    EXPECT_EQ(Key.QueryDword(u"Sz", 7), 7u);

    // "text" needs five characters with its terminator, so a capacity of 3 gives ERROR_MORE_DATA
    // and an empty string. The unterminated "abcd" fits into 16 and gets a terminator; with room
    // for only 4, the last character gives way to it and "abc" is left, still reported as success.
    struct StringCase {
        const WCHAR* Name;
        DWORD Capacity;
        LSTATUS Result;
        const WCHAR* Text;
    } Strings[] = {
        {u"Sz", 16, ERROR_SUCCESS, u"text"},
        {u"Sz", 3, ERROR_MORE_DATA, u""},
        {u"Raw", 16, ERROR_SUCCESS, u"abcd"},    // the writer counted no terminator
        {u"Raw", 4, ERROR_SUCCESS, u"abc"},      // cut to end within the buffer
        {u"None", 16, ERROR_FILE_NOT_FOUND, u""},
    };
    for (const auto& C : Strings) {
        WCHAR Buffer[16];
        // The junk makes sure that a terminator found in the buffer was written by the call. The
        // buffer's 16 characters are also the largest capacity in the table.
        memset(Buffer, 0x55, sizeof(Buffer));
        EXPECT_EQ(Key.QueryString(C.Name, C.Capacity, Buffer), C.Result);
        EXPECT_EQ(std::u16string(Buffer), std::u16string(C.Text));
        // The same reads; a missing value zeroes the whole buffer.
        memset(Buffer, 0x55, sizeof(Buffer));
        EXPECT_EQ(Key.QueryStringOrEmpty(C.Name, C.Capacity, Buffer), C.Result);
        EXPECT_EQ(std::u16string(Buffer), std::u16string(C.Text));
        if (C.Result == ERROR_FILE_NOT_FOUND) {
            // Building the string with an explicit length compares all of the buffer's characters,
            // not just those up to the first zero.
            EXPECT_EQ(std::u16string(Buffer, C.Capacity), std::u16string(C.Capacity, 0));
        }
    }
}

TEST_F(RegKeyTest, DefaultsAndExpandedStrings)
{
    // Expansion reads the process environment, so TEMP is pinned to a known value here and removed
    // at the end of the test.
    ASSERT_TRUE(SetEnvironmentVariableW(u"TEMP", u"C:\\Temp"));
    HKEY Raw;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\PlvTest", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Raw, NULL), 0);
    const WCHAR Expand[] = u"%TEMP%\\x";
    ASSERT_EQ(RegSetValueExW(Raw, u"Expand", 0, REG_EXPAND_SZ, (const BYTE*)Expand, sizeof(Expand)), 0);
    // The same bytes as for Expand, terminator included; only the type differs, so only the type
    // can decide whether %TEMP% is replaced.
    ASSERT_EQ(RegSetValueExW(Raw, u"Plain", 0, REG_SZ, (const BYTE*)Expand, sizeof(Expand)), 0);
    RegCloseKey(Raw);

    RegistryKey Key(HKEY_CURRENT_USER, u"Software\\PlvTest");
    WCHAR Buffer[32];
    EXPECT_EQ(Key.QueryString(u"Expand", 32, Buffer), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(Buffer), u"C:\\Temp\\x");
    EXPECT_EQ(Key.QueryString(u"Plain", 32, Buffer), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(Buffer), u"%TEMP%\\x");

    WCHAR Small[5];
    // The default is cut to four characters and a terminator to fit the five of Small. The result
    // still says that the value was not found, though the buffer holds usable text.
    EXPECT_EQ(Key.QueryStringDefault(Small, 5, u"Missing", u"defaulttext"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(std::u16string(Small), u"defa");
    // A null default zeroes the whole buffer, which still held "defa" from the call before.
    EXPECT_EQ(Key.QueryStringDefault(Small, 5, u"Missing", NULL), ERROR_FILE_NOT_FOUND);
    for (WCHAR C : Small)
        EXPECT_EQ(C, 0);
    EXPECT_EQ(Key.QueryStringDefault(Buffer, 32, u"Plain", u"unused"), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(Buffer), u"%TEMP%\\x");

    // A key that does not exist is treated like a missing value: same result, and the default is
    // still copied.
    RegistryKey Missing(HKEY_CURRENT_USER, u"Software\\NoSuchKey");
    EXPECT_EQ(Missing.QueryStringDefault(Buffer, 32, u"Any", u"dflt"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(std::u16string(Buffer), u"dflt");
    SetEnvironmentVariableW(u"TEMP", NULL);
}
}
