/*
 * Keeps a list of property identifiers and folds it into the query words of the gateway settings.
 * An element's setters for ID, type, text and property type call WriteThrough on the owning list,
 * which resets the settings' words and builds them again from all elements. While Loading is set
 * WriteThrough does nothing, so Add and Load can make several changes and rebuild once at the end.
 * Owner and Settings are uncounted back pointers and may be NULL. The list is filled by Add, by
 * Load from names or another list, or by LoadStream, which reads what SaveStream wrote.
 */
#include "gateway/base/propertyids.h"
#include "gateway/base/gatewaysettings.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/wstring.h"
#include "gateway/base/persiststream.h"

#include "ole32/ole32.h"
#include "support/records/lvxpropids.h"
#include "support/valueenum.h"

#include <new>
#include <string>
#include <vector>

namespace {

constexpr BYTE StreamVersion = 4;
constexpr DWORD ElementBytes = 20;
constexpr DWORD AppendOption = 0x1;
constexpr DWORD IdentifyOption = 0x2;

// Other variant types leave *out untouched, so callers preset it to the value they want for a
// missing number.
BOOL NumberOf(const VARIANT& value, LONG* out)
{
    if (value.vt == VT_I4)
        *out = value.lVal;
    else if (value.vt == VT_I2)
        *out = value.iVal;
    else
        return FALSE;
    return TRUE;
}

}  // namespace

CPropertyID::~CPropertyID() { SysFreeString(Text); }

HRESULT CPropertyID::get_ID(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = (LONG)ID;
    return S_OK;
}

HRESULT CPropertyID::put_ID(LONG value)
{
    ID = (DWORD)value;
    // The property type is derived again from the new ID, so a caller that wants another one has
    // to call put_PropType afterwards. Text is kept, and get_Text goes on preferring it.
    PropType = LvxInfo_PropertyType(ID);
    if (Owner != NULL)
        Owner->WriteThrough();
    return S_OK;
}

HRESULT CPropertyID::get_ItemType(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = ItemType;
    return S_OK;
}

HRESULT CPropertyID::put_ItemType(LONG value)
{
    ItemType = value;
    if (Owner != NULL)
        Owner->WriteThrough();
    return S_OK;
}

HRESULT CPropertyID::get_Text(BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    // An own name wins; otherwise the name is looked up from the ID and the item type. With
    // neither, the result is an empty string, not NULL.
    const WCHAR* Name = SysStringLen(Text) != 0 ? Text : LvxInfo_NameOf(LvxInfo_TypeBits(ID, ItemType));
    *value = SysAllocString(Name != NULL ? Name : u"");
    return *value != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPropertyID::put_Text(BSTR value)
{
    // Copying before the old text is freed keeps the element unchanged when memory runs out.
    BSTR Copy = SysAllocString(value != NULL ? value : u"");
    if (Copy == NULL)
        return E_OUTOFMEMORY;
    SysFreeString(Text);
    Text = Copy;
    // The lookup depends on ItemType, so the type has to be set before the text.
    ID = LvxInfo_NameToBitsInClass(Text, ItemType, LvxNamesStrict);
    // ID 1 is the bit for which WriteThrough passes on the name itself. Two names get special
    // values here: the link name keeps ID 1 but changes its property type, while "author" gets ID
    // 0x80000008, with property type 1 and item type 3 filled in only where they are still 0.
    if (ID == 1) {
        if (wcscmp(Text, u"link.jobTicket.destination") == 0) {
            PropType = (LONG)0x80000001;
        } else if (wcscmp(Text, u"author") == 0) {
            ID = 0x80000008;
            if (PropType == 0)
                PropType = 1;
            if (ItemType == 0)
                ItemType = 3;
        }
    }
    if (Owner != NULL)
        Owner->WriteThrough();
    return S_OK;
}

HRESULT CPropertyID::get_PropType(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = PropType;
    return S_OK;
}

HRESULT CPropertyID::put_PropType(LONG value)
{
    PropType = value;
    if (Owner != NULL)
        Owner->WriteThrough();
    return S_OK;
}

HRESULT CPropertyID::get_Flags(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = Flags;
    return S_OK;
}

HRESULT CPropertyID::put_Flags(LONG value)
{
    // WriteThrough does not use Flags, so no rebuild is needed.
    Flags = value;
    return S_OK;
}

CPropertyIDs::~CPropertyIDs()
{
    // Elements that outlive the list forget it.
    for (int i = 0; i < Elements.GetCapacity(); i++) {
        LvComPtr<IPropertyID> Element;
        if (Elements.GetAt(i, Element.Put()) == S_OK) {
            auto* Own = static_cast<CPropertyID*>(Element.Get());
            // Load can put elements of another list in here, and those keep their first owner;
            // only elements that point to this list are detached.
            if (Own->Owner == this)
                Own->Owner = NULL;
        }
    }
}

BOOL CPropertyIDs::FindInterface(REFIID riid, void** out) { return PropertyIdsBase::FindInterface(riid, out); }

HRESULT CPropertyIDs::FindExtraInterface(REFIID riid, void** out)
{
    return CPersistStream<CPropertyIDs>::Make(this, static_cast<IPropertyIDs*>(this), riid, out);
}

HRESULT CPropertyIDs::NewElement(CPropertyID** out)
{
    *out = NULL;
    LvComPtr<CPropertyID> Element;
    Element.Attach(new (std::nothrow) CPropertyID);
    if (!Element)
        return E_OUTOFMEMORY;
    // The back pointer lets the element's setters reach WriteThrough. It holds no reference, as
    // list and element would otherwise keep each other alive.
    Element->Owner = this;
    // The list holds the element; the caller borrows it.
    LV_RETURN_IF_FAILED(Elements.Add(static_cast<IPropertyID*>(Element.Get())));
    *out = Element.Get();
    return S_OK;
}

void CPropertyIDs::Compact() { Elements.Compact(); }

int CPropertyIDs::WriteThrough()
{
    if (Loading)
        return 2;
    if (Settings == NULL)
        return 1;
    // The words are rebuilt from nothing, because a bit of a removed element could not be taken
    // out alone: another element may have set it too.
    Settings->ResetQueriedPropertyIDs();
    for (int i = 0; i < Elements.GetCapacity(); i++) {
        LvComPtr<IPropertyID> Element;
        // Slots can be empty, so loops run to the capacity and skip what GetAt does not deliver.
        if (Elements.GetAt(i, Element.Put()) != S_OK)
            continue;
        LONG Type = 0, Id = 0;
        Element->get_ItemType(&Type);
        Element->get_ID(&Id);
        DWORD* Word = Settings->QueriedWord(Type);
        if (Word != NULL)
            *Word |= (DWORD)Id;
        // Bit 0 marks a property the words cannot express, so its name goes into the list of
        // custom names, which is created on first need.
        if (Id & 1) {
            LvBstr Name;
            if (SUCCEEDED(Element->get_Text(Name.Put()))) {
                if (Settings->CustomPropertyNames == NULL)
                    Settings->CustomPropertyNames = new (std::nothrow) TStringList;
                if (Settings->CustomPropertyNames != NULL)
                    Settings->CustomPropertyNames->AddNew(Name.Get());
            }
        }
    }
    return 0;
}

HRESULT CPropertyIDs::Add(VARIANT ID, VARIANT ItemType, IDispatch** PropertyID)
{
    if (PropertyID != NULL)
        *PropertyID = NULL;
    CPropertyID* Element = NULL;
    HRESULT Hr = NewElement(&Element);
    if (FAILED(Hr))
        return Hr;
    // The old value is restored later, not FALSE: within Load the flag must stay set, or each
    // added name would trigger a rebuild.
    BOOL WasLoading = Loading;
    Loading = TRUE;
    LONG Type = 0;
    // The type comes before the ID and text, since put_Text resolves the name within the element's
    // type.
    if (NumberOf(ItemType, &Type) && Type != 0)
        Element->put_ItemType(Type);
    LONG Word = 0;
    bool Named = ID.vt == VT_BSTR;
    if (Named)
        Word = (LONG)LvxInfo_NameToBitsInClass(ID.bstrVal != NULL ? ID.bstrVal : u"", Type, LvxNamesStrict);
    else
        NumberOf(ID, &Word);
    if (Word != 0)
        Element->put_ID(Word);
    // Only a name with bit 0 in its word is stored as text; for the others get_Text finds the name
    // from the ID. An ID that resolves to 0 still leaves an element in the list.
    if (Named && (Word & 1))
        Element->put_Text(ID.bstrVal);
    Loading = WasLoading;
    WriteThrough();
    if (PropertyID != NULL) {
        // NewElement only lent the pointer, so the caller's reference is added here.
        Element->AddRef();
        *PropertyID = static_cast<IPropertyID*>(Element);
    }
    return S_OK;
}

HRESULT CPropertyIDs::Remove(VARIANT Index)
{
    VARIANT Number;
    VariantInit(&Number);
    // The index is zero-based and may come in any type that converts to a number, such as the
    // string "2".
    if (FAILED(VariantChangeType(&Number, &Index, 0, VT_I4)))
        return E_INVALIDARG;
    if (Elements.GetCapacity() == 0)
        return E_POINTER;
    if (Number.lVal < 0 || Number.lVal >= Elements.GetCapacity())
        return E_INVALIDARG;
    HRESULT Hr = Elements.RemoveAt(Number.lVal);
    if (Hr != S_OK)
        return Hr;
    // Closing the gap moves later elements down, so indexes a caller has kept are no longer valid.
    Compact();
    WriteThrough();
    return S_OK;
}

HRESULT CPropertyIDs::Clear()
{
    Elements.DeleteAll();
    WriteThrough();
    return S_OK;
}

HRESULT CPropertyIDs::get_Count(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = Elements.GetCount();
    return S_OK;
}

HRESULT CPropertyIDs::get_PropertyID(VARIANT Index, IDispatch** value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    VARIANT Number;
    VariantInit(&Number);
    if (FAILED(VariantChangeType(&Number, &Index, 0, VT_I4)) || Number.lVal < 0 ||
        Number.lVal >= Elements.GetCapacity())
        return E_INVALIDARG;
    // The reference that GetAt hands out passes on to the caller.
    IPropertyID* Element = NULL;
    HRESULT Hr = Elements.GetAt(Number.lVal, &Element);
    if (Hr != S_OK)
        return Hr;
    *value = Element;
    return S_OK;
}

HRESULT CPropertyIDs::get_List(VARIANT Prefix, VARIANT Suffix, BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    std::u16string Out;
    std::vector<std::u16string> Seen;
    // A string prefix selects the wrapped form, and the suffix counts only then. For the names a,
    // b, a the plain form is "a,b," with a trailing comma, and with "<" and ">" it is "<a><b>".
    bool Wrapped = Prefix.vt == VT_BSTR;
    std::u16string Before = Wrapped && Prefix.bstrVal != NULL ? Prefix.bstrVal : u"";
    std::u16string After = Wrapped && Suffix.vt == VT_BSTR && Suffix.bstrVal != NULL ? Suffix.bstrVal : u"";
    for (int i = 0; i < Elements.GetCapacity(); i++) {
        LvComPtr<IPropertyID> Element;
        if (Elements.GetAt(i, Element.Put()) != S_OK)
            continue;
        BSTR Name = NULL;
        Element->get_Text(&Name);
        Element.Reset();
        std::u16string Text = Name != NULL ? Name : u"";
        SysFreeString(Name);
        bool Repeated = false;
        // Names are compared exactly, case included, and the first occurrence keeps its place.
        for (const std::u16string& Earlier : Seen)
            Repeated = Repeated || Earlier == Text;
        if (Text.empty() || Repeated)
            continue;
        Seen.push_back(Text);
        Out += Wrapped ? Before + Text + After : Text + u",";
    }
    *value = SysAllocStringLen(Out.data(), (UINT)Out.size());
    return *value != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPropertyIDs::Load(VARIANT PropNames, VARIANT Options)
{
    LvComPtr<IPropertyIDs> Other;
    if (PropNames.vt == VT_DISPATCH) {
        if (PropNames.pdispVal == NULL ||
            FAILED(PropNames.pdispVal->QueryInterface(IID_IPropertyIDs, Other.PutVoid())))
            return E_INVALIDARG;
    } else if (PropNames.vt != VT_BSTR) {
        return E_INVALIDARG;
    }
    DWORD Option = 0;
    LONG Number = 0;
    // A number carries the options in its low bits and an item type in its high word: 0x00030001
    // appends and gives each name type 3. A string can only set the two option bits, by containing
    // their words in lower case.
    if (NumberOf(Options, &Number)) {
        Option = (DWORD)Number;
    } else if (Options.vt == VT_BSTR && Options.bstrVal != NULL) {
        std::u16string Words = Options.bstrVal;
        if (Words.find(u"append") != std::u16string::npos)
            Option |= AppendOption;
        if (Words.find(u"identify") != std::u16string::npos)
            Option |= IdentifyOption;
    }
    if (Option & AppendOption)
        Compact();
    else
        Elements.DeleteAll();
    Loading = TRUE;
    HRESULT Hr = S_OK;
    if (Other.Get() != NULL) {
        auto* Source = static_cast<CPropertyIDs*>(Other.Get());
        for (int i = 0; i < Source->Elements.GetCapacity() && SUCCEEDED(Hr); i++) {
            LvComPtr<IPropertyID> Element;
            if (Source->Elements.GetAt(i, Element.Put()) != S_OK)
                continue;
            // The element is shared, not copied: a change through either list shows in both, and
            // its Owner remains the list that created it.
            Hr = Elements.Add(Element.Get());
        }
        Other.Reset();
    } else {
        QuotedCSVEnumerator Names(PropNames.bstrVal != NULL ? PropNames.bstrVal : u"");
        // The enumerator counts from 1.
        for (int n = 1; n <= Names.GetCount() && SUCCEEDED(Hr); n++) {
            const WCHAR* Name = Names.GetAt(n);
            VARIANT Id, Type;
            VariantInit(&Id);
            VariantInit(&Type);
            Type.vt = VT_I4;
            // With identify, the name is resolved to its ID and the type follows from that.
            // Without it Id stays empty, so the element keeps ID 0 and adds nothing to the
            // settings' words.
            if (Option & IdentifyOption) {
                Id.vt = VT_I4;
                Id.lVal = (LONG)LvxInfo_NameToBits(Name);
                Type.lVal = LvxInfo_ClassOfId((DWORD)Id.lVal);
            } else {
                Type.lVal = (LONG)(Option >> 16);
            }
            LvComPtr<IDispatch> Added;
            Hr = Add(Id, Type, Added.Put());
            if (SUCCEEDED(Hr)) {
                auto* Element = static_cast<CPropertyID*>(static_cast<IPropertyID*>(Added.Get()));
                // The text is set directly because put_Text would look up the name and overwrite
                // the ID chosen above.
                SysFreeString(Element->Text);
                Element->Text = SysAllocString(Name);
            }
        }
    }
    Loading = FALSE;
    // After a failure the elements added so far stay in the list, but the settings are not
    // rebuilt.
    if (SUCCEEDED(Hr))
        WriteThrough();
    return Hr;
}

HRESULT CPropertyIDs::LoadStream(IStream* stream)
{
    BYTE Header[8];
    ULONG Read = 0;
    HRESULT Hr = stream->Read(Header, sizeof Header, &Read);
    if (FAILED(Hr))
        return Hr;
    // The version is tested before the length, so a short record of another version gives
    // E_INVALIDARG and not E_FAIL.
    if (Read >= 1 && Header[0] != StreamVersion)
        return E_INVALIDARG;
    if (Read < sizeof Header)
        return E_FAIL;
    DWORD Count;
    memcpy(&Count, Header + 4, 4);
    ULONGLONG Remaining = 0;
    // An element takes at least 20 bytes, so with 50 bytes left a count above 2 is refused. The
    // old list is dropped only after this check, and a bad head leaves it intact.
    if (!Stream_BytesLeft(stream, Remaining) || Count > Remaining / ElementBytes)
        return E_FAIL;
    Elements.DeleteAll();
    BOOL WasLoading = Loading;
    Loading = TRUE;
    for (DWORD i = 0; i < Count && SUCCEEDED(Hr); i++) {
        DWORD Fields[5];
        Hr = Stream_ReadExact(stream, Fields, sizeof Fields);
        if (FAILED(Hr))
            break;
        DWORD Length = Fields[2];
        // The length counts characters of two bytes: 10 bytes left allow at most 5. Checking first
        // keeps a damaged length from causing a huge allocation.
        if (!Stream_BytesLeft(stream, Remaining) || Length > Remaining / sizeof(WCHAR)) {
            Hr = E_FAIL;
            break;
        }
        BSTR Text = Length != 0 ? SysAllocStringLen(NULL, Length) : NULL;
        if (Length != 0 && Text == NULL) {
            Hr = E_OUTOFMEMORY;
            break;
        }
        if (Length != 0 && FAILED(Hr = Stream_ReadExact(stream, Text, Length * sizeof(WCHAR)))) {
            SysFreeString(Text);
            break;
        }
        CPropertyID* Element = NULL;
        Hr = NewElement(&Element);
        if (FAILED(Hr)) {
            SysFreeString(Text);
            break;
        }
        // The fields are set directly, as put_ID would replace the stored property type with a
        // derived one. From here the element owns Text and frees it.
        Element->ID = Fields[0];
        Element->ItemType = (LONG)Fields[1];
        Element->PropType = (LONG)Fields[3];
        Element->Flags = (LONG)Fields[4];
        Element->Text = Text;
    }
    // WriteThrough is not called here, so the settings' words remain as they were until the next
    // rebuild. After an error the list keeps the elements read so far.
    Loading = WasLoading;
    return Hr;
}

HRESULT CPropertyIDs::SaveStream(IStream* stream, DWORD flags)
{
    BYTE Header[8] = {StreamVersion, 0, 0, 0};
    // LoadStream reads exactly this many elements, so the count has to match the records written
    // below.
    DWORD Count = (DWORD)Elements.GetCount();
    memcpy(Header + 4, &Count, 4);
    HRESULT Hr = stream->Write(Header, sizeof Header, NULL);
    for (int i = 0; i < Elements.GetCapacity() && SUCCEEDED(Hr); i++) {
        LvComPtr<IPropertyID> Element;
        if (Elements.GetAt(i, Element.Put()) != S_OK)
            continue;
        LONG Id = 0, Type = 0, PropType = 0, Flags = 0;
        Element->get_ID(&Id);
        Element->get_ItemType(&Type);
        Element->get_PropType(&PropType);
        Element->get_Flags(&Flags);
        auto* Own = static_cast<CPropertyID*>(Element.Get());
        // The stored text is taken instead of get_Text, so a name that follows from the ID is
        // saved with length 0. A text of 6 characters makes a record of 20 + 12 = 32 bytes.
        DWORD Length = SysStringLen(Own->Text);
        DWORD Fields[5] = {(DWORD)Id, (DWORD)Type, Length, (DWORD)PropType, (DWORD)Flags};
        Hr = stream->Write(Fields, sizeof Fields, NULL);
        if (SUCCEEDED(Hr) && Length != 0)
            Hr = stream->Write(Own->Text, Length * sizeof(WCHAR), NULL);
    }
    return SUCCEEDED(Hr) ? stream->Commit(STGC_DEFAULT) : Hr;
}
