// Content-element references: the values of the link client properties
// that name an item stored with another, as "name,rest" (clientprops.h).
#include "items/clientprops.h"
#include "items/itemfields.h"
#include "items/itemobj.h"

#include "support/bstring.h"

#include <string>

namespace {

// Item type of a content element.
constexpr LONG ContentElementType = 18;

// The extension of a path's last component: from its last dot, with at
// least one character after it and no blank in it.
bool ExtensionOf(const std::u16string& path, std::u16string& extension)
{
    size_t Slash = path.rfind(u'\\');
    // Only the last component is searched, so a dot in a folder name does not count:
    // "dir.x\readme" has no extension.
    std::u16string Last = Slash == std::u16string::npos ? path : path.substr(Slash + 1);
    size_t Dot = Last.rfind(u'.');
    if (Dot == std::u16string::npos || Dot + 1 == Last.size())
        return false;
    extension = Last.substr(Dot);
    // The output is already set when a blank makes this fail, so callers must go by the result,
    // not by the text.
    return extension.find(u' ') == std::u16string::npos;
}

std::u16string TextOf(BSTR text) { return text != NULL ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

}  // namespace

// Splits the value at its first comma and answers 0, or 1 when it is no reference.
// "ContElem-2,sub\a.htm" gives the name "ContElem-2", the rest "sub\a.htm" and the extension
// ".htm".
int ClientProp::ParseContElemRef(WString& name, WString& extension, WString& rest) const
{
    std::u16string Value(m_value.GetText());
    size_t Comma = Value.find(u',');
    if (Comma == std::u16string::npos)
        return 1;
    std::u16string Name = Value.substr(0, Comma), Rest = Value.substr(Comma + 1), Extension;
    bool HasExtension = ExtensionOf(Rest, Extension);
    // A name with a hyphen is enough by itself, and the extension may then be empty; without one
    // the rest must end in an extension, so "abc,." is refused.
    if (Name.find(u'-') == std::u16string::npos && !HasExtension)
        return 1;
    if (!name.Assign(Name.c_str()) || !rest.Assign(Rest.c_str()) || !extension.Assign(HasExtension ? Extension.c_str() : u""))
        return 1;
    return 0;
}

// Unlike ExtensionOf, this takes the item's whole name and accepts blanks after the dot.
int CItemObj::GetFileExtension(WString& extension)
{
    LvBstr Name;
    get_Name(Name.Put());
    std::u16string Text = TextOf(Name.Get());
    size_t Dot = Text.rfind(u'.');
    if (Dot == std::u16string::npos || Dot + 1 == Text.size())
        return 1;
    return extension.Assign(Text.substr(Dot).c_str()) ? 0 : 1;
}

HRESULT CItemObj::GetContElemPath(BSTR* path)
{
    *path = NULL;
    std::u16string Path;
    LONG Type = 0;
    // Recursion climbs the referrers while they are content elements and puts their names in
    // front, outermost first, as in "outer\inner\page.htm". The item's own type is not checked.
    if (m_referrerItem != NULL && SUCCEEDED(m_referrerItem->get_TypeNum(&Type)) && Type == ContentElementType) {
        LvBstr Outer;
        if (FAILED(m_referrerItem->GetContElemPath(Outer.Put())))
            return E_FAIL;
        Path = TextOf(Outer.Get()) + u"\\";
    }
    LvBstr Name;
    if (FAILED(get_ValidatedFileName(Name.Put())) || Name.Get() == NULL || *Name.Get() == 0)
        return E_FAIL;
    Path += TextOf(Name.Get());
    *path = SysAllocStringLen(Path.data(), (UINT)Path.size());
    return *path != NULL ? S_OK : E_OUTOFMEMORY;
}

// A number other than 0 gives "ContElem-3" with the item's path as the rest; 0 gives the handle
// with just the extension, as in "H1,.doc".
HRESULT CItemObj::GetContElemName(ClientProp* entry, bool withRest, int number)
{
    std::u16string Name;
    if (number != 0) {
        WString Numbered;
        Numbered.Format(u"ContElem-%d", number);
        Name = Numbered.GetText();
    } else {
        LONG Type = 0;
        LvBstr Handle;
        // An item of type 0 gives no handle, so its name stays empty.
        if (SUCCEEDED(get_TypeNum(&Type)) && Type != 0 && SUCCEEDED(get_Handle(Handle.Put())))
            Name = TextOf(Handle.Get());
    }
    std::u16string Value = Name;
    if (withRest) {
        std::u16string Rest = u".";
        if (number != 0) {
            LvBstr Path;
            HRESULT Hr = GetContElemPath(Path.Put());
            // The entry keeps its former value here, whereas the refusal below clears it.
            if (FAILED(Hr))
                return Hr;
            Rest = TextOf(Path.Get());
        } else {
            WString Extension;
            if (GetFileExtension(Extension) == 0)
                Rest = Extension.GetText();
        }
        Value += u"," + Rest;
    }
    // A reference that names nothing is no reference.
    if ((withRest && Value == u",.") || (!withRest && Name.empty())) {
        entry->m_value.Clear();
        return E_INVALIDARG;
    }
    return entry->m_value.Assign(Value.c_str()) ? S_OK : E_OUTOFMEMORY;
}
