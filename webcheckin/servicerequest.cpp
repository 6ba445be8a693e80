/*
 * Backs a form that edits properties for many source items at once, holding the values in one
 * default item per type. get_DefaultProps creates such an item through the server, loads its
 * defaults, overlays what the source items agree on and keeps it in DefaultItems. Update later
 * takes the opposite way: it sets the container of the source items, then WriteDefaults copies the
 * kept items' values into sources of the same type and saves defaults through collection items.
 * Types for which get_DefaultProps kept no item are therefore left out of the write-back. Server
 * and SourceItems reach their objects through Data, which must be set first, or they answer
 * E_FAIL.
 */
#include "webcheckin/servicerequest.h"
#include "webcheckin/webcheckinres.h"

#include "lvservermap.h"
#include "msxml/msxml.h"
#include "support/bstring.h"
#include "support/dispatch.h"
#include "support/records/itemhandle.h"
#include "support/variantholder.h"

#include <cstring>

namespace {

// The options come in pairs that differ in the top two bits: the 0x8... value is put before a read
// and its 0x4... partner after it, as 0x80100000 and 0x40100000 around LoadDefaultProps.
constexpr LONG OptionsReadDefaults = (LONG)0x80100000;
constexpr LONG OptionsDefaultsRead = 0x40100000;
constexpr LONG OptionsReadExpiry = (LONG)0x80000010;
constexpr LONG OptionsExpiryRead = 0x40000010;
constexpr LONG CopyProperties = 256;
constexpr LONG CoreProps = 0x1, CoreSummary = 0x4, CoreDescription = 0x8, CoreKeywords = 0x10, CoreExpiry = 0x40000;
// The sum of the five flags above: 0x1 + 0x4 + 0x8 + 0x10 + 0x40000 = 0x4001D. WriteDefaults tests
// this mask before it copies, so a flag added above has to be added here too.
constexpr LONG CoreDefaults = 0x4001D;
constexpr LONG ItemAuthor = 0x8;
// Serves both as a property id, in AuthorDefault, and as a mask over the PropIds bits, in
// WriteDefaults; it contains the ItemAuthor bit.
constexpr LONG ItemDefaults = (LONG)0x80000008;
const WCHAR DefaultsStore[] = u"LvWebCheckinUI";

VARIANT Flag(bool on)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_BOOL;
    V.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
    return V;
}

// VT_ERROR with DISP_E_PARAMNOTFOUND is Automation's way to say that an optional argument was left
// out.
VARIANT Missing()
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_ERROR;
    V.scode = DISP_E_PARAMNOTFOUND;
    return V;
}

// A VT_BSTR argument that owns its text.
class TextArgument {
public:
    // Value borrows the text of m_text, so it must not be cleared and is good only while this
    // object lives. A temporary passed as TextArgument(name).Value lasts until the call it is
    // written in has returned.
    explicit TextArgument(const WCHAR* text) : m_text(text)
    {
        VariantInit(&Value);
        Value.vt = VT_BSTR;
        Value.bstrVal = m_text.Get();
    }
    // A copied Value would still point at the text of the other object, hence no copies.
    TextArgument(const TextArgument&) = delete;
    TextArgument& operator=(const TextArgument&) = delete;

    VARIANT Value;

private:
    LvBstr m_text;
};

// Script engines may pass a variable as a reference to a variant. One such level is followed, and
// the result refers to the caller's variant, not to a copy.
const VARIANT& Deref(const VARIANT& v) { return v.vt == (VT_VARIANT | VT_BYREF) && v.pvarVal != NULL ? *v.pvarVal : v; }

bool IsEmptyValue(const VARIANT& v)
{
    if (v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_ERROR)
        return true;
    // SysStringLen answers 0 for a NULL string too, so NULL and "" are both empty.
    if (v.vt == VT_BSTR)
        return SysStringLen(v.bstrVal) == 0;
    if (v.vt == VT_DISPATCH && v.pdispVal != NULL) {
        LvVariant Count;
        // An object whose Count cannot be read is not empty; a collection with Count 0 is.
        return Dispatch_GetProperty(v.pdispVal, u"Count", VT_I4, Count.Put()) == S_OK && Count.Get()->lVal == 0;
    }
    return false;
}

LONG TypeOf(IItemObj* item)
{
    // The starting value -1 remains when the item does not supply a type.
    LONG Type = -1;
    item->get_TypeNum(&Type);
    return Type;
}

// Each item of the list, until visit fails.
template <typename Visit> HRESULT EachItem(IEnumObj* list, Visit visit)
{
    // The walk moves the list's own cursor, so visit must not walk the same list. The result is
    // that of the last visit, or S_FALSE when no item was visited, which callers with their own
    // meaning for S_FALSE have to filter out.
    LONG Status = 0;
    LV_RETURN_IF_FAILED(list->reset(&Status));
    HRESULT Hr = S_FALSE;
    // Status is tested before Next, so an item delivered together with a nonzero Status is still
    // visited before the loop ends.
    while (Status == 0) {
        LvComPtr<IDispatch> Next;
        if (FAILED(list->Next(&Status, Next.Put())) || !Next)
            break;
        LvComPtr<IItemObj> Item;
        if (FAILED(Next->QueryInterface(IID_IItemObj, Item.PutVoid())))
            continue;
        Hr = visit(Item.Get());
        if (FAILED(Hr))
            return Hr;
    }
    return Hr;
}

// The value the source items of the type share: S_OK with it (empty when
// none has the type), S_FALSE when they disagree.
HRESULT CommonSourceValue(IEnumObj* items, LONG type, const WCHAR* name, VARIANT* value)
{
    // Whatever value held before is overwritten without being freed, so it must come in empty; the
    // caller owns the copy it gets.
    VariantInit(value);
    bool First = true, Differ = false;
    HRESULT Hr = EachItem(items, [&](IItemObj* item) -> HRESULT {
        if (TypeOf(item) != type)
            return S_OK;
        LvVariant Read;
        LV_RETURN_IF_FAILED(item->get_Prop(TextArgument(name).Value, Read.Put()));
        // A flag marks the first item because its value may itself be empty: "" followed by "x"
        // has to count as a disagreement, not as a first value of "x".
        if (First) {
            VariantCopy(value, Read.Get());
            First = false;
        } else if (!VariantEqual(*value, *Read.Get())) {
            Differ = true;
        }
        return S_OK;
    });
    if (FAILED(Hr))
        return Hr;
    // For an empty list Hr is S_FALSE, which must not be passed on, since here it would mean that
    // the items disagree.
    return Differ ? S_FALSE : S_OK;
}

// The author a default item gives: its property 0x80000008, else the
// default value of its schema's required entry "author".
HRESULT AuthorDefault(IItemObj* item, VARIANT* value)
{
    VariantInit(value);
    VARIANT Id;
    VariantInit(&Id);
    Id.vt = VT_I4;
    Id.lVal = ItemDefaults;
    if (SUCCEEDED(item->get_Prop(Id, value)) && !IsEmptyValue(*value))
        return S_OK;
    // The property may have left an empty text behind; it is freed before the schema's default is
    // written to the same variant.
    VariantClear(value);
    LvComPtr<IDispatch> Made;
    LvComPtr<IEnumSchema> Schema;
    if (FAILED(item->get_SchemaEnumerator(Made.Put())) || !Made ||
        FAILED(Made->QueryInterface(IID_IEnumSchema, Schema.PutVoid())))
        return E_INVALIDARG;
    LONG Status = 0;
    Schema->reset(&Status);
    // Ends at the first required "author" entry or, when the entries run out, with E_INVALIDARG.
    // The name is compared with case, and an "author" entry that is not required is passed over.
    while (true) {
        LvComPtr<IItemSchema> Entry;
        if (FAILED(Schema->Next(&Status, Entry.Put())) || !Entry)
            return E_INVALIDARG;
        LvBstr Name;
        VARIANT_BOOL Required = VARIANT_FALSE;
        if (SUCCEEDED(Entry->get_Name(Name.Put())) && Name.Get() != NULL && wcscmp(Name.Get(), u"author") == 0 &&
            SUCCEEDED(Entry->get_IsRequired(&Required)) && Required != VARIANT_FALSE)
            return Entry->get_DefaultValue(value);
    }
}

// A text's entry "name=value" of a "," list; false without one.
bool ListEntry(const WCHAR* list, const WCHAR* name, WString& value)
{
    // With "DefaultFileType=Report, SkipParentCheck=1" and the name SkipParentCheck, the first
    // entry does not match, At moves behind the comma and over the space, and the value is "1", up
    // to the end of the text. An entry with nothing after its "=" gives false.
    size_t Length = wcslen(name);
    for (const WCHAR* At = list; At != NULL && *At != 0;) {
        while (*At == u' ')
            At++;
        const WCHAR* End = wcschr(At, u',');
        // The "=" must follow the name at once, so a longer name with the same beginning does not
        // match. At[Length] lies within the text, as the comparison has just matched that many
        // characters.
        if (_wcsnicmp(At, name, Length) == 0 && At[Length] == u'=') {
            const WCHAR* Value = At + Length + 1;
            return value.AssignCount(Value, End != NULL ? (int)(End - Value) : (int)wcslen(Value)) != 0;
        }
        At = End != NULL ? End + 1 : NULL;
    }
    return false;
}

}  // namespace

HRESULT ItemType_Resolve(const VARIANT& itemType, WString& className, int* kind)
{
    const VARIANT& T = Deref(itemType);
    // VT_ERROR is what an omitted optional argument arrives as.
    if (T.vt == VT_EMPTY || T.vt == VT_ERROR) {
        className.Assign(u"File");
    } else if (T.vt == VT_I4 || T.vt == VT_I2) {
        LVXITEM_NumericHandleOfCustomClass Handle(T.vt == VT_I4 ? (int)T.lVal : (int)T.iVal);
        className.Assign(Handle.GetClassName());
    } else if (T.vt == VT_BSTR) {
        className.Assign(T.bstrVal != NULL ? T.bstrVal : u"");
    } else {
        return E_INVALIDARG;
    }
    // The position in this table is the kind number that callers get, so the order must stay.
    static const WCHAR* const Kinds[] = {u"File", u"Collection", u"BulletinBoard", u"Calendar", u"URL"};
    *kind = className.GetLength() == 0 ? -1 : 5;
    // The test for 5 stops the loop at the first match and keeps it from running for an empty
    // name, whose kind stays -1. Case is ignored: "calendar" gives 3.
    for (int i = 0; i < 5 && *kind == 5; i++)
        if (_wcsicmp(className.GetText(), Kinds[i]) == 0)
            *kind = i;
    return S_OK;
}

bool VariantEqual(const VARIANT& a, const VARIANT& b)
{
    bool EmptyA = IsEmptyValue(a), EmptyB = IsEmptyValue(b);
    // Emptiness is settled before the types are compared, so that VT_EMPTY equals "" or a
    // collection without entries although their types differ.
    if (EmptyA || EmptyB)
        return EmptyA && EmptyB;
    // Nothing is converted: a VT_I4 of 5 and a VT_R8 of 5.0 are unequal.
    if (a.vt != b.vt)
        return false;
    switch (a.vt) {
    case VT_I4:
        return a.lVal == b.lVal;
    case VT_R8:
        return a.dblVal == b.dblVal;
    case VT_DATE:
        return a.date == b.date;
    case VT_BSTR:
        // Lengths and bytes are compared instead of zero-terminated texts, so characters after an
        // embedded zero count as well.
        return SysStringLen(a.bstrVal) == SysStringLen(b.bstrVal) &&
               memcmp(a.bstrVal, b.bstrVal, SysStringLen(a.bstrVal) * sizeof(WCHAR)) == 0;
    case VT_DISPATCH: {
        LvVariant CountA, CountB;
        if (Dispatch_GetProperty(a.pdispVal, u"Count", VT_I4, CountA.Put()) != S_OK ||
            Dispatch_GetProperty(b.pdispVal, u"Count", VT_I4, CountB.Put()) != S_OK ||
            CountA.Get()->lVal != CountB.Get()->lVal)
            return false;
        // Entries are compared by position, so the same values in another order are unequal.
        // Values go through VariantEqual again, which covers nested collections, and an entry that
        // cannot be read makes the collections unequal.
        for (LONG i = 0; i < CountA.Get()->lVal; i++) {
            VARIANT Index;
            VariantInit(&Index);
            Index.vt = VT_I4;
            Index.lVal = i;
            LvVariant EntryA, EntryB, ValueA, ValueB;
            if (FAILED(Dispatch_CallByName(a.pdispVal, u"ItemProperty", DISPATCH_PROPERTYGET, {Index}, EntryA.Put())) ||
                FAILED(Dispatch_CallByName(b.pdispVal, u"ItemProperty", DISPATCH_PROPERTYGET, {Index}, EntryB.Put())) ||
                EntryA.Get()->vt != VT_DISPATCH || EntryB.Get()->vt != VT_DISPATCH ||
                FAILED(Dispatch_GetProperty(EntryA.Get()->pdispVal, u"Value", ValueA.Put())) ||
                FAILED(Dispatch_GetProperty(EntryB.Get()->pdispVal, u"Value", ValueB.Put())) ||
                !VariantEqual(*ValueA.Get(), *ValueB.Get()))
                return false;
        }
        return true;
    }
    default:
        // Types not listed above compare as unequal, which CommonSourceValue then reports as a
        // disagreement.
        return false;
    }
}

HRESULT CServiceRequest::get_RequestData(IRequestData** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    // Below, a temporary copy of the pointer is detached rather than Data itself, so Data stays
    // set.
    LV_RETURN_HR_IF(E_FAIL, !Data);
    *pVal = LvComPtr<IRequestData>(Data).Detach();
    return S_OK;
}

HRESULT CServiceRequest::Server(IServer** out)
{
    LV_RETURN_HR_IF(E_FAIL, !Data);
    LvComPtr<IDispatch> Made;
    LV_RETURN_IF_FAILED(Data->get_Server(Made.Put()));
    return Made->QueryInterface(IID_IServer, (void**)out);
}

HRESULT CServiceRequest::SourceItems(IEnumObj** out)
{
    LV_RETURN_HR_IF(E_FAIL, !Data);
    LvComPtr<IDispatch> Made;
    LV_RETURN_IF_FAILED(Data->get_SourceItems(Made.Put()));
    return Made->QueryInterface(IID_IEnumObj, (void**)out);
}

HRESULT CServiceRequest::get_SchemaEnumerator(VARIANT ItemType, IDispatch** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    WString Name;
    int Kind = 0;
    LV_RETURN_IF_FAILED(ItemType_Resolve(ItemType, Name, &Kind));
    if (Kind < 0) {
        LV_RETURN_IF_FAILED(CoCreateInstance(CLSID_EnumSchema, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, (void**)pVal));
        return S_FALSE;
    }
    LvComPtr<IServer> Owner;
    LV_RETURN_IF_FAILED(Server(Owner.Put()));
    LvBstr ClassName(Name.GetText());
    LvComPtr<IDispatch> Made;
    LvComPtr<IItemObj> Item;
    // The schema is reached through an item, so one of the class is created just for this call; it
    // is not put into DefaultItems.
    LV_RETURN_IF_FAILED(Owner->CreateObject(ClassName.Get(), Made.Put()));
    LV_RETURN_IF_FAILED(Made->QueryInterface(IID_IItemObj, Item.PutVoid()));
    LvComPtr<IDispatch> List;
    LvComPtr<IEnumSchema> Schema;
    LV_RETURN_IF_FAILED(Item->get_SchemaEnumerator(List.Put()));
    LV_RETURN_IF_FAILED(List->QueryInterface(IID_IEnumSchema, Schema.PutVoid()));
    if (!(SchemaOptions & 1)) {
        // Hidden entries are gathered first and removed after the walk, so the list does not
        // change under its own cursor. An entry that cannot tell its visibility stays.
        std::vector<LvComPtr<IItemSchema>> Hidden;
        LONG Status = 0;
        Schema->reset(&Status);
        while (true) {
            LvComPtr<IItemSchema> Entry;
            if (FAILED(Schema->Next(&Status, Entry.Put())) || !Entry)
                break;
            VARIANT_BOOL Visible = VARIANT_TRUE;
            if (SUCCEEDED(Entry->get_IsVisible(&Visible)) && Visible == VARIANT_FALSE)
                Hidden.push_back(Entry);
        }
        for (LvComPtr<IItemSchema>& Entry : Hidden)
            Schema->RemoveItem(Entry.Get(), &Status);
    }
    LONG Status = 0;
    // The walk above left the cursor at the end; the caller gets the enumerator at its start.
    Schema->reset(&Status);
    return Schema->QueryInterface(IID_IDispatch, (void**)pVal);
}

HRESULT CServiceRequest::get_DefaultProps(VARIANT ItemType, IDispatch** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    WString Name;
    int Kind = 0;
    LV_RETURN_IF_FAILED(ItemType_Resolve(ItemType, Name, &Kind));
    LVXITEM_StringHandleOfCustomClass Handle(Name.GetText());
    const LONG Type = Handle.GetType();
    // A type asked for again gets the item kept earlier, with whatever the form has entered in it,
    // and nothing is loaded anew. An empty class name is neither looked up here nor kept below.
    if (Kind >= 0)
        for (LvComPtr<IItemObj>& Item : DefaultItems)
            if (TypeOf(Item.Get()) == Type)
                return Item->QueryInterface(IID_IDispatch, (void**)pVal);
    LvComPtr<IServer> Owner;
    LV_RETURN_IF_FAILED(Server(Owner.Put()));
    LvBstr ClassName(Name.GetText());
    LvComPtr<IDispatch> Made;
    LvComPtr<IItemObj> Item;
    LV_RETURN_IF_FAILED(Owner->CreateObject(ClassName.Get(), Made.Put()));
    LV_RETURN_IF_FAILED(Made->QueryInterface(IID_IItemObj, Item.PutVoid()));
    Item->put_Options(OptionsReadDefaults);
    LONG Core = 0, Props = 0, Result = 0;
    Item->get_CorePropIds(Flag(true), &Core);
    Item->get_PropIds(Flag(true), &Props);
    HRESULT Hr = Item->LoadDefaultProps(Core, Props, Missing(), Missing(), Missing(), &Result);
    // Put before Hr is looked at, so the option is switched back on the failing path as well.
    Item->put_Options(OptionsDefaultsRead);
    // The user is told here, and the call waits until the box is closed. As the item has not been
    // kept, the next call for the type tries the load again.
    if (FAILED(Hr)) {
        WString Caption, Message;
        Caption.LoadModuleResourceText(StringCaption);
        if (Hr == E_FAIL)
            Message.LoadModuleResourceText(StringSchemaInvalid);
        else
            Message.FormatResource(StringSchemaFailed, (unsigned)Hr);
        MessageBoxW(GetActiveWindow(), Message.GetText(), Caption.GetText(), MB_OK | MB_ICONWARNING);
        return Hr;
    }
    LvComPtr<IEnumObj> Sources;
    // Without a source list the item is still returned, with just its loaded defaults.
    if (SUCCEEDED(SourceItems(Sources.Put()))) {
        LONG Base = 0;
        Item->get_BaseTypeNum(&Base);
        for (const WCHAR* Prop : {u"summary", u"keywords", u"author"}) {
            // The author is overlaid for classes based on File alone.
            if (wcscmp(Prop, u"author") == 0 && Base != ItemClassFile)
                continue;
            LvVariant Common;
            HRESULT Agree = CommonSourceValue(Sources.Get(), TypeOf(Item.Get()), Prop, Common.Put());
            // Sources with "a" and "b" clear the loaded default, so the form does not show a value
            // that is wrong for some of them; "a" and "a" replace it with "a". When all are empty,
            // or the read fails, the loaded default stays.
            if (Agree == S_FALSE) {
                VARIANT Empty;
                VariantInit(&Empty);
                Item->put_Prop(TextArgument(Prop).Value, Empty);
            } else if (Agree == S_OK && !IsEmptyValue(*Common.Get())) {
                Item->put_Prop(TextArgument(Prop).Value, *Common.Get());
            }
        }
    }
    if (Kind >= 0)
        DefaultItems.push_back(Item);
    return Item->QueryInterface(IID_IDispatch, (void**)pVal);
}

HRESULT CServiceRequest::put_DefaultProps(VARIANT ItemType, IDispatch* newVal)
{
    WString Name;
    int Kind = 0;
    LV_RETURN_IF_FAILED(ItemType_Resolve(ItemType, Name, &Kind));
    if (Kind < 0)
        return E_INVALIDARG;
    LvComPtr<IItemObj> Given;
    if (newVal == NULL || FAILED(newVal->QueryInterface(IID_IItemObj, Given.PutVoid())))
        return E_HANDLE;
    LVXITEM_StringHandleOfCustomClass Handle(Name.GetText());
    const LONG Type = Handle.GetType();
    // Replaces an item that get_DefaultProps has kept, but does not add one: a type without a kept
    // item ends in E_HANDLE.
    for (LvComPtr<IItemObj>& Item : DefaultItems)
        if (TypeOf(Item.Get()) == Type) {
            // Only an item of the type's own class takes its place.
            if (TypeOf(Given.Get()) != Type)
                return E_HANDLE;
            Item = Given;
            return S_OK;
        }
    return E_HANDLE;
}

HRESULT CServiceRequest::Update(VARIANT flags)
{
    LV_RETURN_HR_IF(E_FAIL, !Data);
    const VARIANT& F = Deref(flags);
    WString FileClass(u"File"), Skip;
    bool SkipParentCheck = false;
    // For example "DefaultFileType=Report,SkipParentCheck=1". Flags that are not a text are
    // ignored, which leaves the class at "File" and the parent step on.
    if (F.vt == VT_BSTR && F.bstrVal != NULL) {
        WString Value;
        if (ListEntry(F.bstrVal, u"DefaultFileType", Value) && Value.GetLength() != 0)
            FileClass.Assign(Value.GetText());
        if (ListEntry(F.bstrVal, u"SkipParentCheck", Skip))
            SkipParentCheck = _wtoi(Skip.GetText()) != 0;
    }
    LvComPtr<IEnumObj> Sources;
    LV_RETURN_IF_FAILED(SourceItems(Sources.Put()));
    if (!SkipParentCheck) {
        LvComPtr<IDispatch> Folder;
        LV_RETURN_IF_FAILED(Data->get_TargetFolder(Folder.Put()));
        LvComPtr<IItemObj> Target;
        LV_RETURN_IF_FAILED(Folder->QueryInterface(IID_IItemObj, Target.PutVoid()));
        LONG Type = TypeOf(Target.Get());
        // Containers are set before the defaults are written, and the first source item that
        // refuses the folder ends Update with nothing copied. A target of type 0 or
        // ItemClassUnknown is not set as a container.
        if (Type != 0 && Type != ItemClassUnknown)
            LV_RETURN_IF_FAILED(
                EachItem(Sources.Get(), [&](IItemObj* item) { return item->put_ContainerItemObject(Folder.Get()); }));
    }
    return WriteDefaults(FileClass);
}

HRESULT CServiceRequest::WriteDefaults(const WString& fileDefaultsClass)
{
    LvComPtr<IEnumObj> Sources;
    LV_RETURN_IF_FAILED(SourceItems(Sources.Put()));
    // Stays S_FALSE when there is no default item; otherwise the result is that of the last step
    // that ran, and the first failure ends the whole write-back.
    HRESULT Hr = S_FALSE;
    bool FileDefaultsSaved = false;
    LVXITEM_StringHandleOfCustomClass FileHandle(fileDefaultsClass.GetText());
    const LONG FileType = FileHandle.GetType();
    for (LvComPtr<IItemObj>& Defaults : DefaultItems) {
        const LONG Type = TypeOf(Defaults.Get());
        LONG Core = 0;
        Defaults->get_CorePropIds(Flag(true), &Core);
        // Core tells which properties the default item carries; those whose bit is missing are
        // left alone in the source items.
        if (Core & CoreDefaults) {
            Hr = EachItem(Sources.Get(), [&](IItemObj* item) -> HRESULT {
                if (TypeOf(item) != Type)
                    return S_OK;
                LONG Result = 0;
                if (Core & CoreProps)
                    LV_RETURN_IF_FAILED(Defaults->CopyTo(item, CopyProperties, &Result));
                LvBstr Text;
                if ((Core & CoreSummary) && SUCCEEDED(Defaults->get_Summary(Text.Put())))
                    LV_RETURN_IF_FAILED(item->put_Summary(Text.Get()));
                if ((Core & CoreDescription) && SUCCEEDED(Defaults->get_Description(Text.Put())))
                    LV_RETURN_IF_FAILED(item->put_Description(Text.Get()));
                if ((Core & CoreKeywords) && SUCCEEDED(Defaults->get_Keywords(Text.Put())))
                    LV_RETURN_IF_FAILED(item->put_Keywords(Text.Get()));
                if (Core & CoreExpiry) {
                    DATE Expiry = 0;
                    Defaults->put_Options(OptionsReadExpiry);
                    // The result is kept aside so that the options are switched back before it is
                    // judged. When the date cannot be read, the source item keeps its own.
                    HRESULT Read = Defaults->get_ExpirationDate(&Expiry);
                    Defaults->put_Options(OptionsExpiryRead);
                    if (SUCCEEDED(Read))
                        LV_RETURN_IF_FAILED(item->put_ExpirationDate(Expiry));
                }
                return S_OK;
            });
            LV_RETURN_IF_FAILED(Hr);
        }
        LvVariant Author;
        if (Type == ItemClassFile && SUCCEEDED(AuthorDefault(Defaults.Get(), Author.Put())) &&
            Author.Get()->vt == VT_BSTR && SysStringLen(Author.Get()->bstrVal) != 0) {
            Hr = EachItem(Sources.Get(), [&](IItemObj* item) -> HRESULT {
                LONG Ids = 0;
                // A source item that already reports an author keeps it; the default fills in just
                // the others.
                if (TypeOf(item) != Type || (SUCCEEDED(item->get_PropIds(Flag(false), &Ids)) && (Ids & ItemAuthor)))
                    return S_OK;
                return item->put_Author(Author.Get()->bstrVal);
            });
            LV_RETURN_IF_FAILED(Hr);
        }
        LONG Base = 0;
        Defaults->get_BaseTypeNum(&Base);
        // What follows saves defaults rather than source items, and is done through items based on
        // Collection.
        if (Base != ItemClassCollection)
            continue;
        TextArgument Store(DefaultsStore);
        LONG Result = 0;
        if (Core & CoreProps) {
            Hr = Defaults->SaveDefaultProps(Core, 0, Store.Value, &Result);
            LV_RETURN_IF_FAILED(Hr);
        }
        if (FileDefaultsSaved)
            continue;
        // Set before the search, so the file class is handled with the first collection item that
        // gets here and not again for later ones.
        FileDefaultsSaved = true;
        for (LvComPtr<IItemObj>& File : DefaultItems) {
            if (TypeOf(File.Get()) != FileType)
                continue;
            LONG FileCore = 0, FileProps = 0;
            File->get_CorePropIds(Flag(true), &FileCore);
            File->get_PropIds(Flag(true), &FileProps);
            // The file item's bits are cut down to the masks and joined with the collection's own:
            // with FileCore 0x44 and Core 0x1, D is 0x4 and 0x5 is saved.
            LONG D = FileCore & CoreDefaults, E = FileProps & ItemDefaults;
            if (D != 0 || E != 0) {
                Hr = Defaults->SaveDefaultProps(D | Core, E, Store.Value, &Result);
                LV_RETURN_IF_FAILED(Hr);
            }
            break;
        }
    }
    return Hr;
}

HRESULT CServiceRequest::CreateXML(BSTR ItemType, BSTR XMLProps, IDispatch** XMLDOM)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(XMLDOM));
    LvComPtr<IServer> Owner;
    LV_RETURN_IF_FAILED(Server(Owner.Put()));
    LvBstr Address;
    LV_RETURN_IF_FAILED(Owner->get_LumavaultAddress(Address.Put()));
    WString Xml;
    // No separator is put after the server's address, so it has to bring its own trailing slash.
    // XMLProps goes in as markup and must be well formed; NULL texts become empty ones.
    LV_RETURN_HR_IF(E_OUTOFMEMORY,
                    !Xml.Format(u"<?xml version=\"1.0\"?><multistatus><response><href>%slvcgi/lv.py/%s</href>"
                                u"<propstat><prop>%s</prop></propstat></response></multistatus>",
                                Address.Get() != NULL ? Address.Get() : u"", ItemType != NULL ? ItemType : u"",
                                XMLProps != NULL ? XMLProps : u""));
    LvComPtr<IXMLDOMDocument> Doc;
    LV_RETURN_IF_FAILED(CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                         Doc.PutVoid()));
    LvBstr Source(Xml.GetText());
    VARIANT_BOOL Loaded = VARIANT_FALSE;
    HRESULT Hr = Doc->loadXML(Source.Get(), &Loaded);
    // loadXML reports text it cannot parse through S_FALSE and Loaded, not through a failure code;
    // the caller then gets S_FALSE and no document.
    if (Hr == S_OK && Loaded != VARIANT_FALSE)
        return Doc->QueryInterface(IID_IDispatch, (void**)XMLDOM);
    return FAILED(Hr) ? Hr : S_FALSE;
}

HRESULT CServiceRequest::get_SourceItemCount(VARIANT ItemType, LONG* pVal)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = 0;
    LvComPtr<IEnumObj> Sources;
    LV_RETURN_IF_FAILED(SourceItems(Sources.Put()));
    const VARIANT& T = Deref(ItemType);
    // Without a type, the length of the whole list is the answer.
    if (T.vt == VT_EMPTY || T.vt == VT_ERROR || (T.vt == VT_BSTR && SysStringLen(T.bstrVal) == 0))
        return Sources->get_Length(pVal);
    LONG Wanted = 0;
    bool ByBase = false;
    if (T.vt == VT_BSTR) {
        WString Name(T.bstrVal);
        // A "+" asks for the base type: "Calendar+" counts the items whose base type is Calendar's
        // number, "Calendar" those whose own type is. The name is cut at the "+" before it is
        // looked up.
        WCHAR* Plus = (WCHAR*)wcschr(Name.GetText(), u'+');
        if (Plus != NULL) {
            *Plus = 0;
            ByBase = true;
        }
        if (_wcsicmp(Name.GetText(), u"File") == 0) {
            Wanted = ItemClassFile;
        } else {
            LVXITEM_StringHandleOfCustomClass Handle(Name.GetText());
            Wanted = Handle.GetType();
        }
    } else if (T.vt == VT_I4 || T.vt == VT_I2) {
        Wanted = T.vt == VT_I4 ? T.lVal : T.iVal;
    } else {
        return E_INVALIDARG;
    }
    HRESULT Hr = EachItem(Sources.Get(), [&](IItemObj* item) -> HRESULT {
        LONG Type = -1;
        if (ByBase)
            item->get_BaseTypeNum(&Type);
        else
            item->get_TypeNum(&Type);
        if (Type == Wanted)
            (*pVal)++;
        return S_OK;
    });
    // An empty list makes EachItem answer S_FALSE; here that is a plain count of 0.
    return FAILED(Hr) ? Hr : S_OK;
}

HRESULT CServiceRequest::get_Writers(IDispatch** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    // Made on the first call and then kept, so later calls get the same object with what was added
    // to it. Any creation error is reported as E_FAIL.
    if (!Writers && FAILED(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_ALL, IID_IDispatch, Writers.PutVoid())))
        return E_FAIL;
    *pVal = LvComPtr<IDispatch>(Writers).Detach();
    return S_OK;
}

HRESULT CServiceRequest::put_Writers(IDispatch* newVal)
{
    // NULL drops the kept object and answers S_FALSE; the next get_Writers makes a new one.
    Writers = LvComPtr<IDispatch>(newVal);
    return newVal != NULL ? S_OK : S_FALSE;
}

HRESULT CServiceRequest::get_Readers(IDispatch** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    // Follows the same make-once rule as get_Writers, with an object of its own.
    if (!Readers && FAILED(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_ALL, IID_IDispatch, Readers.PutVoid())))
        return E_FAIL;
    *pVal = LvComPtr<IDispatch>(Readers).Detach();
    return S_OK;
}

HRESULT CServiceRequest::put_Readers(IDispatch* newVal)
{
    Readers = LvComPtr<IDispatch>(newVal);
    return newVal != NULL ? S_OK : S_FALSE;
}
