// Custom-property collections of a map: saved under its entry, loaded back,
// walked, found and removed, and held back while the server defers them.
#include "servermap/propcollection.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/variantholder.h"

#include "testing/plvtest.h"

#include <string>

namespace {

// The tests write through one collection and read through another bound to the same index, or look
// at the registry directly, so what they compare has gone through the stored form and not just
// through memory.
class CustomPropsTest : public PlvRootTest {
protected:
    static LvComPtr<CPropCollection> Collection(DWORD index, DWORD options = 0)
    {
        LvComPtr<CPropCollection> Out = LvComPtr_Make<CPropCollection>();
        // The index and the name choose the registry key: index 3 with this name is stored under
        // Servers\Server3\Expiry.
        Out->Bind(index, options, u"Expiry");
        return Out;
    }
    static void AddProp(CPropCollection* Into, const WCHAR* Id, const WCHAR* Value, LONG Flags)
    {
        LvComPtr<ICustomProp> Prop;
        LvBstr IdText(Id);
        // The collection creates the property and hands it out, so the value and flags set below
        // land in the collection's own object.
        ASSERT_EQ(Into->Add(IdText.Get(), Prop.Put()), S_OK);
        LvVariant V;
        V.Value.vt = VT_BSTR;
        V.Value.bstrVal = SysAllocString(Value);
        EXPECT_EQ(Prop->put_Value(V.Value), S_OK);
        EXPECT_EQ(Prop->put_Flags(Flags), S_OK);
    }
    static std::u16string ValueOf(ICustomProp* Prop)
    {
        LvVariant V;
        EXPECT_EQ(Prop->get_Value(V.Put()), S_OK);
        return V.Value.bstrVal;
    }
    static std::u16string IdOf(ICustomProp* Prop)
    {
        LvBstr Id;
        EXPECT_EQ(Prop->get_ID(Id.Put()), S_OK);
        // Copied out while Id still holds the string.
        std::u16string Out = Id.Get();
        return Out;
    }
    static DWORD Count(const WCHAR* Path)
    {
        // 99 is the answer when the value is absent, which keeps "nothing written" apart from a
        // stored count of 0.
        return RegistryKey(HKEY_CURRENT_USER, Path).QueryDword(u"Count", 99);
    }
};

TEST_F(CustomPropsTest, SavedCollectionsLoadBackWithTheirAttributes)
{
    LvComPtr<CPropCollection> Saved = Collection(3);
    LvBstr Name(u"Password expiry");
    Saved->put_Name(Name.Get());
    AddProp(Saved.Get(), u"passwordExpiration", u"12/31/2024 23:59:58", 0);
    AddProp(Saved.Get(), u"middle", u"5", CustomPropBoolean);
    AddProp(Saved.Get(), u"last", u"text", 7);
    LvComPtr<ICustomProp> Last;
    LvBstr Id(u"last");
    ASSERT_EQ(Saved->Find(Id.Get(), Last.Put()), S_OK);
    LvBstr AttrName(u"origin"), AttrValue(u"server");
    // Set on what Find returned and not put back anywhere. The attribute is still there after
    // saving and loading, so Find gives out the live property, not a copy.
    EXPECT_EQ(Last->put_Attribute(AttrName.Get(), AttrValue.Get()), S_OK);
    Last.Reset();
    LONG Result = -1;
    ASSERT_EQ(Saved->Save(&Result), S_OK);
    EXPECT_EQ(Count(u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server3\\Expiry"), 3u);
    // Removing the middle one leaves keys 0 and 1 and no key 2.
    LvBstr Middle(u"middle");
    EXPECT_EQ(Saved->Remove(Middle.Get()), S_OK);
    EXPECT_EQ(Saved->Remove(Middle.Get()), E_INVALIDARG);
    // The second save numbers the remaining properties afresh: passwordExpiration is 0 and last is
    // 1. The key Prop2 left by the first save has to be deleted, as it would otherwise stay behind
    // the new count.
    ASSERT_EQ(Saved->Save(&Result), S_OK);
    EXPECT_EQ(Count(u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server3\\Expiry"), 2u);
    HKEY Gone;
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server3\\Expiry\\Prop2",
                            0, KEY_READ, &Gone),
              ERROR_SUCCESS);
    Saved.Reset();

    LvComPtr<CPropCollection> Loaded = Collection(3);
    ASSERT_EQ(Loaded->Load(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    LONG Length = 0;
    EXPECT_EQ(Loaded->get_Length(&Length), S_OK);
    EXPECT_EQ(Length, 2);
    LvBstr Text;
    EXPECT_EQ(Loaded->get_Name(Text.Put()), S_OK);
    EXPECT_EQ(std::u16string(Text.Get()), u"Password expiry");
    // get_Attribute below is given the address of Text.Bstr directly, so the old string must be
    // freed first or it would leak.
    Text.Reset();
    LvComPtr<ICustomProp> Prop;
    LvBstr Expiry(u"passwordExpiration");
    ASSERT_EQ(Loaded->Find(Expiry.Get(), Prop.Put()), S_OK);
    LONG Flags = 0;
    EXPECT_EQ(Prop->get_Flags(&Flags), S_OK);
    // The property was added with flags 0, yet it comes back as a date. The library types this one
    // itself, so a caller cannot count on reading back the flags it put.
    EXPECT_EQ(Flags, CustomPropDate);
    EXPECT_EQ(ValueOf(Prop.Get()), u"12/31/2024 23:59:58");
    LvBstr Missing;
    // The origin attribute was put on the property "last" only; asking another property for it is
    // an error and not an empty text.
    EXPECT_EQ(Prop->get_Attribute(AttrName.Get(), Missing.Put()), E_UNEXPECTED);
    Prop.Reset();
    ASSERT_EQ(Loaded->Find(Id.Get(), Prop.Put()), S_OK);
    EXPECT_EQ(Prop->get_Attribute(AttrName.Get(), &Text.Bstr), S_OK);
    EXPECT_EQ(std::u16string(Text.Get()), u"server");
    Prop.Reset();
    // Another letter case is another ID.
    LvBstr Upper(u"LAST");
    EXPECT_EQ(Loaded->Find(Upper.Get(), Prop.Put()), E_INVALIDARG);
    EXPECT_EQ(Prop.Get(), (ICustomProp*)NULL);
}

TEST_F(CustomPropsTest, WalkingAndMissingKeys)
{
    LvComPtr<CPropCollection> One = Collection(0);
    LONG Result = -1;
    // On an empty collection Reset already reports the end, with S_FALSE and 0x103 in Result.
    EXPECT_EQ(One->Reset(&Result), S_FALSE);
    EXPECT_EQ(Result, 0x103);
    AddProp(One.Get(), u"only", u"1", CustomPropInteger);
    EXPECT_EQ(One->Reset(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    LvComPtr<ICustomProp> Prop;
    EXPECT_EQ(One->Next(&Result, Prop.Put()), S_OK);
    // Next delivers the last property with S_OK while Result already says that nothing follows. A
    // loop therefore has to use the property before it looks at Result, or it would lose the last
    // one.
    EXPECT_EQ(Result, 0x103);
    ASSERT_NE(Prop.Get(), (ICustomProp*)NULL);
    EXPECT_EQ(IdOf(Prop.Get()), u"only");
    Prop.Reset();
    LONG Position = 0;
    EXPECT_EQ(One->get_NextPos(&Position), S_OK);
    EXPECT_EQ(Position, 1);
    // A step past the end gives S_FALSE and leaves the pointer null.
    EXPECT_EQ(One->Next(&Result, Prop.Put()), S_FALSE);
    EXPECT_EQ(Prop.Get(), (ICustomProp*)NULL);
    ASSERT_EQ(One->Save(&Result), S_OK);
    One.Reset();

    // Count 3 with key 1 gone: property 0 stays, S_FALSE and file not found.
    RegistryKey Key(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server0\\Expiry");
    Key.SetDword(u"Count", 3);
    LvComPtr<CPropCollection> Loaded = Collection(0);
    // S_FALSE passes a SUCCEEDED check, so a caller must look for it to notice that just part of
    // the collection was read.
    EXPECT_EQ(Loaded->Load(&Result), S_FALSE);
    EXPECT_EQ(Result, 2);
    LONG Length = 0;
    Loaded->get_Length(&Length);
    EXPECT_EQ(Length, 1);
    Loaded.Reset();

    // Indexes without a key: nothing to load, nothing to save.
    LvComPtr<CPropCollection> Nowhere = Collection(200);
    EXPECT_EQ(Nowhere->Load(&Result), S_OK);
    // Loading from a missing key is no error and gives an empty collection, but saving there
    // fails.
    EXPECT_EQ(Nowhere->Save(&Result), E_FAIL);
}

TEST_F(CustomPropsTest, DeferredCollectionsWaitForTheFlush)
{
    // This option bit makes the collection hold its writes back until Flush.
    LvComPtr<CPropCollection> Deferred = Collection(4, 0x80000000);
    LONG Result = -1;
    EXPECT_EQ(Deferred->Flush(&Result), S_FALSE);
    AddProp(Deferred.Get(), u"later", u"x", 0);
    // Save reports S_OK although nothing reaches the registry; the count of 99 below is the
    // default for a missing value.
    EXPECT_EQ(Deferred->Save(&Result), S_OK);
    EXPECT_EQ(Count(u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server4\\Expiry"), 99u);
    EXPECT_EQ(Deferred->Flush(&Result), S_OK);
    EXPECT_EQ(Count(u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server4\\Expiry"), 1u);
    // The first Flush used up the pending save, so the second one has nothing to write.
    EXPECT_EQ(Deferred->Flush(&Result), S_FALSE);
    // Loading reads nothing while deferred.
    EXPECT_EQ(Deferred->Load(&Result), S_OK);
    // Starts at 5 so that the 0 expected below must have been stored by the call.
    LONG Length = 5;
    Deferred->get_Length(&Length);
    // Load emptied the list although it read nothing: the property "later" was in memory before
    // and is also in the registry by now.
    EXPECT_EQ(Length, 0);
}

}  // namespace

namespace {

TEST_F(CustomPropsTest, VarValueGivesTheValueTypedByItsFlags)
{
    SYSTEMTIME Time = {};
    Time.wYear = 2024;
    Time.wMonth = 12;
    Time.wDay = 31;
    Time.wHour = 23;
    Time.wMinute = 59;
    Time.wSecond = 58;
    DATE Expected = 0;
    // The expected date comes from the system's own conversion of 12/31/2024 23:59:58, so it can
    // be compared exactly, without a hand-written fraction.
    ASSERT_TRUE(SystemTimeToVariantTime(&Time, &Expected));
    struct Case {
        const WCHAR* Value;
        LONG Flags;
        // The type VarValue must have. A date text without a time, or with month 13, gives
        // VT_NULL; an empty integer gives VT_EMPTY; flags 7 leave the text a plain string.
        VARTYPE Type;
    } Cases[] = {{u"12/31/2024 23:59:58", CustomPropDate, VT_DATE}, {u"12/31/2024", CustomPropDate, VT_NULL},
                 {u"13/31/2024 23:59:58", CustomPropDate, VT_NULL},  {u"5", CustomPropBoolean, VT_BOOL},
                 {u"0", CustomPropBoolean, VT_BOOL},                 {u"-42", CustomPropInteger, VT_I4},
                 {u"", CustomPropInteger, VT_EMPTY},                 {u"plain", 0x7, VT_BSTR}};
    for (const Case& C : Cases) {
        LvComPtr<CCustomProp> Prop = LvComPtr_Make<CCustomProp>();
        // The fields are set directly, so no setter can adjust the pair of value and flags before
        // VarValue reads it.
        Prop->Value = SysAllocString(C.Value);
        Prop->Flags = C.Flags;
        LPOLESTR Names[1] = {(LPOLESTR)u"varvalue"};
        DISPID Id = 0;
        ASSERT_EQ(Prop->GetIDsOfNames(IID_NULL, Names, 1, LOCALE_USER_DEFAULT, &Id), S_OK);
        // The name is passed in lower case and is still found.
        EXPECT_EQ(Id, 0x20001);
        DISPPARAMS None = {};
        LvVariant Result;
        ASSERT_EQ(
            Prop->Invoke(Id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &None, Result.Get(), NULL, NULL),
            S_OK);
        // Refers into Result, which the calls at the end of the loop use again, so the value has
        // to be checked before them.
        const VARIANT& Got = Result.Value;
        EXPECT_EQ(Got.vt, C.Type) << std::string(C.Value, C.Value + std::u16string(C.Value).size());
        if (C.Type == VT_DATE) {
            EXPECT_EQ(Got.date, Expected);
        } else if (C.Type == VT_BOOL) {
            // Text "5" must become VARIANT_TRUE, which is -1, and not keep its number; "0" becomes
            // VARIANT_FALSE.
            EXPECT_EQ(Got.boolVal, C.Value[0] == u'5' ? VARIANT_TRUE : VARIANT_FALSE);
        } else if (C.Type == VT_I4) {
            EXPECT_EQ(Got.lVal, -42);
        } else if (C.Type == VT_BSTR) {
            EXPECT_EQ(std::u16string(Got.bstrVal), u"plain");
        }
        // The ID answers a property read but not a method call. This and the read of 0x10005 below
        // are refused with E_INVALIDARG, not with one of the DISP_E codes.
        EXPECT_EQ(Prop->Invoke(Id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &None, Result.Put(), NULL, NULL),
                  E_INVALIDARG);
        EXPECT_EQ(Prop->Invoke(0x10005, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &None, Result.Get(),
                               NULL, NULL),
                  E_INVALIDARG);
    }
}

}  // namespace
