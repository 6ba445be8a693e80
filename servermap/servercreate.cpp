// The objects a Server object hands out bound to its map: item objects of
// the item library for a server handle, the list of the server's classes
// out of its schema cache files ("ClassEnumerator"), the item of the mapped
// folder as the object's IItemObj face, and the peer store it has none of.
#include "servermap/mapstore.h"
#include "servermap/schemafiles.h"
#include "servermap/server.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/records/itemhandle.h"

#include <string>

namespace {

// The base key of the map list that items assume unless told otherwise.
constexpr WCHAR DefaultServersKey[] = u"LvKvt\\Servers";
// Goes to put_Options together with the custom property that names another base key. The cast is
// needed because the top bit is set, which a positive LONG cannot hold.
constexpr LONG StoreKeyItemOptions = (LONG)0x80000020;
constexpr LONG ItemPropText = 1;
constexpr LONG ItemPropBoolean = 4;
constexpr LONG ItemModeSilent = 0x1;
constexpr LONG ItemModeErrors = 0x10000;
// Class names of ThisMap take at most 96 characters, the folder's handle
// text of the item face at most 80.
constexpr int ClassNameChars = 96;
constexpr int FaceHandleChars = 80;

// Only the name is limited to maxChars; the number is appended after the cut, so a long name
// cannot push it out. With 96, a name of 100 characters and id 12 give the first 96 characters and
// then "-12". A null class name gives just "-12".
std::u16string HandleText(const WCHAR* className, LONG id, int maxChars)
{
    std::u16string Name = className != nullptr ? className : u"";
    if (Name.size() > (size_t)maxChars)
        Name.resize((size_t)maxChars);
    // Enough for any 32-bit id: the most negative one takes 12 characters with the leading dash,
    // plus the terminator.
    WCHAR Number[16];
    _snwprintf(Number, 16, u"-%d", (int)id);
    return Name + Number;
}

std::u16string ClassNameOf(int classNumber)
{
    LVXITEM_NumericHandleOfCustomClass Handle(classNumber);
    return Handle.GetClassName();
}

// The handle text CreateObject works with for the text it was given.
std::u16string HandleTextFor(CServer* server, const WCHAR* given)
{
    // No text at all stands for the server itself, without a number.
    if (given == nullptr || given[0] == 0)
        return u"Server";
    // These two keywords are matched with case, unlike "ClassEnumerator" in CreateObject. The
    // SHORT cast keeps the sign of the 16-bit type word, so 0xFFFF reaches ClassNameOf as -1.
    if (wcscmp(given, u"ThisMap") == 0)
        return HandleText(ClassNameOf((SHORT)server->FolderTypeWord()).c_str(), server->Map.Get<LONG>(MapFolderHandle),
                          ClassNameChars);
    if (wcscmp(given, u"ThisUser") == 0) {
        LONG User = 0;
        server->get_UserHandle(&User);
        return HandleText(u"User", User, ClassNameChars);
    }
    return given;
}

// The member pointer lets one helper serve put_Handle, put_Title, put_User and put_Name. The BSTR
// belongs to this function, and a failed allocation is reported before the setter is called.
HRESULT PutItemText(IItemObj* item, HRESULT (IItemObj::*putter)(BSTR), const WCHAR* text)
{
    LvBstr Text(text);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Text.Get());
    return (item->*putter)(Text.Get());
}

// Best effort: when the name cannot be allocated the property is left out and the caller is not
// told. The value stays the caller's to clear.
void PutCustomProp(IItemObj* item, const WCHAR* name, LONG type, const VARIANT& value)
{
    LvBstr Name(name);
    if (Name.Get() != NULL)
        item->put_CustomProp(Name.Get(), type, value);
}

}  // namespace

// Binds a new item to this map first, then gives it its handle, and only after that asks for its
// type to decide which details of the session to copy in. Creation and put_Handle failures end the
// call; the results of the other setters are ignored.
HRESULT CServer::CreateObject(BSTR bstrHandle, IDispatch** ppdispObj)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(ppdispObj));
    std::u16string Text = HandleTextFor(this, bstrHandle);
    if (_wcsicmp(Text.c_str(), u"ClassEnumerator") == 0) {
        // Made once and kept for later calls. The member is set only after success, so a failed
        // attempt leaves it NULL and the next call tries again.
        if (ClassSchemaEnumerator == NULL) {
            IEnumObj* Made = NULL;
            LV_RETURN_IF_FAILED(NewClassEnumerator(ClassItemsTitled, &Made));
            ClassSchemaEnumerator = Made;
        }
        return ClassSchemaEnumerator->QueryInterface(IID_IDispatch, (void**)ppdispObj);
    }

    LvComPtr<IItemObj> Item;
    LV_RETURN_IF_FAILED(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Item.PutVoid()));
    const bool ServerItem = (Options & ServerOptServerItem) != 0;
    // A server item passes on the handle of its host, any other server its own. Only a server that
    // has a store entry and is not a server item is also attached by pointer.
    Item->put_LVServerMapId((LONG)(ServerItem ? HostHandle() : Handle()));
    if (HasStoreEntry() && !ServerItem)
        Item->AttachServerMap(static_cast<IServer*>(this), VARIANT_TRUE);
    LV_RETURN_IF_FAILED(PutItemText(Item.Get(), &IItemObj::put_Handle, Text.c_str()));
    const WCHAR* BaseKey = ServerMapStore != nullptr ? ServerMapStore->BaseRegistryKey() : DefaultServersKey;
    // Items assume the default key, so only a different one has to be passed on. Case is ignored,
    // as in registry key names.
    if (_wcsicmp(BaseKey, DefaultServersKey) != 0) {
        Item->put_Options(StoreKeyItemOptions);
        VARIANT Key;
        VariantInit(&Key);
        Key.vt = VT_BSTR;
        Key.bstrVal = SysAllocString(BaseKey);
        if (Key.bstrVal != NULL)
            PutCustomProp(Item.Get(), u"LVServer StoreRegistryKey", ItemPropText, Key);
        // Also right after a failed allocation, since a VT_BSTR with a NULL string clears without
        // effect.
        VariantClear(&Key);
    }
    if ((Options & ServerOptKeepHandler) && KeptHandler != NULL)
        Item->AttachGateway(KeptHandler, VARIANT_TRUE);
    // The present mode is read first and the bits are added to it, so what the item already had
    // survives: 0x2 with both options becomes 0x10003.
    if (Options & (ServerOptHandlerMode | ServerOptHandlerErrors)) {
        LONG Mode = 0;
        Item->get_LVGatewayMode(&Mode);
        if (Options & ServerOptHandlerMode)
            Mode |= ItemModeSilent;
        if (Options & ServerOptHandlerErrors)
            Mode |= ItemModeErrors;
        Item->put_LVGatewayMode(Mode);
    }
    if (Options & ServerOptOpenLoggedOut) {
        VARIANT No;
        VariantInit(&No);
        No.vt = VT_BOOL;
        No.boolVal = VARIANT_FALSE;
        PutCustomProp(Item.Get(), u"LVServer CanLogon", ItemPropBoolean, No);
    }
    LONG Type = 0;
    Item->get_TypeNum(&Type);
    LONG User = 0;
    get_UserHandle(&User);
    // A server item takes title, user name and number from the map. A user item gets a name only
    // when it is the session's own user, the one user whose name the map holds: with user 5,
    // "User-7" stays without one.
    if (Type == ItemClassServer) {
        PutItemText(Item.Get(), &IItemObj::put_Title, Map.Text(SlotTitle).GetText());
        PutItemText(Item.Get(), &IItemObj::put_User, Map.Text(SlotUserName).GetText());
        Item->put_UserNum(User);
    } else if (Type == ItemClassUser) {
        LONG Number = 0;
        Item->get_HandleNum(&Number);
        if (Number == User)
            PutItemText(Item.Get(), &IItemObj::put_Name, Map.Text(SlotUserName).GetText());
    }
    return Item->QueryInterface(IID_IDispatch, (void**)ppdispObj);
}

// The IItemObj face is not part of this object: each query for it builds a new item through
// CreateObject, so two queries give two separate objects. Any other interface goes to the base
// class.
HRESULT CServer::FindExtraInterface(REFIID riid, void** out)
{
    if (riid != IID_IItemObj)
        return ServerBase::FindExtraInterface(riid, out);
    std::u16string Text = HandleText(ClassNameOf((SHORT)FolderTypeWord()).c_str(), Map.Get<LONG>(MapFolderHandle),
                                     FaceHandleChars);
    // HandleText limits the name alone, so the whole text is measured again here.
    if (Text.size() > (size_t)FaceHandleChars)
        Text.resize((size_t)FaceHandleChars);
    LvBstr Handle(Text.c_str());
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Handle.Get());
    LvComPtr<IDispatch> Item;
    LV_RETURN_IF_FAILED(CreateObject(Handle.Get(), Item.Put()));
    return Item->QueryInterface(riid, out);
}

// A null pVal is accepted, and a given one is cleared before the refusal.
HRESULT CServer::get_PeerStore(IStore** pVal)
{
    if (pVal != NULL)
        *pVal = NULL;
    return E_NOTIMPL;
}
