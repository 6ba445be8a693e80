// What the control's unit tests share: values of the kinds rows hold, a
// schema entry of the item library with menu items, and a fixture whose
// program carries the control's string table.
#pragma once

#include "items/itemschema.h"
#include "items/tests/itemtesting.h"

#include "propsctrl/mytreeview.h"

#include "support/lvsupcore.h"
#include "support/variantholder.h"

#include "testing/plvtest.h"
#include "win32/win32player.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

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

// A tree window bound to the tree object as the control binds it, two
// columns of 100 and 200 pixels, for rows whose editors a test opens.
class PropsTreeTest : public PropsResourcesTest {
protected:
    void SetUp() override
    {
        PropsResourcesTest::SetUp();
        m_window = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, NULL, NULL, NULL, NULL);
        m_tree.Attach(m_window, NULL, 0);
        m_tree.SetColumnWidth(0, 100);
        m_tree.SetColumnWidth(1, 200);
    }
    void TearDown() override
    {
        m_tree.Detach();
        DestroyWindow(m_window);
        PropsResourcesTest::TearDown();
    }
    // A new editable row labelled Start of the type holding the value, selected with its editor open.
    PropertyRow& OpenRow(LONG typeNumber, const VARIANT& value, bool multiValued = false)
    {
        m_rows.push_back(std::make_unique<PropertyRow>());
        PropertyRow& Row = *m_rows.back();
        Row.TypeNumber = typeNumber;
        Row.MultiValued = multiValued;
        Row.Editable = !multiValued;
        Row.SetColumnText(0, u"Start");
        Row.SetValues(&value);
        TVINSERTSTRUCTW Insert = {};
        Insert.hParent = TVI_ROOT;
        Insert.hInsertAfter = TVI_LAST;
        Insert.item.mask = TVIF_TEXT | TVIF_PARAM;
        Insert.item.pszText = (LPWSTR)u"Start";
        Insert.item.lParam = (LPARAM)&Row;
        m_tree.OnSelectionChanged(m_tree.InsertRow(&Insert));
        // The editor takes the focus the tree posts it, as before a person goes on.
        Win32TestDialog(m_window).Settle();
        return Row;
    }

    HWND m_window = NULL;
    CMyTreeView m_tree;
    std::vector<std::unique_ptr<PropertyRow>> m_rows;
};
