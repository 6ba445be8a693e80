// Custom-property collections of a map: saved under its entry, loaded back,
// walked, found and removed, and held back while the server defers them.
#include "servermap/propcollection.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"

#include "testing/plvtest.h"

#include <string>

namespace {

class CustomPropsTest : public PlvRootTest {
protected:
    static CPropCollection* Collection(DWORD index, DWORD options = 0)
    {
        auto* Out = new CPropCollection;
        Out->Bind(index, options, u"Expiry");
        return Out;
    }
    static void AddProp(CPropCollection* Into, const WCHAR* Id, const WCHAR* Value, LONG Flags)
    {
        LvComPtr<ICustomProp> Prop;
        LvBstr IdText(Id);
        ASSERT_EQ(Into->Add(IdText.Get(), Prop.Put()), S_OK);
        VARIANT V;
        VariantInit(&V);
        V.vt = VT_BSTR;
        V.bstrVal = SysAllocString(Value);
        EXPECT_EQ(Prop->put_Value(V), S_OK);
        VariantClear(&V);
        EXPECT_EQ(Prop->put_Flags(Flags), S_OK);
    }
    static std::u16string ValueOf(ICustomProp* Prop)
    {
        VARIANT V;
        EXPECT_EQ(Prop->get_Value(&V), S_OK);
        std::u16string Out = V.bstrVal;
        VariantClear(&V);
        return Out;
    }
    static std::u16string IdOf(ICustomProp* Prop)
    {
        LvBstr Id;
        EXPECT_EQ(Prop->get_ID(Id.Put()), S_OK);
        std::u16string Out = Id.Get();
        return Out;
    }
    static DWORD Count(const WCHAR* Path)
    {
        return RegistryKey(HKEY_CURRENT_USER, Path).QueryDword(u"Count", 99);
    }
};

TEST_F(CustomPropsTest, SavedCollectionsLoadBackWithTheirAttributes)
{
    CPropCollection* Saved = Collection(3);
    LvBstr Name(u"Password expiry");
    Saved->put_Name(Name.Get());
    AddProp(Saved, u"passwordExpiration", u"12/31/2024 23:59:58", 0);
    AddProp(Saved, u"middle", u"5", CustomPropBoolean);
    AddProp(Saved, u"last", u"text", 7);
    LvComPtr<ICustomProp> Last;
    LvBstr Id(u"last");
    ASSERT_EQ(Saved->Find(Id.Get(), Last.Put()), S_OK);
    BSTR AttrName = SysAllocString(u"origin"), AttrValue = SysAllocString(u"server");
    EXPECT_EQ(Last->put_Attribute(AttrName, AttrValue), S_OK);
    Last.Reset();
    LONG Result = -1;
    ASSERT_EQ(Saved->Save(&Result), S_OK);
    EXPECT_EQ(Count(u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server3\\Expiry"), 3u);
    // Removing the middle one leaves keys 0 and 1 and no key 2.
    LvBstr Middle(u"middle");
    EXPECT_EQ(Saved->Remove(Middle.Get()), S_OK);
    EXPECT_EQ(Saved->Remove(Middle.Get()), E_INVALIDARG);
    ASSERT_EQ(Saved->Save(&Result), S_OK);
    EXPECT_EQ(Count(u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server3\\Expiry"), 2u);
    HKEY Gone;
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server3\\Expiry\\Prop2",
                            0, KEY_READ, &Gone),
              ERROR_SUCCESS);
    Saved->Release();

    CPropCollection* Loaded = Collection(3);
    ASSERT_EQ(Loaded->Load(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    LONG Length = 0;
    EXPECT_EQ(Loaded->get_Length(&Length), S_OK);
    EXPECT_EQ(Length, 2);
    LvBstr Text;
    EXPECT_EQ(Loaded->get_Name(Text.Put()), S_OK);
    EXPECT_EQ(std::u16string(Text.Get()), u"Password expiry");
    Text.Reset();
    LvComPtr<ICustomProp> Prop;
    LvBstr Expiry(u"passwordExpiration");
    ASSERT_EQ(Loaded->Find(Expiry.Get(), Prop.Put()), S_OK);
    LONG Flags = 0;
    EXPECT_EQ(Prop->get_Flags(&Flags), S_OK);
    EXPECT_EQ(Flags, CustomPropDate);
    EXPECT_EQ(ValueOf(Prop.Get()), u"12/31/2024 23:59:58");
    LvBstr Missing;
    EXPECT_EQ(Prop->get_Attribute(AttrName, Missing.Put()), E_UNEXPECTED);
    Prop.Reset();
    ASSERT_EQ(Loaded->Find(Id.Get(), Prop.Put()), S_OK);
    EXPECT_EQ(Prop->get_Attribute(AttrName, &Text.Bstr), S_OK);
    EXPECT_EQ(std::u16string(Text.Get()), u"server");
    Prop.Reset();
    // Another letter case is another ID.
    LvBstr Upper(u"LAST");
    EXPECT_EQ(Loaded->Find(Upper.Get(), Prop.Put()), E_INVALIDARG);
    EXPECT_EQ(Prop.Get(), (ICustomProp*)NULL);
    Loaded->Release();
    for (BSTR B : {AttrName, AttrValue})
        SysFreeString(B);
}

TEST_F(CustomPropsTest, WalkingAndMissingKeys)
{
    CPropCollection* One = Collection(0);
    LONG Result = -1;
    EXPECT_EQ(One->Reset(&Result), S_FALSE);
    EXPECT_EQ(Result, 0x103);
    AddProp(One, u"only", u"1", CustomPropInteger);
    EXPECT_EQ(One->Reset(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    LvComPtr<ICustomProp> Prop;
    EXPECT_EQ(One->Next(&Result, Prop.Put()), S_OK);
    EXPECT_EQ(Result, 0x103);
    ASSERT_NE(Prop.Get(), (ICustomProp*)NULL);
    EXPECT_EQ(IdOf(Prop.Get()), u"only");
    Prop.Reset();
    LONG Position = 0;
    EXPECT_EQ(One->get_NextPos(&Position), S_OK);
    EXPECT_EQ(Position, 1);
    EXPECT_EQ(One->Next(&Result, Prop.Put()), S_FALSE);
    EXPECT_EQ(Prop.Get(), (ICustomProp*)NULL);
    ASSERT_EQ(One->Save(&Result), S_OK);
    One->Release();

    // Count 3 with key 1 gone: property 0 stays, S_FALSE and file not found.
    RegistryKey Key(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server0\\Expiry");
    Key.SetDword(u"Count", 3);
    CPropCollection* Loaded = Collection(0);
    EXPECT_EQ(Loaded->Load(&Result), S_FALSE);
    EXPECT_EQ(Result, 2);
    LONG Length = 0;
    Loaded->get_Length(&Length);
    EXPECT_EQ(Length, 1);
    Loaded->Release();

    // Indexes without a key: nothing to load, nothing to save.
    CPropCollection* Nowhere = Collection(200);
    EXPECT_EQ(Nowhere->Load(&Result), S_OK);
    EXPECT_EQ(Nowhere->Save(&Result), E_FAIL);
    Nowhere->Release();
}

TEST_F(CustomPropsTest, DeferredCollectionsWaitForTheFlush)
{
    CPropCollection* Deferred = Collection(4, 0x80000000);
    LONG Result = -1;
    EXPECT_EQ(Deferred->Flush(&Result), S_FALSE);
    AddProp(Deferred, u"later", u"x", 0);
    EXPECT_EQ(Deferred->Save(&Result), S_OK);
    EXPECT_EQ(Count(u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server4\\Expiry"), 99u);
    EXPECT_EQ(Deferred->Flush(&Result), S_OK);
    EXPECT_EQ(Count(u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server4\\Expiry"), 1u);
    EXPECT_EQ(Deferred->Flush(&Result), S_FALSE);
    // Loading reads nothing while deferred.
    EXPECT_EQ(Deferred->Load(&Result), S_OK);
    LONG Length = 5;
    Deferred->get_Length(&Length);
    EXPECT_EQ(Length, 0);
    Deferred->Release();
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
    ASSERT_TRUE(SystemTimeToVariantTime(&Time, &Expected));
    struct Case {
        const WCHAR* Value;
        LONG Flags;
        VARTYPE Type;
    } Cases[] = {{u"12/31/2024 23:59:58", CustomPropDate, VT_DATE}, {u"12/31/2024", CustomPropDate, VT_NULL},
                 {u"13/31/2024 23:59:58", CustomPropDate, VT_NULL},  {u"5", CustomPropBoolean, VT_BOOL},
                 {u"0", CustomPropBoolean, VT_BOOL},                 {u"-42", CustomPropInteger, VT_I4},
                 {u"", CustomPropInteger, VT_EMPTY},                 {u"plain", 0x7, VT_BSTR}};
    for (const Case& C : Cases) {
        auto* Prop = new CCustomProp;
        Prop->Value = SysAllocString(C.Value);
        Prop->Flags = C.Flags;
        LPOLESTR Names[1] = {(LPOLESTR)u"varvalue"};
        DISPID Id = 0;
        ASSERT_EQ(Prop->GetIDsOfNames(IID_NULL, Names, 1, LOCALE_USER_DEFAULT, &Id), S_OK);
        EXPECT_EQ(Id, 0x20001);
        DISPPARAMS None = {};
        VARIANT Result;
        VariantInit(&Result);
        ASSERT_EQ(Prop->Invoke(Id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &None, &Result, NULL, NULL),
                  S_OK);
        EXPECT_EQ(Result.vt, C.Type) << std::string(C.Value, C.Value + std::u16string(C.Value).size());
        if (C.Type == VT_DATE) {
            EXPECT_EQ(Result.date, Expected);
        } else if (C.Type == VT_BOOL) {
            EXPECT_EQ(Result.boolVal, C.Value[0] == u'5' ? VARIANT_TRUE : VARIANT_FALSE);
        } else if (C.Type == VT_I4) {
            EXPECT_EQ(Result.lVal, -42);
        } else if (C.Type == VT_BSTR) {
            EXPECT_EQ(std::u16string(Result.bstrVal), u"plain");
        }
        VariantClear(&Result);
        EXPECT_EQ(Prop->Invoke(Id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &None, &Result, NULL, NULL),
                  E_INVALIDARG);
        EXPECT_EQ(Prop->Invoke(0x10005, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &None, &Result, NULL,
                               NULL),
                  E_INVALIDARG);
        Prop->Release();
    }
}

}  // namespace
