/*
 * Runs the listing of a collection as one step of the task base, then reads the listed items back
 * through the event source for a title and for name conflicts. RunStep stores the number and calls
 * CreateRequest, which picks the downloader and its flags. The display address and title follow
 * from that stored number, where 0 stands for the server itself. CheckNameConflict hands the items
 * to a resolver object and turns its answer into a status, a handle number and updated choice
 * flags. It needs a finished listing, and the caller has to carry the flags from one call to the
 * next.
 */
#include "gateway/tasks/listcollection.h"
#include "outside.h"

#include "gateway/http/accessdata.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/objects/lvuser.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/itemhandle.h"

#include "lvgateway.h"

#include <algorithm>
#include <new>

namespace {

// The outside default resolver's class.
// Enumerations of the owner's item list.
constexpr LONG ListingItems = 14;
constexpr LONG FirstListingItem = 32;
constexpr UINT HomepageText = 2407;
constexpr int HostChars = 80;
// The caller's running choices in the ask flags.
constexpr LONG AskUser = 0x01;
constexpr LONG AskComment = 0x10;
constexpr LONG ReplaceAllChosen = 0x20;
// The decision the settings remember for the following version uploads.
constexpr DWORD RememberedReplaceAll = 3;

}  // namespace

LvComPtr<INameConflictResolver> NameConflictResolver_Get(CGatewaySettings* settings)
{
    LvComPtr<IDispatch> Given;
    LvComPtr<INameConflictResolver> Resolver;
    // A resolver set in the settings wins even when it does not answer the interface: the result
    // is then empty, and no default one is created in its place.
    if (SUCCEEDED(settings->get_NameConflictResolver(Given.Put())) && Given) {
        Given->QueryInterface(IID_INameConflictResolver, Resolver.PutVoid());
        return Resolver;
    }
    CoCreateInstance(CLSID_NameConflictResolver, NULL, CLSCTX_ALL, IID_INameConflictResolver, Resolver.PutVoid());
    return Resolver;
}

namespace {

// The number and type of the handle text the resolver names.
int ReplacedHandle(INameConflictResolver* resolver, int* type)
{
    LvBstr Text;
    *type = 0;
    // A failed call or a missing text gives number 0 and type 0.
    if (FAILED(resolver->get_ReplacedItemHandle(Text.Put())) || Text.Get() == NULL)
        return 0;
    LVXITEM_StringHandleOfCustomClass Handle;
    Handle.Init(Text.Get());
    int Number = 0;
    *type = Handle.GetNumberAndType(&Number);
    return Number;
}

// The resolver's version comment; an absent one is empty.
void TakeComment(INameConflictResolver* resolver, WString& comment)
{
    BSTR Text = NULL;
    if (FAILED(resolver->get_VersionComment(&Text)))
        Text = NULL;
    comment.Assign(Text != NULL ? Text : u"");
    // The returned text is owned here and has to be freed. SysFreeString accepts NULL, so the
    // failure path needs no branch of its own.
    SysFreeString(Text);
}

}  // namespace

CLvListCollection::CLvListCollection(CAdviseSink* owner, CLvUser* user) : CLvList(owner, user) {}

int CLvListCollection::CreateRequest()
{
    CLVAccessData* Access = user->accessData;
    CGatewaySettings* Settings = user->settings;
    if ((Access->flags & CLVAccessData::FlagLv2OrNoLv15) != 0)
        request = new (std::nothrow) CLvXmlCollectionDownloader(Access, this, selection, Settings);
    else
        request = new (std::nothrow) CLvObjCollectionDownloader(Access, this, selection, Settings);
    if (request == NULL)
        return LVOSTR_E_SYSRES;
    if (Settings->EnableCache)
        requestFlags |= 1;
    // RunStep passes stepFlags to Execute after this method returns, so they must be set by now.
    // The default requestFlags of 0x90 become 0x91 with the cache enabled, and the bit stays in
    // requestFlags for later steps.
    stepFlags = requestFlags;
    MarkRequest();
    return 0;
}

void CLvListCollection::GetDisplayUrl(WString& out)
{
    if (stepNumber != 0) {
        out.Format(u"%sView/Collection-%d", user->accessData->GetCgiBaseUrl().c_str(), stepNumber);
        return;
    }
    out.Assign(user->accessData->GetRootUrl().c_str());
}

void CLvListCollection::GetTitle(WString& out)
{
    if (stepNumber == 0) {
        std::u16string Base = user->accessData->GetCgiBaseUrl();
        size_t Start = Base.find(u"://");
        std::u16string Host;
        if (Start != std::u16string::npos) {
            Host = Base.substr(Start + 3);
            // Without a slash, find returns npos, the largest size_t, so the minimum covers that
            // case too and caps the host at 80 characters. A port stays part of the host:
            // "host:8080/cgi" gives "host:8080".
            Host = Host.substr(0, std::min(Host.find(u'/'), (size_t)HostChars));
        }
        if (Host.empty())
            out.LoadModuleResourceText(HomepageText);
        else
            out.Assign(Host.c_str());
        return;
    }
    LvComPtr<IDispatch> Items;
    // Without a listing, or when its first item carries another number, the caller's text stays as
    // it was.
    if (FAILED(StartEnumeration(FirstListingItem, Items.Put())) || Items.Get() == NULL)
        return;
    // The first item only: the listed collection itself.
    ItemLibrary_ForEachItem(Items.Get(), [&](IDispatch* item) {
        if (ItemLibrary_GetLong(item, u"HandleNum") == stepNumber) {
            WString Title = ItemLibrary_GetText(item, u"Title");
            out.Assign(Title.IsEmpty() ? u"" : Title.GetText());
        }
        return E_ABORT;
    });
}

LONG CLvListCollection::CheckNameConflict(const WCHAR* localPath, BOOL isFile, int* handleNumber, WString& comment,
                                          LONG* askFlags, LONG* replaceAll)
{
    *handleNumber = 0;
    LvComPtr<IDispatch> Items;
    // Without a listing there is nothing to conflict with: success with handle number 0 lets the
    // caller create a new object.
    if (FAILED(StartEnumeration(ListingItems, Items.Put())) || !Items)
        return LVOSTR_SUCCESS;
    CGatewaySettings* Settings = user->settings;
    LvComPtr<INameConflictResolver> Resolver = NameConflictResolver_Get(Settings);
    if (!Resolver)
        return LVOSTR_E_SYSRES;
    LvBstr Path(localPath != NULL ? localPath : u"");
    NAMECONFRES Result = NAMECONFRES_NONE;
    HRESULT Hr = Resolver->ResolveRemoteName(Path.Get(), isFile ? ItemClassFile : ItemClassCollection, Items.Get(), 0,
                                             Settings->NoErrorDialog, *askFlags, *replaceAll, &Result);
    Items.Reset();
    if (FAILED(Hr))
        return LVOSTR_E_FAIL;
    // Taken over before the decision is looked at, so it also reaches the settings on a skip or a
    // cancel.
    LVX_ERRDISP Shown = ERRDISP_NONE;
    if (SUCCEEDED(Resolver->get_ErrorDisplayType(&Shown)))
        Settings->ErrorDisplayStatus = Shown;
    LONG Status = LVOSTR_SUCCESS;
    int Type = 0;
    switch (Result) {
    case NAMECONFRES_SKIP:
        *handleNumber = ReplacedHandle(Resolver.Get(), &Type);
        Status = LVOSTR_E_SKIP;
        break;
    case NAMECONFRES_REPLACE:
        *handleNumber = ReplacedHandle(Resolver.Get(), &Type);
        if (Type == ItemClassFile)
            TakeComment(Resolver.Get(), comment);
        break;
    case NAMECONFRES_ALWAYSREPLACE:
        *replaceAll = 1;
        *handleNumber = ReplacedHandle(Resolver.Get(), &Type);
        // The comment is taken once for a whole run. Flags 0x11 on a document become 0x01, then
        // 0x21 and finally 0x20; the next document finds neither 0x01 nor 0x10 and leaves the
        // comment alone. For any other type there is no comment to take, so 0x01 becomes 0x10, and
        // the first document after it still reads the comment and ends at 0x20.
        if (Type == ItemClassFile) {
            if ((*askFlags & (AskUser | AskComment)) != 0) {
                TakeComment(Resolver.Get(), comment);
                Settings->AutoVersionComment.Assign(comment.IsEmpty() ? u"" : comment.GetText());
                Settings->AutoVersionCommentFlags = RememberedReplaceAll;
                *askFlags &= ~AskComment;
            }
            *askFlags |= ReplaceAllChosen;
        } else if ((*askFlags & ReplaceAllChosen) == 0) {
            *askFlags |= AskComment;
        }
        *askFlags &= ~AskUser;
        break;
    case NAMECONFRES_CANCEL:
        Status = LVOSTR_E_CANCEL;
        break;
    case NAMECONFRES_FILEOPENERROR:
        Status = LVOSTR_E_OPENFILE;
        break;
    case NAMECONFRES_FILELOCKED:
        Status = LVOSTR_E_LOCALLOCK;
        break;
    // No decision, or one not listed above, goes on as success with handle number 0.
    default:
        break;
    }
    return Status;
}
