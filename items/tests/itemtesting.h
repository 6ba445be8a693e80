// What the item library's unit tests share: an item held for one test, a
// Server object of a given version and VARIANTs of the kinds they pass.
#pragma once

#include "items/itemobj.h"
#include "items/propvalues.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/records/lvxinfoblock.h"
#include "support/tests/nameddispatch.h"

#include "testing/plvtest.h"

struct TestItem {
    CItemObj* Item = new CItemObj;
    TestItem() = default;
    TestItem(const TestItem&) = delete;
    TestItem& operator=(const TestItem&) = delete;
    ~TestItem() { Item->Release(); }

    void OfType(WORD type) { Lvx_Put16(Item->m_infoBlock + LvxAtClass, type); }
};

// A test whose program carries the library's resources (itemcat.rc): the
// library reads its texts and icons from the program while the test runs.
class ItemResourcesTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        m_savedModule = LvsupModuleCore.ResourceModule;
        LvsupModuleCore.ResourceModule = GetModuleHandleW(NULL);
    }
    void TearDown() override
    {
        LvsupModuleCore.ResourceModule = m_savedModule;
        PlvRootTest::TearDown();
    }

private:
    HMODULE m_savedModule = NULL;
};

// A Server object of a given version, read by name.
class VersionedServer : public NamedDispatch<IID_IServer> {
public:
    explicit VersionedServer(LONG version) : NamedDispatch({u"Version"}), m_version(version) {}

protected:
    HRESULT Call(const std::u16string&, WORD, DISPPARAMS&, VARIANT* result) override
    {
        result->vt = VT_I4;
        result->lVal = m_version;
        return S_OK;
    }

private:
    LONG m_version;
};

// A VARIANT handed to a call by value, freed once the call's statement ends.
struct TestArg {
    explicit TestArg(VARIANT value) : Value(value) {}
    TestArg(const TestArg&) = delete;
    TestArg& operator=(const TestArg&) = delete;
    ~TestArg() { VariantClear(&Value); }
    operator VARIANT() const { return Value; }
    VARIANT Value;
};

inline VARIANT TestText(const char16_t* text)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_BSTR;
    V.bstrVal = SysAllocString(text);
    return V;
}

inline VARIANT TestLong(LONG value)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_I4;
    V.lVal = value;
    return V;
}

// The text of a BSTR the caller hands over, freed here ("" for none).
inline std::u16string TestTakenText(BSTR text)
{
    LvBstr Taken;
    Taken.Attach(text);
    return Taken.Get() != NULL ? Taken.Get() : u"";
}

// The texts of a value list, joined by commas.
inline std::u16string TestValueTexts(const VARIANT& list)
{
    LvComPtr<IEnumPropValues> Values;
    if (list.vt != VT_DISPATCH || list.pdispVal == NULL ||
        FAILED(list.pdispVal->QueryInterface(IID_IEnumPropValues, Values.PutVoid())))
        return u"(no list)";
    std::u16string Out;
    for (const std::u16string& Text : LvValueTexts(Values.Get()))
        Out += (Out.empty() ? u"" : u",") + Text;
    return Out;
}
