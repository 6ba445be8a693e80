// The item views' module as plvregsvr registers it: one control class per
// view, each under its own ProgIDs, bitmap and the library's type library,
// the routing task view without "Insertable"; a second registration leaves
// no stale subkey; the type library gives the views' shared interface.
#include "itempane.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>

namespace {

// Every test starts from a fresh registration of ItemPane.dll, made by running the registration
// tool, and then reads the result from HKEY_CLASSES_ROOT or through the registered type library.
// ClassesText reduces a registry value to text, so that missing and empty entries can be told
// apart in one comparison.
class ItemPaneModuleTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Register();
    }
    // Called by SetUp and once more by the test of stale subkeys. The ASSERT leaves just this
    // function, and such a macro needs a void return type.
    static void Register()
    {
        // Starting at -1 makes the check fail if the tool's exit code is never filled in.
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "ItemPane.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
    }
    // A NULL name reads the key's default value. The result is "(none)" when the key cannot be
    // opened or the value cannot be read, and an empty string when the value is there but empty.
    static std::u16string ClassesText(const std::u16string& key, const WCHAR* name = NULL)
    {
        RegistryKey Key(HKEY_CLASSES_ROOT, key.c_str());
        WCHAR Text[MAX_PATH] = {};
        if (Key.Open(KEY_READ) != ERROR_SUCCESS || Key.QueryString(name, MAX_PATH, Text) != ERROR_SUCCESS)
            return u"(none)";
        return Text;
    }
};

TEST_F(ItemPaneModuleTest, EveryViewIsRegisteredAsAnApartmentControlOfTheLibrary)
{
    const struct {
        const WCHAR* Clsid;
        const WCHAR* ProgId;
        const WCHAR* Display;
        const WCHAR* Bitmap;
        bool Insertable;
    } Views[] = {
        {u"{6CD26810-7088-11D6-8BFE-000086139E6F}", u"LvItemPane.DocView", u"LvItemDocView Class", u"101", true},
        {u"{704415CE-908C-4ED7-8E8A-C20D2669DA9A}", u"LvItemPane.ThumbView", u"LvItemThumbView Class", u"106", true},
        {u"{147AB6C1-5C4E-4274-8E48-6D602DE4BF00}", u"LvItemPane.SearchBar", u"LvItemPaneSearchBar Class", u"110", true},
        {u"{BB44FB89-4911-41EE-93DD-C3BF6116279C}", u"LvItemPane.PropertyView", u"LvItemPropertyView Class", u"114",
         true},
        {u"{75FCE11A-DF71-4C34-9186-1B9C168B7E8F}", u"LvItemPane.RecordView", u"LvItemRecordView Class", u"7022", true},
        {u"{537D78E2-EB5C-4A9D-8FD5-2DC62F583614}", u"LvItemPane.RoutingTaskView", u"RoutingTaskView Class", u"7095",
         false},
    };
    for (const auto& View : Views) {
        // The ProgID is plain ASCII, so copying it unit by unit to chars is enough for the trace.
        SCOPED_TRACE(std::string(View.ProgId, View.ProgId + std::char_traits<char16_t>::length(View.ProgId)));
        std::u16string Key = std::u16string(u"CLSID\\") + View.Clsid;
        std::u16string Versioned = std::u16string(View.ProgId) + u".1";
        EXPECT_EQ(ClassesText(Key), View.Display);
        EXPECT_EQ(ClassesText(Key + u"\\ProgID"), Versioned);
        EXPECT_EQ(ClassesText(Key + u"\\VersionIndependentProgID"), View.ProgId);
        EXPECT_EQ(ClassesText(Key + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
        // The expected text is built from the module path registered in InprocServer32, so the
        // test need not know where the library lies: the entry is that path, a comma and the
        // bitmap number.
        EXPECT_EQ(ClassesText(Key + u"\\ToolboxBitmap32"), ClassesText(Key + u"\\InprocServer32") + u", " + View.Bitmap);
        EXPECT_EQ(ClassesText(Key + u"\\MiscStatus"), u"0");
        // The subkey 1 is the status for DVASPECT_CONTENT; the default value above it covers the
        // other aspects.
        EXPECT_EQ(ClassesText(Key + u"\\MiscStatus\\1"), u"131473");
        EXPECT_EQ(ClassesText(Key + u"\\TypeLib"), u"{6CD26800-7088-11D6-8BFE-000086139E6F}");
        EXPECT_EQ(ClassesText(Key + u"\\Version"), u"1.0");
        // For these marker keys the empty text matters because it proves presence; a missing key
        // would give "(none)".
        EXPECT_EQ(ClassesText(Key + u"\\Control"), u"");
        EXPECT_EQ(ClassesText(Key + u"\\Programmable"), u"");
        EXPECT_EQ(ClassesText(Key + u"\\Insertable"), View.Insertable ? u"" : u"(none)");
        EXPECT_EQ(ClassesText(Versioned), View.Display);
        EXPECT_EQ(ClassesText(Versioned + u"\\CLSID"), View.Clsid);
        EXPECT_EQ(ClassesText(View.ProgId), View.Display);
        // The names form a ring: the plain ProgID leads to the versioned one, that to the CLSID,
        // and the CLSID back to both.
        EXPECT_EQ(ClassesText(std::u16string(View.ProgId) + u"\\CurVer"), Versioned);
        CLSID Clsid = {};
        // This looks the name up as a client would; the CLSID text itself was compared above.
        EXPECT_EQ(CLSIDFromProgID(Versioned.c_str(), &Clsid), S_OK);
    }
}

TEST_F(ItemPaneModuleTest, RegisteringAgainRemovesStaleSubkeys)
{
    // The routing task view is used because it is the one class whose Insertable key must be
    // absent, so a leftover there would change what the class claims to be.
    std::u16string Key = u"CLSID\\{537D78E2-EB5C-4A9D-8FD5-2DC62F583614}";
    // The three cover a key that the other views do have, a key nested below one that registration
    // writes, and a key it never writes.
    for (const WCHAR* Stale : {u"\\Insertable", u"\\ToolboxBitmap32\\Old", u"\\Leftover"}) {
        std::u16string Path = Key + Stale;
        RegistryKey Made(HKEY_CLASSES_ROOT, Path.c_str());
        // The keys must really exist first, or finding them gone afterwards would prove nothing.
        ASSERT_EQ(Made.Create(), ERROR_SUCCESS);
    }
    Register();
    EXPECT_EQ(ClassesText(Key + u"\\Insertable"), u"(none)");
    EXPECT_EQ(ClassesText(Key + u"\\ToolboxBitmap32\\Old"), u"(none)");
    EXPECT_EQ(ClassesText(Key + u"\\Leftover"), u"(none)");
    // The cleanup must not take the class's own entries with it.
    EXPECT_EQ(ClassesText(Key + u"\\ProgID"), u"LvItemPane.RoutingTaskView.1");
}

TEST_F(ItemPaneModuleTest, TheTypeLibraryGivesTheSharedInterfaceAndTheEvents)
{
    LvComPtr<ITypeLib> Library;
    // The library is found through the registry by its id and version 1.0, so this depends on the
    // registration in SetUp.
    ASSERT_EQ(LoadRegTypeLib(LIBID_ITEMPANELib, 1, 0, 0, Library.Put()), S_OK);
    LvComPtr<ITypeInfo> Shared;
    ASSERT_EQ(Library->GetTypeInfoOfGuid(IID_ILvItemDocView, Shared.Put()), S_OK);
    // The negative ids are the standard stock property numbers and the positive ones are the
    // interface's own. Clients bound to a number rather than a name break if one changes.
    const struct {
        const WCHAR* Name;
        DISPID Id;
    } Members[] = {{u"BackColor", -501}, {u"BorderStyle", -504}, {u"Font", -512},     {u"ForeColor", -513},
                   {u"Window", -515},    {u"Caption", -518},     {u"BorderVisible", -519}, {u"ReadOnly", 1},
                   {u"Server", 2},       {u"ItemObject", 3},     {u"Folder", 4}};
    for (const auto& Member : Members) {
        LPOLESTR Name = (LPOLESTR)Member.Name;
        // No member in the table has id 0, so a failed lookup cannot look like a match.
        MEMBERID Id = 0;
        EXPECT_EQ(Shared->GetIDsOfNames(&Name, 1, &Id), S_OK);
        EXPECT_EQ(Id, Member.Id);
    }
    LvComPtr<ITypeInfo> Bar;
    ASSERT_EQ(Library->GetTypeInfoOfGuid(IID_ILvItemPaneSearchBar, Bar.Put()), S_OK);
    LPOLESTR Submit = (LPOLESTR)u"SubmitSearch";
    MEMBERID Id = 0;
    EXPECT_EQ(Bar->GetIDsOfNames(&Submit, 1, &Id), S_OK);
    EXPECT_EQ(Id, 101);
    for (const IID* Events : {&DIID__ILvItemDocViewEvents, &DIID__IRoutingTaskViewEvents, &IID_IRoutingTaskView}) {
        LvComPtr<ITypeInfo> Info;
        EXPECT_EQ(Library->GetTypeInfoOfGuid(*Events, Info.Put()), S_OK);
    }
    // LONG_PTR is declared as the pointer-sized integer.
    bool Aliased = false;
    // The alias is looked for by name, which means walking through all the type infos in the
    // library.
    for (UINT Index = 0; Index < Library->GetTypeInfoCount(); Index++) {
        LvBstr Name;
        TYPEKIND Kind = TKIND_ENUM;
        ASSERT_EQ(Library->GetDocumentation((INT)Index, Name.Put(), NULL, NULL, NULL), S_OK);
        ASSERT_EQ(Library->GetTypeInfoType(Index, &Kind), S_OK);
        // The null check comes first because a std::u16string must not be built from a null
        // pointer.
        if (Name.Get() == nullptr || std::u16string(Name.Get()) != u"LONG_PTR")
            continue;
        LvComPtr<ITypeInfo> Info;
        TYPEATTR* Attr = nullptr;
        ASSERT_EQ(Library->GetTypeInfo(Index, Info.Put()), S_OK);
        ASSERT_EQ(Info->GetTypeAttr(&Attr), S_OK);
        EXPECT_EQ(Kind, TKIND_ALIAS);
        // From here to the release the checks are EXPECTs, so a failure does not return early and
        // leave the attributes unreleased.
        EXPECT_EQ(Attr->typekind, TKIND_ALIAS);
        // The alias must follow the pointer size: VT_I8 in a 64-bit build and VT_I4 in a 32-bit
        // one.
        EXPECT_EQ(Attr->tdescAlias.vt, sizeof(void*) == 8 ? VT_I8 : VT_I4);
        Info->ReleaseTypeAttr(Attr);
        Aliased = true;
    }
    // Without this flag, a library lacking the alias would pass, since the loop would skip every
    // entry.
    EXPECT_TRUE(Aliased) << "no LONG_PTR in the library";
}

}  // namespace
