// What the item library's unit tests share: an item held for one test and
// VARIANTs of the kinds they pass.
#pragma once

#include "itemobj.h"

#include "support/lvxinfoblock.h"

struct TestItem {
    CItemObj* Item = new CItemObj;
    TestItem() = default;
    TestItem(const TestItem&) = delete;
    TestItem& operator=(const TestItem&) = delete;
    ~TestItem() { Item->Release(); }

    void OfType(WORD type) { Lvx_Put16(Item->m_infoBlock + LvxAtClass, type); }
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
