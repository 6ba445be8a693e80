// The item's handle text ("Class-id", "/version" for versions) and the
// display name of its type.
#include "items/itembinding.h"
#include "items/itemfields.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxinforead.h"
#include "support/records/lvxlocalname.h"
#include "support/variantholder.h"

#include <string>

namespace {

// The text goes out as a new BSTR that the caller frees, with NULL turned into an empty string.
// The given result is returned only when the allocation succeeds, so success codes such as S_FALSE
// can travel with a text.
HRESULT GiveText(const WCHAR* text, HRESULT result, BSTR* out)
{
    *out = SysAllocString(text != NULL ? text : u"");
    return *out != NULL ? result : E_OUTOFMEMORY;
}

// The class part of a handle text, up to its first hyphen.
std::u16string ClassPart(const WCHAR* text)
{
    std::u16string Text = text != NULL ? text : u"";
    // Without a hyphen find gives npos and the whole text is taken; "Report-12" gives "Report".
    return Text.substr(0, Text.find(u'-'));
}

}  // namespace

// Builds the text from the class and id in the item's header. An id of 0 yields the class name
// alone, a form put_Handle also accepts.
HRESULT CItemObj::get_Handle(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    LONG Type = (LONG)GetHeader(this, LvxAtClass, 2);
    LONG Number = (LONG)GetHeader(this, LvxAtId, 4);
    if (Type == ItemClassUnknown) {
        // put_Handle keeps the text of an unknown class under this property, so it comes back as
        // it was given. The numeric form serves only when nothing was stored.
        const WCHAR* Unknown = NULL;
        if (LvxInfo_GetString(m_infoBlock, u"Unknown Handle", &Unknown) == 0 && Unknown != NULL)
            return GiveText(Unknown, S_OK, pVal);
        WString Text;
        Text.Format(u"Type%d-%d", (int)Type, (int)Number);
        return GiveText(Text.GetText(), S_OK, pVal);
    }
    int Version = 0;
    if (Type == 4) {
        // A version is named as its document at its version number.
        get_ParentTypeNum(&Type);
        if (Type == 4)
            Type = 3;
        Version = (int)GetHeader(this, LvxAtVersion, 2);
    }
    WString Text;
    if (Number != 0)
        LVXITEM_NumericHandle::Append(Text, (int)Type, (DWORD)Number, Version);
    else
        Text.Assign(LVXITEM_NumericHandleOfCustomClass((int)Type).GetClassName());
    return GiveText(Text.GetText(), S_OK, pVal);
}

// Tries several readings in turn, each only when the one before left the class open: the handle
// parser, a loose class name, the server's class map, and last the raw text kept as an unknown
// handle. The class, id and version then go to the header and the number to the reference
// property.
HRESULT CItemObj::put_Handle(BSTR newVal)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    const WCHAR* Text = newVal != NULL ? newVal : u"";
    // ItemClassNone still standing after the parse is what sends the text to the loose reading
    // below.
    int Type = ItemClassNone, Number = -1, Version = 0;
    HandleParseCursor Cursor = {Text, FALSE, FALSE};
    LVXITEM_StringHandle_ParseClass(Cursor, &Type, &Number, &Version);
    if (Type == ItemClassNone) {
        // A class name alone, or a class the parser does not know.
        LVXITEM_StringHandleOfCustomClass Loose(Text);
        Type = Loose.GetType();
        Number = Loose.GetNumber();
    }
    // A missing number becomes 0, which get_Handle shows as the class name alone.
    if (Number < 0)
        Number = 0;
    if (Type == ItemClassUnknown && *Text != 0 && m_server != NULL) {
        // A class of the item's server, through the server's class map.
        LVXITEM_StringHandleOfMappedCustomClass Mapped;
        std::u16string Class = ClassPart(Text);
        Mapped.Init(Class.c_str(), m_server);
        int Resolved = Mapped.ResolveType(NULL, NULL);
        // A class the server does not resolve ends the call before the header is touched, so the
        // item keeps its earlier handle.
        if (Resolved == 0)
            return E_INVALIDARG;
        Type = Resolved;
        // Mapped was given only the class part, so the number is read from the full text.
        Number = LVXITEM_StringHandle(Text).GetNumber();
    }
    if (Type == ItemClassUnknown) {
        HRESULT Hr = LvxInfo_SetProperty(u"Unknown Handle", Text, LvxTypeString, &m_infoBlock);
        if (FAILED(Hr))
            return Hr;
    }
    LONG Base = Type;
    // get_BaseTypeNum takes no class argument and answers for the item itself, so the new class
    // must be in the header before it is asked. Other classes serve as their own base.
    if (Type > ItemClassCustomBase && Type <= 255) {
        PutHeader(this, LvxAtClass, 2, (DWORD)Type);
        get_BaseTypeNum(&Base);
    }
    // Testing the base lets custom classes built on the file class take versions too. Both the
    // slash and a version other than 0 are needed; otherwise the class stays as it is.
    if (Base == ItemClassFile && wcschr(Text, u'/') != NULL && Version != 0)
        Type = ItemClassFileVersionRoot;
    HRESULT Hr = PutHeader(this, LvxAtClass, 2, (DWORD)Type);
    if (SUCCEEDED(Hr))
        Hr = PutHeader(this, LvxAtId, 4, (DWORD)Number);
    // Any other class gets version 0, so that no number from an earlier handle stays behind.
    if (SUCCEEDED(Hr))
        Hr = PutHeader(this, LvxAtVersion, 2, (DWORD)(Type == ItemClassFileVersionRoot ? Version : 0));
    if (FAILED(Hr))
        return Hr;
    Hr = PutReferenceProps(this, NULL, Number, ItemPropHandle, 0, ItemRefTypeGiven | ItemRefNumberGiven, Type);
    return Hr == 1 ? PutReferenceProp(this, u"", Number, ItemPropHandle, Type) : Hr;
}

// Prefers the server's display name and falls back to the built-in class name when the server is
// missing, fails or answers with an empty text.
HRESULT CItemObj::get_Type(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    LONG Type = (LONG)GetHeader(this, LvxAtClass, 2);
    LvComPtr<IDispatch> Server;
    LONG Error = 0;
    if (SUCCEEDED(GetServerMap(this, Server.Put(), &Error)) && Server.Get() != NULL) {
        // The server names its classes, custom ones among them.
        LvVariant Item, Shown;
        // The number of an unknown class would tell the server nothing, so it gets the class name
        // cut from the handle text instead.
        if (Type == ItemClassUnknown) {
            LvBstr Handle;
            get_Handle(Handle.Put());
            Item.Value.vt = VT_BSTR;
            Item.Value.bstrVal = SysAllocString(ClassPart(Handle.Get()).c_str());
        } else {
            Item.Value.vt = VT_I4;
            Item.Value.lVal = Type;
        }
        // Item owns the BSTR passed here and must not be reset until the call has returned.
        HRESULT Hr =
            Dispatch_CallByName(Server.Get(), u"GetObjectDisplayName", DISPATCH_METHOD, {Item.Value}, Shown.Put());
        Item.Reset();
        Server.Reset();
        if (SUCCEEDED(Hr) && Shown.Value.vt == VT_BSTR && Shown.Value.bstrVal != NULL && *Shown.Value.bstrVal != 0) {
            *pVal = Shown.Value.bstrVal;
            // The string now belongs to the caller. VariantInit empties the holder without freeing
            // it, where a reset would free the text just handed out.
            VariantInit(&Shown.Value);
            return S_OK;
        }
    }
    // 2 is a success code, so SUCCEEDED does not tell this empty answer from a real name.
    if (Type == ItemClassUnknown)
        return GiveText(u"", 2, pVal);
    const WCHAR* Name = LVXITEM_NumericHandleOfCustomClass((int)Type).GetClassName();
    return GiveText(Name, *Name != 0 ? S_OK : S_FALSE, pVal);
}

namespace {

// The extension of a path's last component, with its dot; NULL for none.
const WCHAR* ExtensionOf(const WCHAR* path)
{
    // Each separator forgets the dots before it, so "a.b\c" has no extension; neither has "name.",
    // whose dot ends the text.
    const WCHAR* Dot = NULL;
    for (const WCHAR* At = path; *At != 0; At++) {
        if (*At == u'.')
            Dot = At;
        else if (*At == u'\\' || *At == u'/' || *At == u':')
            Dot = NULL;
    }
    return Dot != NULL && Dot[1] != 0 ? Dot : NULL;
}

bool IsRegisteredExtension(const WCHAR* extension)
{
    HKEY Key = NULL;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, extension, 0, KEY_QUERY_VALUE, &Key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(Key);
    return true;
}

// The extension registered for a content type, with its dot.
std::u16string ExtensionOfContentType(const WCHAR* type)
{
    std::u16string Key = std::u16string(u"MIME\\Database\\Content Type\\") + type;
    WCHAR Extension[64] = {};
    // One character of the zeroed buffer is held back, so the text stays terminated even if the
    // registry value has no terminator. A value too long for the rest fails the read and gives an
    // empty result.
    DWORD Size = sizeof Extension - sizeof(WCHAR);
    HKEY Open = NULL;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Key.c_str(), 0, KEY_QUERY_VALUE, &Open) != ERROR_SUCCESS)
        return u"";
    LSTATUS Read = RegQueryValueExW(Open, u"Extension", NULL, NULL, (LPBYTE)Extension, &Size);
    RegCloseKey(Open);
    return Read == ERROR_SUCCESS && Extension[0] == u'.' ? Extension : u"";
}

// Markup in a title: at least one opening angle bracket, as many closing.
bool HoldsMarkup(const WCHAR* text)
{
    int Open = 0, Close = 0;
    for (; *text != 0; text++) {
        Open += *text == u'<';
        Close += *text == u'>';
    }
    return Open > 0 && Open == Close;
}

// The text of a title in markup, as a browser shows it: tags dropped, the
// common character references decoded.
std::u16string PlainTextOfMarkup(const WCHAR* markup)
{
    static const struct {
        const char16_t* name;
        char16_t character;
    } Named[] = {{u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''}, {u"nbsp", u' '}};
    std::u16string Text, In = markup;
    for (size_t At = 0; At < In.size();) {
        if (In[At] == u'<') {
            size_t Close = In.find(u'>', At);
            // A tag that is never closed drops the rest of the text.
            At = Close == std::u16string::npos ? In.size() : Close + 1;
            continue;
        }
        size_t Semicolon = In[At] == u'&' ? In.find(u';', At) : std::u16string::npos;
        // The limit keeps a plain "&" from pairing with a distant semicolon; names of up to 9
        // characters are tried.
        if (Semicolon != std::u16string::npos && Semicolon - At <= 10) {
            std::u16string Name = In.substr(At + 1, Semicolon - At - 1);
            char16_t Decoded = 0;
            if (Name.size() > 1 && Name[0] == u'#') {
                bool Hex = Name[1] == u'x' || Name[1] == u'X';
                unsigned long Value = 0;
                bool Digits = Name.size() > (Hex ? 2u : 1u);
                for (size_t I = Hex ? 2 : 1; I < Name.size() && Digits; I++) {
                    int Digit = iswdigit(Name[I]) ? Name[I] - u'0'
                                : Hex && iswxdigit(Name[I]) ? (towlower(Name[I]) - u'a' + 10)
                                                            : -1;
                    // Value is tested before it grows, so a long run of digits cannot overflow it.
                    // "#x41" gives 4, then 4 * 16 + 1 = 65, the letter A.
                    Digits = Digit >= 0 && Value < 0x10000;
                    Value = Value * (Hex ? 16 : 10) + (unsigned long)(Digit < 0 ? 0 : Digit);
                }
                // Only values that fit one UTF-16 unit are decoded. For others the "&" is copied
                // as it stands and the scan goes on behind it.
                if (Digits && Value > 0 && Value < 0x10000)
                    Decoded = (char16_t)Value;
            }
            for (const auto& Entity : Named)
                if (Name == Entity.name)
                    Decoded = Entity.character;
            if (Decoded != 0) {
                Text.push_back(Decoded);
                At = Semicolon + 1;
                continue;
            }
        }
        Text.push_back(In[At++]);
    }
    return Text;
}

// A plain title as a file name: control characters and the characters file
// names may not hold become "^", as does a final full stop.
std::u16string FileNameOfTitle(std::u16string text)
{
    // Each character is replaced one for one: "Q1/Q2." becomes "Q1^Q2^" once the final stop is
    // treated below.
    for (char16_t& C : text)
        if (C < 32 || std::u16string_view(u":\\/*?\"<>|").find(C) != std::u16string_view::npos)
            C = u'^';
    if (!text.empty() && text.back() == u'.')
        text.back() = u'^';
    return text;
}

}  // namespace

HRESULT CItemObj::get_ValidatedFileName(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    WString Title, Path;
    GetStringProp(this, ItemPropTitle, Title);
    GetStringProp(this, ItemPropName, Path);
    if (Title.IsEmpty() && !Path.IsEmpty()) {
        const WCHAR* Last = Path.GetText();
        // "C:\docs\a.txt" gives "a.txt". A path ending in a separator leaves nothing, and the
        // steps below choose the name.
        for (const WCHAR* At = Last; *At != 0; At++)
            if (*At == u'\\' || *At == u':')
                Last = At + 1;
        if (*Last != 0)
            return GiveText(Last, S_OK, pVal);
    }
    LONG Base = 0;
    get_BaseTypeNum(&Base);
    // A container's title in markup is named by its plain text.
    if ((Base == 2 || Base == 20) && !Title.IsEmpty() && HoldsMarkup(Title.GetText())) {
        // A title of tags alone, such as "<b></b>", leaves no text and falls through to the local
        // file name.
        std::u16string Plain = PlainTextOfMarkup(Title.GetText());
        if (!Plain.empty())
            return GiveText(FileNameOfTitle(Plain).c_str(), S_OK, pVal);
    }
    const WCHAR* Local = NULL;
    LvxInfo_GetLocalFileName(m_infoBlock, &Local, FALSE);
    std::u16string Name = Local != NULL ? Local : u"";
    if (Base == 19) {
        // The lowered copy serves only the test, so "Note.MSG" gains no second extension and Name
        // keeps its case.
        std::u16string Lower = Name;
        for (char16_t& C : Lower)
            C = towlower(C);
        if (Lower.find(u".msg") == std::u16string::npos)
            Name += u".msg";
    } else if (Base == 3) {
        const WCHAR* Extension = ExtensionOf(Name.c_str());
        // An unregistered ending counts as part of the name, so the content type's extension is
        // added behind it: "plan.v2" can become "plan.v2.txt". With none registered for the type,
        // the name stays unchanged.
        if (Extension == NULL || !IsRegisteredExtension(Extension)) {
            LvBstr Type;
            if (get_MimeType(Type.Put()) == S_OK && Type.Get() != NULL)
                Name += ExtensionOfContentType(Type.Get());
        }
    }
    return GiveText(Name.c_str(), S_OK, pVal);
}
