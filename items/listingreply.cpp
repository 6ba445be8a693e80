// The listings whose reply is the server's XML: a calendar's members by a
// children query, a bulletin board's to a depth, a saved query's results.
// Each posts a propfind body through the handler, and the reply is turned
// into an item-list file by the XML library's filter.
#include "items/gatewayrequest.h"
#include "items/itemchildren.h"
#include "items/itemcustom.h"
#include "items/itemfields.h"
#include "items/itemframe.h"
#include "items/itemversion.h"
#include "items/listings.h"
#include "items/propfindbody.h"
#include "outside.h"

#include "items/enumobj.h"
#include "items/itemstatus.h"
#include "items/tempfiles.h"

#include "support/records/lvxinfoblock.h"
#include "support/variantholder.h"
#include "xml/xmlentity.h"

#include <string>

namespace {
// The companion object the filter converts HTML texts with.
const IID CompanionInterface = {0xA0483515, 0xB251, 0x11D1, {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};
// The module of a class that is registered but missing.
constexpr HRESULT ModuleNotFound = (HRESULT)0x8007007E;

// ConvertReply hands one of these two codes to the filter's Parse: 3 for a listing of direct
// members, 6 when the reply describes the whole tree.
constexpr LONG ParseListing = 3;
constexpr LONG ParseDeepListing = 6;
// These two go into *status beside an E_FAIL result: -235 when Parse returns anything but 0, -501
// when the handler yields no request URL.
constexpr LONG StatusParseError = -235;
constexpr LONG StatusNoRequest = -501;
constexpr LONG ItemTypeCalendar = 5;
// Modes for BindChildren. ConvertReply picks the in-memory mode for a calendar's shallow listing
// and the loaded mode in the other cases.
constexpr int BindInMemoryList = 2;
constexpr int BindLoadedList = 3;
// "LVX LVLoadChildrenDepth" 8: the whole tree below a bulletin board.
constexpr LONG DeepDepthAttribute = 8;
// The type id under which the expire property is read from the container record and written to the
// item; both calls must use the same one.
constexpr LONG ExpireTypeId = 7;

// The property lists of a bulletin board's depth listings.
const WCHAR DepthListing[] =
    u"<entityowner/>\r\n<creationdate/>\r\n<expiration_date/>\r\n<getlastmodified/>\r\n<modified_by/>\r\n"
    u"<displayname/>\r\n<description/>\r\n<keywords/>\r\n<expire/>\r\n<parents/>\r\n<memberlength/>\r\n"
    u"<client_data/>\r\n";
// The shallow list plus children, which is asked for only when the whole tree is listed.
const WCHAR DeepDepthListing[] =
    u"<entityowner/>\r\n<creationdate/>\r\n<expiration_date/>\r\n<getlastmodified/>\r\n<modified_by/>\r\n"
    u"<displayname/>\r\n<description/>\r\n<keywords/>\r\n<expire/>\r\n<parents/>\r\n<children/>\r\n"
    u"<memberlength/>\r\n<client_data/>\r\n";

// Clears the pointer after the release, so a later drop or load never meets a stale list. An item
// without a list is left as it is.
void DropChildList(CItemObj* item)
{
    if (item->m_childList != NULL)
        item->m_childList->Release();
    item->m_childList = NULL;
}

// Falls back to the earlier filter class only when the newer one is not registered, not available
// or lacks its module. Any other failure is returned at once, without trying the second class.
HRESULT NewFilter(ILvOstraXmlEntity3** filter)
{
    HRESULT Hr = CoCreateInstance(CLSID_CXmlFilter, NULL, CLSCTX_INPROC_SERVER, IID_ILvOstraXmlEntity3, (void**)filter);
    if (Hr == CLASS_E_CLASSNOTAVAILABLE || Hr == REGDB_E_CLASSNOTREG || Hr == ModuleNotFound)
        Hr = CoCreateInstance(CLSID_CXmlFilterEarlier, NULL, CLSCTX_INPROC_SERVER, IID_ILvOstraXmlEntity3, (void**)filter);
    return Hr;
}

// The whole file in a new global block.
LONG ReadReply(const WCHAR* file, HGLOBAL* block, DWORD* size)
{
    *block = NULL;
    // Sharing is for reading only, so the open fails while another handle still has the file open
    // for writing.
    HANDLE File = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return LVOSTR_E_OPENFILE;
    *size = GetFileSize(File, NULL);
    LONG Status = LVOSTR_SUCCESS;
    // A block of exactly the reply is parsed where it lies, without a copy;
    // an empty reply still gets a byte, so that the block can be locked.
    *block = *size != INVALID_FILE_SIZE ? GlobalAlloc(GMEM_MOVEABLE, *size != 0 ? (SIZE_T)*size : 1) : NULL;
    // The address stays NULL both when the size could not be read and when the allocation failed,
    // so the one test below reports either as LVOSTR_E_SYSRES.
    void* At = *block != NULL ? GlobalLock(*block) : NULL;
    DWORD Read = 0;
    if (At == NULL)
        Status = LVOSTR_E_SYSRES;
    else if (!ReadFile(File, At, *size, &Read, NULL) || Read != *size)
        Status = LVOSTR_E_OPENFILE;
    if (At != NULL)
        GlobalUnlock(*block);
    CloseHandle(File);
    // The block goes back to the caller only on success, and the caller then frees it. After a
    // failure *block is NULL and there is nothing to free.
    if (Status != LVOSTR_SUCCESS && *block != NULL) {
        GlobalFree(*block);
        *block = NULL;
    }
    return Status;
}

// An empty string stands for every failure here, whether there is no request object or no URL;
// ConvertReply turns it into StatusNoRequest.
std::u16string RequestUrl(IGatewayHandler* handler)
{
    LvComPtr<IClientRequest> Request;
    if (FAILED(handler->get_ClientRequest(Request.Put())) || !Request)
        return u"";
    LvBstr Url;
    Request->get_url(Url.Put());
    return Url.Get() != NULL ? Url.Get() : u"";
}

// Needs the filter that has just failed, because the detail text comes from it, so it must run
// before the filter is released. The result goes into the phrase: 5 gives "XML Parser Error 5". An
// item without an error report is skipped silently.
void ReportParseError(CItemObj* item, ILvOstraXmlEntity3* filter, LONG result)
{
    LvComPtr<IErrorReportObj> Report;
    if (item->m_errorReport == NULL ||
        FAILED(item->m_errorReport->QueryInterface(IID_IErrorReportObj, Report.PutVoid())))
        return;
    WString Phrase;
    Phrase.Format(u"XML Parser Error %d", (int)result);
    LvBstr Detail;
    filter->GetErrorText(Detail.Put());
    LvBstr Command(u"LVLoadChildren"), Type(Phrase.GetText());
    Report->SetErrorInfo(Command.Bstr, Type.Bstr, Detail.Get(), NULL);
}

// Removes the records of the item itself, which a deep listing holds.
void DropOwnRecords(CItemObj* item, CEnumObj* list)
{
    DWORD Type = GetHeader(item, LvxAtClass, 2);
    DWORD Handle = GetHeader(item, LvxAtId, 4);
    for (CItemObj* Child = list->FirstLive(); Child != NULL;) {
        // The next child is fetched before the current one may be unlinked, so the walk does not
        // depend on a record that has left the list.
        CItemObj* Next = list->NextLive(Child);
        // Both class and id must match: a child with the item's id but another class stays in the
        // list.
        if (GetHeader(Child, LvxAtClass, 2) == Type && GetHeader(Child, LvxAtId, 4) == Handle)
            list->UnlinkItem(Child);
        Child = Next;
    }
}

HRESULT ConvertReply(const WCHAR* file, CItemObj* item, IGatewayHandler* handler, bool deep, LONG* status,
                     IItemObj** container);

// Posts the body to the item's PROPFIND with the Depth code, the reply
// into a new item-list file, and converts it into the item's child list.
HRESULT PostAndConvert(IGatewayHandler* handler, CItemObj* item, VARIANT& body, DWORD depthCode, bool deep,
                       bool takeExpire, LONG* status)
{
    WString Command;
    HRESULT Hr = LvPropfindPath(item, Command);
    LvBstr File;
    // The file name is made only when the path was built, so the test below also catches a failed
    // LvPropfindPath.
    File.Attach(SUCCEEDED(Hr) ? LvNewItemListFileName(u".LST") : NULL);
    LvBstr Path(Command.GetText());
    if (File.Get() == NULL || Path.Bstr == NULL) {
        *status = LVOSTR_E_SYSRES;
        return E_OUTOFMEMORY;
    }
    VARIANT Flags;
    VariantInit(&Flags);
    Flags.vt = VT_I4;
    Flags.lVal = (LONG)depthCode;
    // No return may be added between here and EndGatewayRequest, or the request would be left
    // open. Failures in between only skip the steps that follow.
    BeginGatewayRequest(handler, item);
    *status = 0;
    Hr = handler->InitiatePost(1, body, Flags, Path.Bstr, NULL, NULL, File.Get(), status);
    // Success needs both a good HRESULT and a zero status; the reply file is converted only after
    // AwaitCompletion has reported both.
    if (SUCCEEDED(Hr) && *status == 0)
        Hr = handler->AwaitCompletion(status);
    LvComPtr<IItemObj> Container;
    if (SUCCEEDED(Hr) && *status == 0)
        Hr = ConvertReply(File.Get(), item, handler, deep, status, Container.Put());
    EndGatewayRequest(item, handler);
    // Only the depth listings ask for this. The item's expire is overwritten just when the
    // container record really has a value, so a missing or empty one leaves the item's own in
    // place.
    if (SUCCEEDED(Hr) && takeExpire && Container) {
        LvVariant Expire;
        LvBstr Name(u"expire");
        if (Name.Get() != NULL && Container->get_CustomProp(Name.Get(), ExpireTypeId, Expire.Put()) == S_OK &&
            Expire.Get()->vt != VT_EMPTY)
            item->put_CustomProp(Name.Get(), ExpireTypeId, *Expire.Get());
    }
    Container.Reset();
    // Reached after failures too, so the reply file does not outlive the call whatever the
    // outcome.
    DeleteFileW(File.Get());
    return Hr;
}

// The reply converted into the item's new child list; the container
// record into *container.
HRESULT ConvertReply(const WCHAR* file, CItemObj* item, IGatewayHandler* handler, bool deep, LONG* status,
                     IItemObj** container)
{
    *container = NULL;
    std::u16string Url = RequestUrl(handler);
    if (Url.empty()) {
        *status = StatusNoRequest;
        return E_FAIL;
    }
    LvComPtr<IUnknown> Companion;
    LvComPtr<ILvOstraXmlEntity3> Filter;
    // The companion must exist before the filter gets it through SetCallback. At both exits the
    // filter is released first and its companion after it.
    if (FAILED(CoCreateInstance(CLSID_HtmlFilter, NULL, CLSCTX_INPROC_SERVER, CompanionInterface, Companion.PutVoid())) ||
        FAILED(NewFilter(Filter.Put())) || FAILED(Filter->SetCallback(Companion.Get()))) {
        Filter.Reset();
        Companion.Reset();
        *status = LVOSTR_E_FAIL;
        return E_FAIL;
    }
    HGLOBAL Block = NULL;
    DWORD Size = 0;
    *status = ReadReply(file, &Block, &Size);
    HRESULT Hr = *status == 0 ? S_OK : E_FAIL;
    LONG Parsed = 0;
    if (SUCCEEDED(Hr)) {
        Filter->SetInputBuffer(Block, Size, GetServerVersion(item), Url.c_str());
        Parsed = Filter->Parse(deep ? ParseDeepListing : ParseListing, 0);
        if (Parsed != 0) {
            ReportParseError(item, Filter.Get(), Parsed);
            *status = StatusParseError;
            Hr = E_FAIL;
        }
    }
    // The filter's output goes to a second temporary file, apart from the reply. The name stays
    // NULL after an earlier failure, so NULL counts as an error only while Hr is still good.
    LvBstr Converted;
    Converted.Attach(SUCCEEDED(Hr) ? LvNewItemListFileName(u".LST") : NULL);
    if (SUCCEEDED(Hr) && Converted.Get() == NULL) {
        *status = LVOSTR_E_SYSRES;
        Hr = E_OUTOFMEMORY;
    }
    DWORD Written = 0;
    if (SUCCEEDED(Hr) && Filter->SaveOutputToFile(Converted.Get(), &Written) != 0) {
        *status = LVOSTR_E_CREATEFILE;
        Hr = E_FAIL;
    }
    if (SUCCEEDED(Hr)) {
        // Whatever status this leaves is replaced below by 0 or LVOSTR_E_OPENFILE, so a container
        // record that cannot be loaded does not fail the listing.
        LvLoadContainerRecord(Converted.Get(), item, container, status);
        LvComPtr<IEnumObj> List;
        Hr = LvLoadListFile(item, Converted.Get(), deep ? LvLoadAllMembers : LvLoadDirectMembers, List.Put());
        if (SUCCEEDED(Hr)) {
            // The old list goes only once the new one has loaded; after any earlier failure the
            // item keeps the children it had.
            DropChildList(item);
            if (deep)
                DropOwnRecords(item, static_cast<CEnumObj*>(List.Get()));
            // Detach hands the reference to the item, which holds it until DropChildList releases
            // it.
            item->m_childList = List.Detach();
            // Starts at 0, which is not the calendar type, so an unset base type leads to the
            // loaded mode.
            LONG Base = 0;
            item->get_BaseTypeNum(&Base);
            BindChildren(!deep && Base == ItemTypeCalendar ? BindInMemoryList : BindLoadedList, item);
            *status = 0;
        } else {
            *status = LVOSTR_E_OPENFILE;
        }
    }
    if (Converted.Get() != NULL)
        DeleteFileW(Converted.Get());
    Converted.Reset();
    if (Block != NULL)
        GlobalFree(Block);
    Filter.Reset();
    Companion.Reset();
    return Hr;
}
}  // namespace

// Converts a reply that is already in a file, as a shallow listing. The container record is
// released on return, and the file stays for the caller to delete.
HRESULT LvLoadListingReply(const WCHAR* file, CItemObj* item, IGatewayHandler* handler, LONG* status)
{
    LvComPtr<IItemObj> Container;
    return ConvertReply(file, item, handler, false, status, Container.Put());
}

// The same for a whole-tree reply, so the item's own records are also removed from the resulting
// list.
HRESULT LvLoadDeepListingReply(const WCHAR* file, CItemObj* item, IGatewayHandler* handler, LONG* status)
{
    LvComPtr<IItemObj> Container;
    return ConvertReply(file, item, handler, true, status, Container.Put());
}

// Asks for one level and leaves the item's expire alone. A body that cannot be built ends the call
// before any request begins.
HRESULT LoadChildrenByQuery(IGatewayHandler* handler, CItemObj* item, LONG* status)
{
    LvVariant Body;
    HRESULT Hr = LvBuildChildrenQueryBody(item, Body.Put());
    if (FAILED(Hr)) {
        *status = LVOSTR_E_SYSRES;
        return Hr;
    }
    return PostAndConvert(handler, item, *Body.Get(), LvDepthOne, false, false, status);
}

HRESULT LoadChildrenWithDepth(IGatewayHandler* handler, CItemObj* item, LONG* status)
{
    bool Deep;
    {
        LvVariant Depth;
        // Each test guards the next, so an absent or non-numeric attribute means a shallow
        // listing. The text "8" converts to the number 8 and makes it deep; "3" does not.
        Deep = GetCustomProp(item, 0, 7, u"LVX LVLoadChildrenDepth", Depth.Put()) == S_OK &&
               SUCCEEDED(VariantChangeType(Depth.Get(), Depth.Get(), 0, VT_I4)) &&
               Depth.Get()->lVal == DeepDepthAttribute;
    }
    LvVariant Body;
    HRESULT Hr = LvBuildFixedPropfindBody(item, Deep ? DeepDepthListing : DepthListing, Body.Put());
    if (FAILED(Hr)) {
        *status = LVOSTR_E_SYSRES;
        return Hr;
    }
    // Deep sets the property list, the depth and the parse mode together, so the body and the
    // reading of its reply always agree.
    return PostAndConvert(handler, item, *Body.Get(), Deep ? LvDepthInfinity : LvDepthOne, Deep, true, status);
}

HRESULT LoadSavedQueryResults(IGatewayHandler* handler, CItemObj* item, LONG* status)
{
    LvVariant Body;
    HRESULT Hr = LvBuildFixedPropfindBody(item, LvSavedQueryPropList, Body.Put());
    if (FAILED(Hr)) {
        *status = LVOSTR_E_SYSRES;
        return Hr;
    }
    // The depth is infinite but the reply is read as a shallow listing: results are loaded as
    // direct members, and no own records are removed.
    return PostAndConvert(handler, item, *Body.Get(), LvDepthInfinity, false, false, status);
}
