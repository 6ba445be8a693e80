// What an operation takes from the handler after a request: the server's
// times and the names of the logged-on user as the item's owner or last
// user, and the masks and handler the operations share.
#include "items/itembinding.h"
#include "items/itemframe.h"
#include "items/itemoperations.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemresults.h"
#include "items/itemtexts.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include <string>

namespace {
// Flags of the "last_name" entry of the user's information.
constexpr LONG LastNameFirst = 0x1;

// The string is newly allocated and belongs to the caller, who must clear the VARIANT; the callers
// here put it in an LvVariant for that.
VARIANT TextArgument(const WCHAR* text)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_BSTR;
    V.bstrVal = SysAllocString(text);
    return V;
}

// The value and flags of one entry of the server's "UserInfo" custom
// properties.
bool UserInfoEntry(IDispatch* collection, const WCHAR* id, std::u16string& value, LONG* flags)
{
    LvVariant Entry;
    LvVariant Id;
    *Id.Put() = TextArgument(id);
    HRESULT Hr = Dispatch_CallByName(collection, u"Find", DISPATCH_METHOD, {*Id.Get()}, &Entry.Value);
    Id.Reset();
    // Find must give back an object; a plain value or an empty one means that there is no such
    // entry, and value and flags stay as they were.
    if (FAILED(Hr) || Entry.Value.vt != VT_DISPATCH || Entry.Value.pdispVal == NULL)
        return false;
    LvVariant Text, Number;
    // Asked for in whatever type it has and then converted in place, so a number also ends up as
    // text.
    if (Dispatch_GetProperty(Entry.Value.pdispVal, u"Value", VT_EMPTY, &Text.Value) == S_OK &&
        SUCCEEDED(VariantChangeType(&Text.Value, &Text.Value, 0, VT_BSTR)) && Text.Value.bstrVal != NULL)
        value.assign(Text.Value.bstrVal, SysStringLen(Text.Value.bstrVal));
    if (flags != NULL && Dispatch_GetProperty(Entry.Value.pdispVal, u"Flags", VT_I4, &Number.Value) == S_OK)
        *flags = Number.Value.lVal;
    // Success means a text that is not blank. Flags may have been set even when this is false.
    return !value.empty();
}

// The display name the server map keeps of its user, and the user's number.
void ServerMapUser(IDispatch* accessData, std::u16string& name, LONG* number)
{
    // Each early return leaves name and number as the caller set them, which ResolveUserNames uses
    // to see that its second source is needed.
    LvVariant Map;
    if (Dispatch_GetProperty(accessData, u"ServerMap", VT_DISPATCH, &Map.Value) != S_OK || Map.Value.pdispVal == NULL)
        return;
    LvComPtr<IDispatch> Server;
    if (FAILED(Map.Value.pdispVal->QueryInterface(IID_IServer, Server.PutVoid())) || !Server)
        return;
    LvVariant Collection, Loaded, Handle;
    LvVariant Id;
    *Id.Put() = TextArgument(u"UserInfo");
    HRESULT Hr = Dispatch_CallByName(Server.Get(), u"CustomProps", DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                     {*Id.Get()}, &Collection.Value);
    Id.Reset();
    if (SUCCEEDED(Hr) && Collection.Value.vt == VT_DISPATCH && Collection.Value.pdispVal != NULL) {
        // The collection is loaded before entries are looked up in it. Its result is not tested:
        // without the entries the names simply stay blank.
        Dispatch_CallByName(Collection.Value.pdispVal, u"Load", DISPATCH_METHOD, {}, &Loaded.Value);
        std::u16string First, Last;
        LONG Flags = 0;
        UserInfoEntry(Collection.Value.pdispVal, u"first_name", First, NULL);
        UserInfoEntry(Collection.Value.pdispVal, u"last_name", Last, &Flags);
        // Flag 0x1 puts the last name in front: parts F and L give "L F" with it and "F L"
        // without. If one part is blank, the other stands alone without a space.
        if (!First.empty() && !Last.empty())
            name = (Flags & LastNameFirst) ? Last + u" " + First : First + u" " + Last;
        else
            name = First.empty() ? Last : First;
    }
    // Read apart from the name, so a number can come back although no name was found.
    if (Dispatch_GetProperty(Server.Get(), u"UserHandle", VT_I4, &Handle.Value) == S_OK)
        *number = Handle.Value.lVal;
    Server.Reset();
}
}  // namespace

// Clears the excluded bits from a core mask and a class mask. Core bits are removed directly;
// class bits only if the exclusions belong to the same class or to none.
void LvApplyExclusions(CItemObj* item, LONG* core, LONG* type)
{
    *core = (LONG)((DWORD)*core & ~item->m_excludedCoreProps);
    DWORD Class = item->m_excludedProps >> 28;
    // The class part is kept out of the removal, so *type keeps its own. Exclusions of 0x80000004
    // turn 0x80001CDE into 0x80001CDA but leave 0x40000002 alone, as 8 and 4 are different
    // classes.
    if (Class == 0 || Class == ((DWORD)*type >> 28))
        *type = (LONG)((DWORD)*type & ~(item->m_excludedProps & 0x0FFFFFFF));
}

std::u16string LvLocalFileOf(CItemObj* item)
{
    WString Text;
    // An item without the property gives an empty string, which a caller cannot tell from a stored
    // blank one.
    if (GetStringProp(item, ItemPropName, Text) != 0)
        return std::u16string();
    return Text.GetText();
}

// On 0 the caller owns a reference in *handler and must release it. On any other code the error
// has already been reported under captionId, so the caller needs only to stop.
LONG LvOperationHandler(CItemObj* item, UINT captionId, IGatewayHandler** handler)
{
    *handler = NULL;
    LvComPtr<IDispatch> Gateway;
    LONG FolderHandle = 0;
    LONG Code = GetGateway(&FolderHandle, item, Gateway.Put());
    // A gateway without the handler interface is treated like a failed lookup, with a code of its
    // own, so both take the same report below.
    if (Code == 0 && FAILED(Gateway->QueryInterface(IID_IGatewayHandler, (void**)handler)))
        Code = LVOSTR_E_FAIL;
    Gateway.Reset();
    if (Code != 0)
        ReportError(item, Code, captionId, ItemTextNoGateway);
    return Code;
}

// Goes by the server's time and not the local clock. A created item gets one and the same value as
// its creation and modification time. If the time cannot be read, the item is left unchanged.
HRESULT TakeServerTimes(IGatewayHandler* handler, CItemObj* item, bool created)
{
    DATE Time = 0;
    if (FAILED(handler->get_LVTime(&Time)))
        return E_FAIL;
    if (created)
        item->put_TimeCreated(Time);
    item->put_TimeModified(Time);
    return S_OK;
}

// A new item gets the user as owner; an existing one gets the user as last user, but only if it
// has no owner or the user is the owner.
HRESULT ResolveUserNames(CItemObj* item, IGatewayHandler* handler, bool newItem)
{
    LvComPtr<IDispatch> Access;
    if (FAILED(handler->get_LVAccessData(Access.Put())) || Access.Get() == NULL)
        return E_FAIL;
    std::u16string Name;
    LONG User = 0;
    ServerMapUser(Access.Get(), Name, &User);
    // The second source is asked only when the server map gave no name. A number already found
    // there is replaced if this source has one and kept otherwise.
    if (Name.empty()) {
        LvVariant Handle, Text;
        if (Dispatch_GetProperty(Access.Get(), u"UserHandle", VT_I4, &Handle.Value) == S_OK)
            User = Handle.Value.lVal;
        if (Dispatch_GetProperty(Access.Get(), u"UserName", VT_BSTR, &Text.Value) == S_OK && Text.Value.bstrVal != NULL)
            Name.assign(Text.Value.bstrVal, SysStringLen(Text.Value.bstrVal));
    }
    // Without a user number nothing is stored, even if a name was found; S_FALSE tells this from a
    // finished run.
    if (User == 0)
        return S_FALSE;
    LONG Owner = LvItemNumber(item, &CItemObj::get_OwnerNum);
    // An item owned by someone else is left untouched, and that counts as success. An owner of 0
    // means none and lets the update go on. The test also applies to a new item that already has
    // an owner.
    if (Owner != 0 && Owner != User)
        return S_OK;
    LvBstr Text(Name.c_str());
    if (newItem) {
        item->put_OwnerNum(User);
        item->put_Owner(Text.Get());
    } else {
        // The owner's stored name serves when the owner is the user.
        WString OwnerName;
        LONG OwnerNumber = 0;
        // The stored name is read only if the numbers agree. With owner 0 and user 7 the test is
        // false, so the item gets the user number 7 with a blank name.
        bool OwnName = Owner == User && GetUserProp(item, ItemPropOwner, &OwnerNumber, OwnerName) == 0;
        item->put_UserNum(User);
        LvBstr UserText(OwnName ? OwnerName.GetText() : u"");
        item->put_User(UserText.Get());
    }
    return S_OK;
}
