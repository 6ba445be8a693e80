// Prop: any property of the item by name, id or property-id object. Ids
// with a fixed accessor go to it; names with a prefix go to the display
// values ("!"), the item's own members ("@"), menu texts ("#") or the
// client-side properties ("$"); everything else is a named property.
#include "items/clientprops.h"
#include "items/itemcustom.h"
#include "items/itemdisplay.h"
#include "items/itemfields.h"
#include "items/itemobj.h"
#include "items/itemprop.h"
#include "items/itemversion.h"
#include "lvgateway.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/gmttime.h"
#include "support/records/lvxinfoprops.h"
#include "support/records/lvxinforead.h"
#include "support/records/lvxpropids.h"
#include "support/variantholder.h"

#include <string>

// Both object paths are declared up here because get_Prop and put_Prop call them, while their
// bodies follow the property-id reader at the end.
static HRESULT GetPropByObject(CItemObj* item, IDispatch* object, VARIANT* value);

static HRESULT SetPropByObject(CItemObj* item, IDispatch* object, const VARIANT* value);

namespace {
// Flag ORed onto a value type to ask for a multi-valued property. It is the top bit, so the same
// bit in a signed LONG shows up as a negative number, which is how GetPropByObject tests for it.
constexpr DWORD MultiValued = 0x80000000;
// Mode bits of GetPropById.
constexpr DWORD ModeMenuNumber = 0x2;
// Asks for value types 4, 5, 8 and 13 as strings instead of in their own type; GetPropByObject
// sets it when the caller's VARIANT came in as VT_BSTR.
constexpr DWORD ModeText = 0x10;

// The creation, expiration and last-login ids choose the ISO reading in DateFromText and the
// last-modified id the HTTP reading. IdClientData is handled ahead of the accessor tables by both
// the getter and the setter.
constexpr DWORD IdCreationDate = 0x80;
constexpr DWORD IdLastModified = 0x100;
constexpr DWORD IdClientData = 0x10000;
constexpr DWORD IdExpirationDate = 0x40000;
constexpr DWORD IdLastLogin = 0x10000200;
constexpr DWORD ClientDataVersion = 0x30000;

// The form decides which pair of member pointers is called. ContentLength is called like Long, but
// GetPropById may widen its result to 64 bits.
enum class Form { Text, Date, Boolean, Long, ContentLength };

// The ids that have a fixed accessor, with the accessor's members.
struct Accessor {
    DWORD Id;
    // Must match the pair that is filled in: CallGet and CallPut choose the pointer by this field
    // alone and do not test it for NULL.
    Form F;
    HRESULT (CItemObj::*GetText)(BSTR*) = NULL;
    HRESULT (CItemObj::*PutText)(BSTR) = NULL;
    HRESULT (CItemObj::*GetDate)(DATE*) = NULL;
    HRESULT (CItemObj::*PutDate)(DATE) = NULL;
    HRESULT (CItemObj::*GetFlag)(VARIANT_BOOL*) = NULL;
    HRESULT (CItemObj::*PutFlag)(VARIANT_BOOL) = NULL;
    HRESULT (CItemObj::*GetLong)(LONG*) = NULL;
    HRESULT (CItemObj::*PutLong)(LONG) = NULL;
};

// The four builders exist so that the form and the pointer pair are set together; the pairs of the
// other forms stay NULL.
Accessor TextMember(DWORD Id, HRESULT (CItemObj::*Get)(BSTR*), HRESULT (CItemObj::*Put)(BSTR))
{
    Accessor A{Id, Form::Text};
    A.GetText = Get, A.PutText = Put;
    return A;
}

Accessor DateMember(DWORD Id, HRESULT (CItemObj::*Get)(DATE*), HRESULT (CItemObj::*Put)(DATE))
{
    Accessor A{Id, Form::Date};
    A.GetDate = Get, A.PutDate = Put;
    return A;
}

Accessor FlagMember(DWORD Id, HRESULT (CItemObj::*Get)(VARIANT_BOOL*), HRESULT (CItemObj::*Put)(VARIANT_BOOL))
{
    Accessor A{Id, Form::Boolean};
    A.GetFlag = Get, A.PutFlag = Put;
    return A;
}

// F is a parameter only here, because Long and ContentLength share the same pair of pointers.
Accessor LongMember(DWORD Id, HRESULT (CItemObj::*Get)(LONG*), HRESULT (CItemObj::*Put)(LONG), Form F = Form::Long)
{
    Accessor A{Id, F};
    A.GetLong = Get, A.PutLong = Put;
    return A;
}

// Searched from the top by id, first match wins. Five ids of different classes read get_Length as
// a plain long; 0x80000040 reads the same member but as ContentLength, so only that id can return
// a 64-bit length.
const Accessor Accessors[] = {
    TextMember(0x2, &CItemObj::get_Title, &CItemObj::put_Title),
    TextMember(0x4, &CItemObj::get_Summary, &CItemObj::put_Summary),
    TextMember(0x8, &CItemObj::get_Description, &CItemObj::put_Description),
    TextMember(0x10, &CItemObj::get_Keywords, &CItemObj::put_Keywords),
    TextMember(0x20, &CItemObj::get_Handle, &CItemObj::put_Handle),
    TextMember(0x40, &CItemObj::get_Owner, &CItemObj::put_Owner),
    DateMember(0x80, &CItemObj::get_TimeCreated, &CItemObj::put_TimeCreated),
    DateMember(0x100, &CItemObj::get_TimeModified, &CItemObj::put_TimeModified),
    TextMember(0x200, &CItemObj::get_ModifiedBy, &CItemObj::put_ModifiedBy),
    FlagMember(0x2000, &CItemObj::get_IsPrivate, &CItemObj::put_IsPrivate),
    DateMember(0x40000, &CItemObj::get_ExpirationDate, &CItemObj::put_ExpirationDate),
    FlagMember(0x80000, &CItemObj::get_IsRecord, &CItemObj::put_IsRecord),
    FlagMember(0x100000, &CItemObj::get_IsDeclareReady, &CItemObj::put_IsDeclareReady),
    LongMember(0x20000010, &CItemObj::get_Length, &CItemObj::put_Length),
    LongMember(0x40000010, &CItemObj::get_Length, &CItemObj::put_Length),
    LongMember(0xC0000010, &CItemObj::get_Length, &CItemObj::put_Length),
    LongMember(0x70000002, &CItemObj::get_Length, &CItemObj::put_Length),
    LongMember(0xB0000040, &CItemObj::get_Length, &CItemObj::put_Length),
    TextMember(0x40000002, &CItemObj::get_Logo, &CItemObj::put_Logo),
    TextMember(0x40000004, &CItemObj::get_BackgroundImage, &CItemObj::put_BackgroundImage),
    TextMember(0x40000008, &CItemObj::get_SortOrder, &CItemObj::put_SortOrder),
    TextMember(0x80000002, &CItemObj::get_Name, &CItemObj::put_Name),
    TextMember(0x80000004, &CItemObj::get_MimeType, &CItemObj::put_MimeType),
    TextMember(0x80000008, &CItemObj::get_Author, &CItemObj::put_Author),
    LongMember(0x80000010, &CItemObj::get_MaxVersions, &CItemObj::put_MaxVersions),
    LongMember(0x80000040, &CItemObj::get_Length, &CItemObj::put_Length, Form::ContentLength),
    TextMember(0x80000080, &CItemObj::get_Abstract, &CItemObj::put_Abstract),
    TextMember(0x80000100, &CItemObj::get_Comment, &CItemObj::put_Comment),
    LongMember(0x80000400, &CItemObj::get_HighestVersionUsed, &CItemObj::put_HighestVersionUsed),
    TextMember(0x80000800, &CItemObj::get_LockedBy, &CItemObj::put_LockedBy),
    TextMember(0xA0000002, &CItemObj::get_URL, &CItemObj::put_URL),
    FlagMember(0xE0000002, &CItemObj::get_IsReadOnly, &CItemObj::put_IsReadOnly),
};

// The VARIANT type a setter of this form expects and a getter delivers; ContentLength falls under
// VT_I4 with Long.
VARTYPE TypeOf(Form F)
{
    return F == Form::Text ? VT_BSTR : F == Form::Date ? VT_DATE : F == Form::Boolean ? VT_BOOL : VT_I4;
}

// The accessor's value as a VARIANT of its type.
HRESULT CallGet(CItemObj* Item, const Accessor& A, VARIANT* Out)
{
    // VariantInit frees nothing, so the caller must have cleared Out before. The vt stays VT_EMPTY
    // until the getter has succeeded, so a failed read leaves nothing for a later VariantClear to
    // free.
    VariantInit(Out);
    HRESULT Hr;
    switch (A.F) {
    case Form::Text:
        Out->bstrVal = NULL;
        Hr = (Item->*A.GetText)(&Out->bstrVal);
        break;
    case Form::Date:
        Out->date = 0;
        Hr = (Item->*A.GetDate)(&Out->date);
        break;
    case Form::Boolean:
        Out->boolVal = VARIANT_FALSE;
        Hr = (Item->*A.GetFlag)(&Out->boolVal);
        break;
    default:
        Out->lVal = 0;
        Hr = (Item->*A.GetLong)(&Out->lVal);
        break;
    }
    if (FAILED(Hr)) {
        // With vt still VT_EMPTY nobody else would free a string the getter had already set;
        // SysFreeString takes NULL as well.
        if (A.F == Form::Text)
            SysFreeString(Out->bstrVal);
        return Hr;
    }
    // Hr is passed on as it is, so a getter's S_FALSE reaches the caller together with a typed
    // value.
    Out->vt = TypeOf(A.F);
    return Hr;
}

// Reads the union member that belongs to the form without looking at vt, so the value must already
// have the type TypeOf names. SetPropById checks or coerces before it calls.
HRESULT CallPut(CItemObj* Item, const Accessor& A, const VARIANT& Value)
{
    switch (A.F) {
    case Form::Text:
        return (Item->*A.PutText)(Value.bstrVal);
    case Form::Date:
        return (Item->*A.PutDate)(Value.date);
    case Form::Boolean:
        return (Item->*A.PutFlag)(Value.boolVal);
    default:
        return (Item->*A.PutLong)(Value.lVal);
    }
}

// Ids written as named values of a fixed type.
const struct {
    DWORD Id;
    int Type;
} FixedTypes[] = {
    {0x800, 13},        {0x1000, 13},       {0x10000002, 1},    {0x10000004, 1},    {0x10000008, 1},
    {0x10000010, 1},    {0x10000020, 1},    {0x10000040, 1},    {0x10000080, 1},    {0x10000100, 1},
    {0x10000400, 1},    {0x90000002, 1},    {0xE0000004, 1},    {0xE0000008, 1},    {0xE0000010, 1},
    {0xE0000040, 1},    {0x30000080, 1},    {0xC0000002, 1},    {0x10000200, 8},    {0x30000002, 5},
    {0x30000004, 5},    {0x30000008, 5},    {0x30000010, 5},    {0x30000020, 5},    {0x30000040, 5},
    {0x30000100, 4},    {0x20000002, 4},    {0x80001000, 4},    {0xE0000020, 4},
};

const WCHAR* TextOf(const VARIANT& V)
{
    // A NULL BSTR is by convention an empty string, so it counts as text; NULL is returned only
    // when the VARIANT holds no text. The pointer still belongs to the VARIANT.
    if (V.vt == VT_BSTR)
        return V.bstrVal != NULL ? V.bstrVal : u"";
    if (V.vt == (VT_BYREF | VT_BSTR) && V.pbstrVal != NULL)
        return *V.pbstrVal != NULL ? *V.pbstrVal : u"";
    return NULL;
}

std::u16string Lower(std::u16string Text)
{
    // Folds only A to Z, which is enough for the words CoerceValue compares and does not depend on
    // the locale.
    for (char16_t& C : Text)
        if (C >= u'A' && C <= u'Z')
            C = (char16_t)(C - u'A' + u'a');
    return Text;
}

// An optional sign, then only digits and points; its integer part.
bool NumberText(const std::u16string& Text, LONG& Value)
{
    // At skips the sign. If nothing follows it, as in "" or "-", the text is no number.
    size_t At = Text.size() > 0 && (Text[0] == u'-' || Text[0] == u'+') ? 1 : 0;
    if (At == Text.size())
        return false;
    double Whole = 0;
    bool Point = false;
    for (size_t i = At; i < Text.size(); i++) {
        if (Text[i] == u'.')
            Point = true;
        else if (Text[i] < u'0' || Text[i] > u'9')
            return false;
        else if (!Point && Whole < 1e12)
            Whole = Whole * 10 + (Text[i] - u'0');
    }
    // A whole part past 32 bits stands at the limit.
    Whole = Whole > 2147483647.0 ? 2147483647.0 : Whole;
    // The limit is applied before the sign, so the lowest result is -2147483647. Text[0] exists
    // because an empty text has already been turned down.
    Value = (LONG)(Text[0] == u'-' ? -Whole : Whole);
    return true;
}

HRESULT DateOfSystemTime(const SYSTEMTIME& St, DATE& Out) { return SystemTimeToVariantTime((LPSYSTEMTIME)&St, &Out) ? S_OK : E_FAIL; }

// A date text of a date property: the server's ISO form for the dates it
// writes so, the HTTP form for getlastmodified, else the user's locale.
HRESULT DateFromText(DWORD Id, const std::u16string& Text, DATE& Out)
{
    SYSTEMTIME St = {};
    // Index 10 is the place right after yyyy-mm-dd, where ISO 8601 puts the T; the size test keeps
    // the index in range. A text of this shape that does not parse fails here and is not tried in
    // the user's locale.
    if ((Id == IdCreationDate || Id == IdExpirationDate || Id == IdLastLogin) && Text.size() >= 11 && Text[10] == u'T')
        return LvsupGMT_ParseIso8601(Text.c_str(), &St) ? DateOfSystemTime(St, Out) : E_FAIL;
    if (Id == IdLastModified && Text.find(u"GMT") != std::u16string::npos && Text.size() > 24) {
        LvsupGMT3 Reader(&St);
        if (Reader.ParseHttpDate(Text.c_str()) == 1 || Reader.ParseHttpDate(Text.c_str()) == -1)
            return DateOfSystemTime(St, Out);
    }
    // Reached by every other id and by texts that lack the expected shape, so the result depends
    // on the user's regional settings.
    return VarDateFromStr(Text.c_str(), LOCALE_USER_DEFAULT, 0, &Out);
}
}

HRESULT CoerceValue(DWORD id, const VARIANT* value, VARTYPE target, VARIANT* out)
{
    // out is initialised, not cleared, so it must not own anything on entry. The three targets
    // accepted below are plain numbers, so a successful result holds no memory.
    VariantInit(out);
    if (target != VT_BOOL && target != VT_I4 && target != VT_DATE)
        return E_NOTIMPL;
    // Text gets its own readers first; what they turn down, and values that are not text, go on to
    // the system conversion at the end.
    if (const WCHAR* Text = TextOf(*value)) {
        std::u16string T = Text;
        LONG Number;
        DATE Date;
        if (target == VT_BOOL) {
            std::u16string Word = Lower(T);
            out->vt = VT_BOOL;
            // A number is true when its integer part is not zero, so "2" is true and "0.5" is
            // false. Other text is true only as "true" or "yes" in any case; the rest becomes
            // false and not an error.
            out->boolVal = (NumberText(T, Number) ? Number != 0 : Word == u"true" || Word == u"yes") ? VARIANT_TRUE
                                                                                                      : VARIANT_FALSE;
            return S_OK;
        }
        // The fraction is dropped, not rounded: "12.7" is stored as 12, where the system
        // conversion would round.
        if (target == VT_I4 && NumberText(T, Number)) {
            out->vt = VT_I4;
            out->lVal = Number;
            return S_OK;
        }
        if (target == VT_DATE && SUCCEEDED(DateFromText(id, T, Date))) {
            out->vt = VT_DATE;
            out->date = Date;
            return S_OK;
        }
    }
    // Every failure becomes E_INVALIDARG, so callers see one code for a value that does not fit
    // the property.
    return SUCCEEDED(VariantChangeTypeEx(out, value, LOCALE_USER_DEFAULT, VARIANT_ALPHABOOL, target)) ? S_OK
                                                                                                       : E_INVALIDARG;
}

// ---- By id ----

HRESULT GetPropById(CItemObj* item, DWORD id, VARIANT* value, DWORD mode)
{
    // The value must be empty on entry, since several paths below overwrite it without freeing.
    // E_NOTIMPL means that the id cannot be served here and tells the callers to try the property
    // by name.
    if (item->m_infoBlock == NULL)
        return E_UNEXPECTED;
    int ValueType = LvxInfo_PropertyType(id);
    if (ValueType == LvxTypeMenu && (mode & ModeMenuNumber)) {
        WString Stored;
        if (GetStringProp(item, id, Stored) == 0) {
            value->vt = VT_I4;
            // The leading "0" lets std::stol accept empty or non-numeric text, which it would
            // otherwise throw on: "12" becomes "012" and gives 12, "abc" becomes "0abc" and gives
            // 0. The base is 10, so the zero does not make it octal.
            value->lVal = Stored.GetText() != NULL ? (LONG)std::stol("0" + std::string(Stored.GetNarrow())) : 0;
            return S_OK;
        }
    }
    // A stored string wins and returns the result of ToBstr. Without one, a server from
    // ClientDataVersion on gives S_FALSE and no value, while for an older one the text is built
    // from the client properties and also returned with S_FALSE, so that code alone does not mean
    // an empty value.
    if (id == IdClientData) {
        WString Stored;
        if (GetStringProp(item, id, Stored) == 0) {
            value->vt = VT_BSTR;
            return Stored.ToBstr(&value->bstrVal);
        }
        if (GetServerVersion(item) >= ClientDataVersion)
            return S_FALSE;
        HRESULT Hr = ClientPropsText(item, &value->bstrVal);
        if (Hr == S_OK) {
            value->vt = VT_BSTR;
            return S_FALSE;
        }
        return Hr;
    }
    for (const Accessor& A : Accessors) {
        if (A.Id != id)
            continue;
        HRESULT Hr = CallGet(item, A, value);
        const WCHAR* Exact = NULL;
        // 0x7FFFFFFF is the largest value a LONG holds, so the real size may be greater. If the
        // info block has the exact size as text, it replaces the capped one: "5000000000" comes
        // back as a VT_I8.
        if (A.F == Form::ContentLength && SUCCEEDED(Hr) && value->lVal == 0x7FFFFFFF &&
            LvxInfo_GetString(item->m_infoBlock, u"LVCLIENT GCL64", &Exact) == S_OK && Exact != NULL) {
            std::u16string Digits = Exact;
            // At most 18 digits are let through, and any such number fits in 64 bits, so
            // std::stoll cannot throw. Text that fails the test leaves the 32-bit value in place.
            if (!Digits.empty() && Digits.size() < 19 && Digits.find_first_not_of(u"0123456789") == std::u16string::npos) {
                value->vt = VT_I8;
                value->llVal = std::stoll(std::string(Digits.begin(), Digits.end()));
                return S_OK;
            }
        }
        return Hr;
    }
    DWORD Type;
    // Turns the id's value type into the type to read as. The first group is always read as a
    // string, the second only when ModeText is set, the third in its own type; anything else is
    // E_NOTIMPL.
    switch (ValueType) {
    case 3:
    case 7:
    case 9:
    case 10:
    case 14:
        Type = LvxTypeString;
        break;
    case 4:
    case 5:
    case 8:
    case 13:
        Type = (mode & ModeText) ? LvxTypeString : (DWORD)ValueType;
        break;
    case 1:
    case 2:
    case 6:
    case 11:
    case 12:
        Type = (DWORD)ValueType;
        break;
    default:
        return E_NOTIMPL;
    }
    // An id the name table does not know has no value type.
    if (LvxInfo_NameOf(id)[0] == 0)
        return E_NOTIMPL;
    return GetCustomProp(item, id, Type, NULL, value);
}

HRESULT SetPropById(CItemObj* item, DWORD id, const VARIANT* value)
{
    // Client data takes only text, direct or by reference; a NULL BSTR is written as an empty
    // string, other types are refused.
    if (id == IdClientData) {
        const WCHAR* Text = TextOf(*value);
        return Text != NULL ? PutStringProp(item, Text, id) : E_INVALIDARG;
    }
    // The accessor table comes before FixedTypes, and an id in neither ends in E_NOTIMPL, on which
    // the callers write a named property instead.
    for (const Accessor& A : Accessors) {
        if (A.Id != id)
            continue;
        VARTYPE Wanted = TypeOf(A.F);
        // Text properties are not coerced: a number, or even a BSTR by reference, is refused.
        if (A.F == Form::Text)
            return value->vt == VT_BSTR ? CallPut(item, A, *value) : E_INVALIDARG;
        if (value->vt == Wanted)
            return CallPut(item, A, *value);
        VARIANT Coerced;
        if (CoerceValue(id, value, Wanted, &Coerced) != S_OK)
            return E_INVALIDARG;
        return CallPut(item, A, Coerced);
    }
    for (const auto& F : FixedTypes) {
        if (F.Id != id)
            continue;
        // Types 4, 5 and 8 want a boolean, a long and a date. VT_EMPTY here means no fixed VARIANT
        // type, so types 1 and 13 hand the value on as it came. An empty value is also handed on
        // without coercion.
        VARTYPE Wanted = F.Type == 4 ? VT_BOOL : F.Type == 5 ? VT_I4 : F.Type == 8 ? VT_DATE : VT_EMPTY;
        if (Wanted == VT_EMPTY || value->vt == Wanted || value->vt == VT_EMPTY)
            return PutCustomProp(item, id, (DWORD)F.Type, NULL, value);
        // For example, the text "yes" for 0x30000100, which has type 4, is written as
        // VARIANT_TRUE, and "12.7" for 0x30000002, type 5, as 12.
        VARIANT Coerced;
        if (CoerceValue(id, value, Wanted, &Coerced) != S_OK)
            return E_INVALIDARG;
        HRESULT Hr = PutCustomProp(item, id, (DWORD)F.Type, NULL, &Coerced);
        VariantClear(&Coerced);
        return Hr;
    }
    return E_NOTIMPL;
}

// ---- By name ----

static HRESULT GetPropByName(CItemObj* item, const WCHAR* name, VARIANT* value)
{
    // The vt of the incoming VARIANT is the type the caller asks for, so it must be read before
    // VariantClear resets it to VT_EMPTY, which stands for no wish.
    VARTYPE Requested = value->vt;
    VariantClear(value);
    std::u16string Name = name != NULL ? name : u"";
    HRESULT Hr;
    // The four prefixed forms go to exactly one source each and skip the fallbacks of plain names,
    // but the conversion at the end applies to them too.
    if (!Name.empty() && Name[0] == u'!') {
        Hr = GetDisplayValue(item, Name.c_str() + 1, value, Requested);
    } else if (!Name.empty() && Name[0] == u'@') {
        Hr = Dispatch_GetProperty(item, Name.c_str() + 1, VT_EMPTY, value);
    } else if (!Name.empty() && Name[0] == u'$') {
        Hr = GetClientProp(item, Name.c_str() + 1, value);
    } else if (!Name.empty() && Name[0] == u'#') {
        Hr = GetCustomProp(item, 0, LvxTypeMenu, Name.c_str() + 1, value);
        // An empty menu text is reported as not found.
        if (Hr == S_OK && value->vt == VT_EMPTY)
            Hr = S_FALSE;
    } else {
        // A name without an id, and an id that GetPropById answers with E_NOTIMPL, are both read
        // as a named string property.
        DWORD Id = LvxInfo_NameToBits(Name.c_str());
        Hr = Id != 0 ? GetPropById(item, Id, value, 0) : E_NOTIMPL;
        if (Hr == E_NOTIMPL) {
            VariantInit(value);
            // The prefix is 10 characters with its space, so "LVXAttrib Color" asks for the local
            // property "Color" in the scope "LVXAttrib".
            if (Name.rfind(u"LVXAttrib ", 0) == 0) {
                VARIANT Scope, Type;
                VariantInit(&Scope);
                Scope.vt = VT_BSTR;
                Scope.bstrVal = SysAllocString(u"LVXAttrib");
                VariantInit(&Type);
                Type.vt = VT_I4;
                Type.lVal = LvxTypeString;
                LvBstr Own(Name.c_str() + 10);
                Hr = item->get_LocalProp(Own.Get(), Scope, Type, value);
                // Scope owns the string allocated above; Type holds only a number and needs no
                // clearing.
                VariantClear(&Scope);
            } else {
                Hr = GetCustomProp(item, 0, LvxTypeString, Name.c_str(), value);
            }
        }
        // S_FALSE means not found so far. The client-side properties are asked next and the
        // display values last, so a stored property hides a client one of the same name, and that
        // hides a display value. A failure code stops the search.
        if (Hr == S_FALSE) {
            VariantClear(value);
            Hr = GetClientProp(item, Name.c_str(), value);
            if (Hr == S_FALSE) {
                VariantClear(value);
                Hr = GetDisplayValue(item, Name.c_str(), value, Requested);
            }
        }
    }
    // Only a full success is converted; S_FALSE and errors pass through as they are. If the
    // conversion fails, its code replaces S_OK, for instance when a 64-bit length does not fit a
    // requested VT_I4.
    if (Hr == S_OK && Requested != VT_EMPTY && value->vt != Requested) {
        HRESULT Converted = Requested == VT_BSTR ? FormatAsText(value, Requested)
                                                 : VariantChangeType(value, value, 0, Requested);
        if (Converted != S_OK)
            Hr = Converted;
    }
    return Hr;
}

static HRESULT SetPropByName(CItemObj* item, const WCHAR* name, const VARIANT* value)
{
    std::u16string Name = name != NULL ? name : u"";
    // Members are set through IDispatch and their result is final; the other prefixes have no
    // special meaning when writing.
    if (!Name.empty() && Name[0] == u'@')
        return Dispatch_PutProperty(item, Name.c_str() + 1, *value);
    DWORD Id = LvxInfo_NameToBits(Name.c_str());
    int Base = LvxInfo_ItemKind(item->m_infoBlock);
    // Kinds below 1, 16 and above 22 accept ids of any class.
    bool AnyClass = Base < 1 || Base == 16 || Base > 22;
    // An id above LvxPropertyBits belongs to a class and is used only if that class is the item's
    // own. Otherwise the same name is stored as a plain named property, so it cannot reach an
    // accessor meant for another kind of item.
    if (Id != 0 && (Id <= LvxPropertyBits || AnyClass || LvxInfo_ClassOfId(Id) == Base)) {
        HRESULT Hr = SetPropById(item, Id, value);
        if (Hr != E_NOTIMPL)
            return Hr;
    }
    // The stored type follows the VARIANT: long 5, double 6, date 8, boolean 4. Everything else,
    // including VT_I2 and VT_I8, is written as type 1.
    DWORD Type = value->vt == VT_I4 ? 5 : value->vt == VT_R8 ? 6 : value->vt == VT_DATE ? 8 : value->vt == VT_BOOL ? 4 : 1;
    return PutCustomProp(item, 0, Type, Name.c_str(), value);
}

// ---- The member ----

namespace {
// The name Prop was given, through a reference to a text or an object; NULL
// for a reference to anything else.
const VARIANT* PropKey(const VARIANT& Name)
{
    // Script engines pass a variable as a reference to a VARIANT. One level is followed, and the
    // returned pointer stays inside the caller's argument, so it is valid only during the call.
    if (Name.vt != (VT_BYREF | VT_VARIANT))
        return &Name;
    if (Name.pvarVal == NULL || (Name.pvarVal->vt != VT_BSTR && Name.pvarVal->vt != VT_DISPATCH))
        return NULL;
    return Name.pvarVal;
}

// A VT_I2 is sign-extended through LONG. Ids with the top bit set arrive as negative longs, and
// the cast gives their bits back: -2147483646 is 0x80000002, the id of get_Name.
DWORD IdOf(const VARIANT& Key) { return Key.vt == VT_I2 ? (DWORD)(LONG)Key.iVal : (DWORD)Key.lVal; }
}

// pVal is input as well as output: its vt names the wanted type for lookups by name or object, so
// it must be an initialised VARIANT.
HRESULT CItemObj::get_Prop(VARIANT Name, VARIANT* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    const VARIANT* Key = PropKey(Name);
    if (Key == NULL)
        return E_INVALIDARG;
    switch (Key->vt) {
    case VT_I2:
    case VT_I4:
        // Lookup by id ignores the requested type, so the value can be cleared at once. The two
        // other paths still need its vt and clear it themselves.
        VariantClear(pVal);
        return GetPropById(this, IdOf(*Key), pVal, 0);
    case VT_BSTR:
        return GetPropByName(this, Key->bstrVal, pVal);
    case VT_DISPATCH:
        return GetPropByObject(this, Key->pdispVal, pVal);
    default:
        return E_INVALIDARG;
    }
}

HRESULT CItemObj::put_Prop(VARIANT Name, VARIANT newVal)
{
    // Checked once for all three kinds of key, since SetPropByName uses the info block without a
    // test of its own.
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    const VARIANT* Key = PropKey(Name);
    if (Key == NULL)
        return E_INVALIDARG;
    switch (Key->vt) {
    case VT_I2:
    case VT_I4:
        return SetPropById(this, IdOf(*Key), &newVal);
    case VT_BSTR:
        // Nothing to write removes what is stored under the name.
        if (newVal.vt == VT_EMPTY)
            return PutCustomProp(this, 0, 0, Key->bstrVal, &newVal);
        return SetPropByName(this, Key->bstrVal, &newVal);
    case VT_DISPATCH:
        return SetPropByObject(this, Key->pdispVal, &newVal);
    default:
        return E_INVALIDARG;
    }
}

// ---- By property-id object ----

namespace {
// The gateway's property-id objects, read through IDispatch by member name.

struct PropertyIdFields {
    // Already carries the class bits of the item type, so it can go straight to GetPropById and
    // SetPropById.
    DWORD Id = 0;
    // Signed, so that the multi-value bit can be tested as a value below zero; 0 when the object
    // does not supply a usable one.
    LONG PropType = 0;
    WString Text;
};

// Out is filled only on success. ID and ItemType must be present and convertible to long, text
// must be readable, and PropType is optional.
HRESULT ReadPropertyId(IDispatch* Object, PropertyIdFields& Out)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, Object);
    {
        // Only an object that answers for a property id names one.
        LvComPtr<IUnknown> Probe;
        // The interface is asked for only as a proof of kind; the block releases it at once and
        // the members are read by name.
        LV_RETURN_IF_FAILED(Object->QueryInterface(IID_IPropertyID, Probe.PutVoid()));
    }
    LvVariant Id, ItemType, Text, PropType;
    HRESULT Hr = Dispatch_GetProperty(Object, u"ID", Id.Get());
    if (SUCCEEDED(Hr))
        Hr = Dispatch_GetProperty(Object, u"ItemType", ItemType.Get());
    if (SUCCEEDED(Hr))
        Hr = Dispatch_GetProperty(Object, u"text", Text.Get());
    // The result is dropped on purpose: without a PropType the conversion below leaves 0 and the
    // property counts as single-valued.
    if (SUCCEEDED(Hr))
        Dispatch_GetProperty(Object, u"PropType", PropType.Get());
    if (SUCCEEDED(Hr) && SUCCEEDED(VariantChangeType(Id.Get(), Id.Get(), 0, VT_I4)) &&
        SUCCEEDED(VariantChangeType(ItemType.Get(), ItemType.Get(), 0, VT_I4))) {
        // The class nibble of the item type goes onto the id.
        Out.Id = LvxInfo_TypeBits((DWORD)Id.Value.lVal, (int)ItemType.Value.lVal);
        Out.PropType =
            SUCCEEDED(VariantChangeType(PropType.Get(), PropType.Get(), 0, VT_I4)) ? PropType.Value.lVal : 0;
        // A text member that is not a string becomes an empty name instead of an error.
        Out.Text.Assign(Text.Value.vt == VT_BSTR && Text.Value.bstrVal != NULL ? Text.Value.bstrVal : u"");
    } else if (SUCCEEDED(Hr)) {
        Hr = E_INVALIDARG;
    }
    return Hr;
}
}

// Tries the id first and then the object's text as a property name. Unlike the lookup by name, it
// does no conversion afterwards; a wish for VT_BSTR acts only through ModeText.
static HRESULT GetPropByObject(CItemObj* item, IDispatch* object, VARIANT* value)
{
    VARTYPE Requested = value->vt;
    PropertyIdFields Fields;
    HRESULT Hr = ReadPropertyId(object, Fields);
    if (FAILED(Hr))
        return Hr;
    // Comes after the object has been read, so a bad object leaves the caller's value as it was.
    VariantClear(value);
    Hr = GetPropById(item, Fields.Id, value, Requested == VT_BSTR ? ModeText : 0);
    if (Hr != E_NOTIMPL)
        return Hr;
    VariantInit(value);
    // PropType below zero has its top bit set, and that turns the read into a multi-valued one.
    Hr = GetCustomProp(item, 0, Fields.PropType < 0 ? (MultiValued | LvxTypeString) : LvxTypeString,
                       Fields.Text.GetText(), value);
    if (Hr == S_FALSE) {
        VariantClear(value);
        Hr = GetClientProp(item, Fields.Text.GetText(), value);
        // Once the named property is known to be missing, a client-side failure is also reported
        // as not found.
        if (FAILED(Hr))
            Hr = S_FALSE;
    }
    return Hr;
}

// The by-name step writes a string type whatever the VARIANT holds, while SetPropByName picks the
// type from the value.
static HRESULT SetPropByObject(CItemObj* item, IDispatch* object, const VARIANT* value)
{
    PropertyIdFields Fields;
    HRESULT Hr = ReadPropertyId(object, Fields);
    if (FAILED(Hr))
        return Hr;
    Hr = SetPropById(item, Fields.Id, value);
    // Only E_NOTIMPL leads to the named property. E_INVALIDARG, from a value that does not fit a
    // known id, goes back to the caller, so no second copy is stored under the name.
    if (Hr == E_NOTIMPL)
        Hr = PutCustomProp(item, 0, LvxTypeString, Fields.Text.GetText(), value);
    return Hr;
}
