// Property presets read from the server map's custom property "presets"
// (the server map library's test double keeps it in the registry), the
// default preset and the personal-preset switch written back.
#include "items/presets.h"
#include "itemtesting.h"

#include "support/comptr.h"
#include "support/dispatch.h"
#include "testing/plvtest.h"
#include "testing/peers.h"
#include "xml/servermaps.h"

#include <string>

namespace {

// Drives preset lists through their COM interfaces against a server object whose presets sit under
// one registry key. The fixture registers the modules and makes the server; a test stores a number
// and a text under the key, gets a list from an item bound to the server, and compares what the
// list says with what was stored. The text holds the presets, the number the position of the
// default and the personal switch. Tests of changes read the number back from the registry, so
// they see what was saved and not what the list remembers.
const WCHAR PresetsKey[] = u"Software\\PlvTest\\ServerMaps\\Custom\\5\\UserInfo\\presets";

// The element names differ in case between the two presets, and both must be found. The note
// between them must not count, and the text has no single root element.
const char16_t Stored[] =
    u"<classificationdata><NAME>Mine</NAME><LVREF handle=\"User-3\"><DISPLAYNAME>Alice</DISPLAYNAME></LVREF>"
    u"</classificationdata><note>not a preset</note>"
    u"<ClassificationData><name>Team</name><lvref handle=\"Group-9\"><displayname>Sales</displayname></lvref>"
    u"</ClassificationData>";

class PresetsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvServerMaps.dll", "msxml3.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        // The same 5 stands in PresetsKey, so the two have to change together.
        Server = NewServer(5);
        ASSERT_NE(Server, nullptr);
    }
    void TearDown() override
    {
        // Null when SetUp stopped early, since TearDown runs even then. The object goes before
        // CoFreeUnusedLibraries, which cannot unload a library that still has live objects.
        if (Server != nullptr)
            Server->Release();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    // The caller owns the reference: TearDown releases the fixture's, and a smart pointer takes
    // the other by Attach. Gives null after noting a failure when the object cannot be made.
    static IDispatch* NewServer(LONG instanceId)
    {
        IDispatch* Made = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, (void**)&Made),
                  S_OK);
        if (Made != nullptr) {
            EXPECT_EQ(Dispatch_PutProperty(Made, u"InstanceId", TestArg(TestLong(instanceId))), S_OK);
        }
        return Made;
    }
    static void StorePresets(DWORD number, const char16_t* text)
    {
        HKEY Key = NULL;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, PresetsKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL),
                  ERROR_SUCCESS);
        RegSetValueExW(Key, u"Flags", 0, REG_DWORD, (const BYTE*)&number, sizeof number);
        // The size of a REG_SZ value is in bytes and counts the terminating zero: n characters
        // take (n + 1) * 2 bytes.
        RegSetValueExW(Key, u"Value", 0, REG_SZ, (const BYTE*)text,
                       (DWORD)((std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t)));
        RegCloseKey(Key);
    }
    // Gives 0 when the key or the value is missing, which looks the same as a stored 0.
    static DWORD StoredNumber()
    {
        DWORD Number = 0, Size = sizeof Number;
        HKEY Key = NULL;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, PresetsKey, 0, KEY_QUERY_VALUE, &Key) == ERROR_SUCCESS) {
            RegQueryValueExW(Key, u"Flags", NULL, NULL, (LPBYTE)&Number, &Size);
            RegCloseKey(Key);
        }
        return Number;
    }
    // The presets of an item of the class bound to the server.
    LvComPtr<IEnumPresets> PresetsOf(WORD classType, IDispatch* server)
    {
        TestItem Item;
        Item.OfType(classType);
        EXPECT_EQ(Item.Item->AttachServerMap(server, VARIANT_FALSE), S_OK);
        LvComPtr<IDispatch> List;
        EXPECT_EQ(Item.Item->EnumPresets(1, List.Put()), S_OK);
        LvComPtr<IEnumPresets> Presets;
        // The result stays null if the item gave no list or the list lacks the interface, so
        // callers assert it before use.
        if (List)
            List.As(IID_IEnumPresets, &Presets);
        return Presets;
    }
    IDispatch* Server = nullptr;
};

TEST_F(PresetsTest, PresetsComeNumberedFromTheStoredTextWithTheDefaultAndTheSwitch)
{
    // The top bit turns the personal switch on, and the 2 in the low byte makes the second preset,
    // Team, the default. Positions count from 1.
    StorePresets(0x80000002, Stored);
    LvComPtr<IEnumPresets> Presets = PresetsOf(3, Server);
    ASSERT_NE(Presets.Get(), nullptr);
    LONG Length = 0, Result = 9;
    EXPECT_EQ(Presets->get_Length(&Length), S_OK);
    EXPECT_EQ(Length, 2);
    VARIANT_BOOL Personal = VARIANT_FALSE;
    EXPECT_EQ(Presets->get_UsePersonalPreset(&Personal), S_OK);
    EXPECT_EQ(Personal, VARIANT_TRUE);
    EXPECT_EQ(Presets->reset(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    const struct {
        const char16_t *Name, *Shown, *Owner;
    } Expected[] = {{u"Mine", u"Mine", u"User-3"}, {u"Team", u"(Sales)Team", u"Group-9"}};
    for (const auto& E : Expected) {
        LvComPtr<IPreset> Preset;
        ASSERT_EQ(Presets->Next(&Result, Preset.Put()), S_OK);
        BSTR S = nullptr;
        EXPECT_EQ(Preset->get_Name(&S), S_OK);
        EXPECT_EQ(TestTakenText(S), E.Name);
        EXPECT_EQ(Preset->get_DisplayName(&S), S_OK);
        EXPECT_EQ(TestTakenText(S), E.Shown);
        EXPECT_EQ(Preset->get_LVOwnerHandle(&S), S_OK);
        EXPECT_EQ(TestTakenText(S), E.Owner);
        LONG Type = 9;
        EXPECT_EQ(Preset->get_RecordType(&Type), S_OK);
        EXPECT_EQ(Type, 0);
    }
    // The Next that gave the last preset returned S_OK and at the same time reported through
    // Result, with 259, that nothing follows.
    EXPECT_EQ(Result, 259);
    LvComPtr<IPreset> Default;
    ASSERT_EQ(Presets->get_DefaultPreset(Default.Put()), S_OK);
    BSTR S = nullptr;
    Default->get_Name(&S);
    EXPECT_EQ(TestTakenText(S), u"Team");
}

TEST_F(PresetsTest, TheDefaultAndTheSwitchAreWrittenIntoTheStoredNumber)
{
    StorePresets(0x80000505, Stored);
    LvComPtr<IEnumPresets> Presets = PresetsOf(19, Server);
    ASSERT_NE(Presets.Get(), nullptr);
    LONG Result = 0;
    LvComPtr<IPreset> First;
    ASSERT_EQ(Presets->reset(&Result), S_OK);
    ASSERT_EQ(Presets->Next(&Result, First.Put()), S_OK);
    // No preset 5: no default; bits 8 to 30 stay.
    IPreset* Default = (IPreset*)1;
    // Default starts as a non-null dummy, so the null check below shows that S_FALSE clears the
    // output too.
    EXPECT_EQ(Presets->get_DefaultPreset(&Default), S_FALSE);
    EXPECT_EQ(Default, nullptr);
    // The first preset has position 1, so the low byte alone changes: 0x80000505 becomes
    // 0x80000501. Turning the switch off then clears the top bit and gives 0x00000501.
    EXPECT_EQ(Presets->put_DefaultPreset(First.Get()), S_OK);
    EXPECT_EQ(StoredNumber(), 0x80000501u);
    EXPECT_EQ(Presets->put_UsePersonalPreset(VARIANT_FALSE), S_OK);
    EXPECT_EQ(StoredNumber(), 0x00000501u);
    // A failed save changes neither the store nor the list.
    HKEY Key = NULL;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\PlvTest\\ServerMaps", 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                              &Key, NULL),
              ERROR_SUCCESS);
    DWORD Fails = 1;
    // The value stays set to the end of the test, so the last two calls can succeed only because
    // they save nothing.
    RegSetValueExW(Key, u"SaveFails", 0, REG_DWORD, (const BYTE*)&Fails, sizeof Fails);
    RegCloseKey(Key);
    EXPECT_EQ(Presets->put_UsePersonalPreset(VARIANT_TRUE), E_FAIL);
    EXPECT_EQ(Presets->put_DefaultPreset(nullptr), E_FAIL);
    VARIANT_BOOL Personal = VARIANT_TRUE;
    Presets->get_UsePersonalPreset(&Personal);
    EXPECT_EQ(Personal, VARIANT_FALSE);
    ASSERT_EQ(Presets->get_DefaultPreset(&Default), S_OK);
    // The list hands out the very object that Next gave, with a reference of its own that has to
    // be released.
    EXPECT_EQ(Default, First.Get());
    Default->Release();
    EXPECT_EQ(StoredNumber(), 0x00000501u);
    // An unchanged value needs no save.
    EXPECT_EQ(Presets->put_UsePersonalPreset(VARIANT_FALSE), S_OK);
    EXPECT_EQ(Presets->put_DefaultPreset(First.Get()), S_OK);
}

TEST_F(PresetsTest, ListsTakeItemsOfOneServerAndOfTheirClassesOnly)
{
    StorePresets(0, Stored);
    LvComPtr<IDispatch> Other;
    Other.Attach(NewServer(6));
    LvComPtr<IEnumPresets> Presets = PresetsOf(1, Server);
    ASSERT_NE(Presets.Get(), nullptr);
    // The second case differs from the first by its class alone, the third by its server alone, so
    // each refusal has one cause.
    const struct {
        const char* Name;
        WORD Class;
        IDispatch* Server;
        HRESULT Expected;
    } Cases[] = {
        {"a document of the same server", 3, Server, S_OK},
        {"a collection", 2, Server, E_INVALIDARG},
        {"a document of another server", 3, Other.Get(), E_INVALIDARG},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TestItem Item;
        Item.OfType(C.Class);
        Item.Item->AttachServerMap(C.Server, VARIANT_FALSE);
        EXPECT_EQ(Presets->AddItemObject(static_cast<IItemObj*>(Item.Item)), C.Expected);
    }
    LONG Length = 0;
    Presets->get_Length(&Length);
    // The length counts presets, so the document accepted above leaves it at 2.
    EXPECT_EQ(Length, 2);
    Presets.Reset();

    TestItem Item;
    IDispatch* List = (IDispatch*)1;
    EXPECT_EQ(Item.Item->EnumPresets(0, &List), E_INVALIDARG);
    EXPECT_EQ(List, nullptr);
    // A list whose item gave no server stays empty and refuses changes.
    ASSERT_EQ(Item.Item->EnumPresets(1, &List), S_OK);
    LvComPtr<IEnumPresets> Empty;
    // QueryInterface adds a reference of its own, so the raw pointer's reference can be released
    // right after.
    ASSERT_EQ(List->QueryInterface(IID_IEnumPresets, Empty.PutVoid()), S_OK);
    List->Release();
    EXPECT_EQ(Empty->get_Length(&Length), S_OK);
    EXPECT_EQ(Length, 0);
    EXPECT_EQ(Empty->put_UsePersonalPreset(VARIANT_TRUE), E_UNEXPECTED);
}

TEST_F(PresetsTest, TextThatDoesNotParseGivesNoPresets)
{
    StorePresets(1, u"<classificationdata><NAME>Broken</classificationdata");
    LvComPtr<IEnumPresets> Presets = PresetsOf(3, Server);
    // A text that cannot be parsed still gives a list, just an empty one; the caller sees no
    // error. Its reset then reports the end at once, S_FALSE with 259, where a filled list gives
    // S_OK with 0.
    ASSERT_NE(Presets.Get(), nullptr);
    LONG Length = 9, Result = 0;
    EXPECT_EQ(Presets->get_Length(&Length), S_OK);
    EXPECT_EQ(Length, 0);
    EXPECT_EQ(Presets->reset(&Result), S_FALSE);
    EXPECT_EQ(Result, 259);
}

TEST_F(PresetsTest, BothClassesAreSafeForScripting)
{
    LvComPtr<CEnumPresets> List = LvComPtr_Make<CEnumPresets>();
    LvComPtr<CPreset> Preset = LvComPtr_Make<CPreset>();
    IObjectSafety* Faces[] = {List.Get(), Preset.Get()};
    const IID* Own[] = {&IID_IEnumPresets, &IID_IPreset};
    for (int I = 0; I < 2; I++) {
        DWORD Supported = 0, Enabled = 0;
        EXPECT_EQ(Faces[I]->GetInterfaceSafetyOptions(*Own[I], &Supported, &Enabled), S_OK);
        EXPECT_EQ(Supported, 3u);
        EXPECT_EQ(Enabled, 3u);
        EXPECT_EQ(Faces[I]->GetInterfaceSafetyOptions(IID_IItemObj, &Supported, &Enabled), E_NOINTERFACE);
        EXPECT_EQ(Faces[I]->SetInterfaceSafetyOptions(IID_IDispatch, 4, 4), E_FAIL);
        EXPECT_EQ(Faces[I]->SetInterfaceSafetyOptions(IID_IDispatch, 1, 3), S_OK);
        EXPECT_EQ(Faces[I]->GetInterfaceSafetyOptions(IID_IDispatch, &Supported, &Enabled), S_OK);
        // The second argument masks the third, 1 & 3 = 1, so bit 2 comes out off although the
        // third argument has it. The refused call before it asked for 4, which lies outside the
        // supported 3.
        EXPECT_EQ(Enabled, 1u);
    }
}

}  // namespace
