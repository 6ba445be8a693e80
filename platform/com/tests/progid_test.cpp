// Class id texts, ProgIDs with per-user classes before the machine's, the
// registry calls registration relies on, and the thread's COM count.
#include "com/com.h"

#include "registry/regstore.h"
#include "testing/plvtest.h"

#include <string>
#include <thread>

namespace {
// The first three fields are numbers and print as written here; the eight bytes print in order,
// the first two as a group of their own.
const CLSID Clsid = {0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
const WCHAR ClsidText[] = u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
// Differs from Clsid in the last byte only.
const CLSID UserClsid = {0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0x00}};

// 39 characters are exactly the braced text of 38 and its terminator.
std::u16string GuidText(const GUID& Guid)
{
    WCHAR Text[39];
    StringFromGUID2(Guid, Text, 39);
    return Text;
}

class ProgIdTest : public PlvRootTest {
protected:
    // Writes the key's default value and creates the key, with its missing parents, on the way. A
    // failing ASSERT returns from this helper only, so the calling test continues.
    static void SetString(HKEY Root, const std::u16string& Key, const std::u16string& Value)
    {
        HKEY Handle;
        ASSERT_EQ(RegCreateKeyExW(Root, Key.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &Handle,
                                  NULL),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the terminator: a text of one character is stored as 4
        // bytes.
        ASSERT_EQ(RegSetValueExW(Handle, NULL, 0, REG_SZ, (const BYTE*)Value.c_str(),
                                 (DWORD)((Value.size() + 1) * sizeof(WCHAR))),
                  ERROR_SUCCESS);
        RegCloseKey(Handle);
    }
    // A key that cannot be opened for whatever reason counts as missing.
    static bool KeyExists(HKEY Root, const std::u16string& Key)
    {
        HKEY Handle;
        if (RegOpenKeyExW(Root, Key.c_str(), 0, KEY_QUERY_VALUE, &Handle) != ERROR_SUCCESS)
            return false;
        RegCloseKey(Handle);
        return true;
    }
};

TEST_F(ProgIdTest, GuidTextsBothWays)
{
    LPOLESTR Text = NULL;
    // The text is allocated for the caller, who must release it with CoTaskMemFree.
    ASSERT_EQ(StringFromCLSID(Clsid, &Text), S_OK);
    EXPECT_EQ(std::u16string(Text), ClsidText);
    CoTaskMemFree(Text);
    ASSERT_EQ(StringFromIID(Clsid, &Text), S_OK);
    CoTaskMemFree(Text);

    // Letters may be in either case. The rest each break one rule: braces missing, a digit short,
    // a digit that is not hexadecimal, a wrong separator, a character after the closing brace, and
    // no text.
    struct Case {
        const char16_t* Text;
        HRESULT Hr;
    } Cases[] = {
        {ClsidText, S_OK},
        {u"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}", S_OK},
        {u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", E_INVALIDARG},
        {u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}", E_INVALIDARG},
        {u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG}", E_INVALIDARG},
        {u"{0A1B2C3D+4E5F-6071-8293-A4B5C6D7E8F9}", E_INVALIDARG},
        {u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}x", E_INVALIDARG},
        {u"", E_INVALIDARG},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Text, C.Text + wcslen(C.Text)));
        IID Iid = {};
        EXPECT_EQ(IIDFromString(C.Text, &Iid), C.Hr);
        if (C.Hr == S_OK) {
            EXPECT_EQ(Iid, Clsid);
        }
        // A class id text that is no GUID is looked for as a ProgID.
        CLSID Id;
        // No ProgID is registered in this test, so the refused texts end in the ProgID error and
        // not in E_INVALIDARG.
        EXPECT_EQ(CLSIDFromString(C.Text, &Id), C.Hr == S_OK ? S_OK : CO_E_CLASSSTRING);
    }
}

TEST_F(ProgIdTest, ProgIdsOfThisUserComeBeforeTheMachines)
{
    CLSID Id = {};
    EXPECT_EQ(CLSIDFromProgID(u"Lumen.Thing", &Id), CO_E_CLASSSTRING);
    SetString(HKEY_CLASSES_ROOT, u"Lumen.Thing\\CLSID", ClsidText);
    // The way back is a separate entry under the class id, and it names another ProgID than the
    // one above so that the two directions can be told apart.
    SetString(HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + ClsidText + u"\\ProgID", u"Lumen.Thing.1");
    ASSERT_EQ(CLSIDFromProgID(u"Lumen.Thing", &Id), S_OK);
    EXPECT_EQ(Id, Clsid);
    // The text is no GUID and so is taken as a ProgID, whose key is found whatever the case of its
    // letters.
    ASSERT_EQ(CLSIDFromString(u"lumen.thing", &Id), S_OK);
    EXPECT_EQ(Id, Clsid);
    LPOLESTR ProgId = NULL;
    ASSERT_EQ(ProgIDFromCLSID(Clsid, &ProgId), S_OK);
    EXPECT_EQ(std::u16string(ProgId), u"Lumen.Thing.1");
    CoTaskMemFree(ProgId);
    // A failing call also clears the pointer, which still held the text freed above.
    EXPECT_EQ(ProgIDFromCLSID(UserClsid, &ProgId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(ProgId, nullptr);

    // The same ProgID now exists in both places with different class ids, and the user's entry
    // wins.
    SetString(HKEY_CURRENT_USER, u"Software\\Classes\\Lumen.Thing\\CLSID", GuidText(UserClsid));
    ASSERT_EQ(CLSIDFromProgID(u"Lumen.Thing", &Id), S_OK);
    EXPECT_EQ(Id, UserClsid);

    // A ProgID is one key name: no path, no empty name, no text that is no class id.
    EXPECT_EQ(CLSIDFromProgID(u"Lumen.Thing\\CLSID", &Id), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"", &Id), CO_E_CLASSSTRING);
    // Here the ProgID's key exists, but the text stored in it does not parse.
    SetString(HKEY_CLASSES_ROOT, u"Broken\\CLSID", u"not a class id");
    EXPECT_EQ(CLSIDFromProgID(u"Broken", &Id), CO_E_CLASSSTRING);
}

TEST_F(ProgIdTest, OverriddenClassesRootWritesToTheUsersClasses)
{
    HKEY UserClasses;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, NULL, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, NULL, &UserClasses, NULL),
              ERROR_SUCCESS);
    // Until it is undone, HKEY_CLASSES_ROOT stands for the user's key, so an unchanged
    // registration call writes there.
    ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, UserClasses), ERROR_SUCCESS);
    RegCloseKey(UserClasses);    // the override keeps its own hold
    SetString(HKEY_CLASSES_ROOT, u"Overridden\\CLSID", ClsidText);
    // NULL ends the override. This must come before the checks below, or both roots would lead to
    // the same key.
    ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, NULL), ERROR_SUCCESS);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\Overridden\\CLSID"));
    // HKEY_CLASSES_ROOT does not show the user's classes, yet CLSIDFromProgID finds the entry
    // because it searches those as well.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Overridden"));
    CLSID Id;
    ASSERT_EQ(CLSIDFromProgID(u"Overridden", &Id), S_OK);
    EXPECT_EQ(Id, Clsid);
    // Only predefined root keys can be overridden.
    EXPECT_EQ(RegOverridePredefKey((HKEY)(ULONG_PTR)0x1234, NULL), ERROR_INVALID_HANDLE);
}

TEST_F(ProgIdTest, DeleteTreeRemovesEverythingBelow)
{
    SetString(HKEY_CLASSES_ROOT, u"Tree\\A\\B\\C", u"c");
    SetString(HKEY_CLASSES_ROOT, u"Tree\\A\\D", u"d");
    SetString(HKEY_CLASSES_ROOT, u"Tree", u"top");
    // RegDeleteKeyW refuses a key that has sub-keys, and A has B and D.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Tree\\A"), ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Tree\\A"), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Tree\\A"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Tree"));
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Tree\\A"), ERROR_FILE_NOT_FOUND);

    // Without a sub-key the key itself stays, emptied.
    SetString(HKEY_CLASSES_ROOT, u"Tree\\E", u"e");
    HKEY Tree;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Tree", 0, KEY_ALL_ACCESS, &Tree), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTreeW(Tree, NULL), ERROR_SUCCESS);
    // The default value "top" must be gone along with the sub-keys, while the open handle stays
    // usable.
    DWORD Bytes = 0;
    EXPECT_EQ(RegQueryValueExW(Tree, NULL, NULL, NULL, NULL, &Bytes), ERROR_FILE_NOT_FOUND);
    RegCloseKey(Tree);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Tree"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Tree\\E"));
}

TEST_F(ProgIdTest, InitialisationCountsPerThread)
{
    // The first call chooses the thread's model. The second returns S_FALSE but counts too, so it
    // needs its own CoUninitialize.
    EXPECT_EQ(CoInitializeEx(NULL, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(NULL, COINIT_MULTITHREADED), S_FALSE);
    // CoInitialize asks for the apartment model. The refused call does not count, which is why two
    // calls undo everything below, not three.
    EXPECT_EQ(CoInitialize(NULL), RPC_E_CHANGED_MODE);
    // Another thread has its own count and may choose the other model while this one is still
    // initialised.
    std::thread Other([] {
        EXPECT_EQ(CoInitialize(NULL), S_OK);
        CoUninitialize();
    });
    Other.join();
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(NULL), S_OK);    // all undone: a new model may be chosen
    CoUninitialize();
}
}
