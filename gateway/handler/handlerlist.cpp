// The handler's listings: the children of a collection or of the server,
// the members of a container of another base type, their synchronous
// forms, and the clearing of cached listings. The listing requests write
// the item list into the settings' list file, which the item library reads.
#include "gateway/handler/gatewayhandler.h"

#include "gateway/objects/collectionlist.h"
#include "gateway/objects/listingcache.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/objects/lineage.h"
#include "gateway/objects/propselection.h"

#include "support/records/itemhandle.h"
#include "support/lvsupcore.h"

#include <new>
#include <string>

namespace {

static_assert(ListingSelectionWords == PropSelection_WordCount, "a listing copies the settings' selection record");

// The settings' PropertyAttributeIDs bits a listing reads.
constexpr DWORD ListChildrenBits = 0x70000;
constexpr DWORD LineageBits = 0x380000;
constexpr DWORD ParentsOnlyBit = 0x80000;
// Their places in the request flags: 0x10000 becomes 0x10, and so on.
constexpr int ListingFlagShift = 12;
constexpr DWORD UseCacheFlag = 0x01;
// A container's members are listed at depth 1.
constexpr DWORD ContainerListFlags = 0x90;
constexpr LONG AllCollections = -1;
// The server's own properties read before it is listed by XML.
constexpr DWORD ServerStatusSelection = 0xE0000066;
// The access data's flags those properties set.
constexpr DWORD ReadOnlyServerFlag = 0x20;
constexpr DWORD HttpsServerFlag = 0x08;

// Lineage asked for: any lineage bit but the parents bit alone.
BOOL AsksLineage(DWORD ids)
{
    DWORD Lineage = ids & LineageBits;
    return Lineage != 0 && Lineage != ParentsOnlyBit;
}

std::u16string ListFileName(const WCHAR* name, DWORD threadId)
{
    WCHAR Folder[MAX_PATH] = {0};
    LvsupModuleCore.CopyCacheFolder(Folder, MAX_PATH);
    WString Name;
    Name.Format(u"%s\\[%X]%s", Folder, (unsigned)threadId, name);
    return WString_Text(Name);
}

// The type and number of a handle text, or of the last "/"-separated part
// of a URL; FALSE when it names no object.
BOOL ParseContainerHandle(const WCHAR* text, int* type, int* number)
{
    const WCHAR* Last = wcsrchr(text, u'/');
    LVXITEM_StringHandleOfCustomClass Handle(Last != NULL ? Last + 1 : text);
    *type = Handle.GetNumberAndType(number);
    return *type != ItemClassUnknown && *number != 0;
}

// The flag on or off by the named value; left alone for an absent or
// empty one.
void SetFlagFrom(const PropertyTable& table, const WCHAR* name, BOOL (*isOn)(const std::u16string&), DWORD flag,
                 DWORD& flags)
{
    for (DWORD i = 0; i < table.EntryCount; i++) {
        std::u16string Value;
        if (table.Names[i] == NULL || wcscmp(table.Names[i], name) != 0 || !table.FlattenedValue(i, Value) ||
            Value.empty())
            continue;
        flags = isOn(Value) ? flags | flag : flags & ~flag;
    }
}

BOOL IsNonZero(const std::u16string& value) { return _wtoi(value.c_str()) != 0; }
BOOL IsHttps(const std::u16string& value) { return _wcsicmp(value.c_str(), u"https") == 0; }

}  // namespace

int CGatewayHandler::ReadServerStatus()
{
    int Read = ReadObjectProperties(ItemClassServer, 0, 0, ServerStatusSelection, NULL);
    if (Read != 0)
        return Read;
    SetFlagFrom(propsStorage, u"server.readonly", IsNonZero, ReadOnlyServerFlag, accessData->flags);
    SetFlagFrom(propsStorage, u"http_protocol", IsHttps, HttpsServerFlag, accessData->flags);
    return 0;
}

// The children of a collection (or of the server for number 0) into the
// list file. A running request is never replaced: busy.
HRESULT CGatewayHandler::OpenCollectionListing(BSTR listFile, int type, int number, LONG* Status)
{
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    DWORD Ids = settings->PropertyAttributeIDs;
    if (AsksLineage(Ids) && number == 0)
        return Answer(LVOSTR_E_BADPARAM, Status);
    // A lineage alone is a listing too: the chain without the children.
    BOOL Children = (Ids & ListChildrenBits) != 0;
    if (!Children && !AsksLineage(Ids))
        return Answer(LVOSTR_E_BADPARAM, Status);
    settings->ResetStorageMedia();
    BOOL Xml = UsesXmlInterface();
    if (Xml && number == 0 && !settings->NoServerStatusQuery) {
        int Read = ReadServerStatus();
        if (Read != 0)
            return Answer(Read, Status);
    }
    std::u16string Base = Xml || number != 0 ? UrlBase() : accessData->GetRootUrl();
    settings->put_ItemDescriptorArrayFile(listFile);
    DWORD Selection[ListingSelectionWords];
    PropSelection_CopyWords(settings, Selection);
    CLvObjCollectionDownloader* Listing =
        !Children ? NULL
        : Xml     ? new (std::nothrow) CLvXmlCollectionDownloader(accessData, this, Selection, settings)
                  : new (std::nothrow) CLvObjCollectionDownloader(accessData, this, Selection, settings);
    DWORD Flags = (settings->EnableCache ? UseCacheFlag : 0) |
                  ((Ids & (ListChildrenBits | LineageBits)) >> ListingFlagShift);
    if (AsksLineage(Ids)) {
        CLvObjLineageGetter* Lineage =
            Xml ? new (std::nothrow) CLvXmlLineageGetter(accessData, this, Listing, settings)
                : new (std::nothrow) CLvObjLineageGetter(accessData, this, Listing, settings);
        if (!Children)
            return StartRequestFrom(Lineage, Base.c_str(), type, number, Flags, Status);
        return StartWithLineage(Listing, Lineage, Base.c_str(), type, number, Flags, Status);
    }
    return StartRequestFrom(Listing, Base.c_str(), type, number, Flags, Status);
}

// The members of a container of another base type; the XML interface only.
HRESULT CGatewayHandler::OpenContainerListing(BSTR listFile, int baseType, int type, int number, BSTR serverUrl,
                                              BSTR authToken, BSTR proxy, LONG* Status)
{
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    ApplyServer(serverUrl, authToken, proxy);
    if (AsksLineage(settings->PropertyAttributeIDs) && number == 0)
        return Answer(LVOSTR_E_BADPARAM, Status);
    if (!UsesXmlInterface())
        return Answer(LVOSTR_E_NOTIMPL, Status);
    settings->ResetStorageMedia();
    settings->put_ItemDescriptorArrayFile(listFile);
    DWORD Selection[ListingSelectionWords];
    PropSelection_CopyWords(settings, Selection);
    auto* Listing = new (std::nothrow) CLvXmlContainerDownloader(accessData, this, Selection, settings);
    DWORD Flags = ((DWORD)baseType << 16) | ContainerListFlags | (settings->EnableCache ? UseCacheFlag : 0);
    return StartRequest(Listing, type, number, Flags, Status);
}

HRESULT CGatewayHandler::InitiateCollectionOpen(BSTR pszListFile, LONG collHandle, BSTR pszServerUrl, BSTR,
                                                BSTR, LONG* Status)
{
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    // The address serves only to resolve the handle.
    WString Url(pszServerUrl != NULL ? pszServerUrl : u"");
    int Type = ItemClassCollection, Number = collHandle;
    if (FAILED(ResolveHandle(collHandle, Url, ItemClassCollection, FALSE, &Type, &Number)))
        return Answer(LVOSTR_E_BADPARAM, Status);
    return OpenCollectionListing(pszListFile, Type, Number, Status);
}

HRESULT CGatewayHandler::InitiateContainerOpen(BSTR ListFile, LONG BaseType, LONG ContType, LONG ContHandle,
                                               BSTR ServerUrl, BSTR AuthToken, BSTR ProxyServer, LONG* Status)
{
    return OpenContainerListing(ListFile, BaseType, ContType, ContHandle, ServerUrl, AuthToken, ProxyServer, Status);
}

HRESULT CGatewayHandler::ClearCollectionCache(LONG nCollHandle, BSTR pszServerUrl, LONG* Status)
{
    WString Url(pszServerUrl != NULL ? pszServerUrl : u"");
    int Type = ItemClassCollection, Number = nCollHandle;
    if (FAILED(ResolveHandle(nCollHandle, Url, ItemClassCollection, FALSE, &Type, &Number)))
        return Answer(LVOSTR_E_BADPARAM, Status);
    std::u16string Server = Url.IsEmpty() ? UrlBase() : std::u16string(Url.GetText());
    LONG Result;
    if (Number == AllCollections) {
        WCHAR Folder[DirCacheNameChars];
        Result = DirCache_MakeFileName(Folder, Server.c_str(), Type, AllCollections, 0);
        if (Result == LVOSTR_SUCCESS)
            DirCache_Clear(Type, AllCollections, Server.c_str(), NULL);
    } else {
        Result = DirCache_Clear(Type, Number, Server.c_str(), NULL);
    }
    if (Status != NULL)
        *Status = Result;
    return S_OK;
}

HRESULT CGatewayHandler::OpenCollection(LONG nCollHandle, LONG* Status)
{
    if (settings->GetListStorageMedium() == STGMEDIUM_STREAM)
        itemListFile.Assign(u"");
    else if (itemListFile.IsEmpty())
        itemListFile.Assign(ListFileName(u"LvxOut.dat", ownerThreadId).c_str());
    LONG Started = 0;
    HRESULT Hr = InitiateCollectionOpen((BSTR)WString_Text(itemListFile), nCollHandle, NULL, NULL, NULL, &Started);
    if (Status != NULL)
        *Status = Started;
    return Hr == S_OK ? AwaitCompletion(Status) : Hr;
}

HRESULT CGatewayHandler::OpenContainer(BSTR Handle, VARIANT BaseType, LONG* Status)
{
    if (Status == NULL)
        return E_POINTER;
    if (Handle == NULL || Handle[0] == 0)
        return E_INVALIDARG;
    int Type = 0, Number = 0;
    if (!ParseContainerHandle(Handle, &Type, &Number))
        return Answer(LVOSTR_E_BADPARAM, Status);
    int Base = 0;
    if (BaseType.vt == VT_I4) {
        Base = BaseType.lVal;
    } else if (BaseType.vt == VT_BSTR) {
        LVXITEM_StringHandleOfCustomClass Named(BaseType.bstrVal);
        Base = Named.GetType();
    } else if (BaseType.vt != VT_EMPTY && BaseType.vt != VT_ERROR) {
        return Answer(LVOSTR_E_BADPARAM, Status);
    }
    // Derived: the container's own type; a custom class's base is known
    // only through a server map, which the access data does not hold.
    if (Base == 0)
        Base = Type > ItemClassCustomBase && Type <= 255 ? 0 : Type;
    BSTR ListFile = (BSTR)WString_Text(itemListFile);
    LONG Started = 0;
    HRESULT Hr = Base == ItemClassServer || Base == ItemClassCollection
                     ? OpenCollectionListing(ListFile, Type, Number, &Started)
                     : OpenContainerListing(ListFile, Base, Type, Number, NULL, NULL, NULL, &Started);
    *Status = Started;
    return Hr == S_OK ? AwaitCompletion(Status) : Hr;
}
