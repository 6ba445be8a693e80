/*
 * Supplies the property pages the shell shows for the drive's servers, folders and items.
 * Initialize records the selected paths, AddPages picks the templates by the kind of the first
 * path, and each page gets the handler through its lParam. The server page reads and edits a
 * server object directly, while the properties and permissions pages host a control through a site
 * object. Window user data holds the handler on the server and empty pages but the site on the
 * hosted ones, so the two kinds must not share message code. Page references keep the handler
 * alive after the shell lets go of it.
 */
#include "shellext/propsheets.h"

#include "shellext/drivercalls.h"
#include "shellext/drivepaths.h"
#include "shellext/mapstream.h"
#include "shellext/offlinepage.h"
#include "shellext/serverpath.h"
#include "shellext/serverresolve.h"
#include "shellext/shextmodule.h"

#include "support/bstring.h"
#include "support/resstring.h"
#include "support/variantholder.h"
#include "support/weblogontoken.h"

#include "lvpropsobj.h"
#include "outside.h"
#include "mpr/mpr.h"
#include "shell/namespace.h"

#include <cstring>

namespace {

constexpr DWORD PageFlags = PSP_USEHICON | PSP_USETITLE | PSP_USEREFPARENT | PSP_USECALLBACK;

// Server page controls.
constexpr int IdShare = 312, IdAddress = 314, IdAuthentication = 317, IdAutoLogon = 1018, IdProtocol = 319,
              IdSchema = 318, IdRefresh = 1007, IdAccount = 316, IdDetails = 1005, IdResync = 602;
// Strings.
constexpr UINT StrCaption = 99, StrResyncAsk = 450, StrResyncDone = 451, StrResyncFailed = 452, StrStandard = 1184,
               StrRevision = 1185, StrNoRevisions = 1186, StrRefreshing = 1187, StrRefreshFailed = 1188,
               StrOffline = 1189, StrProperties = 1190, StrPermissions = 1191, StrBasic = 1213, StrHipaa = 1214,
               StrHipaaExpiring = 1215, StrAutoLogoff = 1216;

constexpr LONG ParamAuthentication = 0, ParamAutoLogoff = 23;
constexpr LONG OptionsPromptAlways = 0x20;
constexpr LONG LogonForNewCredentials = 0x100000;
constexpr LONG PolicyFlags = 3;
constexpr LONG ShowStandardAndCustom = 0x30;

// A string that cannot be loaded becomes empty text, so callers can use the result without a null
// check.
std::u16string Loaded(UINT id)
{
    TResString Text(id);
    return Text.GetText() != NULL ? Text.GetText() : u"";
}

// "Lumavault Drive" or the text of the id after it.
std::u16string Caption() { return Loaded(StrCaption); }

void SetText(HWND page, int id, const WCHAR* text) { SetDlgItemTextW(page, id, text != NULL ? text : u""); }

// Takes the getter as a member pointer, so one routine serves the address, schema and account
// fields. When the getter fails, the control keeps the text it had.
void SetBstr(HWND page, int id, IServer* server, HRESULT (IServer::*get)(BSTR*))
{
    LvBstr Text;
    if (SUCCEEDED((server->*get)(Text.Put())))
        SetText(page, id, Text.Get());
}

// A parameter that cannot be read counts as 0: AuthenticationText then falls to the standard
// login, and FillServerPage shows no logoff time.
LONG Param(IServer* server, LONG id)
{
    LONG Value = 0;
    server->get_ConnectionParam(id, &Value);
    return Value;
}

// The login method's text: NTLM, Basic, SiteMinder, the HIPAA login (with
// its expiry when the policy gives one), else the standard login.
std::u16string AuthenticationText(IServer* server)
{
    switch (Param(server, ParamAuthentication)) {
    case 1: return u"NTLM";
    case 4: return Loaded(StrBasic);
    case 6: return u"SiteMinder";
    case 7: {
        LvVariant Flags, Policy;
        Flags.Get()->vt = VT_I4;
        Flags.Get()->lVal = PolicyFlags;
        // The policy is used only as a byte array of at least 8 bytes, since two LONGs are copied
        // from its start; anything else falls through to the plain HIPAA text.
        if (SUCCEEDED(server->RetrievePasswordPolicy(Flags.Get(), Policy.Put())) &&
            Policy.Get()->vt == (VT_ARRAY | VT_UI1) && Policy.Get()->parray != NULL &&
            Policy.Get()->parray->rgsabound[0].cElements >= 8) {
            const BYTE* Words = (const BYTE*)Policy.Get()->parray->pvData;
            LONG First, Second;
            // memcpy avoids relying on the alignment of the byte data. The bytes 18 00 00 00 0A 00
            // 00 00 give First 24 and Second 10, so the expiring text is formatted with 10; with
            // any other First the second number is ignored.
            memcpy(&First, Words, 4);
            memcpy(&Second, Words + 4, 4);
            if (First == 24) {
                TResString Text(0);
                Text.Format(StrHipaaExpiring, Second);
                return Text.GetText() != NULL ? Text.GetText() : u"";
            }
        }
        return Loaded(StrHipaa);
    }
    default: return Loaded(StrStandard);
    }
}

void FillServerPage(HWND page, IServer* server)
{
    SetBstr(page, IdAddress, server, &IServer::get_LumavaultAddress);
    SetText(page, IdAuthentication, AuthenticationText(server).c_str());
    LONG Windows = 0;
    server->get_UseWindowsAuth(&Windows);
    HWND AutoLogon = GetDlgItem(page, IdAutoLogon);
    // With Windows authentication the control appears with the text it already has, otherwise with
    // the logoff time written in. For values outside 1 to 0x7FFFFFFE, such as 0, it is neither
    // filled nor shown here.
    if (Windows != 0) {
        ShowWindow(AutoLogon, SW_SHOW);
    } else {
        LONG Minutes = Param(server, ParamAutoLogoff);
        if (Minutes >= 1 && Minutes <= 0x7FFFFFFE) {
            TResString Text(0);
            Text.Format(StrAutoLogoff, Minutes);
            SetText(page, IdAutoLogon, Text.GetText());
            ShowWindow(AutoLogon, SW_SHOW);
        }
    }
    LONG Version = 0, Revision = 0;
    server->get_Version(&Version);
    server->get_Revision(&Revision);
    TResString Protocol(0);
    // The version packs major and minor into its high and low 16 bits: 0x000A0005 gives 10 and 5.
    // The cast to ULONG keeps a set top bit from making the major number negative. Only the low
    // word of the revision counts, and a 0 there picks the text without a revision.
    int Major = (int)((ULONG)Version >> 16), Minor = (int)(Version & 0xFFFF), Rev = (int)(Revision & 0xFFFF);
    if (Rev != 0)
        Protocol.Format(StrRevision, Major, Minor, Rev);
    else
        Protocol.Format(StrNoRevisions, Major, Minor);
    SetText(page, IdProtocol, Protocol.GetText());
    SetBstr(page, IdSchema, server, &IServer::get_ClassSchemaVersion);
    SetBstr(page, IdAccount, server, &IServer::get_UserName);
}

// Valid only on the server and empty pages, and NULL until their WM_INITDIALOG has stored the
// handler.
PLvDrivePropSheetExtImpl* HandlerOfPage(HWND page)
{
    return (PLvDrivePropSheetExtImpl*)GetWindowLongPtrW(page, GWLP_USERDATA);
}

// Only during WM_INITDIALOG does lParam point to the page structure, whose own lParam is the
// handler AddPage put there.
PLvDrivePropSheetExtImpl* HandlerOfInit(LPARAM lParam) { return (PLvDrivePropSheetExtImpl*)((PROPSHEETPAGEW*)lParam)->lParam; }

void RefreshSchema(HWND page, IServer* server)
{
    EnableWindow(GetDlgItem(page, IdRefresh), FALSE);
    SetText(page, IdSchema, Loaded(StrRefreshing).c_str());
    LONG Result = 0;
    server->UpdateSchemaCache(&Result);
    if (Result != 0) {
        TResString Text(0);
        Text.Format(StrRefreshFailed, (long)Result);
        SetText(page, IdSchema, Text.GetText());
    } else {
        // The version is read again from the server, which also replaces the "refreshing" text set
        // above.
        SetBstr(page, IdSchema, server, &IServer::get_ClassSchemaVersion);
    }
    EnableWindow(GetDlgItem(page, IdRefresh), TRUE);
}

void ShowAccount(IServer* server)
{
    LvBstr This(u"ThisUser");
    LvComPtr<IDispatch> Account;
    LvComPtr<IBrowser> Browser;
    // Both objects are needed before anything can be shown; if either is missing, the click has no
    // visible effect.
    if (FAILED(server->CreateObject(This.Get(), Account.Put())) || !Account ||
        FAILED(CoCreateInstance(CLSID_Browser, NULL, CLSCTX_INPROC_SERVER, IID_IBrowser, Browser.PutVoid())))
        return;
    LONG Result = 0;
    Browser->Init(server, &Result);
    Browser->ViewLVObjectProps(Account.Get(), &Result);
}

// New credentials through the server's logon dialog, then the map saved to
// the driver and the driver's lists of this user emptied.
void Resynchronise(HWND page, IServer* server)
{
    std::u16string Title = Caption();
    if (MessageBoxW(page, Loaded(StrResyncAsk).c_str(), Title.c_str(), MB_OKCANCEL) != IDOK)
        return;
    // The logon dialog is to belong to this page. The cast to LONG loses nothing, as window
    // handles have only 32 significant bits even on 64-bit Windows.
    server->put_OwnerHwnd((LONG)(LONG_PTR)page);
    LONG Options = 0;
    server->get_Options(&Options);
    // The prompt option is set for this one dialog, and the saved options are put back before the
    // outcome is examined, so a cancelled or failed logon does not leave it on.
    server->put_Options(Options | OptionsPromptAlways);
    LvVariant Flags, Result;
    Flags.Get()->vt = VT_I4;
    Flags.Get()->lVal = LogonForNewCredentials;
    HRESULT Hr = server->RunLogonDialog(Flags.Get(), Result.Put());
    server->put_Options(Options);
    LONG Last = 0;
    server->get_LastError(&Last);
    // A call that returned S_OK is not enough: the server's last error must be 0 too, or nothing
    // is saved and the old map stays in use.
    if (Hr != S_OK || Last != 0)
        return;
    // The dialog answers the password it took: the driver keeps it too.
    const WCHAR* Password = Result.Get()->vt == VT_BSTR ? Result.Get()->bstrVal : NULL;
    HRESULT Saved = SaveServerMapToDriver(server, Password);
    // The password is wiped as soon as the driver call is over, whether it worked or not, and
    // before a message box can hold this function open with the text still in memory.
    if (Result.Get()->vt == VT_BSTR)
        WipeBstr(&Result.Get()->bstrVal);
    if (FAILED(Saved)) {
        MessageBoxW(page, Loaded(StrResyncFailed).c_str(), Title.c_str(), MB_OK | MB_ICONWARNING);
        return;
    }
    // The lists are emptied only after a successful save; after a failed one the driver keeps both
    // its map and its lists.
    DriverClearUserLists();
    MessageBoxW(page, Loaded(StrResyncDone).c_str(), Title.c_str(), MB_OK);
}

void DrivePageOnInitDialog(HWND page, PLvDrivePropSheetExtImpl* handler)
{
    SetText(page, IdShare, handler->sharePath.c_str());
    SetWindowLongPtrW(page, GWLP_USERDATA, (LONG_PTR)handler);
    // The share text and the handler are in place before this, so the page still opens when no
    // server is found. Its fields then stay as they are, and DrivePageOnCommand ignores the
    // buttons because the server is empty.
    if (SUCCEEDED(OpenServerStoreEntry(handler->sharePath.c_str(), FALSE, handler->server.Put())))
        FillServerPage(page, handler->server.Get());
}

void DrivePageOnCommand(HWND page, WPARAM command)
{
    PLvDrivePropSheetExtImpl* Handler = HandlerOfPage(page);
    // A high word of 0 is BN_CLICKED, so other button notifications are dropped here.
    if (Handler == NULL || !Handler->server || HIWORD(command) != 0)
        return;
    switch (LOWORD(command)) {
    case IdDetails: ShowAccount(Handler->server.Get()); break;
    case IdRefresh: RefreshSchema(page, Handler->server.Get()); break;
    case IdResync: Resynchronise(page, Handler->server.Get()); break;
    default: break;
    }
}

void ReleasePageServer(HWND page)
{
    // The server is let go with the window, not with the handler, which may live on through the
    // references of other pages.
    if (PLvDrivePropSheetExtImpl* Handler = HandlerOfPage(page))
        Handler->server.Reset();
}

// The item of a further selected path, resolved without credentials.
void AddMoreItems(PLvDrivePropSheetExtImpl* handler, IDispatch* control,
                  HRESULT (*add)(IDispatch* control, IItemObj* item))
{
    // A path that does not resolve is left out without a message, and the remaining ones are still
    // added.
    for (const std::u16string& Path : handler->moreItems) {
        LvComPtr<IItemObj> Item;
        if (SUCCEEDED(ResolveServerObject(FALSE, Path.c_str(), Item.Put())))
            add(control, Item.Get());
    }
}

// The item of the first path: its drive object, else a work copy's server
// object (the handler keeps the server, logged on).
LvComPtr<IItemObj> ResolveFirstItem(PLvDrivePropSheetExtImpl* handler)
{
    LvComPtr<IItemObj> Item;
    if (SUCCEEDED(ResolveServerObject(TRUE, handler->firstItem.GetText(), Item.Put())))
        return Item;
    Item.Reset();
    if (!ResolveWorkCopyItem(handler->firstItem.GetText(), handler->server.Put(), Item.Put()))
        return LvComPtr<IItemObj>();
    // A server found through the work copy's record has not been logged on here, so its item is of
    // use only after this succeeds. The start value of -1 keeps a call that writes no result from
    // counting as a logon.
    LONG Logon = -1;
    if (FAILED(handler->server->Logon(&Logon)) || Logon != 0)
        return LvComPtr<IItemObj>();
    return Item;
}

// Has the shape AddMoreItems expects, which knows its control only as IDispatch, so the specific
// interface is queried again for each item.
HRESULT AddToProps(IDispatch* control, IItemObj* item)
{
    LvComPtr<ILvPropsCtrl> Props;
    LV_RETURN_IF_FAILED(control->QueryInterface(IID_ILvPropsCtrl, Props.PutVoid()));
    return Props->AddItemObject(item);
}

void PropsPageOnInitDialog(HWND page, PLvPropSheetExtImpl* handler)
{
    LvComPtr<IItemObj> Item = ResolveFirstItem(handler);
    // The item is resolved before a control is made, so a path that leads to no object leaves the
    // page empty.
    if (!Item)
        return;
    LvComPtr<PLvProppageAxSiteImpl> Site;
    // Attach takes over the reference the new object starts with, and the nothrow form makes the
    // null test below meaningful.
    Site.Attach(new (std::nothrow) PLvProppageLvPropsSiteImpl(page));
    if (!Site)
        return;
    // This second reference keeps the site alive after the local pointer goes out of scope.
    handler->propsSite = Site;
    if (!PLvProppageAxSiteImpl::CreateControl(DIID__ILvPropsCtrlEvents, CLSID_LvPropsCtrl, Site.Get(), page))
        return;
    LvComPtr<ILvPropsCtrl> Props;
    if (FAILED(Site->Control()->QueryInterface(IID_ILvPropsCtrl, Props.PutVoid())))
        return;
    Props->SetMode(ShowStandardAndCustom, ShowStandardAndCustom);
    Props->put_ReadOnly(FALSE);
    LvComPtr<IDispatch> Server;
    Item->get_Server(Server.Put());
    if (Server)
        Props->put_Server(Server.Get());
    Props->AddItemObject(Item.Get());
    AddMoreItems(handler, Props.Get(), AddToProps);
    // Set last, so an apply reaches only a site whose control has its items. The stored pointer
    // carries no reference of its own and relies on handler->propsSite.
    SetWindowLongPtrW(page, GWLP_USERDATA, (LONG_PTR)Site.Get());
}

// The sites' common answers: apply on PSN_APPLY, close on WM_DESTROY.
INT_PTR SitePageMessage(HWND page, UINT message, LPARAM lParam)
{
    // On these pages the user data is the site, and it is NULL when the page was left empty, so
    // both branches test it first.
    auto* Site = (PLvProppageAxSiteImpl*)GetWindowLongPtrW(page, GWLP_USERDATA);
    if (message == WM_NOTIFY && ((NMHDR*)lParam)->code == (UINT)PSN_APPLY && Site != NULL) {
        if (Site->Apply())
            SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
        return TRUE;
    }
    if (message == WM_DESTROY && Site != NULL) {
        PLvProppageAxSiteImpl::CloseControl(Site);
        // Cleared so that a message arriving after the destroy does not reach the closed site.
        SetWindowLongPtrW(page, GWLP_USERDATA, 0);
    }
    return FALSE;
}

HRESULT AddToPerms(IDispatch* control, IItemObj* item)
{
    LvComPtr<IPermissionsCtrl> Perms;
    LV_RETURN_IF_FAILED(control->QueryInterface(IID_IPermissionsCtrl, Perms.PutVoid()));
    return Perms->AddItemObject(item);
}

void PermsPageOnInitDialog(HWND page, PLvPropSheetExtImpl* handler)
{
    LvComPtr<IItemObj> Item;
    // Unlike ResolveFirstItem there is no second try through the work copy's record: what
    // ResolveServerObject cannot find leaves this page without a control.
    if (FAILED(ResolveServerObject(TRUE, handler->firstItem.GetText(), Item.Put())))
        return;
    LvComPtr<PLvProppageAxSiteImpl> Site;
    Site.Attach(new (std::nothrow) PLvProppageLvPermsSiteImpl(page));
    if (!Site)
        return;
    handler->permsSite = Site;
    if (!PLvProppageAxSiteImpl::CreateControl(DIID__IPermissionsCtrlEvents, CLSID_PermissionsCtrl, Site.Get(), page))
        return;
    LvComPtr<IPermissionsCtrl> Perms;
    if (FAILED(Site->Control()->QueryInterface(IID_IPermissionsCtrl, Perms.PutVoid())))
        return;
    LvComPtr<IDispatch> Server;
    Item->get_Server(Server.Put());
    Perms->SetServer(Server.Get());
    Perms->AddItemObject(Item.Get());
    AddMoreItems(handler, Perms.Get(), AddToPerms);
    Perms->SetReadOnly(0);
    SetWindowLongPtrW(page, GWLP_USERDATA, (LONG_PTR)Site.Get());
}

}  // namespace

PLvDrivePropSheetExtImpl::~PLvDrivePropSheetExtImpl()
{
    if (pageIcon != NULL)
        DestroyIcon(pageIcon);
}

BOOL PLvDrivePropSheetExtImpl::FindInterface(REFIID riid, void** out)
{
    // The cast matters: with several COM bases each interface has its own address inside the
    // object, and a plain this could hand out the wrong one.
    if (riid == IID_IShellExtInit) {
        *out = static_cast<IShellExtInit*>(this);
        return TRUE;
    }
    return MyIUnknownImpl2<IShellPropSheetExt, IID_IShellPropSheetExt>::FindInterface(riid, out);
}

// A folder takes precedence and the data object is then not looked at. With nothing usable the
// answer is still S_OK, and AddPages declines later because firstItem is empty.
HRESULT PLvDrivePropSheetExtImpl::Initialize(LPCITEMIDLIST pidlFolder, IDataObject* pdtobj, HKEY)
{
    WCHAR Path[MAX_PATH] = {};
    if (pidlFolder != NULL) {
        if (SHGetPathFromIDListW(pidlFolder, Path))
            firstItem.Assign(Path);
        return S_OK;
    }
    FORMATETC Format = {CF_HDROP, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM Medium = {};
    if (pdtobj == NULL || FAILED(pdtobj->GetData(&Format, &Medium)))
        return S_OK;
    HDROP Drop = (HDROP)Medium.hGlobal;
    // The index 0xFFFFFFFF asks for the number of files rather than a name.
    UINT Count = DragQueryFileW(Drop, 0xFFFFFFFF, NULL, 0);
    for (UINT I = 0; I < Count; I++) {
        if (DragQueryFileW(Drop, I, Path, MAX_PATH) == 0)
            continue;
        // The first path decides which pages appear; the others only join them as further items.
        // Three selected files give one firstItem and two entries in moreItems.
        if (I == 0)
            firstItem.Assign(Path);
        else
            moreItems.push_back(Path);
    }
    // Both members hold copies by now; the drop handle belongs to the medium and ends with it.
    ReleaseStgMedium(&Medium);
    return S_OK;
}

// Builds a page whose lParam carries this handler and offers it to the shell's add function.
// Making the page sends PSPCB_ADDREF to the callback, so each page holds its own reference to the
// handler.
HRESULT PLvDrivePropSheetExtImpl::AddPage(LPFNSVADDPROPSHEETPAGE add, LPARAM lParam, UINT templateId,
                                          const WCHAR* title, DLGPROC proc)
{
    if (pageIcon == NULL)
        pageIcon = LoadIconW(PlvShextModule.instance, MAKEINTRESOURCEW(PlvPageIcon));
    PROPSHEETPAGEW Page = {};
    Page.dwSize = sizeof Page;
    Page.dwFlags = PageFlags;
    Page.hInstance = PlvShextModule.instance;
    Page.pszTemplate = MAKEINTRESOURCEW(templateId);
    Page.hIcon = pageIcon;
    Page.pszTitle = title;
    Page.pfnDlgProc = proc;
    Page.pfnCallback = PropSheetPageCallback;
    // The pointer has to be stored as this very class, because the callback and HandlerOfInit cast
    // it straight back to PLvDrivePropSheetExtImpl.
    Page.lParam = (LPARAM)this;
    HPROPSHEETPAGE Made = CreatePropertySheetPageW(&Page);
    if (Made == NULL)
        return E_OUTOFMEMORY;
    if (!add(Made, lParam)) {
        // A refused page is still ours. Destroying it sends PSPCB_RELEASE, which gives back the
        // reference taken when it was made.
        DestroyPropertySheetPage(Made);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT PLvDrivePropSheetExtImpl::AddPages(LPFNSVADDPROPSHEETPAGE pfnAddPage, LPARAM lParam)
{
    // The derived class has already set sharePath when the path is a share's root; otherwise the
    // drive's network connection supplies it. A path with no connection, a remote name longer than
    // the buffer, or one that belongs to another network gets no page.
    if (sharePath.empty()) {
        WCHAR Remote[256] = {};
        DWORD Chars = 256;
        if (firstItem.IsEmpty() || WNetGetConnectionW(firstItem.GetText(), Remote, &Chars) != NO_ERROR ||
            IsPlvUncPath(Remote) == NULL)
            return E_NOTIMPL;
        sharePath = Remote;
    }
    pageTitle = u"Lumavault";
    // These two special shares are tested first, as they would otherwise get the server page at
    // the end.
    if (IsOfflineFilesPath(sharePath.c_str()) != NULL)
        return AddPage(pfnAddPage, lParam, PlvOfflineEmptyPageTemplate, pageTitle.c_str(), EmptyPageDlgProc);
    if (IsSubmissionBoxPath(sharePath.c_str()) != NULL)
        return AddPage(pfnAddPage, lParam, PlvSubmissionEmptyPageTemplate, pageTitle.c_str(), EmptyPageDlgProc);
    return AddPage(pfnAddPage, lParam, PlvServerPageTemplate, pageTitle.c_str(), DrivePageDlgProc);
}

PLvPropSheetExtImpl::PLvPropSheetExtImpl() = default;

PLvPropSheetExtImpl::~PLvPropSheetExtImpl()
{
    // The worker is stopped first, while the handler's members still exist.
    if (offlineWorker)
        offlineWorker->Stop();
    if (propertiesIcon != NULL)
        DestroyIcon(propertiesIcon);
    if (permissionsIcon != NULL)
        DestroyIcon(permissionsIcon);
}

// Sorts the first path from the special to the general, and the order counts: share roots go to
// the base class, foreign paths and special folders are declined, offline files get their own
// page, and what is left gets the item pages.
HRESULT PLvPropSheetExtImpl::AddPages(LPFNSVADDPROPSHEETPAGE pfnAddPage, LPARAM lParam)
{
    const WCHAR* P = firstItem.GetText();
    if (P == NULL)
        return E_NOTIMPL;
    if (IsPlvShareRoot(P)) {
        sharePath = P;
        return PLvDrivePropSheetExtImpl::AddPages(pfnAddPage, lParam);
    }
    // With both outputs NULL the work copy call only tells whether the path has a readable map
    // record; no server is looked up for it.
    if (IsPlvUncPath(P) == NULL && !ResolveWorkCopyItem(P, NULL, NULL) && !IsProductDrivePath(P))
        return E_NOTIMPL;
    // These folders are refused by name at depth 0 only; a folder of the same name further down is
    // treated like any other item.
    if (GetPathDepth(P) == 0 &&
        (CompareLastComponent(P, MorePlacesFolder) == 0 || CompareLastComponent(P, u"(Web-Auschecken)") == 0))
        return E_NOTIMPL;
    if (IsSubmissionBoxPath(P) != NULL)
        return E_NOTIMPL;
    if (IsOfflineFilesPath(P) != NULL) {
        offlineTitle = Loaded(StrOffline);
        return AddPage(pfnAddPage, lParam, PlvOfflinePageTemplate, offlineTitle.c_str(), OfflinePageDlgProc);
    }
    BOOL Permissions = (PlvShextModule.flags & PlvShextPermissionsTab) != 0;
    // Standing alone the page is named "Lumavault"; next to a permissions page it takes the more
    // exact title. If adding it fails, the permissions page is not tried.
    propsTitle = Permissions ? Loaded(StrProperties) : std::u16string(u"Lumavault");
    LV_RETURN_IF_FAILED(AddPage(pfnAddPage, lParam, PlvPropsPageTemplate, propsTitle.c_str(), PropsPageDlgProc));
    if (!Permissions)
        return S_OK;
    permsTitle = Loaded(StrPermissions);
    return AddPage(pfnAddPage, lParam, PlvPermsPageTemplate, permsTitle.c_str(), PermsPageDlgProc);
}

// Ties the handler's life to its pages: with a properties and a permissions page it holds two
// references beyond the shell's own and goes only after the last is released. PSPCB_CREATE must
// answer nonzero, or the page's dialog is not created.
UINT PropSheetPageCallback(HWND, UINT message, PROPSHEETPAGEW* page)
{
    auto* Handler = (PLvDrivePropSheetExtImpl*)page->lParam;
    switch (message) {
    case PSPCB_ADDREF: Handler->AddRef(); return 0;
    case PSPCB_RELEASE: Handler->Release(); return 0;
    case PSPCB_CREATE: return TRUE;
    default: return 0;
    }
}

INT_PTR EmptyPageDlgProc(HWND window, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // Stored so that ReleasePageServer finds the handler when the page is destroyed.
        SetWindowLongPtrW(window, GWLP_USERDATA, (LONG_PTR)HandlerOfInit(lParam));
        return TRUE;
    }
    if (message == WM_DESTROY)
        ReleasePageServer(window);
    return FALSE;
}

INT_PTR DrivePageDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: DrivePageOnInitDialog(window, HandlerOfInit(lParam)); return TRUE;
    case WM_COMMAND: DrivePageOnCommand(window, wParam); return FALSE;
    case WM_DESTROY: ReleasePageServer(window); return FALSE;
    default: return FALSE;
    }
}

INT_PTR PropsPageDlgProc(HWND window, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // The downcast holds because PLvPropSheetExtImpl::AddPages is what adds this page, and its
        // handler is of that class; adding the template from the base class would break it.
        PropsPageOnInitDialog(window, static_cast<PLvPropSheetExtImpl*>(HandlerOfInit(lParam)));
        return TRUE;
    }
    return SitePageMessage(window, message, lParam);
}

INT_PTR PermsPageDlgProc(HWND window, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        PermsPageOnInitDialog(window, static_cast<PLvPropSheetExtImpl*>(HandlerOfInit(lParam)));
        return TRUE;
    }
    return SitePageMessage(window, message, lParam);
}

// Works in two ways: with both outputs it returns a new item on the recorded server, and with
// either one NULL it only answers whether the path is a work copy. Outputs that are given are set
// to NULL first and filled only at the very end, so a return of 0 hands out nothing.
int ResolveWorkCopyItem(const WCHAR* path, IServer** server, IItemObj** item)
{
    if (server != NULL)
        *server = NULL;
    if (item != NULL)
        *item = NULL;
    size_t Wip = PlvShextModule.wipFolderLength;
    // A length of 0 must be refused separately, because comparing zero characters would match
    // every path. The comparison ignores case, as Windows paths do.
    if (Wip == 0 || path == NULL || wcslen(path) < Wip || _wcsnicmp(path, PlvShextModule.wipFolder, Wip) != 0)
        return 0;
    MapFileInfo Info;
    int Read = ReadMapStream(path, Info);
    if (server == NULL || item == NULL)
        return Read;
    if (!Read)
        return 0;
    LvComPtr<IServer> Server;
    // The record names the server by its map name; if no such server is found here, the copy
    // cannot be resolved.
    if (!FindServerByName(Info.serverMapName.GetText(), Server.Put()))
        return 0;
    // The handle is stored as narrow text and read as UTF-8, so it is widened before CreateObject
    // can take it as a BSTR.
    std::string Handle = Info.RecordString(MapInfoRecord::Handle);
    WString HandleWide;
    HandleWide.AssignUtf8(Handle.c_str());
    LvBstr HandleText(HandleWide.GetText());
    LvComPtr<IDispatch> Dispatch;
    LvComPtr<IItemObj> Item;
    if (FAILED(Server->CreateObject(HandleText.Get(), Dispatch.Put())) || !Dispatch ||
        FAILED(Dispatch.As(IID_IItemObj, &Item)))
        return 0;
    // The new object knows only its handle, so the local path from the record is given to it as
    // its name.
    LvBstr Name(Info.path.GetText());
    Item->put_Name(Name.Get());
    LONG Mode = 0;
    Item->get_LVGatewayMode(&Mode);
    Item->put_LVGatewayMode(Mode + 1);
    *server = Server.Detach();
    *item = Item.Detach();
    return 1;
}
