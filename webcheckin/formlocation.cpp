/*
 * Works out where the check-in form is loaded from and prepares the browser's cookies for that
 * place. GetFormURL takes the service's redirect address if there is one; otherwise UsesLocalForms
 * chooses, by server version, installer option and server flags, between the client's data folder
 * and the server's form folder for a locale. The form name and ".htm" complete either path.
 * PrepareFormCookies is a separate step for web addresses, to be called with the finished URL
 * before navigating to it.
 */
#include "webcheckin/formlocation.h"
#include "webcheckin/checkinuiservice.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "support/texthelpers.h"
#include "support/variantholder.h"
#include "urlmon/urlmon.h"

namespace {

constexpr LONG FirstWebVersion = 0x30000;
constexpr LONG LocaleQueryVersion = 0x30001;
constexpr LONG InstalledFormsVersion = 0x5FFFF;
constexpr LONG ParamsLocalForms = 0x1;
constexpr LONG ParamsNoServerLocale = 0x10000;
constexpr DWORD LangTagChars = 41;

// Version starts at 0, so if the call fails without writing it, the server counts as older than
// FirstWebVersion and local forms are used.
LONG VersionOf(IServer* server)
{
    LONG Version = 0;
    server->get_Version(&Version);
    return Version;
}

bool FormsInstalled()
{
    RegistryKey Options(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options");
    return Options.QueryDword(u"CheckinForms.Installed", 0) != 0;
}

// The flags of the server's "ControlParams" entry; 0 when they cannot be read.
LONG ControlParams(IServer* server)
{
    LvBstr Collection(u"LvWebCheckinUI"), Entry(u"ControlParams");
    LvComPtr<IPropCollection> Props;
    LvComPtr<ICustomProp> Params;
    LONG Loaded = 0, Flags = 0;
    // The collection is loaded before it is searched. A failure at any step gives 0, which means
    // the server's forms in the server's locale.
    if (FAILED(server->get_CustomProps(Collection.Get(), Props.Put())) || !Props || FAILED(Props->Load(&Loaded)) ||
        FAILED(Props->Find(Entry.Get(), Params.Put())) || !Params || FAILED(Params->get_Flags(&Flags)))
        return 0;
    return Flags;
}

// The locale tag of the user's settings: "LangTag" with "-" as "_", "en"
// for none or "*".
void FallbackLocale(WString& tag)
{
    // For example "pt-BR" becomes "pt_BR", while an unset value or "*" becomes "en".
    WCHAR Text[LangTagChars] = {};
    LVClientRegistryKey Settings(u"LvOstra\\Settings");
    Settings.QueryStringOrEmpty(u"LangTag", LangTagChars, Text);
    if (Text[0] == 0 || wcscmp(Text, u"*") == 0)
        wcscpy(Text, u"en");
    for (WCHAR* c = Text; *c != 0; c++)
        if (*c == u'-')
            *c = u'_';
    tag.Assign(Text);
}

void ServerLocale(IServer* server, bool askServer, WString& tag)
{
    LvBstr Locale;
    // With askServer false the locale stays empty, and the user's own settings decide the tag.
    if (askServer) {
        server->get_DefaultLocale(Locale.Put());
        // An empty answer may only mean that the locales have not been fetched, so they are
        // queried once and the default is read again. The comparison is strict: version 0x30001
        // itself is not queried.
        if (SysStringLen(Locale.Get()) == 0 && VersionOf(server) > LocaleQueryVersion &&
            SUCCEEDED(QueryServerLocales(server)))
            server->get_DefaultLocale(Locale.Put());
    }
    if (SysStringLen(Locale.Get()) != 0)
        tag.Assign(Locale.Get());
    else
        FallbackLocale(tag);
}

}  // namespace

// The tests run in order: 0x2FFFF is local at once, 0x60000 is local if the forms are installed,
// and the rest depends on the server's flags. The early returns leave noServerLocale false, which
// does no harm because local forms have no locale in their path.
bool UsesLocalForms(IServer* server, bool* noServerLocale)
{
    if (noServerLocale != NULL)
        *noServerLocale = false;
    LONG Version = VersionOf(server);
    if (Version < FirstWebVersion)
        return true;
    if (Version > InstalledFormsVersion && FormsInstalled())
        return true;
    LONG Flags = ControlParams(server);
    if (noServerLocale != NULL)
        *noServerLocale = (Flags & ParamsNoServerLocale) != 0;
    return (Flags & ParamsLocalForms) != 0;
}

bool LocalFormFolder(WString& folder)
{
    WCHAR Data[MAX_PATH] = {};
    LvsupModuleCore.CopyDataFolder(Data, MAX_PATH);
    // The closing backslash is needed, since GetFormURL appends the form name directly.
    return folder.Format(u"%s\\Scripts\\Forms\\LvWebCheckinUI\\", Data) != 0;
}

HRESULT GetFormURL(CCheckinUIService* service, WString& url, bool* lockdownLifted)
{
    *lockdownLifted = false;
    // A redirect address is used whole: no locale, form name or ".htm" is added, and the lockdown
    // is not touched.
    if (SysStringLen(service->RedirectFormUrl.Get()) != 0)
        return url.Assign(service->RedirectFormUrl.Get()) ? S_OK : E_OUTOFMEMORY;
    CRequestData* Request = service->RequestObject();
    LV_RETURN_HR_IF_NULL(E_FAIL, Request);
    LvComPtr<IDispatch> Made;
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(Request->get_Server(Made.Put()));
    LV_RETURN_IF_FAILED(Made->QueryInterface(IID_IServer, Server.PutVoid()));
    bool NoServerLocale = false;
    if (UsesLocalForms(Server.Get(), &NoServerLocale)) {
        LV_RETURN_HR_IF(E_OUTOFMEMORY, !LocalFormFolder(url));
        // The local form's scripts run only without the lockdown; it is
        // lifted while the form dialog runs.
        if (CoInternetIsFeatureEnabled(FEATURE_LOCALMACHINE_LOCKDOWN, GET_FEATURE_FROM_PROCESS) == S_OK &&
            SUCCEEDED(CoInternetSetFeatureEnabled(FEATURE_LOCALMACHINE_LOCKDOWN, SET_FEATURE_ON_PROCESS, FALSE)))
            *lockdownLifted = true;
    } else {
        LvBstr Address;
        LV_RETURN_IF_FAILED(Server->get_LumavaultAddress(Address.Put()));
        WString Tag;
        ServerLocale(Server.Get(), !NoServerLocale, Tag);
        // Nothing is put between the address and the tag, so the server's address has to bring its
        // own closing slash.
        LV_RETURN_HR_IF(E_OUTOFMEMORY, !url.Format(u"%s%s/LVClient/Forms/LvWebCheckinUI/",
                                                   Address.Get() != NULL ? Address.Get() : u"", Tag.GetText()));
    }
    WString Name;
    // Both branches leave url ending in a separator, so the name can follow at once. A form named
    // "NewDoc" would give "NewDoc.htm".
    LV_RETURN_IF_FAILED(RequestData_FormName(Request, Name));
    LV_RETURN_HR_IF(E_OUTOFMEMORY, !url.Append(Name.GetText()) || !url.Append(u".htm"));
    return S_OK;
}

// Local form paths have no "://" and return E_INVALIDARG before any COM object is created; cookies
// make sense only for a web address.
HRESULT PrepareFormCookies(IDispatch* requestServer, const WCHAR* formUrl)
{
    WCHAR Scheme[40], Host[128], Path[128];
    if (formUrl == NULL || wcsstr(formUrl, u"://") == NULL || !Url_Split(formUrl, Scheme, Host, Path))
        return E_INVALIDARG;
    LvComPtr<IBrowser> Browser;
    LV_RETURN_IF_FAILED(CoCreateInstance(CLSID_Browser, NULL, CLSCTX_INPROC_SERVER, IID_IBrowser, Browser.PutVoid()));
    LONG Result = 0;
    HRESULT Hr = Browser->Init(requestServer, &Result);
    // Success codes other than S_OK also count as failure here and become E_FAIL, so the caller
    // does not take them for success.
    if (Hr != S_OK)
        return FAILED(Hr) ? Hr : E_FAIL;
    WString Site;
    // The cookie is set for the root of the site, not for the form's path. Scheme and host are
    // joined without a separator, so Scheme must already contain its "://".
    LV_RETURN_HR_IF(E_OUTOFMEMORY, !Site.Format(u"%s%s/", Scheme, Host));
    LvVariant Target;
    Target.Get()->vt = VT_BSTR;
    Target.Get()->bstrVal = SysAllocString(Site.GetText());
    return Browser->UpdateCookie(Target.Get(), &Result);
}
