#include "propsctrl/itemvalues.h"

#include "propsctrl/propertyrow.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/gmttime.h"
#include "support/variantholder.h"

#include "crt/crt.h"

namespace {
using TextGetter = HRESULT (IItemObj::*)(BSTR*);
using TextPutter = HRESULT (IItemObj::*)(BSTR);
using LongGetter = HRESULT (IItemObj::*)(LONG*);
using LongPutter = HRESULT (IItemObj::*)(LONG);
using DateGetter = HRESULT (IItemObj::*)(DATE*);
using DatePutter = HRESULT (IItemObj::*)(DATE);

enum class Access {
    None,        // not read; for a write: not written (0)
    Ignored,     // a write reports success and calls nothing
    Text,
    Integer,
    Date,        // given by the item in local time, taken in UTC
    ModifiedBy,  // read: the last modifier's text
    Parents,
    ContentLength,
    Year,        // write: "__year__", "__month__", "__day__" of the date
    Minutes,     // write: the value / 60 into the custom property
};

struct CoreProperty {
    ULONG Id;
    Access Read;
    Access Write;
    TextGetter GetText = nullptr;
    TextPutter PutText = nullptr;
    LongGetter GetLong = nullptr;
    LongPutter PutLong = nullptr;
    DateGetter GetDate = nullptr;
    DatePutter PutDate = nullptr;
    const WCHAR* CustomName = nullptr;
};

#define LV_TEXT(member) &IItemObj::get_##member, &IItemObj::put_##member
#define LV_LONG(member) nullptr, nullptr, &IItemObj::get_##member, &IItemObj::put_##member
#define LV_DATE(member) nullptr, nullptr, nullptr, nullptr, &IItemObj::get_##member, &IItemObj::put_##member

const CoreProperty CoreProperties[] = {
    {PropIdDisplayName, Access::Text, Access::Text, LV_TEXT(Title)},
    {PropIdSummary, Access::Text, Access::Text, LV_TEXT(Summary)},
    {PropIdDescription, Access::Text, Access::Text, LV_TEXT(Description)},
    {PropIdKeywords, Access::Text, Access::Text, LV_TEXT(Keywords)},
    {PropIdHandle, Access::Text, Access::None, LV_TEXT(Handle)},
    {PropIdEntityOwner, Access::Text, Access::Ignored, LV_TEXT(Owner)},
    {PropIdCreationDate, Access::Date, Access::Date, LV_DATE(TimeCreated)},
    {PropIdLastModified, Access::Date, Access::Date, LV_DATE(TimeModified)},
    {PropIdModifiedBy, Access::ModifiedBy, Access::Ignored},
    {PropIdParents, Access::Parents, Access::Parents},
    {PropIdSubscriptions, Access::None, Access::Ignored},
    {PropIdChildren, Access::None, Access::Ignored},
    {PropIdExpirationDate, Access::Date, Access::Date, LV_DATE(ExpirationDate)},
    {PropIdYear, Access::None, Access::Year},
    {PropIdMonth, Access::None, Access::Ignored},
    {PropIdDay, Access::None, Access::Ignored},
    {PropIdStart, Access::None, Access::Minutes, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"__start__"},
    {PropIdEnd, Access::None, Access::Minutes, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"__end__"},
    {PropIdLogo, Access::Text, Access::Text, LV_TEXT(Logo)},
    {PropIdBackgroundImage, Access::Text, Access::Text, LV_TEXT(BackgroundImage)},
    {PropIdSortOrder, Access::Text, Access::Text, LV_TEXT(SortOrder)},
    {PropIdMemberLength, Access::Integer, Access::Integer, LV_LONG(Length)},
    {PropIdDocument, Access::Text, Access::Text, LV_TEXT(Name)},
    {PropIdContentType, Access::Text, Access::Text, LV_TEXT(MimeType)},
    {PropIdAuthor, Access::Text, Access::Text, LV_TEXT(Author)},
    {PropIdMaxVersions, Access::Integer, Access::Integer, LV_LONG(MaxVersions)},
    {PropIdContentLength, Access::ContentLength, Access::Integer, LV_LONG(Length)},
    {PropIdAbstract, Access::Text, Access::Text, LV_TEXT(Abstract)},
    {PropIdLockDiscovery, Access::Text, Access::Ignored, LV_TEXT(LockedBy)},
};

#undef LV_TEXT
#undef LV_LONG
#undef LV_DATE

const CoreProperty* FindCoreProperty(ULONG id)
{
    for (const CoreProperty& P : CoreProperties)
        if (P.Id == id)
            return &P;
    return NULL;
}

// A length of 0x7FFFFFFF stands for one that 32 bits do not hold.
constexpr LONG LongLength = 0x7FFFFFFF;
constexpr LONG IntegerCustomType = PropertyTypeInteger;
constexpr LONG ParentTypeUnknown = 16;

// A local date of the item in UTC; zero stays zero.
DATE UtcOfItemDate(DATE local)
{
    SYSTEMTIME Time;
    if (local == 0 || !VariantTimeToSystemTime(local, &Time))
        return local;
    LvsupGMTFromLocal Utc(Time);
    return Utc.Converted() ? Utc.ToUtcVariantTime() : local;
}

void ReadContentLength(IItemObj* item, VARIANT* out)
{
    LONG Length = 0;
    out->vt = VT_I4;
    out->lVal = 0;
    if (FAILED(item->get_Length(&Length)))
        return;
    out->lVal = Length;
    if (Length != LongLength)
        return;
    VARIANT Id;
    VariantInit(&Id);
    Id.vt = VT_I4;
    Id.lVal = (LONG)PropIdContentLength;
    LvVariant Full;
    if (FAILED(item->get_Prop(Id, Full.Get())))
        return;
    if (Full.Value.vt == VT_I8) {
        out->vt = VT_I8;
        out->llVal = Full.Value.llVal;
    } else if (Full.Value.vt == VT_I4) {
        out->vt = VT_I8;
        out->llVal = Full.Value.lVal;
    }
}

void ReadModifiedBy(IItemObj* item, VARIANT* out)
{
    LvComPtr<IItemObj> Holder(item);
    out->vt = VT_BSTR;
    out->bstrVal = NULL;
    if (FAILED(Holder->get_ModifiedBy(&out->bstrVal)) || out->bstrVal == NULL)
        return;
    const WCHAR* Text = out->bstrVal;
    if (wcscmp(Text, u" ") == 0 || wcscmp(Text, u" (User-4294967295)") == 0) {
        SysFreeString(out->bstrVal);
        out->bstrVal = SysAllocString(u"");
    }
}

void ReadParents(IItemObj* item, VARIANT* out)
{
    LvComPtr<IDispatch> ListDispatch;
    LvComPtr<IEnumObj> List;
    if (FAILED(item->EnumObjects(1, ListDispatch.Put())) || !ListDispatch ||
        FAILED(ListDispatch.As(IID_IEnumObj, &List)))
        return;
    LONG Length = 0;
    if (FAILED(List->get_Length(&Length)) || Length < 0)
        Length = 0;
    SAFEARRAY* Titles = SafeArrayCreateVector(VT_BSTR, 0, (ULONG)Length);
    if (Titles == NULL)
        return;
    LONG Reset = -1;
    if (Length > 0 && SUCCEEDED(List->reset(&Reset)) && Reset == 0) {
        for (LONG i = 0; i < Length; i++) {
            LONG Result = -1;
            LvComPtr<IDispatch> Entry;
            LvComPtr<IItemObj> Parent;
            if (FAILED(List->Next(&Result, Entry.Put())) || !Entry || FAILED(Entry.As(IID_IItemObj, &Parent)))
                break;
            BSTR Title = NULL;
            if (SUCCEEDED(Parent->get_Title(&Title)))
                SafeArrayPutElement(Titles, &i, Title);
            SysFreeString(Title);
            if (Result != 0)
                break;
        }
    }
    out->vt = VT_ARRAY | VT_BSTR;
    out->parray = Titles;
}

int WriteParents(IItemObj* item, const VARIANT& value)
{
    if (value.vt != (VT_ARRAY | VT_DISPATCH) || value.parray == NULL)
        return 0;
    LvComPtr<IEnumObj> List;
    if (FAILED(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, List.PutVoid())))
        return 0;
    LONG Lower = 0, Upper = -1;
    SafeArrayGetLBound(value.parray, 1, &Lower);
    SafeArrayGetUBound(value.parray, 1, &Upper);
    for (LONG i = Lower; i <= Upper; i++) {
        LvComPtr<IDispatch> Element;
        LvComPtr<IItemObj> Parent;
        LONG Handle = 0, Type = ParentTypeUnknown;
        if (SUCCEEDED(SafeArrayGetElement(value.parray, &i, Element.PutVoid())) && Element &&
            SUCCEEDED(Element.As(IID_IItemObj, &Parent))) {
            if (FAILED(Parent->get_HandleNum(&Handle)))
                Handle = 0;
            if (FAILED(Parent->get_TypeNum(&Type)))
                Type = ParentTypeUnknown;
        }
        LvComPtr<IDispatch> EntryDispatch;
        LvComPtr<IItemObj> Entry;
        if (FAILED(List->newItem(EntryDispatch.Put())) || !EntryDispatch ||
            FAILED(EntryDispatch.As(IID_IItemObj, &Entry)))
            continue;
        Entry->put_HandleNum(Handle);
        Entry->put_TypeNum(Type);
    }
    LONG Result = 0;
    item->AttachParents(List.Get(), &Result);
    return 1;
}

HRESULT PutIntegerCustom(IItemObj* item, const WCHAR* name, LONG number)
{
    LvBstr Name(name);
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_I4;
    Value.lVal = number;
    return item->put_CustomProp(Name.Get(), IntegerCustomType, Value);
}

int WriteYear(IItemObj* item, const VARIANT& value)
{
    SYSTEMTIME Date;
    if (value.vt != VT_DATE || !VariantTimeToSystemTime(value.date, &Date))
        return 0;
    PutIntegerCustom(item, u"__year__", Date.wYear);
    PutIntegerCustom(item, u"__month__", Date.wMonth);
    PutIntegerCustom(item, u"__day__", Date.wDay);
    return 1;
}
}

HRESULT ReadCoreValue(IItemObj* item, VARIANT* out, ULONG propertyId)
{
    const CoreProperty* P = FindCoreProperty(propertyId);
    if (P == NULL || P->Read == Access::None || item == NULL || out == NULL)
        return E_FAIL;
    switch (P->Read) {
    case Access::Text:
        out->vt = VT_BSTR;
        out->bstrVal = NULL;
        if (FAILED((item->*P->GetText)(&out->bstrVal)))
            out->bstrVal = NULL;
        break;
    case Access::Integer:
        out->vt = VT_I4;
        out->lVal = 0;
        if (FAILED((item->*P->GetLong)(&out->lVal)))
            out->lVal = 0;
        break;
    case Access::Date:
        out->vt = VT_DATE;
        out->date = 0;
        if (FAILED((item->*P->GetDate)(&out->date)))
            out->date = 0;
        out->date = UtcOfItemDate(out->date);
        break;
    case Access::ModifiedBy:
        ReadModifiedBy(item, out);
        break;
    case Access::Parents:
        ReadParents(item, out);
        break;
    case Access::ContentLength:
        ReadContentLength(item, out);
        break;
    default:
        return E_FAIL;
    }
    return S_OK;
}

int WriteCoreValue(IItemObj* item, const VARIANT& value, ULONG propertyId)
{
    const CoreProperty* P = FindCoreProperty(propertyId);
    if (P == NULL || item == NULL)
        return 0;
    switch (P->Write) {
    case Access::Ignored:
        return 1;
    case Access::Text:
        if (value.vt != VT_BSTR)
            return 0;
        (item->*P->PutText)(value.bstrVal);
        return 1;
    case Access::Integer:
        if (value.vt != VT_I4)
            return 0;
        (item->*P->PutLong)(value.lVal);
        return 1;
    case Access::Date:
        if (value.vt != VT_DATE)
            return 0;
        // The item takes the date in UTC, the form its record keeps and the
        // read gives: written back unchanged, a read date stays the same.
        (item->*P->PutDate)(value.date);
        return 1;
    case Access::Parents:
        return WriteParents(item, value);
    case Access::Year:
        return WriteYear(item, value);
    case Access::Minutes:
        if (value.vt != VT_I4)
            return 0;
        PutIntegerCustom(item, P->CustomName, value.lVal / 60);
        return 1;
    default:
        return 0;
    }
}
