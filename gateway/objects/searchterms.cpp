/*
 * Builds a search condition as a tree, renders it as XML text and saves it to or loads it from a
 * stream. A collection holds groups, and a group holds terms and at most one nested collection, so
 * conditions can nest to further depth. Text is assembled bottom up: get_XMLText of a level
 * gathers the texts of its children and joins them with its own conjunct. Streams run top down: a
 * head with a version, lengths and counts, then the texts, then the children. LoadStream must read
 * the parts in the order SaveStream writes them, so the two change together, along with the
 * version and head sizes.
 */
#include "gateway/objects/searchterms.h"

#include "gateway/objects/lvauthenticator.h"
#include "gateway/base/persiststream.h"
#include "gateway/base/propertyaccess.h"
#include "gateway/objects/searchdate.h"

#include "ole32/ole32.h"
#include "support/comptr.h"
#include "support/wstring.h"

#include <new>
#include <string>
#include <vector>

namespace {

// Goes into the first byte of the three heads, and LoadStream passes it to Stream_ReadRecord as
// the version to expect.
constexpr BYTE StreamVersion = 2;
// Layout of a term head: version at 0, name length at 4, operator length at 8, value type at 16;
// the other bytes stay zero.
constexpr ULONG TermHeadBytes = 20;
// Four bytes with the version, then four DWORDs: 4 + 4 * 4 = 20.
constexpr ULONG GroupHeadBytes = 20;
// Four bytes with the version, then two DWORDs: 4 + 2 * 4 = 12.
constexpr ULONG CollectionHeadBytes = 12;
// The least a saved term holds: its head and the type of an empty value.
constexpr ULONG LeastTermBytes = TermHeadBytes + 2;

// The caller owns the copy and frees it. An unset (null) field comes back as an empty string,
// because SysStringLen of null is 0 and SysAllocStringLen then still allocates.
HRESULT CopyOut(BSTR text, BSTR* out)
{
    if (out == NULL)
        return E_POINTER;
    *out = SysAllocStringLen(text, SysStringLen(text));
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT Store(BSTR& field, const WCHAR* text, UINT length)
{
    // The copy is made before the old text is freed, so the field keeps its value when memory runs
    // out, and text may point into the field itself.
    BSTR Copy = SysAllocStringLen(text, length);
    if (Copy == NULL)
        return E_OUTOFMEMORY;
    SysFreeString(field);
    field = Copy;
    return S_OK;
}

// Null is stored as an empty string, so after a put the field is no longer null.
// CSearchTerm::get_XMLText relies on this difference: it refuses a null name or operator but not
// an empty one.
HRESULT StoreBstr(BSTR& field, BSTR value) { return Store(field, value != NULL ? value : u"", SysStringLen(value)); }

bool EqualsNoCase(BSTR text, const WCHAR* word) { return text != NULL && _wcsicmp(text, word) == 0; }

// Parts joined by the conjunct's element; a single part stands alone
// unless the conjunct negates it.
std::u16string Joined(const std::vector<std::u16string>& parts, const std::u16string& conjunct)
{
    if (parts.empty())
        return std::u16string();
    // With "and" or "or", one part A needs no wrapper and is returned as it is. With "not" the
    // wrapper carries the meaning, so A becomes <not>, A, </not>. The comparison is
    // case-sensitive.
    if (parts.size() == 1 && conjunct != u"not")
        return parts[0];
    std::u16string Out = u"<" + conjunct + u">\r\n";
    for (const std::u16string& Part : parts)
        Out += Part;
    return Out + u"</" + conjunct + u">\r\n";
}

// The XMLText of an element of a list, appended to parts when not empty.
template <typename T> HRESULT AddPart(T* element, std::vector<std::u16string>& parts)
{
    BSTR Text = NULL;
    HRESULT Hr = element->get_XMLText(&Text);
    if (SUCCEEDED(Hr) && SysStringLen(Text) != 0)
        parts.emplace_back(Text, SysStringLen(Text));
    // Text is freed on failure too; it was set to null beforehand, and SysFreeString accepts null.
    SysFreeString(Text);
    return Hr;
}

// Walks slots up to the capacity, not the count, since a list may have empty slots; those are
// skipped. The first element whose text fails ends the walk, so one term without a name or
// operator makes the text of the entire tree above it fail.
template <typename T> HRESULT PartsOf(CObjCollection<T>& list, std::vector<std::u16string>& parts)
{
    for (int i = 0; i < list.GetCapacity(); i++) {
        LvComPtr<T> Element;
        if (list.GetAt(i, Element.Put()) != S_OK)
            continue;
        HRESULT Hr = AddPart(Element.Get(), parts);
        Element.Reset();
        if (FAILED(Hr))
            return Hr;
    }
    return S_OK;
}

// Removal by slot number or by the object itself; the list is compacted.
template <typename T> HRESULT RemoveFrom(CObjCollection<T>& list, const VARIANT& index, REFIID iid)
{
    HRESULT Hr;
    // A number is a zero-based slot, checked against the capacity. A list without slots gives
    // E_POINTER, while a slot out of range gives E_INVALIDARG.
    if (index.vt == VT_I4 || index.vt == VT_I2) {
        LONG Slot = index.vt == VT_I4 ? index.lVal : index.iVal;
        if (list.GetCapacity() == 0)
            return E_POINTER;
        if (Slot < 0 || Slot >= list.GetCapacity())
            return E_INVALIDARG;
        Hr = list.RemoveAt(Slot);
    } else if (index.vt == VT_DISPATCH) {
        LvComPtr<T> Element;
        // The object is asked for the list's own interface first, because IndexOf has to look for
        // the kind of pointer the list stores, not the IDispatch pointer the caller passed.
        if (index.pdispVal == NULL || FAILED(index.pdispVal->QueryInterface(iid, Element.PutVoid())))
            return E_INVALIDARG;
        int Slot = list.IndexOf(Element.Get());
        Element.Reset();
        if (Slot < 0)
            return E_INVALIDARG;
        Hr = list.RemoveAt(Slot);
    } else {
        return E_INVALIDARG;
    }
    // Compacting closes the gap, so later elements move down: after slot 1 of 3 is removed, the
    // former slot 2 is slot 1. Callers removing several by number should go from the highest down.
    if (Hr == S_OK)
        list.Compact();
    return Hr;
}

template <typename T> HRESULT ElementAt(CObjCollection<T>& list, LONG index, IDispatch** value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    // The index counts live elements, so it is checked against GetCount. Compact must run before
    // GetAt, so that the position among live elements and the slot number are the same.
    if (index < 0 || index >= list.GetCount())
        return E_INVALIDARG;
    list.Compact();
    T* Element = NULL;
    HRESULT Hr = list.GetAt(index, &Element);
    if (Hr == S_OK)
        *value = Element;
    return Hr;
}

// ---- Stream forms ----

HRESULT WriteAll(IStream* stream, const void* bytes, ULONG count)
{
    // Returning early also allows a null pointer with no bytes, as for an unset BSTR.
    if (count == 0)
        return S_OK;
    ULONG Written = 0;
    HRESULT Hr = stream->Write(bytes, count, &Written);
    // A write that succeeds but stores fewer bytes than asked is turned into an error, so a
    // cut-off record is not taken for a saved one.
    return FAILED(Hr) ? Hr : Written == count ? S_OK : STG_E_MEDIUMFULL;
}

// Writes the characters without a terminator or length; the length has to be in the head already.
HRESULT WriteText(IStream* stream, BSTR text) { return WriteAll(stream, text, SysStringLen(text) * sizeof(WCHAR)); }

// A count read from a stream: at most as many items of least bytes as the
// stream still holds.
bool Fits(IStream* stream, DWORD count, ULONGLONG least)
{
    ULONGLONG Left = 0;
    // Dividing what is left, rather than multiplying the count, avoids overflow with a huge count.
    // With 220 bytes left and 22 per term, 10 terms pass and 11 do not.
    return Stream_BytesLeft(stream, Left) && count <= Left / least;
}

// chars characters into field (an empty text for none).
HRESULT ReadText(IStream* stream, DWORD chars, BSTR& field)
{
    // The length comes from the stream, so it is checked before memory is allocated for it: 5
    // characters need at least 10 bytes left.
    if (!Fits(stream, chars, sizeof(WCHAR)))
        return E_FAIL;
    BSTR Text = SysAllocStringLen(NULL, chars);
    if (Text == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = Stream_ReadExact(stream, Text, chars * sizeof(WCHAR));
    if (FAILED(Hr)) {
        SysFreeString(Text);
        return Hr;
    }
    // The old text is released only after the whole read succeeded; on failure the field is
    // unchanged.
    SysFreeString(field);
    field = Text;
    return S_OK;
}

// Number of payload bytes for types stored by value, or (ULONG)-1 for types that need their own
// form (strings, objects) or cannot be saved. WriteVariant and ReadVariant both use it, so
// changing a size here changes the stream format.
ULONG FixedSizeOf(VARTYPE type)
{
    switch (type) {
    case VT_EMPTY:
    case VT_NULL:
        return 0;
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_R8:
    case VT_DATE:
    case VT_CY:
    case VT_I8:
    case VT_UI8:
        return 8;
    default:
        return (ULONG)-1;
    }
}

HRESULT WriteObject(IStream* stream, IUnknown* object)
{
    // Without an object a null class id is written, which ReadObject turns back into a null
    // pointer.
    if (object == NULL)
        return OleSaveToStream(NULL, stream);
    LvComPtr<IPersistStream> Persist;
    HRESULT Hr = object->QueryInterface(IID_IPersistStream, Persist.PutVoid());
    if (FAILED(Hr))
        return Hr;
    Hr = OleSaveToStream(Persist.Get(), stream);
    return Hr;
}

HRESULT WriteVariant(IStream* stream, const VARIANT& value)
{
    VARTYPE Type = value.vt;
    // The type goes first, since ReadVariant chooses the form of the payload from it.
    HRESULT Hr = WriteAll(stream, &Type, sizeof Type);
    if (FAILED(Hr))
        return Hr;
    ULONG Fixed = FixedSizeOf(Type);
    // The members of the VARIANT union start at the same address, so the first Fixed bytes at
    // llVal are the value for any of these types.
    if (Fixed != (ULONG)-1)
        return WriteAll(stream, &value.llVal, Fixed);
    if (Type == VT_BSTR) {
        // The byte count includes the terminator: "abc" gives (3 + 1) * 2 = 8, and an empty string
        // gives 2. A null string gives 0, which keeps null and empty apart when read back.
        DWORD Bytes = value.bstrVal != NULL ? (SysStringLen(value.bstrVal) + 1) * sizeof(WCHAR) : 0;
        Hr = WriteAll(stream, &Bytes, sizeof Bytes);
        return SUCCEEDED(Hr) ? WriteAll(stream, value.bstrVal, Bytes) : Hr;
    }
    if (Type == VT_UNKNOWN || Type == VT_DISPATCH)
        return WriteObject(stream, value.punkVal);
    return E_INVALIDARG;
}

// Objects in a saved value are made only of the search classes: a stream
// decides nothing else about what this process creates.
bool IsSearchClass(const CLSID& clsid)
{
    return clsid == CLSID_SearchRequest || clsid == CLSID_SearchTerm || clsid == CLSID_SearchTerms ||
           clsid == CLSID_SearchTermsCollection;
}

HRESULT ReadObject(IStream* stream, VARTYPE type, VARIANT& out)
{
    CLSID Clsid;
    HRESULT Hr = Stream_ReadExact(stream, &Clsid, sizeof Clsid);
    if (FAILED(Hr))
        return Hr;
    // The type and a null pointer are set before the class is checked, so ReadVariant can call
    // VariantClear on the result whichever way this returns.
    out.vt = type;
    out.punkVal = NULL;
    if (Clsid == CLSID{})
        return S_OK;
    if (!IsSearchClass(Clsid))
        return E_INVALIDARG;
    LARGE_INTEGER Back;
    // OleLoadFromStream reads the class id itself, so the stream is moved back over the 16 bytes
    // just read for the check.
    Back.QuadPart = -(LONGLONG)sizeof Clsid;
    Hr = stream->Seek(Back, STREAM_SEEK_CUR, NULL);
    if (FAILED(Hr))
        return Hr;
    void* Object = NULL;
    // The interface asked for must match the variant type, because the pointer is stored in the
    // union and later used as that type.
    Hr = OleLoadFromStream(stream, type == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &Object);
    if (FAILED(Hr)) {
        out.vt = VT_EMPTY;
        return Hr;
    }
    out.punkVal = (IUnknown*)Object;
    return S_OK;
}

HRESULT ReadVariant(IStream* stream, VARIANT& out)
{
    VARTYPE Type;
    HRESULT Hr = Stream_ReadExact(stream, &Type, sizeof Type);
    if (FAILED(Hr))
        return Hr;
    // The value is built in a local variant and moved into out only when complete; a failed read
    // leaves out as it was.
    VARIANT Value;
    VariantInit(&Value);
    ULONG Fixed = FixedSizeOf(Type);
    if (Fixed != (ULONG)-1) {
        Hr = Stream_ReadExact(stream, &Value.llVal, Fixed);
        Value.vt = Type;
    } else if (Type == VT_BSTR) {
        DWORD Bytes = 0;
        Hr = Stream_ReadExact(stream, &Bytes, sizeof Bytes);
        // The count must be a whole number of characters and fit in the rest of the stream. The
        // first test also rules out 1, which would make the character count below wrap around.
        if (SUCCEEDED(Hr) && Bytes != 0 && (Bytes % sizeof(WCHAR) != 0 || !Fits(stream, Bytes, 1)))
            Hr = E_FAIL;
        Value.vt = VT_BSTR;
        Value.bstrVal = NULL;
        if (SUCCEEDED(Hr) && Bytes != 0) {
            // Undoes the count made by WriteVariant: 8 bytes are 8 / 2 - 1 = 3 characters. The
            // terminator is then read separately, so that the stream stands at the start of the
            // next record.
            Hr = ReadText(stream, Bytes / sizeof(WCHAR) - 1, Value.bstrVal);
            WCHAR End = 0;
            if (SUCCEEDED(Hr))
                Hr = Stream_ReadExact(stream, &End, sizeof End);
        }
    } else if (Type == VT_UNKNOWN || Type == VT_DISPATCH) {
        Hr = ReadObject(stream, Type, Value);
    } else {
        Hr = E_INVALIDARG;
    }
    if (FAILED(Hr)) {
        VariantClear(&Value);
        return Hr;
    }
    VariantClear(&out);
    // A plain assignment moves ownership of the string or object to out, so Value must not be
    // cleared after it.
    out = Value;
    return S_OK;
}

ULONGLONG StreamPosition(IStream* stream)
{
    // Seeking by zero from the current position moves nothing and reports where the stream stands.
    LARGE_INTEGER Zero;
    Zero.QuadPart = 0;
    ULARGE_INTEGER At;
    At.QuadPart = 0;
    stream->Seek(Zero, STREAM_SEEK_CUR, &At);
    return At.QuadPart;
}

// Commits only after success and otherwise hands the earlier error through. Children commit for
// themselves, so saving a tree commits once per term, group and saved collection.
HRESULT Commit(IStream* stream, HRESULT hr) { return SUCCEEDED(hr) ? stream->Commit(STGC_DEFAULT) : hr; }

}  // namespace

// ---- SearchTerm ----

CSearchTerm::CSearchTerm() { VariantInit(&Value); }

CSearchTerm::~CSearchTerm()
{
    SysFreeString(Name);
    SysFreeString(Operator);
    VariantClear(&Value);
}

HRESULT CSearchTerm::FindExtraInterface(REFIID riid, void** out)
{
    // Stream support comes from a CPersistStream made for this object, not from an interface of
    // the class itself.
    return CPersistStream<CSearchTerm>::Make(this, static_cast<ISearchTerm*>(this), riid, out);
}

HRESULT CSearchTerm::get_Name(BSTR* value) { return CopyOut(Name, value); }
HRESULT CSearchTerm::put_Name(BSTR value) { return StoreBstr(Name, value); }
HRESULT CSearchTerm::get_Operator(BSTR* value) { return CopyOut(Operator, value); }
HRESULT CSearchTerm::put_Operator(BSTR value) { return StoreBstr(Operator, value); }

HRESULT CSearchTerm::get_Value(VARIANT* value)
{
    if (value == NULL)
        return E_POINTER;
    // VariantCopy clears its destination first, so the caller's variant, which may be
    // uninitialized, is initialized before it.
    VariantInit(value);
    return VariantCopy(value, &Value);
}

HRESULT CSearchTerm::put_Value(VARIANT value)
{
    VARIANT Copy;
    VariantInit(&Copy);
    // Copying first keeps the old value when the copy fails, for instance for lack of memory.
    HRESULT Hr = VariantCopy(&Copy, &value);
    if (FAILED(Hr))
        return Hr;
    VariantClear(&Value);
    Value = Copy;
    return S_OK;
}

HRESULT CSearchTerm::get_XMLText(BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    // Both give element names in the text, so a term that was never given one of them has no text
    // at all.
    if (Name == NULL || Operator == NULL)
        return E_POINTER;
    std::u16string Literal;
    bool InCData = false;
    // Dates and strings are put in a CDATA section, other types appear as their converted text,
    // and an empty value gives an empty literal. Name "size", operator "gt" and the VT_I4 value
    // 100 give <gt><prop><size/></prop><literal>100</literal></gt>.
    if (Value.vt == VT_DATE) {
        // The flag for "creationdate" is passed on in any letter case of the name. A date only
        // gets here through put_Value or a stream, as CSearchTerms::Add turns dates into text at
        // once.
        FormatSearchDate(Value.date, EqualsNoCase(Name, u"creationdate"), false, Literal);
        InCData = true;
    } else if (Value.vt == VT_BSTR || Value.vt == (VT_BSTR | VT_BYREF)) {
        BSTR Text = Value.vt == VT_BSTR ? Value.bstrVal : *(BSTR*)Value.byref;
        Literal.assign(Text != NULL ? Text : u"", SysStringLen(Text));
        InCData = true;
    } else if (Value.vt != VT_EMPTY) {
        VARIANT Text;
        VariantInit(&Text);
        if (FAILED(VariantChangeType(&Text, &Value, 0, VT_BSTR)))
            return E_FAIL;
        Literal.assign(Text.bstrVal != NULL ? Text.bstrVal : u"", SysStringLen(Text.bstrVal));
        VariantClear(&Text);
    }
    std::u16string Op(Operator, SysStringLen(Operator));
    std::u16string Out = u"<" + Op + u"><prop><" + std::u16string(Name, SysStringLen(Name)) + u"/></prop><literal>";
    Out += InCData ? u"<![CDATA[" + Cdata_Split(Literal) + u"]]>" : Literal;
    Out += u"</literal></" + Op + u">";
    return TextOut(Out, value);
}

HRESULT CSearchTerm::LoadStream(IStream* stream)
{
    BYTE Head[TermHeadBytes];
    // Until the head has been accepted the term is unchanged. After that the old contents are
    // dropped, and a later failure leaves the term partly filled.
    HRESULT Hr = Stream_ReadRecord(stream, Head, sizeof Head, StreamVersion);
    if (FAILED(Hr))
        return Hr;
    DWORD NameChars, OperatorChars;
    memcpy(&NameChars, Head + 4, 4);
    memcpy(&OperatorChars, Head + 8, 4);
    SysFreeString(Name);
    SysFreeString(Operator);
    Name = Operator = NULL;
    VariantClear(&Value);
    Hr = ReadText(stream, NameChars, Name);
    if (SUCCEEDED(Hr))
        Hr = ReadText(stream, OperatorChars, Operator);
    if (SUCCEEDED(Hr))
        Hr = ReadVariant(stream, Value);
    return Hr;
}

HRESULT CSearchTerm::SaveStream(IStream* stream, DWORD)
{
    BYTE Head[TermHeadBytes] = {StreamVersion};
    DWORD NameChars = SysStringLen(Name), OperatorChars = SysStringLen(Operator);
    memcpy(Head + 4, &NameChars, 4);
    memcpy(Head + 8, &OperatorChars, 4);
    // LoadStream does not use this copy of the type; it goes by the one WriteVariant puts in front
    // of the value.
    memcpy(Head + 16, &Value.vt, 2);
    HRESULT Hr = WriteAll(stream, Head, sizeof Head);
    if (SUCCEEDED(Hr))
        Hr = WriteText(stream, Name);
    if (SUCCEEDED(Hr))
        Hr = WriteText(stream, Operator);
    if (FAILED(Hr))
        return Hr;
    // The position is kept so that a value that fails halfway can be overwritten from its first
    // byte.
    ULONGLONG ValueAt = StreamPosition(stream);
    if (FAILED(WriteVariant(stream, Value))) {
        // A value that cannot be saved is saved as none: the term stays loadable.
        LARGE_INTEGER Back;
        Back.QuadPart = (LONGLONG)ValueAt;
        // Without going back, the type already written for the failed value would be read as the
        // term's value, and the records after it would be out of step.
        Hr = stream->Seek(Back, STREAM_SEEK_SET, NULL);
        VARIANT Empty;
        VariantInit(&Empty);
        if (SUCCEEDED(Hr))
            Hr = WriteVariant(stream, Empty);
    }
    return Commit(stream, Hr);
}

// ---- SearchTerms ----

CSearchTerms::~CSearchTerms()
{
    SysFreeString(ID);
    SysFreeString(Conjunct);
    if (Nested != NULL)
        Nested->Release();
}

HRESULT CSearchTerms::FindExtraInterface(REFIID riid, void** out)
{
    return CPersistStream<CSearchTerms>::Make(this, static_cast<ISearchTerms*>(this), riid, out);
}

HRESULT CSearchTerms::get_Count(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = Terms.GetCount();
    return S_OK;
}

HRESULT CSearchTerms::get_ID(BSTR* value) { return CopyOut(ID, value); }
HRESULT CSearchTerms::put_ID(BSTR value) { return StoreBstr(ID, value); }

HRESULT CSearchTerms::get_Conjunct(BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    // Reading the property stores the default "or" in the object, so it is also saved from then
    // on. get_XMLText uses the same default without storing it, and the two must agree.
    if (SysStringLen(Conjunct) == 0) {
        HRESULT Hr = Store(Conjunct, u"or", 2);
        if (FAILED(Hr))
            return Hr;
    }
    return CopyOut(Conjunct, value);
}

HRESULT CSearchTerms::put_Conjunct(BSTR value) { return StoreBstr(Conjunct, value); }

HRESULT CSearchTerms::Add(VARIANT Name, VARIANT Operator, VARIANT Value, IDispatch** NewTerm)
{
    if (NewTerm != NULL)
        *NewTerm = NULL;
    // VT_ERROR counts as absent because Automation passes an omitted optional argument that way.
    auto IsAbsent = [](const VARIANT& v) { return v.vt == VT_EMPTY || v.vt == VT_ERROR; };
    for (const VARIANT* Text : {&Name, &Operator})
        if (!IsAbsent(*Text) && Text->vt != VT_BSTR)
            return E_INVALIDARG;
    // Attach takes over the first reference of the new object, so the term is released on the
    // early returns as well. The caller's pointer gets a reference of its own further down.
    LvComPtr<CSearchTerm> Term;
    Term.Attach(new (std::nothrow) CSearchTerm);
    if (Term.Get() == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = S_OK;
    // Name and operator have to be set before the value, because the formatting of a date depends
    // on both.
    if (Name.vt == VT_BSTR)
        Hr = Term->put_Name(Name.bstrVal);
    if (SUCCEEDED(Hr) && Operator.vt == VT_BSTR)
        Hr = Term->put_Operator(Operator.bstrVal);
    if (SUCCEEDED(Hr) && !IsAbsent(Value)) {
        if (Value.vt == VT_DATE) {
            std::u16string Text;
            // The flag handed to FormatSearchDate is false for "gte" and true for any other
            // operator or none. The comparison is case-sensitive, unlike the one for the name.
            bool GreaterOrEqual = Term->Operator != NULL && wcscmp(Term->Operator, u"gte") == 0;
            FormatSearchDate(Value.date, EqualsNoCase(Term->Name, u"creationdate"), !GreaterOrEqual, Text);
            Term->Value.vt = VT_BSTR;
            Term->Value.bstrVal = SysAllocStringLen(Text.data(), (UINT)Text.size());
            if (Term->Value.bstrVal == NULL)
                Hr = E_OUTOFMEMORY;
        } else if (Value.vt == VT_BOOL) {
            // Stored as a number so that the text shows 1 or 0; VARIANT_TRUE itself is -1.
            Term->Value.vt = VT_I2;
            Term->Value.iVal = Value.boolVal != VARIANT_FALSE ? 1 : 0;
        } else if (Value.vt == VT_I2 || Value.vt == VT_I4 || Value.vt == VT_R4 || Value.vt == VT_R8 ||
                   Value.vt == VT_BSTR) {
            Hr = Term->put_Value(Value);
        } else {
            Hr = E_INVALIDARG;
        }
    }
    if (SUCCEEDED(Hr))
        Hr = Terms.Add(static_cast<ISearchTerm*>(Term.Get()));
    if (SUCCEEDED(Hr) && NewTerm != NULL) {
        Term->AddRef();
        *NewTerm = static_cast<ISearchTerm*>(Term.Get());
    }
    return Hr;
}

HRESULT CSearchTerms::Remove(VARIANT Index)
{
    if (Index.vt != VT_BSTR)
        return RemoveFrom(Terms, Index, IID_ISearchTerm);
    for (int i = 0; i < Terms.GetCapacity(); i++) {
        LvComPtr<ISearchTerm> Term;
        if (Terms.GetAt(i, Term.Put()) != S_OK)
            continue;
        // The cast relies on the list holding only CSearchTerm objects, which is what Add and
        // LoadStream put in. An implementation of ISearchTerm of another class must not be added.
        BSTR Name = static_cast<CSearchTerm*>(Term.Get())->Name;
        // Names are compared case-sensitively, and a null name equals an empty one. Only the first
        // match is removed; further terms of the same name need further calls.
        bool Match = std::u16string(Name != NULL ? Name : u"") == (Index.bstrVal != NULL ? Index.bstrVal : u"");
        Term.Reset();
        if (Match) {
            Terms.RemoveAt(i);
            Terms.Compact();
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT CSearchTerms::get_Term(LONG Index, IDispatch** value) { return ElementAt(Terms, Index, value); }

HRESULT CSearchTerms::get_NestedTerms(IDispatch** value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    // Created on first request and kept: the group holds one reference until its destructor or
    // LoadStream, and the caller receives another.
    if (Nested == NULL) {
        Nested = new (std::nothrow) CSearchTermsCollection;
        if (Nested == NULL)
            return E_OUTOFMEMORY;
    }
    Nested->AddRef();
    *value = static_cast<ISearchTermsCollection*>(Nested);
    return S_OK;
}

HRESULT CSearchTerms::get_XMLText(BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    std::vector<std::u16string> Parts;
    // The nested collection comes before the group's own terms, the same order as in the stream. A
    // collection without text adds no part, so it does not cause a wrapper around a single term.
    HRESULT Hr = Nested != NULL ? AddPart(Nested, Parts) : S_OK;
    if (SUCCEEDED(Hr))
        Hr = PartsOf(Terms, Parts);
    if (FAILED(Hr))
        return Hr;
    std::u16string Word = SysStringLen(Conjunct) != 0 ? std::u16string(Conjunct, SysStringLen(Conjunct)) : u"or";
    return TextOut(Joined(Parts, Word), value);
}

HRESULT CSearchTerms::LoadStream(IStream* stream)
{
    BYTE Head[GroupHeadBytes];
    HRESULT Hr = Stream_ReadRecord(stream, Head, sizeof Head, StreamVersion);
    if (FAILED(Hr))
        return Hr;
    DWORD ConjunctChars, IdChars, TermCount, NestedCount;
    memcpy(&ConjunctChars, Head + 4, 4);
    memcpy(&IdChars, Head + 8, 4);
    memcpy(&TermCount, Head + 12, 4);
    memcpy(&NestedCount, Head + 16, 4);
    SysFreeString(ID);
    SysFreeString(Conjunct);
    ID = Conjunct = NULL;
    Terms.DeleteAll();
    if (Nested != NULL)
        Nested->Release();
    Nested = NULL;
    // The ID text comes before the conjunct text, although the head lists their lengths the other
    // way round.
    Hr = ReadText(stream, IdChars, ID);
    if (SUCCEEDED(Hr))
        Hr = ReadText(stream, ConjunctChars, Conjunct);
    // Both counts are checked against the bytes left before any child is created, using the least
    // size a child can have. A term takes at least 22 bytes, a group at least its head of 20.
    if (SUCCEEDED(Hr) && (!Fits(stream, TermCount, LeastTermBytes) || !Fits(stream, NestedCount, GroupHeadBytes)))
        Hr = E_FAIL;
    // The collection's own record is present only when the count is not zero. The count here
    // serves as that signal; the collection reads its number of groups from its own head.
    if (SUCCEEDED(Hr) && NestedCount != 0) {
        Nested = new (std::nothrow) CSearchTermsCollection;
        Hr = Nested != NULL ? Nested->LoadStream(stream) : E_OUTOFMEMORY;
    }
    for (DWORD i = 0; i < TermCount && SUCCEEDED(Hr); i++) {
        LvComPtr<CSearchTerm> Term;
        Term.Attach(new (std::nothrow) CSearchTerm);
        if (Term.Get() == NULL)
            return E_OUTOFMEMORY;
        Hr = Term->LoadStream(stream);
        if (SUCCEEDED(Hr))
            Hr = Terms.Add(static_cast<ISearchTerm*>(Term.Get()));
    }
    return Hr;
}

HRESULT CSearchTerms::SaveStream(IStream* stream, DWORD flags)
{
    BYTE Head[GroupHeadBytes] = {StreamVersion};
    // The order must match the offsets in LoadStream: conjunct length at 4, ID length at 8, terms
    // at 12, nested groups at 16.
    DWORD Fields[4] = {SysStringLen(Conjunct), SysStringLen(ID), (DWORD)Terms.GetCount(),
                       Nested != NULL ? (DWORD)Nested->Groups.GetCount() : 0};
    memcpy(Head + 4, Fields, sizeof Fields);
    HRESULT Hr = WriteAll(stream, Head, sizeof Head);
    if (SUCCEEDED(Hr))
        Hr = WriteText(stream, ID);
    if (SUCCEEDED(Hr))
        Hr = WriteText(stream, Conjunct);
    // A nested collection without groups is not written, to agree with the zero count in the head;
    // after loading, the group has none until get_NestedTerms creates it.
    if (SUCCEEDED(Hr) && Fields[3] != 0)
        Hr = Nested->SaveStream(stream, flags);
    // Empty slots are skipped, so the number of records equals the GetCount value in the head.
    for (int i = 0; i < Terms.GetCapacity() && SUCCEEDED(Hr); i++) {
        LvComPtr<ISearchTerm> Term;
        if (Terms.GetAt(i, Term.Put()) != S_OK)
            continue;
        Hr = static_cast<CSearchTerm*>(Term.Get())->SaveStream(stream, flags);
    }
    return Commit(stream, Hr);
}

// ---- SearchTermsCollection ----

CSearchTermsCollection::~CSearchTermsCollection() { SysFreeString(Conjunct); }

HRESULT CSearchTermsCollection::FindExtraInterface(REFIID riid, void** out)
{
    return CPersistStream<CSearchTermsCollection>::Make(this, static_cast<ISearchTermsCollection*>(this), riid, out);
}

HRESULT CSearchTermsCollection::get_Count(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = Groups.GetCount();
    return S_OK;
}

HRESULT CSearchTermsCollection::get_Terms(LONG Index, IDispatch** value) { return ElementAt(Groups, Index, value); }

HRESULT CSearchTermsCollection::Remove(VARIANT Index) { return RemoveFrom(Groups, Index, IID_ISearchTerms); }

HRESULT CSearchTermsCollection::get_Conjunct(BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    // As in CSearchTerms, reading stores the default, but here it is "and": groups are combined
    // with "and", the terms within one with "or".
    if (SysStringLen(Conjunct) == 0) {
        HRESULT Hr = Store(Conjunct, u"and", 3);
        if (FAILED(Hr))
            return Hr;
    }
    return CopyOut(Conjunct, value);
}

HRESULT CSearchTermsCollection::put_Conjunct(BSTR value) { return StoreBstr(Conjunct, value); }

HRESULT CSearchTermsCollection::Add(VARIANT ID, IDispatch** NewTerms)
{
    if (NewTerms != NULL)
        *NewTerms = NULL;
    // The ID is optional; absent, it stays null and get_ID returns an empty string.
    if (ID.vt != VT_EMPTY && ID.vt != VT_ERROR && ID.vt != VT_BSTR)
        return E_INVALIDARG;
    LvComPtr<CSearchTerms> Group;
    Group.Attach(new (std::nothrow) CSearchTerms);
    if (Group.Get() == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = ID.vt == VT_BSTR ? Group->put_ID(ID.bstrVal) : S_OK;
    if (SUCCEEDED(Hr))
        Hr = Groups.Add(static_cast<ISearchTerms*>(Group.Get()));
    if (SUCCEEDED(Hr) && NewTerms != NULL) {
        Group->AddRef();
        *NewTerms = static_cast<ISearchTerms*>(Group.Get());
    }
    return Hr;
}

HRESULT CSearchTermsCollection::get_XMLText(BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    // A group without terms has empty text and is left out. With one group left, its text stands
    // without an "and" element; with none, the result is empty.
    std::vector<std::u16string> Parts;
    HRESULT Hr = PartsOf(Groups, Parts);
    if (FAILED(Hr))
        return Hr;
    std::u16string Word = SysStringLen(Conjunct) != 0 ? std::u16string(Conjunct, SysStringLen(Conjunct)) : u"and";
    return TextOut(Joined(Parts, Word), value);
}

HRESULT CSearchTermsCollection::LoadStream(IStream* stream)
{
    BYTE Head[CollectionHeadBytes];
    HRESULT Hr = Stream_ReadRecord(stream, Head, sizeof Head, StreamVersion);
    if (FAILED(Hr))
        return Hr;
    DWORD GroupCount, ConjunctChars;
    memcpy(&GroupCount, Head + 4, 4);
    memcpy(&ConjunctChars, Head + 8, 4);
    SysFreeString(Conjunct);
    Conjunct = NULL;
    Groups.DeleteAll();
    Hr = ReadText(stream, ConjunctChars, Conjunct);
    // The count is limited by the smallest group, a head of 20 bytes: with 100 bytes left, at most
    // 5 groups are accepted.
    if (SUCCEEDED(Hr) && !Fits(stream, GroupCount, GroupHeadBytes))
        Hr = E_FAIL;
    for (DWORD i = 0; i < GroupCount && SUCCEEDED(Hr); i++) {
        LvComPtr<CSearchTerms> Group;
        Group.Attach(new (std::nothrow) CSearchTerms);
        if (Group.Get() == NULL)
            return E_OUTOFMEMORY;
        // Groups load their own nested collections, so this call recurses through
        // CSearchTerms::LoadStream down the tree.
        Hr = Group->LoadStream(stream);
        if (SUCCEEDED(Hr))
            Hr = Groups.Add(static_cast<ISearchTerms*>(Group.Get()));
    }
    return Hr;
}

HRESULT CSearchTermsCollection::SaveStream(IStream* stream, DWORD flags)
{
    BYTE Head[CollectionHeadBytes] = {StreamVersion};
    DWORD Fields[2] = {(DWORD)Groups.GetCount(), SysStringLen(Conjunct)};
    memcpy(Head + 4, Fields, sizeof Fields);
    HRESULT Hr = WriteAll(stream, Head, sizeof Head);
    if (SUCCEEDED(Hr))
        Hr = WriteText(stream, Conjunct);
    for (int i = 0; i < Groups.GetCapacity() && SUCCEEDED(Hr); i++) {
        LvComPtr<ISearchTerms> Group;
        if (Groups.GetAt(i, Group.Put()) != S_OK)
            continue;
        // The cast holds because Add and LoadStream put only CSearchTerms objects in the list.
        Hr = static_cast<CSearchTerms*>(Group.Get())->SaveStream(stream, flags);
    }
    return Commit(stream, Hr);
}
