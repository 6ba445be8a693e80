// The item's address on the server's web interface: its server's base
// address, the command that shows the item and its handle text. Names
// inside an address are always percent-encoded as RFC 3986 asks, whatever
// characters they hold.
#include "items/itembinding.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemurl.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/lvxinfoblock.h"
#include "support/texthelpers.h"
#include "support/variantholder.h"

#include <string>

namespace {

constexpr WCHAR CgiPath[] = u"lvcgi/lv.py/";
constexpr WCHAR WebPath[] = u"lvweb/";
// Server option: an address that already holds the handle is the item's own.
constexpr LONG ServerAddressPerItem = 0x20000000;

LONG NumberOf(IDispatch* object, const WCHAR* name)
{
    LvVariant Value;
    LONG Number = 0;
    if (SUCCEEDED(Dispatch_GetProperty(object, name, VT_I4, Value.Get())) && Value.Value.vt == VT_I4)
        Number = Value.Value.lVal;
    return Number;
}

// The item's base address and the server's options: from its Server
// object, else from its gateway handler's access data (cut before the CGI
// path).
HRESULT BaseAddress(CItemObj* item, std::u16string& base, LONG& options, bool& isItem)
{
    options = 0;
    isItem = false;
    if (item->m_server != NULL || item->m_serverMapId != 0) {
        LvComPtr<IDispatch> Server;
        LONG Error = 0;
        LV_RETURN_IF_FAILED(GetServerMap(item, Server.Put(), &Error));
        base = LvDispatchText(Server.Get(), u"LumavaultAddress");
        LONG FolderType = NumberOf(Server.Get(), u"FolderType");
        LONG Type = 0, Handle = 0;
        item->get_TypeNum(&Type);
        item->get_HandleNum(&Handle);
        isItem = FolderType != 1 && FolderType == Type && NumberOf(Server.Get(), u"FolderHandle") == Handle;
        options = NumberOf(Server.Get(), u"Options");
        return S_OK;
    }
    if (item->m_gateway == NULL)
        return E_FAIL;
    LvVariant Access;
    HRESULT Hr = Dispatch_GetProperty(item->m_gateway, u"LVAccessData", VT_DISPATCH, Access.Get());
    if (SUCCEEDED(Hr) && Access.Value.vt == VT_DISPATCH && Access.Value.pdispVal != NULL) {
        base = LvDispatchText(Access.Value.pdispVal, u"LumavaultAddress");
        size_t Cgi = base.find(CgiPath);
        if (Cgi != std::u16string::npos)
            base.resize(Cgi);
    } else if (SUCCEEDED(Hr)) {
        Hr = E_FAIL;
    }
    return Hr;
}

}  // namespace

std::u16string ItemUrl_EncodeName(const WCHAR* name)
{
    std::u16string Out;
    if (name == NULL || *name == 0)
        return Out;
    std::string Utf8 = Wide_ToUtf8(name);
    static const char Hex[] = "0123456789ABCDEF";
    for (unsigned char C : Utf8) {
        bool Unreserved = (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-' ||
                          C == '.' || C == '_' || C == '~';
        if (Unreserved) {
            Out += (char16_t)C;
        } else {
            Out += u'%';
            Out += (char16_t)Hex[C >> 4];
            Out += (char16_t)Hex[C & 0xF];
        }
    }
    return Out;
}

// The item's web address (itemurl.cpp): its server's base address, the
// command that shows it and its handle.
static HRESULT BuildURL(BSTR* text, CItemObj* item)
{
    *text = NULL;
    std::u16string Base;
    LONG Options = 0;
    bool IsItem = false;
    HRESULT Hr = BaseAddress(item, Base, Options, IsItem);
    if (FAILED(Hr))
        return Hr;
    LONG Type = (LONG)GetHeader(item, LvxAtClass, 2);
    if (IsItem || Type == 1) {
        *text = SysAllocString(Base.c_str());
        return *text != NULL ? S_OK : E_OUTOFMEMORY;
    }
    LONG BaseType = 0;
    item->get_BaseTypeNum(&BaseType);
    const WCHAR* Prefix = CgiPath;
    const WCHAR* Command = u"View";
    switch (BaseType) {
    case 3: case 12: Command = u"Get"; break;
    case 4: Command = u"GetVersion"; Prefix = WebPath; break;
    case 8: case 10: case 14: case 15: Command = u"ViewProps"; break;
    // The client root, renditions and content elements are addressed
    // through the items around them, which are not at hand here.
    case 0: case 11: case 18: return E_NOTIMPL;
    default: break;
    }
    LvBstr Handle;
    LV_RETURN_IF_FAILED(item->get_Handle(Handle.Put()));
    std::u16string Url;
    if ((Options & ServerAddressPerItem) && Base.find(Handle.Get()) != std::u16string::npos)
        Url = Base;
    else
        Url = Base + Prefix + Command + u"/" + Handle.Get();
    Handle.Reset();
    *text = SysAllocString(Url.c_str());
    return *text != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT GetContentURL(BSTR* text, CItemObj* item, bool backslashes)
{
    *text = NULL;
    if (GetHeader(item, LvxAtClass, 2) == 18) {
        *text = SysAllocString(u"");
        return S_FALSE;
    }
    LvBstr Type;
    LV_RETURN_HR_IF(E_FAIL, FAILED(item->get_MimeType(Type.Put())) || Type.Get() == NULL);
    std::u16string Part = Type.Get();
    Type.Reset();
    if (Part.rfind(u"text/", 0) == 0)
        Part = Part.substr(5);
    else if (backslashes)
        for (char16_t& C : Part)
            if (C == u'/')
                C = u'\\';
    *text = SysAllocString(Part.c_str());
    return *text != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT CItemObj::get_URL(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (GetHeader(this, LvxAtClass, 2) == 18) {
        // A content element lies below its referrer's address.
        if (m_referrerItem == NULL)
            return E_FAIL;
        LvBstr Referrer, Content, Name;
        LV_RETURN_IF_FAILED(BuildURL(Referrer.Put(), m_referrerItem));
        LV_RETURN_IF_FAILED(GetContentURL(Content.Put(), m_referrerItem, false));
        LV_RETURN_IF_FAILED(get_ValidatedFileName(Name.Put()));
        std::u16string Url = std::u16string(Referrer.Get()) + u"/";
        if (Content.Get() != NULL && *Content.Get() != 0)
            Url += std::u16string(Content.Get()) + u"/";
        Url += ItemUrl_EncodeName(Name.Get());
        *pVal = SysAllocString(Url.c_str());
        return *pVal != NULL ? S_OK : E_OUTOFMEMORY;
    }
    LONG Base = 0;
    get_BaseTypeNum(&Base);
    WString Stored;
    if (Base == 7 && GetStringProp(this, ItemPropUrl, Stored) == 0) {
        *pVal = SysAllocString(Stored.GetText() != NULL ? Stored.GetText() : u"");
        return *pVal != NULL ? S_OK : E_OUTOFMEMORY;
    }
    return BuildURL(pVal, this);
}
