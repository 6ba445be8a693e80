// The enumeration members that the item library's object collections share
// (schema values, property values, item properties, presets): Length is the
// number of entries; reset compacts and makes the first entry current
// (result 0, or 259 and S_FALSE when empty); Next hands out the current
// entry and moves on (result 0 while another entry follows, 259 when the
// one handed out was the last or none was left); nextItem is Next with
// S_FALSE at the end; NextPos is non-zero while entries remain; item takes
// a VT_I2 or VT_I4 slot index.
#pragma once

#include "support/objcollection.h"

constexpr LONG LvListEnd = 259;    // ERROR_NO_MORE_ITEMS

template <class T> HRESULT LvCollection_Length(const CObjCollection<T>& list, LONG* out)
{
    if (out == NULL)
        return E_POINTER;
    *out = list.GetCount();
    return S_OK;
}

template <class T> HRESULT LvCollection_Reset(CObjCollection<T>& list, LONG* result)
{
    if (result == NULL)
        return E_POINTER;
    if (list.Reset() != S_OK) {
        *result = LvListEnd;
        return S_FALSE;
    }
    *result = 0;
    return S_OK;
}

template <class T, class Out> HRESULT LvCollection_Next(CObjCollection<T>& list, LONG* result, Out** out)
{
    if (result == NULL)
        return E_POINTER;
    if (out == NULL)
        return E_INVALIDARG;
    T* Entry = NULL;
    HRESULT Hr = list.Next(&Entry);
    *out = Entry;
    *result = Hr == S_OK && list.GetCurrent() != NULL ? 0 : LvListEnd;
    return S_OK;
}

template <class T, class Out> HRESULT LvCollection_NextItem(CObjCollection<T>& list, Out** out)
{
    LONG Result = 0;
    HRESULT Hr = LvCollection_Next(list, &Result, out);
    if (FAILED(Hr))
        return Hr;
    return *out != NULL ? S_OK : S_FALSE;
}

template <class T> HRESULT LvCollection_NextPos(const CObjCollection<T>& list, LONG* out)
{
    if (out == NULL)
        return E_POINTER;
    *out = list.GetPosition();
    return S_OK;
}

template <class T, class Out> HRESULT LvCollection_Item(const CObjCollection<T>& list, const VARIANT& index, Out** out)
{
    if (out == NULL)
        return E_POINTER;
    *out = NULL;
    int Slot;
    if (index.vt == VT_I2)
        Slot = index.iVal;
    else if (index.vt == VT_I4)
        Slot = (int)index.lVal;
    else
        return E_INVALIDARG;
    if (Slot < 0 || Slot >= list.GetCapacity())
        return E_INVALIDARG;
    T* Entry = NULL;
    HRESULT Hr = list.GetAt(Slot, &Entry);
    *out = Entry;
    return Hr;
}
