/*
 * Reads and replaces single properties and header fields in the record an item holds in
 * m_infoBlock. Reads hand the block to the record library and reduce its status to found or not
 * found. Most property writers pass a small lambda to PutOne, which opens an editor on the block,
 * empties the property's value list, lets the lambda add one value and serialises the result back
 * into m_infoBlock. Header writes change a copy and swap it in. Since a write may replace the
 * block, a pointer into it must not be kept across one.
 */
#include "items/itemfields.h"

#include "support/records/itemhandle.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxinfoeditor.h"
#include "support/records/lvxinfoprops.h"
#include "support/records/lvxinforead.h"


namespace {

// An editor on the item's record, closed with the holder.
struct EditorOn {
    // Editor stays NULL both for a missing block and for a failed open, so PutOne needs just one
    // test after this.
    explicit EditorOn(BYTE* block) : Editor(block != NULL ? LvxInfoEditor_Open(block) : NULL) {}
    ~EditorOn()
    {
        if (Editor != NULL)
            LvxInfoEditor_Close(Editor);
    }
    // A copied holder would close the same editor twice.
    EditorOn(const EditorOn&) = delete;
    EditorOn& operator=(const EditorOn&) = delete;
    LvxInfoEditor* Editor;
};

// The emptied value list of property id, made when missing.
LvxValueList* EmptiedValues(LvxInfoEditor* editor, DWORD id)
{
    LvxProperty* Property = LvxInfoEditor_Insert(editor, id);
    // NULL from either step comes back as NULL, which PutOne reports as E_OUTOFMEMORY.
    LvxValueList* Values = Property != NULL ? LvxInfoEditor_AddProperty(editor, Property, LvxGroupValues) : NULL;
    if (Values != NULL)
        LvxInfoEditor_EmptyValueList(editor, Values);
    return Values;
}

// The record with property id holding the one value that add writes.
template <typename Add> HRESULT PutOne(CItemObj* item, DWORD id, Add add)
{
    if (item->m_infoBlock == NULL)
        return E_UNEXPECTED;
    EditorOn On(item->m_infoBlock);
    if (On.Editor == NULL)
        return E_UNEXPECTED;
    LvxValueList* Values = EmptiedValues(On.Editor, id);
    // A failure here returns before Serialise, so the item keeps the record it had.
    if (Values == NULL || !add(On.Editor, Values))
        return E_OUTOFMEMORY;
    return LvxInfoEditor_Serialise(On.Editor, &item->m_infoBlock);
}

}  // namespace

WString ItemUser_DisplayText(const WCHAR* name, LONG number)
{
    WString Text;
    // "guest" and 14 give "guest (User-14)"; a NULL name gives the same text with nothing before
    // the blank.
    Text.Format(u"%s (User-%d)", name != NULL ? name : u"", (int)number);
    return Text;
}

bool ItemUser_Parse(const WCHAR* text, WString& name, LONG* number)
{
    // In "guest (User-14)" the mark is at index 6 and is itself 6 characters long, so the number
    // is read from "14)" as 14 and the name is "guest " before trimming. Without a mark neither
    // output is touched, so the caller must handle a plain name itself.
    const WCHAR* Mark = text != NULL ? wcsstr(text, u"(User-") : NULL;
    if (Mark == NULL)
        return false;
    *number = (LONG)_wtoi(Mark + 6);
    name.AssignCount(text, (int)(Mark - text));
    name.TrimLeadingSpaces();
    name.TrimTrailingBlanks();
    return true;
}

int GetNumberProp(CItemObj* item, DWORD id, LONG* value)
{
    *value = 0;
    return LvxInfo_GetInt(item->m_infoBlock, id, value) == 0 ? 0 : 1;
}

int GetStringProp(CItemObj* item, DWORD id, WString& text)
{
    text.Clear();
    return LvxInfo_GetPropertyText(item->m_infoBlock, id, text);
}

int GetUserProp(CItemObj* item, DWORD mask, LONG* number, WString& name)
{
    *number = 0;
    name.Clear();
    LONG Type = 0;
    // The reference's type has to be received but is dropped; callers get the number and name.
    return LvxInfo_GetUserRef(item->m_infoBlock, mask, NULL, &Type, number, &name) == 0 ? 0 : 1;
}

HRESULT PutReferenceProps(CItemObj* item, const WCHAR* name, LONG number, DWORD coreMask, DWORD classMask,
                          DWORD flags, LONG type)
{
    if (item->m_infoBlock == NULL)
        return E_UNEXPECTED;
    return LvxInfo_SetUserRef(coreMask, classMask, NULL, flags, type, number, name, &item->m_infoBlock);
}

HRESULT PutReferenceProp(CItemObj* item, const WCHAR* name, LONG number, DWORD id, LONG type)
{
    return PutOne(item, id, [&](LvxInfoEditor* editor, LvxValueList* values) {
        // The type is cut to 16 bits, and a NULL name is stored as empty text.
        return LvxInfoEditor_AddText(editor, values, (WORD)type, (DWORD)number, name != NULL ? name : u"");
    });
}

HRESULT PutNumberProp(CItemObj* item, DWORD id, LONG value)
{
    return PutOne(item, id,
                  [&](LvxInfoEditor* editor, LvxValueList* values) { return LvxInfoEditor_AddInt(editor, values, value); });
}

HRESULT PutStringProp(CItemObj* item, const WCHAR* text, DWORD id)
{
    if (text == NULL) {
        if (item->m_infoBlock == NULL)
            return E_UNEXPECTED;
        // S_FALSE tells the caller that the removal reported a nonzero status; RemoveProp below
        // ignores that status and answers S_OK.
        return LvxInfo_RemoveProp(&item->m_infoBlock, id) == 0 ? S_OK : S_FALSE;
    }
    // client_data is the named property the reads find it by.
    if (id == 0x10000)
        return item->m_infoBlock != NULL ? LvxInfo_SetProperty(u"client_data", text, 1, &item->m_infoBlock) : E_UNEXPECTED;
    return PutOne(item, id,
                  [&](LvxInfoEditor* editor, LvxValueList* values) { return LvxInfoEditor_AddString(editor, values, text); });
}

HRESULT PutDateProp(CItemObj* item, DWORD id, DATE date)
{
    FILETIME Time = {0, 0};
    SYSTEMTIME System;
    // Date 0 skips the conversion and stores both halves as 0. A date that cannot be converted is
    // refused before the record is opened.
    if (date != 0 && (!VariantTimeToSystemTime(date, &System) || !SystemTimeToFileTime(&System, &Time)))
        return E_INVALIDARG;
    return PutOne(item, id, [&](LvxInfoEditor* editor, LvxValueList* values) {
        // The 64-bit file time goes in as two halves, the high one first.
        return LvxInfoEditor_AddRange(editor, values, Time.dwHighDateTime, Time.dwLowDateTime);
    });
}

HRESULT RemoveProp(CItemObj* item, DWORD id)
{
    if (item->m_infoBlock == NULL)
        return E_UNEXPECTED;
    LvxInfo_RemoveProp(&item->m_infoBlock, id);
    return S_OK;
}

DWORD GetHeader(CItemObj* item, DWORD at, int bytes)
{
    const BYTE* Block = item->m_infoBlock;
    // Any size other than 2 reads four bytes. The offset counts from the start of the block, and
    // the item must have a record.
    return bytes == 2 ? Lvx_Get16(Block + at) : Lvx_Get32(Block + at);
}

int IsCustomClassContainer(CItemObj* item)
{
    LONG Type = (LONG)GetHeader(item, LvxAtClass, 2);
    // Class numbers outside 33 to 255 are not looked up, and the lookup needs the server to map
    // the class name.
    if (!(Type >= 33 && Type <= 255) || item->m_server == NULL)
        return 1;
    LVXITEM_NumericHandleOfCustomClass Class(Type);
    LVXITEM_StringHandleOfMappedCustomClass Mapped;
    Mapped.Init(Class.GetClassName(), item->m_server);
    return Mapped.IsContainer() ? 0 : 1;
}

HRESULT PutHeader(CItemObj* item, DWORD at, int bytes, DWORD value)
{
    if (item->m_infoBlock == NULL)
        return E_UNEXPECTED;
    // The field is set in a copy and the old block freed last, so a failed copy leaves the item's
    // record as it was.
    BYTE* Copy = NULL;
    HRESULT Hr = LvxInfo_Copy(item->m_infoBlock, &Copy);
    if (FAILED(Hr))
        return Hr;
    if (bytes == 2)
        Lvx_Put16(Copy + at, (WORD)value);
    else
        Lvx_Put32(Copy + at, value);
    GlobalFree(item->m_infoBlock);
    item->m_infoBlock = Copy;
    return S_OK;
}

void SetLockState(CItemObj* item, LONG state)
{
    // Stays 0 if the getter fails, and then nothing is written.
    LONG Base = 0;
    item->get_BaseTypeNum(&Base);
    // A state of -1 is stored as 0xFFFF in the two-byte field. For other base types the word is
    // left alone.
    if (Base == 3)
        PutHeader(item, LvxAtVersion, 2, (DWORD)(WORD)state);
}
