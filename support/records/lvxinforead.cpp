/*
 * Reads texts out of a packed item record: one property by id or name, or the set of header texts
 * in one pass. Nothing here changes the record. The texts found are pointers into the block, which
 * is why they outlive the view they were read through but not the block. The helpers share one
 * path, from property to first value to text, where reference ids read the name inside the handle
 * value and the rest read the value itself.
 */
#include "support/records/lvxinforead.h"

#include "support/records/itemhandle.h"
#include "support/records/lvxinfoeditor.h"

namespace {
constexpr DWORD IdTitle = 0x2;
constexpr DWORD IdSummary = 0x4;
constexpr DWORD IdClientData = 0x10000;
constexpr DWORD IdOwner = 0x40;
constexpr DWORD IdModifiedBy = 0x200;
constexpr DWORD IdDocument = 0x80000002;
constexpr DWORD IdFileName = 0x80000200;
constexpr DWORD IdLockedBy = 0x80000800;
constexpr DWORD IdLogo = 0x40000002;
constexpr DWORD IdContentType = 0x80000004;
constexpr DWORD IdUrl = 0xA0000002;

bool IsHandleLike(DWORD id)
{
    return id == 0x20 || id == IdOwner || id == IdModifiedBy || id == 0x400 || id == IdLockedBy;
}

// present reports that the values group exists, even if it is empty and the result is NULL.
// LvxInfo_GetString needs this to tell a missing property from one without a text.
const BYTE* FirstValue(const LvxInfoEditor* editor, const LvxProperty* property, bool& present)
{
    LvxValueList* Values = LvxInfoEditor_GetValues(editor, property, LvxGroupValues);
    present = Values != NULL;
    return LvxInfoEditor_ValueAt(Values, 0);
}

const WCHAR* TextOrEmpty(const WCHAR* text) { return text != NULL ? text : u""; }

// A handle value's text; "" for none or for the id that stands for none.
const WCHAR* HandleText(const BYTE* record, DWORD noId)
{
    int Class;
    DWORD Id;
    const WCHAR* Text;
    // The fields are set only when LvxInfo_HandleFields succeeds, so the id must be compared after
    // it.
    return LvxInfo_HandleFields(record, &Class, &Id, &Text) && Id != noId ? Text : u"";
}

// The text of a numbered property's first value.
const WCHAR* ValueText(DWORD id, const BYTE* first)
{
    // For these ids the value is a handle with class and id ahead of its text, so reading it as a
    // plain text would not give the name.
    return IsHandleLike(id) ? HandleText(first, ItemNoId) : TextOrEmpty(LvxInfoEditor_GetText(first));
}

// The text of an id as LvxInfo_GetPropertyText reads it.
const WCHAR* PropertyText(const LvxInfoEditor* editor, DWORD id, bool& present)
{
    present = false;
    if (id == IdClientData)
        return TextOrEmpty(
            LvxInfoEditor_GetText(FirstValue(editor, LvxInfoEditor_FindProperty(editor, u"client_data"), present)));
    return ValueText(id, FirstValue(editor, LvxInfoEditor_FindPropertyById(editor, id), present));
}

void Put(WString* out, const WCHAR* text)
{
    if (out != NULL)
        out->Assign(text);
}
}

HRESULT LvxInfo_GetString(BYTE* block, const WCHAR* name, const WCHAR** text)
{
    LvxInfoEditor* Editor = LvxInfoEditor_Open(block);
    if (Editor == NULL)
        return E_UNEXPECTED;
    bool Present;
    // The text must be taken before Close, which frees the view's lists. It stays valid afterwards
    // because an opened view's values lie in the caller's block, so it must not be used once that
    // block is freed or replaced.
    const WCHAR* Value = LvxInfoEditor_GetText(FirstValue(Editor, LvxInfoEditor_FindProperty(Editor, name), Present));
    LvxInfoEditor_Close(Editor);
    if (!Present)
        return E_FAIL;
    if (Value == NULL)
        return 1;
    *text = Value;
    return 0;
}

int LvxInfo_GetPropertyText(BYTE* block, DWORD id, WString& text)
{
    text.Clear();
    if (id != IdClientData) {
        // A numbered property read in place: items in long listings are
        // asked one property each, and a view of the whole record costs more.
        const BYTE* First;
        bool Present;
        if (!LvxInfo_FindValue(block, id, &First, &Present))
            return 1;
        // A value that is there but cannot be read as text gives an empty text and still returns
        // 0.
        text.Assign(ValueText(id, First));
        return Present ? 0 : 1;
    }
    // The in-place search knows only numbered properties, and client_data is stored by name, so
    // this id needs the view.
    LvxInfoEditor* Editor = LvxInfoEditor_Open(block);
    if (Editor == NULL)
        return 1;
    bool Present;
    text.Assign(PropertyText(Editor, IdClientData, Present));
    LvxInfoEditor_Close(Editor);
    return Present ? 0 : 1;
}

const WCHAR* LvxInfo_GetTitle(BYTE* block)
{
    LvxInfoEditor* Editor = LvxInfoEditor_Open(block);
    bool Present;
    // The result is either a text inside the block or the literal "", so the caller must not free
    // it.
    const WCHAR* Title =
        TextOrEmpty(LvxInfoEditor_GetText(FirstValue(Editor, LvxInfoEditor_FindPropertyById(Editor, IdTitle), Present)));
    LvxInfoEditor_Close(Editor);
    return Title;
}

int LvxInfo_ItemKind(const BYTE* block) { return CustomClassResolver(block).BaseClassOf(); }

void LvxInfo_ReadHeader(BYTE* block, WString* title, WString* summary, WString* owner, WString* documentName,
                        WString* lockedBy, WString* address)
{
    // Emptying the outputs first gives defined results when the record cannot be opened. Put skips
    // the outputs passed as NULL.
    WString* Outputs[] = {title, summary, owner, documentName, lockedBy, address};
    for (WString* Out : Outputs)
        Put(Out, u"");
    LvxInfoEditor* Editor = LvxInfoEditor_Open(block);
    if (Editor == NULL)
        return;
    bool Present;
    Put(title, PropertyText(Editor, IdTitle, Present));
    Put(summary, PropertyText(Editor, IdSummary, Present));
    // A block shorter than the header opens as an empty view but has no class field to read, so
    // its class is taken as 0.
    int Class = LvxInfoBlock_Size(block) >= LvxHeaderSize ? Lvx_Get16(block + LvxAtClass) : 0;
    DWORD OwnerId = Class == ItemClassFileVersionRoot ? IdModifiedBy : IdOwner;
    // Here handle 0 is the one that reads as no owner, while PropertyText compares with ItemNoId;
    // calling that instead would change which owners come out empty.
    Put(owner, HandleText(FirstValue(Editor, LvxInfoEditor_FindPropertyById(Editor, OwnerId), Present), 0));
    const WCHAR* Document = PropertyText(Editor, IdDocument, Present);
    // A document name that is missing or empty falls back to the file name.
    Put(documentName, Document[0] != 0 ? Document : PropertyText(Editor, IdFileName, Present));
    Put(lockedBy, PropertyText(Editor, IdLockedBy, Present));
    DWORD AddressId = IdUrl;
    // The choice goes by the kind the resolver returns, not by the class field read above for the
    // owner. Kinds not listed keep IdUrl.
    switch (LvxInfo_ItemKind(block)) {
    case ItemClassCollection:
        AddressId = IdLogo;
        break;
    case ItemClassFile:
    case ItemClassFileVersionRoot:
    case ItemClassRendition:
    case ItemClassVersion:
    case ItemClassContElem:
        AddressId = IdContentType;
        break;
    default:
        break;
    }
    Put(address, PropertyText(Editor, AddressId, Present));
    LvxInfoEditor_Close(Editor);
}

int LvxInfo_GetClientData(BYTE* block, WString& text) { return LvxInfo_GetPropertyText(block, IdClientData, text); }
