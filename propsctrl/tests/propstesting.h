// What the control's unit tests share: values of the kinds rows hold, a
// schema entry of the item library with menu items, and a fixture whose
// program carries the control's string table.
#pragma once

#include "items/itemschema.h"
#include "items/tests/itemtesting.h"

#include "support/lvsupcore.h"
#include "support/variantholder.h"

#include "testing/plvtest.h"

#include <initializer_list>
#include <string>

inline void PutText(LvVariant& v, const char16_t* text)
{
    VARIANT* P = v.Put();
    P->vt = VT_BSTR;
    P->bstrVal = SysAllocString(text);
}

inline void PutLong(LvVariant& v, LONG value)
{
    VARIANT* P = v.Put();
    P->vt = VT_I4;
    P->lVal = value;
}

inline void PutReal(LvVariant& v, double value)
{
    VARIANT* P = v.Put();
    P->vt = VT_R8;
    P->dblVal = value;
}

inline void PutDate(LvVariant& v, DATE value)
{
    VARIANT* P = v.Put();
    P->vt = VT_DATE;
    P->date = value;
}

inline void PutBool(LvVariant& v, bool value)
{
    VARIANT* P = v.Put();
    P->vt = VT_BOOL;
    P->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

// A VT_ARRAY|VT_BSTR (or, with variants set, VT_ARRAY|VT_VARIANT of VT_BSTR)
// of the texts, lower bound 0.
inline void PutTextArray(LvVariant& v, std::initializer_list<const char16_t*> texts, bool variants = false)
{
    SAFEARRAY* Array = SafeArrayCreateVector(variants ? VT_VARIANT : VT_BSTR, 0, (ULONG)texts.size());
    LONG i = 0;
    for (const char16_t* Text : texts) {
        BSTR B = SysAllocString(Text);
        if (variants) {
            VARIANT E;
            VariantInit(&E);
            E.vt = VT_BSTR;
            E.bstrVal = B;
            SafeArrayPutElement(Array, &i, &E);
        } else {
            SafeArrayPutElement(Array, &i, B);
        }
        SysFreeString(B);
        i++;
    }
    VARIANT* P = v.Put();
    P->vt = VT_ARRAY | (variants ? VT_VARIANT : VT_BSTR);
    P->parray = Array;
}

inline DATE MakeDate(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0)
{
    SYSTEMTIME St = {};
    St.wYear = year;
    St.wMonth = month;
    St.wDay = day;
    St.wHour = hour;
    St.wMinute = minute;
    DATE D = 0;
    SystemTimeToVariantTime(&St, &D);
    return D;
}

// A schema entry of the item library of a type with menu items.
inline CItemSchema* NewSchema(LONG typeNumber, std::initializer_list<const char16_t*> menu = {})
{
    CItemSchema* Schema = new CItemSchema;
    Schema->put_TypeNum(typeNumber);
    for (const char16_t* Item : menu) {
        BSTR B = SysAllocString(Item);
        LONG Result = 0;
        Schema->NewMenuItem(B, &Result);
        SysFreeString(B);
    }
    return Schema;
}

// The program carries lvpropsobj.rc: the control reads its texts from it,
// as the item library's tests read theirs.
using PropsResourcesTest = ItemResourcesTest;
