/*
 * Opens the pages of server items in the user's browser. Init copies the address, cookie, versions
 * and identity of a server into the object, and the later calls work from these fields. View and
 * its relatives reduce an item to type, base type and handle for OpenItemPage, which chooses a
 * verb, has BuildItemUrl make the URL and passes it to NavigateTo and the shell. Lists go through
 * ViewItems, which calls back into ViewLVObject for single elements, while routing pages end in
 * RunFormDialog.
 */
#include "servermap/browserobject.h"
#include "servermap/browserlaunch.h"
#include "servermap/serverurls.h"

#include "itemcat.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/records/itemhandle.h"
#include "support/regkey.h"
#include "support/variantholder.h"
#include "support/winethelper.h"

#include <new>

namespace {

// Set in the session flags when their bits 20 to 23 hold the kind of authentication.
constexpr LONG SessionAuthKindValid = 0x4000;
constexpr int AuthKindSiteMinder = 6;
constexpr LONG GatewayModeKeep = 0x1;
constexpr LONG StoreFindByInstance = 0x20;
// ShellExecute answers a value above 32 when it started something and an error code otherwise.
constexpr LONG_PTR ShellStarted = 32;
constexpr int NoUrlBudget = 128;

// A field that was never set gives S_OK without a string, not an error. The copy goes by the
// stored length, so embedded zeros survive, and the caller frees it.
HRESULT CopyText(BSTR text, BSTR* out)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(out));
    if (text == NULL)
        return S_OK;
    *out = SysAllocStringLen(text, SysStringLen(text));
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT StoreText(LvBstr& field, BSTR text) { return field.Assign(text) ? S_OK : E_OUTOFMEMORY; }

// The class an item type stands for: a custom class (33 to 255, without a
// base type of its own) is its base class, else the base type when given.
int EffectiveKind(int type, int base)
{
    // A base of 0 or ItemClassUnknown says nothing, so the type decides. Type 40 with base 1 gives
    // 1; type 40 with base 0 is looked up through its class name; type 20 stays 20.
    if (base != 0 && base != ItemClassUnknown)
        return base;
    if (type < 33 || type > 255)
        return type;
    LVXITEM_NumericHandleOfCustomClass Handle(type);
    LVXITEM_StringHandleOfCustomClass Name(Handle.GetClassName());
    return Name.GetBaseType();
}

bool IsWebScheme(const WCHAR* url)
{
    return _wcsnicmp(url, u"http://", 7) == 0 || _wcsnicmp(url, u"https://", 8) == 0;
}

// The item's name in the routing pages: Document-<n> for documents, else
// its handle text.
bool RoutingName(IItemObj* item, LONG type, LONG handle, WString& name)
{
    // The item's own type is tested, not its base type, so a custom class derived from documents
    // goes by its handle text.
    if (type == ItemClassFile)
        return name.Format(u"Document-%d", handle) != 0;
    LvBstr Handle;
    return SUCCEEDED(item->get_Handle(Handle.Put())) && name.Assign(Handle.Get() != NULL ? Handle.Get() : u"");
}

}  // namespace

HRESULT CBrowser::get_LumavaultAddress(BSTR* pVal) { return CopyText(LumavaultAddress.Get(), pVal); }
HRESULT CBrowser::put_LumavaultAddress(BSTR newVal) { return StoreText(LumavaultAddress, newVal); }
HRESULT CBrowser::get_ProxyAddress(BSTR* pVal) { return CopyText(ProxyAddress.Get(), pVal); }

// The proxy is set for the process first and stored only when that worked. An empty text is
// refused with S_FALSE, so it cannot clear the stored address.
HRESULT CBrowser::put_ProxyAddress(BSTR newVal)
{
    if (!SetInternetProxy(newVal))
        return S_FALSE;
    return StoreText(ProxyAddress, newVal);
}

HRESULT CBrowser::get_OwnerHwnd(LONG* pVal)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = (LONG)OwnerHwnd;
    return S_OK;
}

HRESULT CBrowser::put_OwnerHwnd(LONG newVal)
{
    // The handle travels as a 32-bit LONG. The step through DWORD widens it without its sign, so
    // 0x80010203 does not turn into 0xFFFFFFFF80010203 in a 64-bit process. A value that is no
    // window leaves the old owner in place.
    if (!IsWindow((HWND)(ULONG_PTR)(DWORD)newVal))
        return S_FALSE;
    OwnerHwnd = (DWORD)newVal;
    return S_OK;
}

HRESULT CBrowser::get_Cookie(BSTR* pVal) { return CopyText(Cookie.Get(), pVal); }

// The text is stored before anything else, so it is kept even when the answer is S_FALSE.
HRESULT CBrowser::put_Cookie(BSTR newVal)
{
    LV_RETURN_IF_FAILED(StoreText(Cookie, newVal));
    if (Options & BrowserNoCookieAtPut)
        return S_OK;
    // Without an address there is no server to set the cookie for. LumavaultAddress therefore has
    // to be set first, unless BrowserNoCookieAtPut is among the options.
    if (SysStringLen(LumavaultAddress.Get()) == 0)
        return S_FALSE;
    LONG Result = 0;
    // Every other outcome of UpdateCookie is reported as S_FALSE, and its status value is dropped.
    return UpdateCookie(NULL, &Result) == S_OK ? S_OK : S_FALSE;
}

HRESULT CBrowser::get_Options(LONG* pVal)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = Options;
    return S_OK;
}

HRESULT CBrowser::put_Options(LONG newVal)
{
    Options = newVal;
    return S_OK;
}

// Each required step runs only while Hr is good. On failure the caller gets S_FALSE with the
// reason in pRes, and the fields already read keep their new values.
HRESULT CBrowser::Init(IDispatch* pServer, LONG* pRes)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pRes);
    LV_RETURN_HR_IF_NULL(E_INVALIDARG, pServer);
    LvComPtr<IServer> Server;
    HRESULT Hr = pServer->QueryInterface(IID_IServer, Server.PutVoid());
    if (SUCCEEDED(Hr))
        Hr = Server->get_LumavaultAddress(LumavaultAddress.Put());
    if (SUCCEEDED(Hr)) {
        LONG UseProxy = 0;
        Hr = Server->get_UseProxy(&UseProxy);
        // A server without a proxy clears the address left by an earlier Init.
        if (SUCCEEDED(Hr) && UseProxy)
            Hr = Server->get_ProxyAddress(ProxyAddress.Put());
        else
            ProxyAddress.Reset();
        LONG Host = 0, Flags = 0;
        // The results of the next four queries do not touch Hr, so a server that lacks one of them
        // can still be used. A host server's number, when there is one, takes the place of the
        // instance's own.
        Server->get_InstanceId(&InstanceId);
        if (SUCCEEDED(Server->get_HostServer(&Host)) && Host != 0)
            InstanceId = Host;
        Server->get_Version(&Version);
        if (SUCCEEDED(Server->get_SessionFlags(&Flags)) && (Flags & SessionAuthKindValid)) {
            AuthKindValid = true;
            // Flags of 0x604000 contain 0x4000, and shifted right by 20 they give 6, which is
            // AuthKindSiteMinder.
            AuthKind = (Flags >> 20) & 0xF;
        }
    }
    // The token goes straight into the field and not through put_Cookie, so Init does not trigger
    // UpdateCookie.
    if (SUCCEEDED(Hr))
        Hr = Server->get_AuthToken(Cookie.Put());
    if (SUCCEEDED(Hr)) {
        LONG Owner = 0;
        Hr = Server->get_OwnerHwnd(&Owner);
        OwnerHwnd = (DWORD)Owner;
    }
    if (SUCCEEDED(Hr)) {
        *pRes = 0;
        return S_OK;
    }
    *pRes = Hr == E_OUTOFMEMORY ? BrowserOutOfMemory : BrowserInitFailed;
    return S_FALSE;
}

HRESULT CBrowser::NavigateTo(BSTR URL, BSTR PostData, BSTR HeaderData, LONG* pRes)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pRes);
    const WCHAR* Verb = (Options & BrowserPrint) ? u"print" : u"open";
    WString Url(URL != NULL ? URL : u"");
    // The cheap tests on the fields come first; the default browser and the registry are asked
    // only when those hold. An unknown kind of authentication is treated like SiteMinder here, but
    // gets no "+SM" below.
    if (InstanceId != 0 && (!AuthKindValid || AuthKind == AuthKindSiteMinder) &&
        DefaultBrowserKind(LumavaultAddress.Get()) == BrowserInternetExplorer && IsWebCheckoutUrl(Url.GetText())) {
        WString Suffix;
        // Instance 0x1A2B gives "?LVServerMap=0x1A2B", followed by "+SM" under SiteMinder.
        Suffix.Format(u"?LVServerMap=0x%X%s", (unsigned)InstanceId, AuthKind == AuthKindSiteMinder ? u"+SM" : u"");
        LV_RETURN_HR_IF(E_OUTOFMEMORY, !Url.Append(Suffix.GetText()));
    }
    LONG_PTR Shell = (LONG_PTR)ShellExecuteW(NULL, Verb, Url.GetText(), NULL, NULL, SW_SHOWNORMAL);
    if (Shell > ShellStarted) {
        *pRes = 0;
        return S_OK;
    }
    *pRes = (LONG)Shell;
    // This is a positive value and passes SUCCEEDED, so a caller has to compare with S_OK or look
    // at pRes, which holds the shell's error code.
    return 2;
}

HRESULT CBrowser::View(LONG itemType, LONG itemHandle, LONG* pRes) { return OpenItemPage(itemType, itemHandle, false, pRes); }

HRESULT CBrowser::ViewProps(LONG itemType, LONG itemHandle, LONG* pRes)
{
    return OpenItemPage(itemType, itemHandle, true, pRes);
}

// itemType carries the type in its low 16 bits and the base type above them: 0x00010028 is type 40
// with base 1. The special types are handled first because they need less: the client's page needs
// no server address, and neither the server's page nor a URL item passes the check for a zero
// handle.
HRESULT CBrowser::OpenItemPage(LONG itemType, LONG itemHandle, bool props, LONG* pRes)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pRes);
    *pRes = 0;
    int Type = itemType & 0xFFFF, Base = (itemType >> 16) & 0xFFFF;
    int Kind = EffectiveKind(Type, Base);
    if (Type == ItemClassFileVersionRoot || Type == ItemClassContElem) {
        *pRes = BrowserNoPage;
        return S_FALSE;
    }
    if (Type == ItemClassLVClient) {
        WCHAR Folder[MAX_PATH];
        LvsupModuleCore.CopyProgramsFolder(Folder, MAX_PATH);
        WString Page;
        // With language 0x0409 the page is kvthome.htm in the subfolder "0409"; without a language
        // it lies in the programs folder itself.
        if (LvsupModuleCore.LanguageId != 0)
            Page.Format(u"%s\\%04X\\kvthome.htm", Folder, LvsupModuleCore.LanguageId);
        else
            Page.Format(u"%s\\kvthome.htm", Folder);
        LvBstr Url(Page.GetText());
        NavigateTo(Url.Get(), NULL, NULL, pRes);
        return S_OK;
    }
    if (SysStringLen(LumavaultAddress.Get()) == 0) {
        *pRes = BrowserNoAddress;
        return S_FALSE;
    }
    if (Type == ItemClassServer) {
        WString Page(LumavaultAddress.Get());
        // The home page is added only for servers from 0x30000 on whose address does not name
        // lvweb already. No slash is inserted, so the address has to end with one.
        if (Version >= 0x30000 && wcsstr(LumavaultAddress.Get(), u"lvweb") == NULL)
            LV_RETURN_HR_IF(E_OUTOFMEMORY, !Page.Append(u"lvweb/HomePage"));
        LvBstr Url(Page.GetText());
        NavigateTo(Url.Get(), NULL, NULL, pRes);
        return S_OK;
    }
    // A URL item opens the target it names. Only its properties have a page on the server, and
    // those go on below.
    if (Kind == ItemClassURL && !props)
        return OpenUrlItem(Type, itemHandle, pRes);
    if (itemHandle == 0) {
        *pRes = BrowserNoPage;
        return S_FALSE;
    }
    // A version of 0 is unknown and counts as a new server.
    const bool OldServer = Version > 0 && Version < 0x30000;
    const WCHAR* Verb = u"View";
    const WCHAR* Suffix = u"";
    bool KindVerbs = true;
    if (props) {
        Verb = OldServer ? u"ViewProps" : u"Services";
    } else if (Kind == ItemClassFile) {
        // Documents, renditions and calendars have settled their verb in their own branch and skip
        // the switch further down.
        KindVerbs = false;
        // The first option that is set wins, in this order: with both BrowserDocumentView and
        // BrowserDocumentGet the verb is View. With none of them the document is fetched by Get.
        if (Options & BrowserDocumentView)
            Verb = u"View";
        else if (Options & BrowserDocumentGet)
            Verb = u"Get", Suffix = u"/";
        else if (Options & BrowserRenditionHtml)
            Verb = u"GetRendition", Suffix = u"/html";
        else if (Options & BrowserRenditionPdf)
            Verb = u"GetRendition", Suffix = u"/pdf";
        else if (Options & BrowserRenditionThumb)
            Verb = u"GetRendition", Suffix = u"/thumb";
        else
            Verb = u"Get", Suffix = u"/";
    } else if (Kind == ItemClassRendition) {
        KindVerbs = false;
        Verb = u"Get", Suffix = u"/";
    } else if (Kind == ItemClassCalendar) {
        KindVerbs = false;
        // These tests are not chained, so the last one set wins: day before week, week before
        // month. With none of them the verb stays View.
        if (Options & BrowserCalendarMonth)
            Verb = u"CalendarMonth";
        if (Options & BrowserCalendarWeek)
            Verb = u"CalendarWeek";
        if (Options & BrowserCalendarDay)
            Verb = u"CalendarDay";
    } else if (Kind == ItemClassSavedQuery) {
        Verb = u"ApplySavedQueryView";
    }
    if (KindVerbs) {
        switch (Kind) {
        case ItemClassURL:
        case ItemClassBulletin:
        case ItemClassEvent:
        case ItemClassUser:
        case ItemClassGroup:
            // Old servers show the properties page for these kinds, whichever verb was chosen
            // above.
            if (OldServer)
                Verb = u"ViewProps";
            break;
        // Requests for properties reach this too, so an item of unknown kind is refused in both
        // cases.
        case ItemClassUnknown:
            *pRes = BrowserNoPage;
            return S_FALSE;
        default:
            break;
        }
    }
    WString Url;
    // The item's own type is passed here, not Kind, so the page of a custom class carries that
    // class's name and not the name of its base.
    if (BuildItemUrl(LumavaultAddress.Get(), Verb, Type, itemHandle, Suffix, Version, Url)) {
        LvBstr Page(Url.GetText());
        NavigateTo(Page.Get(), NULL, NULL, pRes);
    }
    *pRes = 0;
    return S_OK;
}

// Only web targets go to the shell: a URL item naming a local file or a
// program opens nothing.
HRESULT CBrowser::OpenUrlItem(int type, LONG itemHandle, LONG* pRes)
{
    CLSID StoreClass = CLSID_Store;
    LvComPtr<IStore> Store;
    if (FAILED(CoCreateInstance(StoreClass, NULL, CLSCTX_ALL, IID_IStore, Store.PutVoid()))) {
        *pRes = BrowserNoObject;
        return S_FALSE;
    }
    HRESULT Hr = Store->Load(pRes);
    if (FAILED(Hr)) {
        *pRes = 0;
        return Hr;
    }
    // The server is looked up by the InstanceId that Init stored, so Init must have run for this
    // to find it.
    LvVariant Criterion;
    Criterion.Get()->vt = VT_I4;
    Criterion.Get()->lVal = InstanceId;
    LvComPtr<IServer> Server;
    if (FAILED(Store->Find(Criterion.Get(), StoreFindByInstance, Server.Put())) || !Server) {
        *pRes = BrowserNotFound;
        return S_FALSE;
    }
    WCHAR HandleText[96];
    // Type and number are turned into the handle's text form, from which the server makes the item
    // object.
    LVXITEM_NumericHandleOfCustomClass Handle(type, (DWORD)itemHandle);
    Handle.Format(HandleText, NULL, 96);
    LvBstr Text(HandleText);
    LvComPtr<IDispatch> Made;
    LvComPtr<IItemObj> Item;
    if (FAILED(Server->CreateObject(Text.Get(), Made.Put())) || !Made ||
        FAILED(Made->QueryInterface(IID_IItemObj, Item.PutVoid()))) {
        *pRes = BrowserNoObject;
        return S_FALSE;
    }
    LONG Mode = 0;
    Item->get_LVGatewayMode(&Mode);
    // The bit is added to the mode the item already has, and before the load below, so that the
    // load runs with it.
    Item->put_LVGatewayMode(Mode | GatewayModeKeep);
    Hr = Item->LVLoadProps(pRes);
    // The call's result and the status it writes are separate; both must be clean before the URL
    // is read.
    if (Hr != S_OK || *pRes != 0)
        return S_FALSE;
    LvBstr Url;
    Item->get_URL(Url.Put());
    // An empty URL is refused together with the other schemes, which also keeps a null string from
    // IsWebScheme.
    if (SysStringLen(Url.Get()) == 0 || !IsWebScheme(Url.Get())) {
        *pRes = BrowserOtherMap;
        return S_FALSE;
    }
    NavigateTo(Url.Get(), NULL, NULL, pRes);
    return S_OK;
}

HRESULT CBrowser::ViewLVObjectProps(IDispatch* ItemObject, LONG* Result)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, Result);
    LvComPtr<IItemObj> Item;
    if (ItemObject == NULL || FAILED(ItemObject->QueryInterface(IID_IItemObj, Item.PutVoid()))) {
        *Result = BrowserNotAnItem;
        return S_FALSE;
    }
    // The getters' results are not checked; one that fails leaves its zero in place.
    LONG Base = 0, Type = 0, Handle = 0;
    Item->get_BaseTypeNum(&Base);
    Item->get_TypeNum(&Type);
    Item->get_HandleNum(&Handle);
    // Type is masked so that its upper bits cannot run into the base type. OpenItemPage takes the
    // two halves apart again.
    return OpenItemPage((Base << 16) | (Type & 0xFFFF), Handle, true, Result);
}

// Takes a single item or a list. Whatever does not answer as an item is tried as a list by
// ViewItems, and that calls back here for its elements.
HRESULT CBrowser::ViewLVObject(IDispatch* ItemObject, LONG* Result)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, Result);
    LvComPtr<IItemObj> Item;
    if (ItemObject != NULL && SUCCEEDED(ItemObject->QueryInterface(IID_IItemObj, Item.PutVoid()))) {
        LONG Base = 0, Type = 0, Handle = 0;
        Item->get_BaseTypeNum(&Base);
        Item->get_TypeNum(&Type);
        Item->get_HandleNum(&Handle);
        // Without the routing option the item gets its ordinary page in the browser; the rest of
        // this branch is for the form dialog.
        if (!(Options & BrowserRouting))
            return OpenItemPage((Base << 16) | (Type & 0xFFFF), Handle, false, Result);
        WString Name, Url;
        LV_RETURN_HR_IF(E_OUTOFMEMORY, !RoutingName(Item.Get(), Type, Handle, Name));
        // Only documents have a routing wizard or, without BrowserRoutingForm, the properties
        // page; other items get their View page in the dialog. The formats add no slash after the
        // address.
        const WCHAR* Format = Base != ItemClassFile              ? u"%slvweb/View/%s"
                              : (Options & BrowserRoutingForm) ? u"%slvweb/routing/routing_wizard_link.jsp?documents=%s"
                                                               : u"%slvweb/ViewProps/%s";
        LV_RETURN_HR_IF(E_OUTOFMEMORY, !Url.Format(Format, LumavaultAddress.Get() != NULL ? LumavaultAddress.Get() : u"",
                                                   Name.GetText()));
        return RunFormDialog(Url.GetText(), Result);
    }
    *Result = BrowserNotAnItem;
    // The reason is written beforehand because ViewItems returns S_FALSE for a non-list or an
    // empty list without setting one.
    return ViewItems(ItemObject, Result);
}

HRESULT CBrowser::ViewItems(IDispatch* list, LONG* Result)
{
    LvComPtr<IEnumObj> Items;
    LONG Length = 0;
    if (list == NULL || FAILED(list->QueryInterface(IID_IEnumObj, Items.PutVoid())) ||
        FAILED(Items->get_Length(&Length)) || Length == 0)
        return S_FALSE;
    LONG Status = 0;
    Items->reset(&Status);
    // With both routing options the whole list goes to one wizard page; otherwise the elements are
    // shown one after another.
    const bool OneWizard = (Options & BrowserRouting) && (Options & BrowserRoutingForm);
    WString Names;
    HRESULT Hr = S_OK;
    // Status is written by reset and by every Next; a nonzero value ends the walk.
    while (Status == 0) {
        LvComPtr<IDispatch> Next;
        if (FAILED(Items->Next(&Status, Next.Put())) || !Next)
            break;
        LvComPtr<IItemObj> Item;
        LONG MapId = 0;
        if (SUCCEEDED(Next->QueryInterface(IID_IItemObj, Item.PutVoid())))
            Item->get_LVServerMapId(&MapId);
        // An element that names another server's map ends the call, as its handle would mean a
        // different item here. A map of 0 says nothing and is let through.
        if (MapId != 0 && MapId != InstanceId) {
            *Result = OneWizard ? BrowserOtherMap : BrowserNotAnItem;
            return S_FALSE;
        }
        if (!OneWizard) {
            Hr = ViewLVObject(Next.Get(), Result);
            // The first element that fails ends the walk. Pages opened before it stay open.
            if (Hr != S_OK)
                return Hr;
            continue;
        }
        LONG Base = 0, Type = 0, Handle = 0;
        if (Item) {
            Item->get_BaseTypeNum(&Base);
            Item->get_TypeNum(&Type);
            Item->get_HandleNum(&Handle);
        }
        WString Name;
        // An element that is no item still has its zero handle and is refused here as well, so the
        // wizard gets documents only.
        if (Base != ItemClassFile || Handle == 0) {
            *Result = BrowserNotAnItem;
            return S_FALSE;
        }
        LV_RETURN_HR_IF(E_OUTOFMEMORY, !RoutingName(Item.Get(), Type, Handle, Name));
        // The names are joined by an escaped "&", which keeps them in the single documents
        // parameter: "Document-12%26Document-15".
        LV_RETURN_HR_IF(E_OUTOFMEMORY, (Names.GetLength() != 0 && !Names.Append(u"%26")) || !Names.Append(Name.GetText()));
    }
    if (!OneWizard)
        return Hr;
    WString Url;
    LV_RETURN_HR_IF(E_OUTOFMEMORY, !Url.Format(u"%slvweb/routing/wizard_p1.jsp?documents=%s",
                                               LumavaultAddress.Get() != NULL ? LumavaultAddress.Get() : u"",
                                               Names.GetText()));
    return RunFormDialog(Url.GetText(), Result);
}

// Returns 0 when there is no address or the text could not be made. The url is to be used only
// after a nonzero answer.
int BuildItemUrl(const WCHAR* address, const WCHAR* verb, int type, LONG handle, const WCHAR* suffix, LONG version,
                 WString& url)
{
    if (address == NULL || address[0] == 0)
        return 0;
    if ((version == 0 || version >= 0x30000) && type == ItemClassFile)
        return url.Format(u"%slvweb/%s/%s-%d%s", address, verb, u"Document", handle, suffix);
    LVXITEM_NumericHandleOfCustomClass Handle(type);
    WString Part;
    if (!Part.Format(u"%s/%s-%d%s", verb, Handle.GetClassName(), handle, suffix))
        return 0;
    WCHAR Built[NoUrlBudget + 1];
    // Servers below 0x30000 use the CGI form; version 0 falls to the web form, as it does above.
    int Done = version > 0 && version < 0x30000 ? BuildCgiUrl(address, Part.GetText(), Built, NoUrlBudget)
                                                 : BuildWebUrl(address, Part.GetText(), Built);
    return Done && url.Assign(Built);
}

// True only when the browser helper is registered with a name, the user has not turned web
// checkout off and the URL is a Services page. NavigateTo adds the server's number to such URLs
// alone.
bool IsWebCheckoutUrl(const WCHAR* url)
{
    RegistryKey Helper(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper "
                                           u"Objects\\{78839ABD-14B9-11D4-BA68-00104BC6425F}");
    WCHAR Name[81];
    if (Helper.QueryString(NULL, 81, Name) != ERROR_SUCCESS)
        return false;
    RegistryKey Checkout(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\WebCheckout");
    // Bit 0 turns web checkout off; a missing value counts as 0 and leaves it on.
    if (Checkout.QueryDword(u"ControlFlags", 0) & 1)
        return false;
    return url != NULL && wcsstr(url, u"/lvweb/Services/") != NULL;
}

BOOL SetInternetProxy(const WCHAR* text)
{
    // An empty text is refused before WinINet is loaded and changes nothing.
    if (text == NULL || text[0] == 0)
        return FALSE;
    WInetHelper Library(WInetNeed::Settings);
    if (!Library.Load())
        return FALSE;
    INTERNET_PROXY_INFO Info = {};
    Info.dwAccessType = 0;
    Info.lpszProxy = text;
    Info.lpszProxyBypass = u"";
    // Without a session handle the option applies to the whole process, so browser objects in one
    // process share the proxy that was set last.
    return Library.InternetSetOptionW(NULL, INTERNET_OPTION_PROXY, &Info, sizeof Info);
}
