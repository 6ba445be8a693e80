// The Server object's list-valued properties: its locales handed out and
// taken in, its custom-property collections and their saving, and the
// shell item and icon of its map.
#include "serverfixture.h"

#include "servermap/localechoice.h"
#include "servermap/mapicons.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "support/variantholder.h"
#include "gdi/picture.h"
#include "win32/resources.h"

#include <cstring>

namespace {

// These tests pass COM objects and VARIANTs in and out of a CServer and then look at its Map or at
// the registry to see what arrived. Ownership matters throughout: holders release what a getter
// returns, raw collection pointers are released by hand, and servers stay with the fixture.
typedef ServerFixture ServerListsTest;

// A list of n locales "l0" .. as a dispatch VARIANT (the caller's).
VARIANT LocaleList(CServer* maker, int n)
{
    // The list is made by giving the maker these locales and asking for them, so its own locales
    // are replaced. Callers pass a new object for that reason.
    CServer* Source = maker;
    std::vector<LVSERVERMAPPROP_LOCALES::Locale> Locales;
    for (int i = 0; i < n; i++) {
        std::string Name = "l" + std::to_string(i);
        std::u16string Wide(Name.begin(), Name.end());
        Locales.push_back({Wide, u"Locale " + Wide});
    }
    Source->Map.Locales().SetLocales(Locales);
    VARIANT List;
    EXPECT_EQ(Source->get_Locales(&List), S_OK);
    return List;
}

// Joins name and display name as "de_DE=Deutsch", so one comparison covers both and the order as
// well.
std::vector<std::u16string> LocaleNames(CServer* server)
{
    std::vector<std::u16string> Names;
    for (const auto& Entry : server->Map.Locales().Locales())
        Names.push_back(Entry.Name + u"=" + Entry.DisplayName);
    return Names;
}

TEST_F(ServerListsTest, LocalesRoundTripThroughTheirList)
{
    CServer* Server = NewServer();
    Server->Map.Locales().SetLocales({{u"de_DE", u"Deutsch"}, {u"fr_CA", u"Fran\u00E7ais"}});
    LvVariant List;
    ASSERT_EQ(Server->get_Locales(List.Put()), S_OK);
    ASSERT_EQ(List.Value.vt, VT_DISPATCH);
    LvComPtr<ILocaleList> Locales;
    ASSERT_EQ(List.Value.pdispVal->QueryInterface(IID_ILocaleList, Locales.PutVoid()), S_OK);
    LONG Count = 0;
    EXPECT_EQ(Locales->get_Count(&Count), S_OK);
    EXPECT_EQ(Count, 2);
    LvComPtr<ILocaleRecord> Record;
    ASSERT_EQ(Locales->Next(Record.Put()), S_OK);
    LvBstr Text;
    EXPECT_EQ(Record->get_DisplayName(Text.Put()), S_OK);
    EXPECT_EQ(std::u16string(Text.Get()), u"Deutsch");
    Record.Reset();
    // A script adds one and hands the list back.
    ASSERT_EQ(Locales->Append(Record.Put()), S_OK);
    LvBstr Name(u"en_US"), Display(u"English");
    Record->put_LocaleName(Name.Get());
    Record->put_DisplayName(Display.Get());
    Record.Reset();

    CServer* Other = NewServer();
    Other->Map.Locales().SetLocales({{u"FR_ca", u"old"}});
    // The default is an index, here 0 for "FR_ca". Taking in the new list must find that name
    // again, without regard to case, at position 1.
    Other->Map.Set<LONG>(MapDefaultLocale, 0);
    EXPECT_EQ(Other->put_Locales(List.Value), S_OK);
    EXPECT_EQ(LocaleNames(Other), (std::vector<std::u16string>{u"de_DE=Deutsch", u"fr_CA=Fran\u00E7ais",
                                                               u"en_US=English"}));
    // The default stays with its name, whatever its case.
    EXPECT_EQ(Other->Map.Get<LONG>(MapDefaultLocale), 1);
    Locales.Reset();
    List.Reset();

    // Without the old default the user's language chooses.
    CServer* Fresh = NewServer();
    LvVariant Two;
    Two.Value = LocaleList(NewServer(), 2);
    EXPECT_EQ(Fresh->put_Locales(Two.Value), S_OK);
    // Compared with the chooser's own answer, so the test holds whatever language the user has.
    EXPECT_EQ(Fresh->Map.Get<LONG>(MapDefaultLocale), ChooseUserLocale(Fresh->Map.Locales().Locales()));
}

TEST_F(ServerListsTest, LocalesTakeSixAndRefuseWhatIsNoList)
{
    CServer* Server = NewServer();
    LvVariant Eight;
    Eight.Value = LocaleList(NewServer(), 8);
    // The call fails, yet the first six locales, l0 to l5, are kept; a caller must not take the
    // error to mean that nothing changed.
    EXPECT_EQ(Server->put_Locales(Eight.Value), E_OUTOFMEMORY);
    EXPECT_EQ(LocaleNames(Server).size(), 6u);
    EXPECT_EQ(LocaleNames(Server).back(), u"l5=Locale l5");

    VARIANT Number;
    Number.vt = VT_I4;
    Number.lVal = 3;
    EXPECT_EQ(Server->put_Locales(Number), E_INVALIDARG);
    // A dispatch object that is no locale list is refused with its answer.
    VARIANT NotAList;
    NotAList.vt = VT_DISPATCH;
    // The pointer is borrowed from the fixture. This plain VARIANT must not be cleared, or the
    // fixture's reference would be released.
    NotAList.pdispVal = static_cast<IServer*>(NewServer());
    EXPECT_EQ(Server->put_Locales(NotAList), E_NOINTERFACE);
    // Neither refusal has touched the six locales taken in before.
    EXPECT_EQ(LocaleNames(Server).size(), 6u);
}

TEST_F(ServerListsTest, CustomPropertyCollectionsByIdAndTheirSaving)
{
    CServer* Server = NewServer();
    // A pointer that is not NULL beforehand proves that the failing call sets it to NULL.
    IPropCollection* Collection = (IPropCollection*)1;
    EXPECT_EQ(Server->get_CustomProps(NULL, &Collection), E_INVALIDARG);
    EXPECT_EQ(Collection, nullptr);
    LvBstr Empty(u"");
    EXPECT_EQ(Server->get_CustomProps(Empty.Get(), &Collection), E_INVALIDARG);

    LvBstr Id(u"Fields"), Other(u"Notes");
    ASSERT_EQ(Server->get_CustomProps(Id.Get(), &Collection), S_OK);
    LvComPtr<IPropCollection> Same;
    ASSERT_EQ(Server->get_CustomProps(Id.Get(), Same.Put()), S_OK);
    // Asking twice for an ID gives the same object, so changes made through one pointer are seen
    // through the other.
    EXPECT_EQ(Same.Get(), Collection);
    Same.Reset();
    // Another ID, another collection.
    LvComPtr<IPropCollection> Second;
    ASSERT_EQ(Server->get_CustomProps(Other.Get(), Second.Put()), S_OK);
    EXPECT_NE(Second.Get(), Collection);
    Second.Reset();
    LvComPtr<ICustomProp> Prop;
    LvBstr PropId(u"Colour");
    ASSERT_EQ(Collection->Add(PropId.Get(), Prop.Put()), S_OK);
    LvVariant Value;
    Value.Value.vt = VT_BSTR;
    Value.Value.bstrVal = SysAllocString(u"blue");
    Prop->put_Value(Value.Value);
    Prop.Reset();
    // Given up before Save, which must still find the collection through the server's own
    // reference.
    Collection->Release();

    // Save writes every held collection under the map's entry.
    Server->put_InstanceId(0x81000);
    // The index names the registry key: 14 becomes Server14, where the collection is looked for
    // below.
    Server->put_MapIndex(14);
    PutText(Server, &IServer::put_LumavaultAddress, u"http://demo/");
    LONG Result = -1;
    ASSERT_EQ(Server->Save(&Result), S_OK);
    HKEY Key = NULL;
    std::u16string Path = std::u16string(LVClientRegistryKey(u"LvKvt\\Servers\\Server14\\Fields").GetPath());
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Path.c_str(), 0, KEY_READ, &Key), ERROR_SUCCESS) << "Fields";
    if (Key != NULL)
        RegCloseKey(Key);
    // A later object of the map reads the collection back.
    CServer* Loaded = NewServer();
    // The same instance ID is what leads the second object to the saved map.
    Loaded->put_InstanceId(0x81000);
    ASSERT_EQ(Loaded->Load(&Result), S_OK);
    ASSERT_EQ(Loaded->get_CustomProps(Id.Get(), &Collection), S_OK);
    // The length counts the stored properties only after this load; the one expected is Colour.
    ASSERT_EQ(Collection->Load(&Result), S_OK);
    LONG Length = 0;
    EXPECT_EQ(Collection->get_Length(&Length), S_OK);
    EXPECT_EQ(Length, 1);
    Collection->Release();
}

TEST_F(ServerListsTest, ShellItemIconIndexAndPicture)
{
    CServer* Server = NewServer();
    Server->put_InstanceId(0x12345678);
    Server->put_FolderType(2);
    PutText(Server, &IServer::put_Name, u"Projects");
    LvVariant Item;
    ASSERT_EQ(Server->get_SHItemDescriptor(Item.Put()), S_OK);
    ASSERT_EQ(Item.Value.vt, VT_ARRAY | VT_UI1);
    BYTE* Bytes = NULL;
    ASSERT_EQ(SafeArrayAccessData(Item.Value.parray, (void**)&Bytes), S_OK);
    LONG Upper = -1;
    SafeArrayGetUBound(Item.Value.parray, 1, &Upper);
    WORD Size = 0;
    memcpy(&Size, Bytes, 2);
    // The item begins with its own size as a WORD, which counts itself, and is followed by a zero
    // WORD that ends the list. The array is therefore 2 bytes longer than that size.
    EXPECT_EQ(Upper + 1, Size + 2);
    EXPECT_EQ(Bytes[Size], 0);
    EXPECT_EQ(Bytes[Size + 1], 0);
    DWORD Handle = 0;
    // Copied out rather than read through a DWORD pointer, which frees the check from any
    // alignment of the bytes.
    memcpy(&Handle, Bytes + 16, 4);
    EXPECT_EQ(Handle, 0x12345678u);
    // An array still being accessed cannot be destroyed, so this must precede the release of Item.
    SafeArrayUnaccessData(Item.Value.parray);

    LONG Index = -1;
    EXPECT_EQ(Server->get_TypeIndex(1, &Index), S_OK);
    // The state word goes in the high half and the data word in the low half, as in the session
    // flags.
    EXPECT_EQ(Index, ServerMapIcon_Index(2, (DWORD)Server->StateWord() << 16 | Server->DataWord(), TRUE));
    // Without icons in the module there is no picture.
    IDispatch* Picture = (IDispatch*)1;
    EXPECT_EQ(Server->get_Icon(1, 1, &Picture), E_FAIL);
    EXPECT_EQ(Picture, nullptr);

    // With them (this program's), the chosen one in a picture that owns it.
    HINSTANCE Saved = LvsupModuleCore.ModuleInstance;
    LvsupModuleCore.ModuleInstance = GetModuleHandleW(NULL);
    // Both words are zeroed so that the bits a new object starts with do not influence which icon
    // is chosen.
    Server->SetStateWord(0);
    Server->SetDataWord(0);
    struct Case {
        LONG Small;
        WORD Resource;
    } Cases[] = {{1, 5052}, {0, 5042}};
    for (const Case& C : Cases) {
        LvComPtr<IDispatch> Shown;
        ASSERT_EQ(Server->get_Icon(1, C.Small, Shown.Put()), S_OK) << C.Small;
        LvComPtr<IPicture> Icon;
        ASSERT_EQ(Shown->QueryInterface(IID_IPicture, Icon.PutVoid()), S_OK);
        SHORT Type = 0;
        OLE_HANDLE Handle = 0;
        EXPECT_EQ(Icon->get_Type(&Type), S_OK);
        EXPECT_EQ(Type, PICTYPE_ICON);
        EXPECT_EQ(Icon->get_Handle(&Handle), S_OK);
        // The picture owns the icon, so the handle is looked at while Icon is still held.
        EXPECT_EQ(Win32_IconSource((HICON)(ULONG_PTR)Handle, NULL), C.Resource) << C.Small;
    }
    // The module handle is shared by the whole process and has to be put back for the tests that
    // follow.
    LvsupModuleCore.ModuleInstance = Saved;
}

}  // namespace
