// The item's property accessors: header fields, text, number, date and
// user-reference properties of its record.
#include "items/itembinding.h"
#include "items/itemfields.h"

#include "support/bstring.h"
#include "support/gmttime.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxinfoprops.h"
#include "support/records/lvxinforead.h"
#include "support/records/lvxlocalname.h"
#include "support/records/lvxobjtype.h"
#include "support/contenttype.h"

#include <string>


namespace {

// The reference properties that name users.
constexpr DWORD OwnerMask = ItemPropOwner;
constexpr DWORD ModifiedMask = ItemPropModifiedBy;

// Hands out a new string that the caller must free, also when the property is missing: S_FALSE
// then comes with an empty text. NULL is left to the case that memory ran out.
HRESULT GiveText(const WCHAR* text, int found, BSTR* out)
{
    *out = SysAllocString(text != NULL ? text : u"");
    if (*out == NULL)
        return E_OUTOFMEMORY;
    return found == 0 ? S_OK : S_FALSE;
}

// The output is cleared before the record is looked at, so a caller may free it after E_UNEXPECTED
// too.
HRESULT ReadText(CItemObj* item, DWORD id, BSTR* out)
{
    if (out == NULL)
        return E_POINTER;
    *out = NULL;
    if (item->m_infoBlock == NULL)
        return E_UNEXPECTED;
    WString Text;
    int Found = GetStringProp(item, id, Text);
    return GiveText(Text.GetText(), Found, out);
}

// softBlock: a missing record answers S_FALSE (the write finds nothing).
HRESULT WriteText(CItemObj* item, DWORD id, BSTR text, bool softBlock = false)
{
    if (item->m_infoBlock == NULL)
        return softBlock ? S_FALSE : E_UNEXPECTED;
    // A NULL BSTR stands for the empty string, as usual in COM; it is written as an empty text and
    // not taken as a request to remove the property.
    return PutStringProp(item, text != NULL ? text : u"", id);
}

HRESULT ReadNumber(CItemObj* item, DWORD id, LONG* out)
{
    if (out == NULL)
        return E_POINTER;
    *out = 0;
    if (item->m_infoBlock == NULL)
        return E_UNEXPECTED;
    return GetNumberProp(item, id, out) == 0 ? S_OK : S_FALSE;
}

HRESULT WriteNumber(CItemObj* item, DWORD id, LONG value)
{
    if (item->m_infoBlock == NULL)
        return E_UNEXPECTED;
    return PutNumberProp(item, id, value);
}

// Goes through a LONG because ReadNumber delivers that width, while a VARIANT_BOOL has 16 bits and
// uses -1 for true. A stored 1 and a stored -1 both come out as VARIANT_TRUE; a missing record
// gives VARIANT_FALSE with E_UNEXPECTED.
HRESULT ReadFlag(CItemObj* item, DWORD id, VARIANT_BOOL* out)
{
    if (out == NULL)
        return E_POINTER;
    LONG Value = 0;
    HRESULT Hr = ReadNumber(item, id, &Value);
    *out = Value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return Hr;
}

// A header field is there whenever the record is, so this does not answer S_FALSE. A result other
// than S_OK means that no value was read, which get_BaseTypeNum and get_ObjectTypeNum build on.
HRESULT ReadHeader(CItemObj* item, DWORD at, int bytes, LONG* out)
{
    if (out == NULL)
        return E_POINTER;
    *out = 0;
    if (item->m_infoBlock == NULL)
        return E_UNEXPECTED;
    *out = (LONG)GetHeader(item, at, bytes);
    return S_OK;
}

HRESULT ReadDate(CItemObj* item, DWORD id, DATE* out)
{
    if (out == NULL)
        return E_POINTER;
    *out = 0;
    if (item->m_infoBlock == NULL)
        return E_UNEXPECTED;
    // Read into a local, so the output stays 0 when the property is missing. A stored 0 is passed
    // on as it is, without the time conversion.
    DATE Stored = 0;
    if (LvxInfoEditor_GetVariantTime(item->m_infoBlock, id, &Stored) != 0)
        return S_FALSE;
    *out = Stored == 0 || (item->m_options & ItemOptUtcDates) ? Stored : LvsupGMTVariantTime(Stored).ToVariantTime();
    return S_OK;
}

HRESULT WriteDate(CItemObj* item, DWORD id, DATE value)
{
    if (item->m_infoBlock == NULL)
        return E_UNEXPECTED;
    return PutDateProp(item, id, value);
}

// The number of a user reference (0 when missing), or of the second
// property when the first has none.
HRESULT ReadUserNumber(CItemObj* item, DWORD mask, DWORD otherMask, LONG* out)
{
    if (out == NULL)
        return E_POINTER;
    *out = 0;
    if (item->m_infoBlock == NULL)
        return E_UNEXPECTED;
    WString Name;
    int Found = GetUserProp(item, mask, out, Name);
    // The second property is asked when the first is missing, not when its number is 0: a
    // reference with number 0 counts as found.
    if (Found != 0 && otherMask != 0)
        Found = GetUserProp(item, otherMask, out, Name);
    return Found == 0 ? S_OK : S_FALSE;
}

// Writes the number into the first reference the masks select, else
// creates the property id as a user reference (14, number).
HRESULT WriteUserNumber(CItemObj* item, DWORD coreMask, DWORD classMask, DWORD id, LONG number)
{
    if (item->m_infoBlock == NULL)
        return E_UNEXPECTED;
    // With ItemRefNumberGiven alone just the number is offered, no name. The answer 1 (S_FALSE)
    // means that the masks selected no reference, and a new one is then created with an empty
    // name; other results, errors included, go to the caller.
    HRESULT Hr = PutReferenceProps(item, NULL, number, coreMask, classMask, ItemRefNumberGiven, 0);
    return Hr == 1 ? PutReferenceProp(item, u"", number, id, ItemUserType) : Hr;
}

// The display text of a user reference: the name alone for number 0, one
// blank for a stored empty name.
HRESULT ReadUserText(CItemObj* item, DWORD mask, DWORD otherMask, BSTR* out, bool noneIsEmpty)
{
    if (out == NULL)
        return E_POINTER;
    *out = NULL;
    if (item->m_infoBlock == NULL)
        return E_UNEXPECTED;
    LONG Number = 0;
    WString Name;
    int Found = GetUserProp(item, mask, &Number, Name);
    if (Found != 0 && otherMask != 0)
        Found = GetUserProp(item, otherMask, &Number, Name);
    if (Found != 0)
        return GiveText(u"", 1, out);
    // Treats the placeholder as a missing name. get_ModifiedBy asks for this; the getters for
    // owner, user and lock do not.
    if (noneIsEmpty && Name.Compare(u"[None]") == 0)
        return GiveText(u"", 1, out);
    if (Number != 0)
        return GiveText(ItemUser_DisplayText(Name.GetText(), Number).GetText(), 0, out);
    // The blank tells a stored empty name from a missing property, whose text is empty.
    // WriteUserText turns the same blank back into an empty name, so this text can be written
    // back.
    return GiveText(Name.IsEmpty() ? u" " : Name.GetText(), 0, out);
}

// A user text into the reference id: a display text writes name and number,
// a plain name the name (with plainNumber when given, else the stored
// number); one blank stands for the empty name. A missing property is
// created as a user reference.
HRESULT WriteUserText(CItemObj* item, DWORD id, const WCHAR* text, const LONG* plainNumber)
{
    WString Name;
    LONG Number = 0;
    DWORD Flags = ItemRefNameGiven;
    if (ItemUser_Parse(text, Name, &Number)) {
        Flags |= ItemRefNumberGiven;
    } else {
        Name.Assign(wcscmp(text, u" ") == 0 ? u"" : text);
        // put_ModifiedBy and put_LockedBy pass 0 here, so that the number of the former user does
        // not stay beside a new name; put_Owner and put_User pass NULL.
        if (plainNumber != NULL) {
            Number = *plainNumber;
            Flags |= ItemRefNumberGiven;
        }
    }
    // The id serves as its own mask and goes into one of the two: 0x20000010 would go into Class
    // and leave Core 0, while an id below 0x10000000 goes into Core.
    DWORD Core = id < 0x10000000 ? id : 0, Class = id < 0x10000000 ? 0 : id;
    HRESULT Hr = PutReferenceProps(item, Name.GetText(), Number, Core, Class, Flags, 0);
    return Hr == 1 ? PutReferenceProp(item, Name.GetText(), Number, id, ItemUserType) : Hr;
}

bool IsEmptyText(const WCHAR* text) { return text == NULL || *text == 0; }

bool HasReference(CItemObj* item, DWORD id)
{
    LONG Number;
    WString Name;
    return GetUserProp(item, id, &Number, Name) == 0;
}

// The length property of a type.
DWORD LengthPropOf(LONG type)
{
    // Expects a base type: a custom class such as 40 would fall to the default, so get_Length and
    // put_Length look up its base first.
    switch (type) {
    case 2: case 15: return 0x40000010;
    case 5: return 0x20000010;
    case 6: return 0xC0000010;
    case 19: return 0xB0000040;
    case 20: return 0x70000002;
    default: return ItemPropContentLength;
    }
}

bool IsCustom(LONG type) { return type >= 33 && type <= 255; }

}  // namespace

HRESULT CItemObj::get_TypeNum(LONG* pVal) { return ReadHeader(this, LvxAtClass, 2, pVal); }

HRESULT CItemObj::put_TypeNum(LONG newVal)
{
    // The type is held twice, in the header and in the handle property, and both are written so
    // that they agree. If the handle property does not exist yet, it is created with the id taken
    // from the header.
    HRESULT Hr = PutHeader(this, LvxAtClass, 2, (DWORD)newVal);
    if (FAILED(Hr))
        return Hr;
    Hr = PutReferenceProps(this, NULL, 0, ItemPropHandle, 0, ItemRefTypeGiven, newVal);
    return Hr == 1 ? PutReferenceProp(this, u"", (LONG)GetHeader(this, LvxAtId, 4), ItemPropHandle, newVal) : Hr;
}

HRESULT CItemObj::get_VersionNum(LONG* pVal) { return ReadHeader(this, LvxAtVersion, 2, pVal); }

HRESULT CItemObj::put_VersionNum(LONG newVal) { return PutHeader(this, LvxAtVersion, 2, (DWORD)newVal); }

HRESULT CItemObj::get_HandleNum(LONG* pVal) { return ReadHeader(this, LvxAtId, 4, pVal); }

HRESULT CItemObj::put_HandleNum(LONG newVal)
{
    // The counterpart of put_TypeNum: the id too stands in the header and in the handle property.
    // A newly created property takes its type from the header, so the two setters can be called in
    // either order.
    HRESULT Hr = PutHeader(this, LvxAtId, 4, (DWORD)newVal);
    if (FAILED(Hr))
        return Hr;
    Hr = PutReferenceProps(this, NULL, newVal, ItemPropHandle, 0, ItemRefNumberGiven, 0);
    return Hr == 1 ? PutReferenceProp(this, u"", newVal, ItemPropHandle, (LONG)GetHeader(this, LvxAtClass, 2)) : Hr;
}

HRESULT CItemObj::get_OwnerNum(LONG* pVal) { return ReadHeader(this, LvxAtOwner, 4, pVal); }

HRESULT CItemObj::put_OwnerNum(LONG newVal) { return WriteUserNumber(this, OwnerMask, 0, ItemPropOwner, newVal); }

HRESULT CItemObj::get_UserNum(LONG* pVal) { return ReadUserNumber(this, ModifiedMask, ItemPropLockedBy, pVal); }

HRESULT CItemObj::put_UserNum(LONG newVal)
{
    return WriteUserNumber(this, ModifiedMask, ItemPropLockedBy, ItemPropModifiedBy, newVal);
}

HRESULT CItemObj::get_ModifiedByNum(LONG* pVal) { return ReadUserNumber(this, ModifiedMask, 0, pVal); }

HRESULT CItemObj::put_ModifiedByNum(LONG newVal)
{
    return WriteUserNumber(this, ModifiedMask, 0, ItemPropModifiedBy, newVal);
}

HRESULT CItemObj::get_LockedByNum(LONG* pVal) { return ReadUserNumber(this, ItemPropLockedBy, 0, pVal); }

HRESULT CItemObj::put_LockedByNum(LONG newVal)
{
    HRESULT Hr = WriteUserNumber(this, 0, ItemPropLockedBy, ItemPropLockedBy, newVal);
    // The lock state follows the number once it has been written: 0 unlocks, another number sets
    // -1. After a failure it is left alone.
    if (SUCCEEDED(Hr))
        SetLockState(this, newVal != 0 ? -1 : 0);
    return Hr;
}

HRESULT CItemObj::get_Owner(BSTR* pVal) { return ReadUserText(this, OwnerMask, 0, pVal, false); }

HRESULT CItemObj::put_Owner(BSTR newVal)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    // An empty text deletes the owner, while a single blank stores a reference with an empty name
    // (see WriteUserText).
    if (IsEmptyText(newVal))
        return RemoveProp(this, ItemPropOwner);
    return WriteUserText(this, ItemPropOwner, newVal, NULL);
}

HRESULT CItemObj::get_User(BSTR* pVal) { return ReadUserText(this, ModifiedMask, ItemPropLockedBy, pVal, false); }

HRESULT CItemObj::put_User(BSTR newVal)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    // Both go, because get_User falls back to ItemPropLockedBy: if ItemPropModifiedBy alone were
    // removed, the user of the lock would appear instead.
    if (IsEmptyText(newVal)) {
        RemoveProp(this, ItemPropModifiedBy);
        return RemoveProp(this, ItemPropLockedBy);
    }
    // Chooses the property that get_User reads: ItemPropLockedBy if it is the sole one present,
    // else ItemPropModifiedBy, which WriteUserText creates when missing.
    DWORD Id = !HasReference(this, ItemPropModifiedBy) && HasReference(this, ItemPropLockedBy) ? ItemPropLockedBy
                                                                                               : ItemPropModifiedBy;
    return WriteUserText(this, Id, newVal, NULL);
}

HRESULT CItemObj::get_ModifiedBy(BSTR* pVal) { return ReadUserText(this, ModifiedMask, 0, pVal, true); }

HRESULT CItemObj::put_ModifiedBy(BSTR newVal)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (IsEmptyText(newVal))
        return RemoveProp(this, ItemPropModifiedBy);
    const LONG Plain = 0;
    return WriteUserText(this, ItemPropModifiedBy, newVal, &Plain);
}

HRESULT CItemObj::get_LockedBy(BSTR* pVal) { return ReadUserText(this, ItemPropLockedBy, 0, pVal, false); }

HRESULT CItemObj::put_LockedBy(BSTR newVal)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    // NULL and the empty text differ here: NULL removes the property, while the empty text keeps a
    // reference with an empty name and the number -1. Both set the lock state to 0.
    if (newVal == NULL) {
        SetLockState(this, 0);
        return RemoveProp(this, ItemPropLockedBy);
    }
    HRESULT Hr;
    if (*newVal == 0) {
        Hr = PutReferenceProps(this, u"", -1, 0, ItemPropLockedBy, ItemRefNameGiven | ItemRefNumberGiven, 0);
        if (Hr == 1)
            Hr = PutReferenceProp(this, u"", -1, ItemPropLockedBy, ItemUserType);
        SetLockState(this, 0);
        return Hr;
    }
    const LONG Plain = 0;
    Hr = WriteUserText(this, ItemPropLockedBy, newVal, &Plain);
    SetLockState(this, -1);
    return Hr;
}

HRESULT CItemObj::get_IsLocked(VARIANT_BOOL* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = VARIANT_FALSE;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    LONG Number = 0;
    WString Name;
    // The answer comes from the reference and not from the lock state. A number or a name alone is
    // enough; number 0 with an empty name does not count. A missing reference gives VARIANT_FALSE
    // with S_OK.
    if (GetUserProp(this, ItemPropLockedBy, &Number, Name) == 0 && (Number != 0 || !Name.IsEmpty()))
        *pVal = VARIANT_TRUE;
    return S_OK;
}

HRESULT CItemObj::put_IsLocked(VARIANT_BOOL newVal)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (newVal) {
        // Asks first so that an existing holder is not overwritten; the placeholder name with
        // number -2 is put in when the item is not locked yet.
        VARIANT_BOOL Locked = VARIANT_FALSE;
        get_IsLocked(&Locked);
        if (!Locked)
            PutReferenceProp(this, u"[UNKNOWN]", -2, ItemPropLockedBy, ItemUserType);
    } else {
        RemoveProp(this, ItemPropLockedBy);
    }
    SetLockState(this, newVal ? -1 : 0);
    return S_OK;
}

HRESULT CItemObj::get_Parent(LONG* pVal) { return ReadHeader(this, LvxAtFirstParent, 4, pVal); }

HRESULT CItemObj::get_ParentCount(LONG* pVal) { return ReadHeader(this, LvxAtParentCount, 4, pVal); }

HRESULT CItemObj::get_Length(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = 0;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    LONG Base = 0;
    // The result is not tested: for an ordinary type get_BaseTypeNum answers S_FALSE but leaves
    // the type itself in Base, which is what is needed here.
    get_BaseTypeNum(&Base);
    // The value -1 stands for an unknown length, both as the start value and as a stored one;
    // either leads to the substitutes below.
    LONG Length = -1;
    if (GetNumberProp(this, LengthPropOf(Base), &Length) != 0)
        Length = -1;
    if (Length == -1) {
        WString Text;
        if (Base == 8 || Base == 10) {
            GetStringProp(this, ItemPropDescription, Text);
            Length = Text.GetLength();
        } else if (Base == 19) {
            // Tries the content length, then the named number "size", then counts the characters
            // of the named text "body"; the second lookup runs when the first fails. With none of
            // them the length is 0.
            if (GetNumberProp(this, ItemPropContentLength, &Length) != 0 &&
                LvxInfo_GetNamedInt(m_infoBlock, u"size", &Length) != 0) {
                const WCHAR* Body = NULL;
                Length = LvxInfo_GetString(m_infoBlock, u"body", &Body) == 0 && Body != NULL ? (LONG)wcslen(Body) : 0;
            }
        } else {
            Length = 0;
        }
    }
    *pVal = Length;
    // Reading also writes: the length found is kept in the header, so the record changes on a get.
    // The result is not checked, since the caller has its answer already.
    PutHeader(this, LvxAtCount, 4, (DWORD)Length);
    return S_OK;
}

HRESULT CItemObj::put_Length(LONG newVal)
{
    HRESULT Hr = PutHeader(this, LvxAtCount, 4, (DWORD)newVal);
    if (FAILED(Hr))
        return Hr;
    LONG Type = (LONG)GetHeader(this, LvxAtClass, 2);
    if (IsCustom(Type))
        get_BaseTypeNum(&Type);
    DWORD Id = LengthPropOf(Type);
    // Removing the property on -1 makes the next get_Length work the length out again: for type 8,
    // for instance, from the description.
    return newVal == -1 ? RemoveProp(this, Id) : PutNumberProp(this, Id, newVal);
}

HRESULT CItemObj::get_MaxVersions(LONG* pVal) { return ReadNumber(this, ItemPropMaxVersions, pVal); }

HRESULT CItemObj::put_MaxVersions(LONG newVal) { return WriteNumber(this, ItemPropMaxVersions, newVal); }

HRESULT CItemObj::get_IsReadOnly(VARIANT_BOOL* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = VARIANT_FALSE;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    // Type 1 keeps the flag in a number property, other types in the custom property "Read Only".
    // put_IsReadOnly makes the same choice, and the two must stay alike.
    if (GetHeader(this, LvxAtClass, 2) == 1)
        return ReadFlag(this, ItemPropServerReadOnly, pVal);
    VARIANT Value;
    VariantInit(&Value);
    LvBstr Name(u"Read Only");
    HRESULT Hr = get_CustomProp(Name.Get(), LvxTypeBoolean, &Value);
    if (SUCCEEDED(Hr)) {
        if (Value.vt == VT_BOOL)
            *pVal = Value.boolVal;
        else
            Hr = E_UNEXPECTED;
    }
    // Runs after a failure too, since Value may own memory when its type is not the expected one.
    VariantClear(&Value);
    return Hr;
}

HRESULT CItemObj::put_IsReadOnly(VARIANT_BOOL newVal)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (GetHeader(this, LvxAtClass, 2) == 1)
        return PutNumberProp(this, ItemPropServerReadOnly, newVal != 0);
    VARIANT Value;
    // Both fields are set by hand, so VariantInit is not needed, and a VT_BOOL owns nothing that
    // VariantClear would have to free.
    Value.vt = VT_BOOL;
    Value.boolVal = newVal ? VARIANT_TRUE : VARIANT_FALSE;
    LvBstr Name(u"Read Only");
    HRESULT Hr = put_CustomProp(Name.Get(), LvxTypeBoolean, Value);
    return Hr;
}

HRESULT CItemObj::get_Name(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    WString Text;
    DWORD Id = GetHeader(this, LvxAtClass, 2) == ItemUserType ? ItemPropUserName : ItemPropName;
    int Found = GetStringProp(this, Id, Text);
    // A missing name is replaced by the contents path and reported as found. A stored empty name
    // is not missing and comes back empty.
    if (Found != 0 && !m_contentsPath.IsEmpty())
        return GiveText(m_contentsPath.Get(), 0, pVal);
    return GiveText(Text.GetText(), Found, pVal);
}

HRESULT CItemObj::put_Name(BSTR newVal)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    return WriteText(this, GetHeader(this, LvxAtClass, 2) == ItemUserType ? ItemPropUserName : ItemPropName, newVal);
}

HRESULT CItemObj::get_Filename(BSTR* pVal) { return ReadText(this, ItemPropFilename, pVal); }
HRESULT CItemObj::put_Filename(BSTR newVal) { return WriteText(this, ItemPropFilename, newVal); }

HRESULT CItemObj::get_Data(VARIANT* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    // VariantCopy clears its target first, and the caller's variant may hold garbage, so it must
    // be initialised before. The copy belongs to the caller.
    VariantInit(pVal);
    return VariantCopy(pVal, &m_data);
}

HRESULT CItemObj::put_Data(VARIANT newVal)
{
    VariantClear(&m_data);
    return VariantCopy(&m_data, &newVal);
}

HRESULT CItemObj::get_Title(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    WString Title;
    int Found = GetStringProp(this, ItemPropTitle, Title);
    if (Title.IsEmpty()) {
        // The local file's last component names an item without a title.
        WString Path;
        if (GetStringProp(this, ItemPropName, Path) == 0 && !Path.IsEmpty()) {
            const WCHAR* Text = Path.GetText();
            const WCHAR* Last = Text;
            // Each separator moves Last behind itself, so "C:\docs\plan.txt" gives "plan.txt"; the
            // colon covers names like "C:plan.txt". A path that ends in a separator leaves Last on
            // the terminator and gives no title.
            for (const WCHAR* At = Text; *At != 0; At++)
                if (*At == u'\\' || *At == u'/' || *At == u':')
                    Last = At + 1;
            if (*Last != 0) {
                Title.Assign(Last);
                // Stored in the record, so that later calls can find it as the title. Found is not
                // changed, so the call that derives a missing title returns S_FALSE along with the
                // text.
                PutStringProp(this, Title.GetText(), ItemPropTitle);
            }
        }
    }
    return GiveText(Title.GetText(), Found, pVal);
}

HRESULT CItemObj::put_Title(BSTR newVal) { return WriteText(this, ItemPropTitle, newVal); }

HRESULT CItemObj::get_Summary(BSTR* pVal) { return ReadText(this, ItemPropSummary, pVal); }
HRESULT CItemObj::put_Summary(BSTR newVal) { return WriteText(this, ItemPropSummary, newVal); }

HRESULT CItemObj::get_Description(BSTR* pVal)
{
    // ReadText has already handed out an empty text, so a missing description is turned into a
    // plain S_OK; get_Logo does the same.
    HRESULT Hr = ReadText(this, ItemPropDescription, pVal);
    return Hr == S_FALSE ? S_OK : Hr;
}
HRESULT CItemObj::put_Description(BSTR newVal) { return WriteText(this, ItemPropDescription, newVal, true); }

HRESULT CItemObj::get_Keywords(BSTR* pVal) { return ReadText(this, ItemPropKeywords, pVal); }
HRESULT CItemObj::put_Keywords(BSTR newVal) { return WriteText(this, ItemPropKeywords, newVal, true); }

HRESULT CItemObj::get_Author(BSTR* pVal) { return ReadText(this, ItemPropAuthor, pVal); }
HRESULT CItemObj::put_Author(BSTR newVal) { return WriteText(this, ItemPropAuthor, newVal, true); }

HRESULT CItemObj::get_Logo(BSTR* pVal)
{
    HRESULT Hr = ReadText(this, ItemPropLogo, pVal);
    return Hr == S_FALSE ? S_OK : Hr;
}
HRESULT CItemObj::put_Logo(BSTR newVal) { return WriteText(this, ItemPropLogo, newVal, true); }

HRESULT CItemObj::get_BackgroundImage(BSTR* pVal) { return ReadText(this, ItemPropBackgroundImage, pVal); }
HRESULT CItemObj::put_BackgroundImage(BSTR newVal) { return WriteText(this, ItemPropBackgroundImage, newVal, true); }

HRESULT CItemObj::get_SortOrder(BSTR* pVal) { return ReadText(this, ItemPropSortOrder, pVal); }
HRESULT CItemObj::put_SortOrder(BSTR newVal) { return WriteText(this, ItemPropSortOrder, newVal, true); }

HRESULT CItemObj::put_URL(BSTR newVal) { return WriteText(this, ItemPropUrl, newVal, true); }

HRESULT CItemObj::put_Abstract(BSTR newVal) { return WriteText(this, ItemPropAbstract, newVal, true); }

HRESULT CItemObj::get_Comment(BSTR* pVal)
{
    HRESULT Hr = ReadText(this, ItemPropComment, pVal);
    // Past this line the record exists, as ReadText answers S_FALSE just for a missing property;
    // m_infoBlock is therefore read below without a test.
    if (Hr != S_FALSE)
        return Hr;
    // S_FALSE came with an allocated empty text, which would leak if the pointer were overwritten.
    SysFreeString(*pVal);
    *pVal = NULL;
    const WCHAR* Named = NULL;
    if (LvxInfo_GetString(m_infoBlock, u"comment", &Named) == 0)
        return GiveText(Named, 0, pVal);
    return ReadText(this, ItemPropSummary, pVal);
}
HRESULT CItemObj::put_Comment(BSTR newVal) { return WriteText(this, ItemPropComment, newVal, true); }

HRESULT CItemObj::get_TimeCreated(DATE* pVal) { return ReadDate(this, ItemPropCreated, pVal); }
HRESULT CItemObj::put_TimeCreated(DATE newVal) { return WriteDate(this, ItemPropCreated, newVal); }
HRESULT CItemObj::get_TimeModified(DATE* pVal) { return ReadDate(this, ItemPropModified, pVal); }
HRESULT CItemObj::put_TimeModified(DATE newVal) { return WriteDate(this, ItemPropModified, newVal); }
// The header's DOS date and time, kept in UTC.
HRESULT CItemObj::get_TimeAccessed(DATE* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = 0;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    WORD Date = (WORD)GetHeader(this, LvxAtModifiedDate, 2);
    WORD Time = (WORD)GetHeader(this, LvxAtModifiedTime, 2);
    // Both words must be 0 for "not set": a time of 0 beside a date is midnight.
    if (Date == 0 && Time == 0)
        return S_FALSE;
    LvsupGMTDosDateTime Stored(Date, Time);
    if (m_options & ItemOptUtcDates)
        return SystemTimeToVariantTime(&Stored.UtcTime, pVal) ? S_OK : E_FAIL;
    *pVal = Stored.ToVariantTime();
    return S_OK;
}

HRESULT CItemObj::put_TimeAccessed(DATE newVal)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    SYSTEMTIME Time;
    FILETIME Stamp;
    WORD DosDate = 0, DosTime = 0;
    // The record is changed after all three conversions have succeeded. DOS dates start in 1980,
    // so earlier ones are refused, and the time counts in steps of two seconds. Noon on 1 January
    // 1980 gives date 0x0021 and time 0x6000, written as 0x60000021 with the time in the upper
    // half.
    if (!VariantTimeToSystemTime(newVal, &Time) || !SystemTimeToFileTime(&Time, &Stamp) ||
        !FileTimeToDosDateTime(&Stamp, &DosDate, &DosTime))
        return E_INVALIDARG;
    // Date and time side by side, written in one go.
    return PutHeader(this, LvxAtModifiedDate, 4, DosDate | (DWORD)DosTime << 16);
}

HRESULT CItemObj::get_ExpirationDate(DATE* pVal) { return ReadDate(this, ItemPropExpiration, pVal); }
HRESULT CItemObj::put_ExpirationDate(DATE newVal) { return WriteDate(this, ItemPropExpiration, newVal); }

HRESULT CItemObj::put_Thumbnail(IDispatch* newVal)
{
    // The new reference is taken before the old one is dropped: when the same object is set again,
    // releasing first could destroy it. NULL just clears the thumbnail.
    if (newVal != NULL)
        newVal->AddRef();
    if (m_thumbnail != NULL)
        m_thumbnail->Release();
    m_thumbnail = newVal;
    return S_OK;
}

HRESULT CItemObj::get_AccessControlGrants(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = m_accessControlGrants;
    return S_OK;
}

HRESULT CItemObj::put_AccessControlGrants(LONG newVal)
{
    m_accessControlGrants = newVal;
    return S_OK;
}

HRESULT CItemObj::get_IsPrivate(VARIANT_BOOL* pVal) { return ReadFlag(this, ItemPropPrivate, pVal); }
HRESULT CItemObj::put_IsPrivate(VARIANT_BOOL newVal) { return WriteNumber(this, ItemPropPrivate, newVal != 0); }
HRESULT CItemObj::get_IsRecord(VARIANT_BOOL* pVal) { return ReadFlag(this, ItemPropIsRecord, pVal); }
// VARIANT_TRUE is passed on as -1 here, whereas put_IsPrivate passes 1; ReadFlag takes both for
// true.
HRESULT CItemObj::put_IsRecord(VARIANT_BOOL newVal) { return WriteNumber(this, ItemPropIsRecord, (SHORT)newVal); }
HRESULT CItemObj::get_IsDeclareReady(VARIANT_BOOL* pVal) { return ReadFlag(this, ItemPropDeclareReady, pVal); }
HRESULT CItemObj::put_IsDeclareReady(VARIANT_BOOL newVal)
{
    return WriteNumber(this, ItemPropDeclareReady, (SHORT)newVal);
}

HRESULT CItemObj::get_HighestVersionUsed(LONG* pVal) { return ReadNumber(this, ItemPropHighestVersion, pVal); }
HRESULT CItemObj::put_HighestVersionUsed(LONG newVal) { return WriteNumber(this, ItemPropHighestVersion, newVal); }

HRESULT CItemObj::get_ObjectTypeNum(LONG* pVal)
{
    HRESULT Hr = ReadHeader(this, LvxAtClass, 2, pVal);
    if (Hr != S_OK)
        return Hr;
    // Types 0 and 1 have no lookup and count as unknown, just like a negative answer from
    // LvItemTypeToObjType.
    int Object = *pVal < 2 ? -1 : LvItemTypeToObjType(*pVal);
    if (Object < 0) {
        *pVal = 12;    // OBJTYPE_UNKNOWN
        return S_FALSE;
    }
    *pVal = Object;
    return S_OK;
}

HRESULT CItemObj::get_Options(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = (LONG)m_options;
    return S_OK;
}

HRESULT CItemObj::put_Options(LONG newVal)
{
    // Bits that only the item itself sets.
    constexpr DWORD Kept = ItemOptAutoDelete | ItemOptReload | 0x40 | 0x100 | ItemOptGatewayEvents;
    constexpr DWORD Add = 0x80000000, Remove = 0x40000000;
    // The Kept bits are taken out of the request, so 0x80000040 changes nothing. The top two bits
    // are commands and not options: Add sets the remaining bits, Remove clears them, and with both
    // set Add is carried out. Without a command the value replaces the options.
    DWORD Value = (DWORD)newVal & ~Kept;
    if (Value & Add)
        m_options |= Value & ~(Add | Remove);
    else if (Value & Remove)
        m_options &= ~(Value & ~Remove);
    else
        m_options = Value;
    return S_OK;
}

HRESULT CItemObj::GetPropStruct(VARIANT* pvStruct)
{
    if (pvStruct == NULL)
        return E_POINTER;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    // The type the caller has put into the variant chooses the form of the answer, so the variant
    // must be initialised before the call; types other than the two tested here are refused.
    if (pvStruct->vt == VT_EMPTY)
        return LvxInfoBlock_ToVariant(m_infoBlock, pvStruct);
    if (pvStruct->vt == (VT_BYREF | VT_UI1)) {
        // Hands out the item's own record, not a copy: the caller must not free it, and the
        // pointer holds no longer than the item keeps this block.
        pvStruct->byref = m_infoBlock;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT CItemObj::SetPropStruct(VARIANT pvStruct, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    const BYTE* Block = NULL;
    if (pvStruct.vt == (VT_ARRAY | VT_UI1) && pvStruct.parray != NULL) {
        ULONG Bytes = pvStruct.parray->rgsabound[0].cElements;
        const BYTE* Data = (const BYTE*)pvStruct.parray->pvData;
        // Fewer than 4 bytes cannot hold the size field and count as size 0, which the next test
        // refuses. The size must cover the header and fit into the array: 200 claimed by an array
        // of 100 bytes is refused.
        DWORD Size = Bytes >= 4 ? Lvx_Get32(Data) : 0;
        if (Size < LvxHeaderSize || Size > Bytes) {
            *pRes = ERROR_INVALID_PARAMETER;
            return S_FALSE;
        }
        Block = Data;
    } else if (pvStruct.vt == (VT_BYREF | VT_UI1) && pvStruct.byref != NULL) {
        // A block handed by address carries no bound of its own but its size.
        if (Lvx_Get32((const BYTE*)pvStruct.byref) <= LvxHeaderSize)
            return E_INVALIDARG;
        Block = (const BYTE*)pvStruct.byref;
    } else {
        return E_INVALIDARG;
    }
    return SetInfoBlock(this, pRes, Block);
}

HRESULT CItemObj::get_IsCustomType(VARIANT_BOOL* pVal)
{
    LONG Type = 0;
    HRESULT Hr = ReadHeader(this, LvxAtClass, 2, &Type);
    if (pVal != NULL)
        *pVal = IsCustom(Type) ? VARIANT_TRUE : VARIANT_FALSE;
    return Hr;
}

HRESULT CItemObj::get_BaseTypeNum(LONG* pVal)
{
    // Puts the item's own type into the output first. That is already the answer for a type that
    // is not custom, and it also stays there with S_FALSE when none of the sources below knows the
    // base.
    HRESULT Hr = ReadHeader(this, LvxAtClass, 2, pVal);
    if (Hr != S_OK)
        return Hr;
    if (!IsCustom(*pVal))
        return S_FALSE;
    LVXITEM_NumericHandleOfCustomClass Class(*pVal);
    // With a server bound, its class map decides alone: base 0 gives E_FAIL and the later sources
    // are not asked.
    if (m_server != NULL) {
        LVXITEM_StringHandleOfMappedCustomClass Mapped;
        Mapped.Init(Class.GetClassName(), m_server);
        int Base = Mapped.GetBaseType();
        *pVal = Base;
        return Base != 0 ? S_OK : E_FAIL;
    }
    // An item bound by its map's id alone finds the map's class map too.
    LvComPtr<IDispatch> Found;
    LONG Error = 0;
    if (m_serverMapId != 0 && SUCCEEDED(OpenServerMapById(m_serverMapId, Found.Put(), this, &Error))) {
        LVXITEM_StringHandleOfMappedCustomClass Mapped;
        Mapped.Init(Class.GetClassName(), Found.Get());
        int Base = Mapped.GetBaseType();
        // An unknown base is no answer here; the search goes on with the text that put_BaseTypeNum
        // keeps in the record.
        if (Base != 0 && Base != ItemClassUnknown) {
            *pVal = Base;
            return S_OK;
        }
    }
    const WCHAR* Attribute = NULL;
    if (LvxInfo_GetString(m_infoBlock, u"LVClient BaseType", &Attribute) == 0 && !IsEmptyText(Attribute)) {
        int Parsed = 0, Id = 0;
        HandleParseCursor Cursor = {Attribute, FALSE, FALSE};
        LVXITEM_StringHandle_ParseClass(Cursor, &Parsed, &Id, NULL);
        if (Parsed > 0) {
            *pVal = Parsed;
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT CItemObj::put_BaseTypeNum(LONG newVal)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (!IsCustom((LONG)GetHeader(this, LvxAtClass, 2)))
        return S_FALSE;
    LVXITEM_NumericHandleOfCustomClass Class(newVal);
    WCHAR Name[CustomClassNameChars + 1];
    // wcsncpy writes no terminator when the name fills the count, hence the extra element and the
    // explicit 0.
    wcsncpy(Name, Class.GetClassName(), CustomClassNameChars);
    Name[CustomClassNameChars] = 0;
    // The address of m_infoBlock is passed, so a pointer into the record taken earlier may not
    // hold afterwards.
    return LvxInfo_SetProperty(u"LVClient BaseType", Name, LvxTypeString, &m_infoBlock);
}

HRESULT CItemObj::get_LVErrorCode(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = m_errorCode;
    return S_OK;
}

HRESULT CItemObj::get_MimeType(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    WString Type;
    // A stored type wins; an empty one counts as missing, and the type is then worked out on each
    // call without being written to the record.
    if (GetStringProp(this, ItemPropContentType, Type) == 0 && !Type.IsEmpty())
        return GiveText(Type.GetText(), 0, pVal);
    LONG Base = 0;
    get_BaseTypeNum(&Base);
    WCHAR Found[128] = {};
    if (Base == 3 || Base == 4 || Base == 11 || Base == 12 || Base == 18) {
        // The name, else the local file name the item would be kept under.
        BSTR Name = NULL;
        get_Name(&Name);
        const WCHAR* Local = NULL;
        if (Name == NULL || *Name == 0)
            LvxInfo_GetLocalFileName(m_infoBlock, &Local, FALSE);
        else
            Local = Name;
        if (Local != NULL)
            LvGetContentTypeOfFile(Local, Found, 128);
        // Local may point into Name, so the string is freed after the lookup and not before.
        SysFreeString(Name);
        if (Found[0] == 0)
            wcscpy(Found, u"application/octet-stream");
    } else if (Base == 8 || Base == 10) {
        // A bulletin or event whose description is markup is shown as a page.
        WString Description;
        GetStringProp(this, ItemPropDescription, Description);
        std::u16string Lower = Description.GetText() != NULL ? Description.GetText() : u"";
        for (char16_t& C : Lower)
            C = towlower(C);
        // One of the closing tags is enough, in upper or lower case. For other descriptions Found
        // stays empty and the answer is S_FALSE.
        for (const char16_t* Mark : {u"</a>", u"</html>", u"</body>"})
            if (Lower.find(Mark) != std::u16string::npos)
                wcscpy(Found, u"text/html");
    }
    return GiveText(Found, Found[0] != 0 ? 0 : 1, pVal);
}

HRESULT CItemObj::put_MimeType(BSTR newVal) { return WriteText(this, ItemPropContentType, newVal); }

HRESULT CItemObj::get_IsContainer(VARIANT_BOOL* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = VARIANT_FALSE;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    switch ((LONG)GetHeader(this, LvxAtClass, 2)) {
    case 0: case 1: case 2: case 5: case 6: case 9: case 15: case 20:
        *pVal = VARIANT_TRUE;
        return S_OK;
    case 3: case 4: case 7: case 8: case 10: case 11: case 12: case 13: case 14: case 19: case 21: case 22:
        return S_OK;
    // Custom classes end here, as do numbers in neither list, such as 16, 17 and 18. A refusal is
    // S_FALSE with VARIANT_FALSE, so the result code tells it from a type known to hold nothing.
    default:
        // Whether a class of the server holds items is the server's class
        // list's to say; without it the class is refused.
        if (IsCustomClassContainer(this) != 0)
            return S_FALSE;
        *pVal = VARIANT_TRUE;
        return S_OK;
    }
}

HRESULT CItemObj::get_AutoDelete(VARIANT_BOOL* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = (m_options & ItemOptAutoDelete) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CItemObj::put_AutoDelete(VARIANT_BOOL newVal)
{
    // put_Options masks this bit out of its value, so a caller switches it on here; the other
    // options stay untouched.
    m_options = newVal ? m_options | ItemOptAutoDelete : m_options & ~ItemOptAutoDelete;
    return S_OK;
}

HRESULT CItemObj::get_Reload(VARIANT_BOOL* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = (m_options & ItemOptReload) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CItemObj::put_Reload(VARIANT_BOOL newVal)
{
    // With the bit set, get_Thumbnail drops the picture it holds and loads it anew, and
    // get_Picture downloads from the item's URL instead of reading the local file.
    // LvLoadPictureFromUrl clears the bit before that download.
    m_options = newVal ? m_options | ItemOptReload : m_options & ~ItemOptReload;
    return S_OK;
}
