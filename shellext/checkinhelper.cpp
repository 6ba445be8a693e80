/*
 * Wraps a caller's own file transfer with the steps the drive needs before and after it. The
 * caller sets a destination and sources or default properties, calls Preprocess, moves the files
 * and then calls Postprocess. Preprocess binds the objects to one server, writes the side files
 * and reports the begin; Postprocess reports the end, deletes the side files and may open the
 * routing page. The server and the collection are kept between the two calls, and Postprocess
 * refuses to run without them.
 */
#include "shellext/checkinhelper.h"

#include "shellext/drivercalls.h"
#include "shellext/serverresolve.h"

#include "support/bstring.h"

namespace {

// An item object of the library, with the type (and title) given.
HRESULT NewItem(LONG type, const WCHAR* title, LvComPtr<IItemObj>& item)
{
    if (FAILED(CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, item.PutVoid())))
        return E_UNEXPECTED;
    item->put_TypeNum(type);
    if (title != NULL) {
        LvBstr Title(title);
        item->put_Title(Title.Get());
    }
    return S_OK;
}

// The out pointer is checked first. The caller gets a reference of its own and the member stays
// held.
template <typename T> HRESULT Give(const LvComPtr<T>& held, IDispatch** out)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(out));
    return held.QueryTo(IID_IDispatch, (void**)out);
}

template <typename T> HRESULT Take(IDispatch* given, REFIID iid, LvComPtr<T>& held)
{
    if (given == NULL)
        return E_INVALIDARG;
    // The new object is queried before the member is replaced, so one without the interface leaves
    // the object held before in place.
    LvComPtr<T> New;
    LV_RETURN_IF_FAILED(given->QueryInterface(iid, New.PutVoid()));
    held = std::move(New);
    return S_OK;
}

// Empty, missing, or a number: FALSE for anything else.
BOOL FlagsOf(const VARIANT& flags, LONG* value)
{
    *value = 0;
    switch (flags.vt) {
    case VT_EMPTY:
    // Automation passes an omitted optional argument as VT_ERROR, so it counts as 0 like an empty
    // one.
    case VT_ERROR:
        return TRUE;
    case VT_I2:
        *value = flags.iVal;
        return TRUE;
    case VT_I4:
        *value = flags.lVal;
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

HRESULT PLvFileCheckinHelperImpl::get_EnumObject(IDispatch** EnumObj)
{
    // The enumeration is made on first use and the same one is given out later, so a caller can
    // fill it without setting its own. Reading the property already makes source non-null, and
    // Preprocess then reports a count and not -1.
    if (!source &&
        FAILED(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, source.PutVoid())))
        return E_UNEXPECTED;
    return Give(source, EnumObj);
}

HRESULT PLvFileCheckinHelperImpl::put_EnumObject(IDispatch* EnumObj) { return Take(EnumObj, IID_IEnumObj, source); }

HRESULT PLvFileCheckinHelperImpl::get_DestinationObject(IDispatch** CollectionObj)
{
    // Made on demand with type number 2, where the two default property objects use 3.
    if (!destination)
        LV_RETURN_IF_FAILED(NewItem(2, NULL, destination));
    return Give(destination, CollectionObj);
}

HRESULT PLvFileCheckinHelperImpl::put_DestinationObject(IDispatch* CollectionObj)
{
    return Take(CollectionObj, IID_IItemObj, destination);
}

HRESULT PLvFileCheckinHelperImpl::get_DefaultPropsFileObject(IDispatch** FileObj)
{
    if (!defaultPropsFile)
        LV_RETURN_IF_FAILED(NewItem(3, u"DefaultProps.File", defaultPropsFile));
    return Give(defaultPropsFile, FileObj);
}

HRESULT PLvFileCheckinHelperImpl::put_DefaultPropsFileObject(IDispatch* FileObj)
{
    return Take(FileObj, IID_IItemObj, defaultPropsFile);
}

HRESULT PLvFileCheckinHelperImpl::get_DefaultPropsVersionObject(IDispatch** VersionObj)
{
    if (!defaultPropsVersion)
        LV_RETURN_IF_FAILED(NewItem(3, u"DefaultProps.Version", defaultPropsVersion));
    return Give(defaultPropsVersion, VersionObj);
}

HRESULT PLvFileCheckinHelperImpl::put_DefaultPropsVersionObject(IDispatch* VersionObj)
{
    return Take(VersionObj, IID_IItemObj, defaultPropsVersion);
}

HRESULT PLvFileCheckinHelperImpl::get_RouteAfterCheckin(VARIANT_BOOL* IsEnabled)
{
    if (IsEnabled == NULL)
        return E_POINTER;
    *IsEnabled = routeAfterCheckin;
    return S_OK;
}

HRESULT PLvFileCheckinHelperImpl::put_RouteAfterCheckin(VARIANT_BOOL IsEnabled)
{
    // Stored as given. Later tests compare with VARIANT_FALSE, so any nonzero value counts as on.
    routeAfterCheckin = IsEnabled;
    return S_OK;
}

HRESULT PLvFileCheckinHelperImpl::Preprocess(VARIANT Flags, LONG* Result)
{
    LONG Ignored = 0;
    // Only the type of Flags matters here; its number is not used.
    if (!FlagsOf(Flags, &Ignored))
        return E_INVALIDARG;
    if (Result != NULL)
        *Result = 0;
    // A destination alone is not enough. It takes the sources or at least one of the two default
    // property objects beside it.
    if (!destination || (!source && !defaultPropsFile && !defaultPropsVersion))
        return E_UNEXPECTED;
    LONG MapId = 0;
    destination->get_LVServerMapId(&MapId);
    LvBstr Handle;
    // A destination that already carries a server id supplies its own server and handle. Otherwise
    // its Name is taken as a path, from which the server and then the object are looked up.
    if (MapId != 0) {
        LvComPtr<IDispatch> ServerObject;
        if (FAILED(destination->get_Server(ServerObject.Put())) || !ServerObject ||
            FAILED(ServerObject.As(IID_IServer, &server)))
            return E_HANDLE;
        destination->get_Handle(Handle.Put());
        if (SysStringLen(Handle.Get()) == 0)
            return E_HANDLE;
    } else {
        LvBstr Name;
        destination->get_Name(Name.Put());
        const WCHAR* Path = Name.Get() != NULL ? Name.Get() : u"";
        HRESULT Hr = OpenServerStoreEntry(Path, TRUE, server.Put());
        if (FAILED(Hr))
            return Hr;
        LONG LoggedOn = 0, Status = 0;
        // A failing query is treated like a missing logon. Logon has to succeed as a call and also
        // give status 0.
        if (FAILED(server->get_IsLoggedOn(&LoggedOn)) || LoggedOn == 0) {
            if (FAILED(server->Logon(&Status)) || Status != 0)
                return E_ACCESSDENIED;
        }
        LvComPtr<IItemObj> Resolved;
        Hr = ResolveServerObject(TRUE, Path, Resolved.Put());
        if (FAILED(Hr))
            return Hr;
        // Gives destination the server and handle found by path, since the steps below use
        // destination and not Resolved.
        destination->put_Server(server.Get());
        Resolved->get_Handle(Handle.Put());
        destination->put_Handle(Handle.Get());
    }
    // Each Preprocess starts with a fresh collection, so files from an earlier run are not carried
    // over.
    collection = std::make_unique<LvFileCollection>();
    // The version defaults go before the file defaults. Both have the same pointer type, so the
    // compiler would not notice a swap.
    collection->Init(defaultPropsVersion.Get(), defaultPropsFile.Get(), routeAfterCheckin != VARIANT_FALSE);
    LONG Instance = 0;
    server->get_InstanceId(&Instance);
    if (source) {
        LONG Reset = 0;
        source->reset(&Reset);
        for (;;) {
            LONG Status = 0;
            LvComPtr<IDispatch> Each;
            LvComPtr<IItemObj> Item;
            if (FAILED(source->Next(&Status, Each.Put())) || !Each)
                break;
            if (FAILED(Each.As(IID_IItemObj, &Item)))
                continue;
            // Server id and parent handle are set on the item before it joins the collection,
            // whose side files are written further down.
            Item->put_LVServerMapId(Instance);
            Item->put_ParentHandle(Handle.Get());
            collection->Add(Item.Get());
        }
    }
    for (IItemObj* Defaults : {defaultPropsFile.Get(), defaultPropsVersion.Get()}) {
        if (Defaults == NULL)
            continue;
        Defaults->put_Server(server.Get());
        Defaults->put_ParentItemObject(destination.Get());
        // The side file of defaults is keyed by the destination's handle.
        Defaults->put_ParentHandle(Handle.Get());
    }
    // Comes after all items and defaults are bound to the server and the destination.
    HRESULT Hr = collection->WritePropertyFiles();
    if (FAILED(Hr)) {
        if (Result != NULL)
            *Result = Hr;
        // S_FALSE is a success code, so the caller must read Result to learn of the failure. The
        // driver has not been told of a begin at this point.
        return S_FALSE;
    }
    LONG Number = 0, Type = 0;
    destination->get_HandleNum(&Number);
    destination->get_TypeNum(&Type);
    // Three source files report 3, defaults without an enumeration report -1. The driver's answer
    // goes only into Result; the method itself returns S_OK.
    Hr = DriverReportChange((ULONG)Instance, Number, Type, TRUE, source ? (LONG)collection->Count() : -1);
    if (Result != NULL)
        *Result = Hr;
    return S_OK;
}

HRESULT PLvFileCheckinHelperImpl::Postprocess(VARIANT Flags, LONG* Result)
{
    LONG Value = 0;
    if (!FlagsOf(Flags, &Value))
        return E_INVALIDARG;
    if (Result != NULL)
        *Result = 0;
    // The collection and the server come from Preprocess, so this stops a call made without it.
    if (!destination || !collection || !server)
        return E_UNEXPECTED;
    LONG Instance = 0, Number = 0, Type = 0;
    server->get_InstanceId(&Instance);
    destination->get_HandleNum(&Number);
    destination->get_TypeNum(&Type);
    // Uses the same count rule as the begin notice, so source should not be replaced between the
    // two calls.
    DriverReportChange((ULONG)Instance, Number, Type, FALSE, source ? (LONG)collection->Count() : -1);
    collection->DeleteTempFiles();
    // The end notice and the clean-up above happen for a cancelled operation too; only the routing
    // is left out. Omitted flags count as 0, which means not cancelled.
    if ((Value & PLVFILECHECKINHELPER_POSTPFLAG_OP_CANCELED) || routeAfterCheckin == VARIANT_FALSE)
        return S_OK;
    LvBstr Name;
    destination->get_Name(Name.Put());
    LvComPtr<IEnumObj> Targets;
    HRESULT Hr = collection->CreateTargetItems(Name.Get() != NULL ? Name.Get() : u"", Targets.Put());
    // The page opens only when the target items were made with exactly S_OK. Another success code
    // skips it and is passed on in Result.
    if (Hr == S_OK)
        Hr = CreateBrowserObject(server.Get(), Targets.Get());
    if (Result != NULL)
        *Result = Hr;
    return FAILED(Hr) ? S_FALSE : S_OK;
}
