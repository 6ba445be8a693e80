// The administrator's configuration document: its record on the map and
// its settings applied.
#include "servermap/adminconfig.h"

#include "servermap/mapcustomprops.h"

#include "msxml/msxml.h"
#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/regkey.h"

#include <string>

namespace {

// Lets NULL arguments and empty BSTRs go into wcscmp and std::u16string, neither of which accepts
// NULL. The pointer is passed through, not copied.
const WCHAR* TextOrEmpty(const WCHAR* text) { return text != NULL ? text : u""; }

// The code that AdminConfig_ApplySetting stores as the property's flags. Names match exactly, so
// "boolean" gives 4 while "Boolean", like any unknown or empty type, gives 1.
LONG TypeCode(const WCHAR* type)
{
    static const struct {
        const WCHAR* Name;
        LONG Code;
    } Codes[] = {{u"integer", 5}, {u"boolean", 4}, {u"float", 6}, {u"class", 11}, {u"handle", 11}};
    for (const auto& C : Codes)
        if (wcscmp(type, C.Name) == 0)
            return C.Code;
    return 1;
}

// A switch of the registry counts only as 0 or 1; any other value is 0, so
// that an odd value never skips the user's question.
bool IsSwitchOn(DWORD value) { return value == 1; }

// Hands the text to the given setter as a temporary BSTR, which lives until the call returns.
HRESULT PutText(ICustomProp* prop, HRESULT (ICustomProp::*putter)(BSTR), const WCHAR* text)
{
    LvBstr Text(text);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Text.Get());
    return (prop->*putter)(Text.Get());
}

// The status that Save writes is dropped; callers see only its HRESULT.
HRESULT SaveCollection(IPropCollection* collection)
{
    LONG Result = 0;
    return collection->Save(&Result);
}

// The global setting written as a machine-wide setting.
void WriteGlobalSetting(const WCHAR* id, const WCHAR* value, const WCHAR* type)
{
    // Failure to create the key is silent: the caller still goes on to write the map's property.
    LVClientRegistryKey Settings(u"LvKvt\\Servers\\AdminCfg");
    if (Settings.Create() != ERROR_SUCCESS)
        return;
    // Text that is no number is stored as 0. For a boolean, "true" in any case is 1 and other
    // text, such as "yes", is 0. The remaining types are kept as strings.
    if (wcscmp(type, u"integer") == 0)
        Settings.SetDword(id, (DWORD)_wtoi(value));
    else if (wcscmp(type, u"boolean") == 0)
        Settings.SetDword(id, _wcsicmp(value, u"True") == 0 ? 1 : 0);
    else
        Settings.SetString(value, id);
}

// The user's confirmation of a global setting: S_OK to apply it.
HRESULT ConfirmGlobalSetting(const AdminConfigContext& context, const WCHAR* id, const WCHAR* value,
                             const WCHAR* description)
{
    if (IsSwitchOn(LVClientRegistryKey(u"LvKvt\\Settings").QueryDword(u"DisableGlobalAdminCfg", 0)))
        return E_ABORT;
    // Identifier and value together form the history entry, so "Timeout~30" is asked about even
    // after "Timeout~20" was answered.
    std::u16string Presented = std::u16string(id) + u"~" + value;
    LVClientRegistryKey History(u"LvKvt\\Servers\\AdminCfg\\AlertHistory");
    if (IsSwitchOn(History.QueryDword(Presented.c_str(), 0)))
        return S_FALSE;
    History.Close();
    // Noted before the question is shown, so a value the user declines is not offered again: the
    // next run finds the entry and returns S_FALSE. If the key cannot be created, the question
    // comes back next time.
    if (History.Create() == ERROR_SUCCESS)
        History.SetDword(Presented.c_str(), 1);
    if (context.Header == NULL || *context.Header == 0)
        return S_OK;
    std::u16string Question =
        std::u16string(context.Header) + u"\n\n- " + description + u"\n\n[ " + id + u" --> " + value + u" ]";
    // Without an owner no window keeps the box in front, hence topmost.
    UINT Style = MB_OKCANCEL | MB_ICONQUESTION | (context.Owner == NULL ? MB_TOPMOST : 0);
    return MessageBoxW(context.Owner, Question.c_str(), u"Lumavault Client", Style) == IDOK ? S_OK : E_ABORT;
}

// The file's bytes, when it holds at most AdminConfigMaxBytes, as a stream.
HRESULT ReadDocumentStream(const WCHAR* path, IStream** out)
{
    *out = NULL;
    // Sharing for reading only keeps writers out while the file is open, so the size checked below
    // still holds for the read.
    HANDLE File = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    LARGE_INTEGER Size = {};
    HRESULT Hr = S_OK;
    // The size limit also makes the later casts to DWORD lossless.
    if (!GetFileSizeEx(File, &Size))
        Hr = HRESULT_FROM_WIN32(GetLastError());
    else if (Size.QuadPart > AdminConfigMaxBytes)
        Hr = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    HGLOBAL Memory = NULL;
    // The extra byte gives an empty file a real block too, as a movable block of 0 bytes has no
    // memory to lock.
    if (SUCCEEDED(Hr) && (Memory = GlobalAlloc(GMEM_MOVEABLE, (SIZE_T)Size.QuadPart + 1)) == NULL)
        Hr = E_OUTOFMEMORY;
    if (SUCCEEDED(Hr)) {
        DWORD Read = 0;
        BYTE* Bytes = (BYTE*)GlobalLock(Memory);
        BOOL Done = ReadFile(File, Bytes, (DWORD)Size.QuadPart, &Read, NULL);
        GlobalUnlock(Memory);
        if (!Done || Read != (DWORD)Size.QuadPart)
            Hr = E_FAIL;
    }
    CloseHandle(File);
    LvComPtr<IStream> Stream;
    // TRUE hands the block to the stream, which frees it on its last release. Only when no stream
    // was made does the block have to be freed here.
    if (SUCCEEDED(Hr))
        Hr = CreateStreamOnHGlobal(Memory, TRUE, Stream.Put());
    if (FAILED(Hr)) {
        if (Memory != NULL)
            GlobalFree(Memory);
        return Hr;
    }
    ULARGE_INTEGER Length;
    Length.QuadPart = (ULONGLONG)Size.QuadPart;
    // A new stream takes its length from the block, which holds the extra byte and may be rounded
    // up; without this cut the parser would read past the document.
    Stream->SetSize(Length);
    *out = Stream.Detach();
    return S_OK;
}

HRESULT NodeName(IXMLDOMNode* node, std::u16string& name)
{
    LvBstr Name;
    LV_RETURN_IF_FAILED(node->get_nodeName(Name.Put()));
    name = TextOrEmpty(Name.Get());
    return S_OK;
}

// The type is checked first, so text and comments between elements are passed over. Names are
// case-sensitive, and a failing call counts as no match.
bool IsElementNamed(IXMLDOMNode* node, const WCHAR* name)
{
    DOMNodeType Type = NODE_INVALID;
    std::u16string Name;
    return SUCCEEDED(node->get_nodeType(&Type)) && Type == NODE_ELEMENT && SUCCEEDED(NodeName(node, Name)) &&
           Name == name;
}

// The children of a node one by one, with f(child).
template <typename F> void ForEachChild(IXMLDOMNode* node, F f)
{
    LvComPtr<IXMLDOMNode> Child;
    if (FAILED(node->get_firstChild(Child.Put())))
        return;
    // The next sibling is fetched after f has run, so f must leave the child in its place. A
    // failure ends the walk silently.
    while (Child) {
        f(Child.Get());
        LvComPtr<IXMLDOMNode> Next;
        if (FAILED(Child->get_nextSibling(Next.Put())))
            return;
        Child = std::move(Next);
    }
}

// A missing attribute, one that is not text and an empty one all give an empty string, so callers
// cannot tell them apart.
std::u16string AttributeOf(IXMLDOMNode* node, const WCHAR* name)
{
    LvComPtr<IXMLDOMElement> Element;
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, Element.PutVoid())))
        return u"";
    LvBstr Name(name);
    VARIANT Value;
    VariantInit(&Value);
    std::u16string Out;
    // MSXML answers S_FALSE for a missing attribute, which SUCCEEDED would let through.
    if (Element->getAttribute(Name.Get(), &Value) == S_OK && Value.vt == VT_BSTR && Value.bstrVal != NULL)
        Out = Value.bstrVal;
    VariantClear(&Value);
    return Out;
}

std::u16string TextOf(IXMLDOMNode* node)
{
    LvBstr Text;
    node->get_text(Text.Put());
    std::u16string Out = TextOrEmpty(Text.Get());
    return Out;
}

// Collects the whole setting before applying it, so "value" and "description" may come in either
// order; if one is repeated, the last counts.
void ApplyConfiguration(const AdminConfigContext& context, IXMLDOMNode* configuration)
{
    std::u16string Id = AttributeOf(configuration, u"id");
    std::u16string Type = AttributeOf(configuration, u"type");
    std::u16string Scope = AttributeOf(configuration, u"scope");
    std::u16string Value, Description;
    ForEachChild(configuration, [&](IXMLDOMNode* child) {
        if (IsElementNamed(child, u"value"))
            Value = TextOf(child);
        else if (IsElementNamed(child, u"description"))
            Description = TextOf(child);
    });
    // The result is dropped on purpose of the loop in AdminConfig_ApplyFile: a declined or failed
    // setting does not stop those after it.
    AdminConfig_ApplySetting(context, Id.c_str(), Value.c_str(), Type.c_str(), Scope.c_str(), Description.c_str());
}

}  // namespace

HRESULT AdminConfig_SetPath(IServer* server, const WCHAR* path)
{
    LvComPtr<IPropCollection> Collection;
    LV_RETURN_IF_FAILED(MapCustomProps_Open(server, u"SDKProps", Collection.Put()));
    if (path == NULL) {
        LvBstr Id(u"AdminConfig");
        // The outcome of the removal is not looked at; the save alone decides the result.
        Collection->Remove(Id.Get());
        return SaveCollection(Collection.Get());
    }
    LvComPtr<ICustomProp> Prop;
    if (MapCustomProps_FindOrAdd(Collection.Get(), u"AdminConfig", Prop.Put()) != S_OK)
        return S_FALSE;
    Prop->put_Flags(1);
    // The path is kept in an attribute named "Path", not as the property's value.
    LvBstr Name(u"Path"), Path(path);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Path.Get());
    Prop->put_Attribute(Name.Get(), Path.Get());
    return SaveCollection(Collection.Get());
}

// Reads, parses and finds the list before applying anything, so a failure up to there changes no
// setting. COM must be initialised on the calling thread.
HRESULT AdminConfig_ApplyFile(const AdminConfigContext& context, const WCHAR* path)
{
    LvComPtr<IStream> Stream;
    LV_RETURN_IF_FAILED(ReadDocumentStream(path, Stream.Put()));
    LvComPtr<IXMLDOMDocument> Document;
    LvComPtr<IPersistStreamInit> Persist;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, Document.PutVoid()));
    LV_RETURN_IF_FAILED(Document.As(IID_IPersistStreamInit, &Persist));
    HRESULT Hr = Persist->Load(Stream.Get());
    // Load can report an unparsable document with S_FALSE, a success code, so anything but S_OK is
    // turned into a failure.
    LV_RETURN_HR_IF(FAILED(Hr) ? Hr : E_FAIL, Hr != S_OK);
    LvComPtr<IXMLDOMElement> Top;
    LV_RETURN_HR_IF(E_FAIL, Document->get_documentElement(Top.Put()) != S_OK || !Top);
    LvComPtr<IXMLDOMNode> Configurations;
    ForEachChild(Top.Get(), [&](IXMLDOMNode* child) {
        // The first "configurations" element counts. It gets its own pointer because the walk lets
        // go of each child as it moves on.
        if (!Configurations && IsElementNamed(child, u"configurations"))
            Configurations = LvComPtr<IXMLDOMNode>(child);
    });
    LV_RETURN_HR_IF(E_FAIL, !Configurations);
    ForEachChild(Configurations.Get(), [&](IXMLDOMNode* child) {
        if (IsElementNamed(child, u"configuration"))
            ApplyConfiguration(context, child);
    });
    return S_OK;
}

// Confirms first, then writes the machine-wide value, then the map's property. A global setting
// therefore lands in both places, and any other scope, NULL included, goes to the map without a
// question.
HRESULT AdminConfig_ApplySetting(const AdminConfigContext& context, const WCHAR* id, const WCHAR* value,
                                 const WCHAR* type, const WCHAR* scope, const WCHAR* description)
{
    id = TextOrEmpty(id);
    value = TextOrEmpty(value);
    type = TextOrEmpty(type);
    description = TextOrEmpty(description);
    if (wcscmp(TextOrEmpty(scope), u"global") == 0) {
        HRESULT Confirmed = ConfirmGlobalSetting(context, id, value, description);
        // S_FALSE must leave here as well as the failures, so this cannot be a plain FAILED test.
        if (Confirmed != S_OK)
            return Confirmed;
        WriteGlobalSetting(id, value, type);
    }
    LvComPtr<IPropCollection> Collection;
    LV_RETURN_IF_FAILED(MapCustomProps_Open(context.Server, u"AdminCfg", Collection.Put()));
    LvComPtr<ICustomProp> Prop;
    // For a global setting the machine-wide value is already written at this point and stays.
    if (MapCustomProps_FindOrAdd(Collection.Get(), id, Prop.Put()) != S_OK)
        return S_FALSE;
    VARIANT Value;
    Value.vt = VT_BSTR;
    Value.bstrVal = SysAllocString(value);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Value.bstrVal);
    Prop->put_Value(Value);
    // The caller owns the string passed to put_Value and frees it here.
    VariantClear(&Value);
    Prop->put_Flags(TypeCode(type));
    // A description that cannot be stored does not keep the value from being saved.
    PutText(Prop.Get(), &ICustomProp::put_Description, description);
    return SaveCollection(Collection.Get());
}
