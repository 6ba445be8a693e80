// Load, Save, Compare and CopyTo: the map bound to its entry in the shared
// store by InstanceId, its custom property pair in the registry, the order
// of two maps in lists and the transfer of a map's settings to another
// Server object through its public properties.
#include "servermap/server.h"

#include "servermap/keypaths.h"
#include "servermap/mapnames.h"
#include "servermap/mapstore.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/wstring.h"

#include <string>

namespace {

// Results of this file.
constexpr LONG ResultDone = 0;
// Positive, unlike the failures below. OpenHostServer tests for a result under 0, so a host map
// that answers 4 still counts as loaded.
constexpr LONG ResultNamesMissing = 4;    // Load; Save: an unstored map without an index
constexpr LONG ResultIndexOutOfRange = -3;
constexpr LONG ResultStoreDenied = -503;
constexpr LONG ResultNoEntry = -601;
constexpr LONG ResultStoreFailed = -602;

// Characters read of a custom property's registry text.
constexpr DWORD CustomTextChars = 4096;
// Characters of the address the naming rules are given.
constexpr size_t NamingAddressChars = 128;

// Both the positive and the negative results come back as S_FALSE, which passes SUCCEEDED. A
// caller must therefore look at *pRes as well: a Load that finds no entry returns S_FALSE with
// -601 in *pRes.
HRESULT Answer(LONG* pRes, LONG result)
{
    *pRes = result;
    return result == ResultDone ? S_OK : S_FALSE;
}

// Load and Save call this before they answer -3. The box is modal, so the call does not return
// until the user closes it.
void ShowIndexOutOfRange(DWORD index)
{
    WString Text;
    Text.Format(u"SVRMAP_RESULT_OUTOFRANGE for Index=%d", (int)index);
    MessageBoxW(NULL, Text.GetText(), u"LVClient Debug Info - Server Map Error", MB_OK | MB_TOPMOST);
}

// The key of the map's custom property pair.
std::u16string CustomPairKey(DWORD mapIndex)
{
    ServerMapKeyPath Path(mapIndex, u"CustomProps");
    return Path.Path;
}

// The key's unnamed value holds the property's name, and the value stored under that name holds
// its text. For the pair Region and West the unnamed value is "Region" and the value "Region" is
// "West". Hence two queries, the second using the result of the first.
void ReadCustomPair(CServer& server)
{
    std::u16string Path = CustomPairKey(server.MapIndexOf());
    if (Path.empty())
        return;
    LVClientRegistryKey Key(Path.c_str());
    // One buffer serves both queries. Assigning through c_str() cuts the text at its first
    // terminator, so the unused rest of the 4096 characters does not get into the members.
    std::u16string Buffer(CustomTextChars, u'\0');
    if (Key.QueryString(NULL, CustomTextChars, Buffer.data()) == ERROR_SUCCESS)
        server.CustomPropName = Buffer.c_str();
    // Without a name there is nothing to look up. An empty value name would address the unnamed
    // value again and return the name as the property's text.
    if (server.CustomPropName.empty())
        return;
    if (Key.QueryString(server.CustomPropName.c_str(), CustomTextChars, Buffer.data()) == ERROR_SUCCESS)
        server.CustomPropValue = Buffer.c_str();
}

// Counterpart of ReadCustomPair. SetString takes the text first and the value name second, while
// QueryString takes the value name first.
void WriteCustomPair(CServer& server)
{
    std::u16string Path = CustomPairKey(server.MapIndexOf());
    if (Path.empty())
        return;
    LVClientRegistryKey Key(Path.c_str());
    // The name is written even when it is empty. That overwrites a former name, so the next
    // ReadCustomPair stops after its first query.
    Key.SetString(server.CustomPropName.c_str(), NULL);
    if (!server.CustomPropName.empty())
        Key.SetString(server.CustomPropValue.c_str(), server.CustomPropName.c_str());
}

// Fills the empty ones of ServerName, WipDir and Title by the naming rules
// of a new map; nothing when the rules fail.
void FillDefaultNames(LVSERVERMAPINFO& map)
{
    // The order must match Defaults below, because the last loop pairs the two arrays by index.
    const int Slots[3] = {SlotServerName, SlotWipDir, SlotTitle};
    bool AnyEmpty = false;
    for (int Slot : Slots)
        AnyEmpty = AnyEmpty || map.Text(Slot).GetLength() == 0;
    // A map with its three names filled does not go through the naming rules at all.
    if (!AnyEmpty)
        return;
    MapAddressRecord Record;
    Record.Address = std::u16string(map.Text(SlotBaseURL).GetText()).substr(0, NamingAddressChars);
    Record.UserName = map.Text(SlotUserName).GetText();
    // A failure is not reported to Save, which goes on and stores the map with the empty names.
    if (!MakeDefaultMapNames(Record, 1))
        return;
    // Names already present are kept. If ServerName is set and WipDir and Title are empty, the
    // last two alone take the defaults.
    const std::u16string* Defaults[3] = {&Record.ServerName, &Record.WipDir, &Record.Title};
    for (int i = 0; i < 3; i++)
        if (map.Text(Slots[i]).GetLength() == 0)
            map.Text(Slots[i]).SetText(Defaults[i]->c_str());
}

}  // namespace

// The caller sets InstanceId first, then calls Load, as OpenHostServer does. LoadEntry receives
// the whole record and fills it from the store. When a later check answers -3 or 4, the record
// stays filled, but the custom property pair has not been read.
HRESULT CServer::Load(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    *pRes = ResultDone;
    Reset();
    if (FAILED(ServerMapStore->LoadEntry(&Map)))
        return Answer(pRes, ResultNoEntry);
    // The entry's protection mark is its holder's: an object carries only
    // its own, so that one loaded while another holds the map cannot save it.
    Map.Set<WORD>(MapProtection, ProtectionToken);
    // Valid indexes run from 0 to ServerMaxMaps - 1. The check comes before ReadCustomPair, which
    // builds a registry path from the index.
    if (MapIndexOf() >= ServerMaxMaps) {
        ShowIndexOutOfRange(MapIndexOf());
        return Answer(pRes, ResultIndexOutOfRange);
    }
    if (Map.Text(SlotTitle).GetLength() == 0 || Map.Text(SlotBaseURL).GetLength() == 0)
        return Answer(pRes, ResultNamesMissing);
    ReadCustomPair(*this);
    return Answer(pRes, ResultDone);
}

// Brings the record into its stored form, writes it to the shared store, then writes what hangs on
// the map index: the custom pair and the property collections. The steps before UpdateEntry change
// the object's own record, so the object shows them after the call too.
HRESULT CServer::Save(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    // This comes before *pRes is set, so a server item's caller gets E_NOTIMPL and an untouched
    // result.
    if (Options & ServerOptServerItem)
        return E_NOTIMPL;
    *pRes = ResultDone;
    // A map that was not stored so far must already have a valid index. Dropping the flag makes
    // the object count as a stored one from here on, which later calls such as Logoff and
    // SessionTest depend on.
    if (Options & ServerOptNotStored) {
        if (MapIndexOf() >= ServerMaxMaps)
            return Answer(pRes, ResultNamesMissing);
        Options &= ~(ServerOptNotStored | ServerOptDeleteSchemaCache);
    }
    WORD State = StateWord();
    // A disconnected map that is still logged on and has no logons counted enters the store with
    // one, so that its session is not missing from the count. The count is a signed 16-bit field.
    if ((State & ServerStateDisconnected) && Map.Get<SHORT>(MapLogonCount) == 0 && !(State & ServerStateLoggedOut))
        Map.Set<SHORT>(MapLogonCount, 1);
    SetStateWord(State & ~ServerStateDisconnected);
    // Both low bits must be set. Clearing them afterwards makes this a one-time step: the next
    // Save leaves the data version alone unless the bits are set again.
    if ((TaskControlFlags & 3) == 3) {
        Map.Set<DWORD>(MapDataVersionOffset, 1);
        TaskControlFlags &= ~3u;
    }
    // Type 0 becomes 1. Logoff sends types above 1 to a host server, so a map without a type is
    // handled as a server of its own.
    if (FolderTypeWord() == 0)
        Map.Set<WORD>(MapFolderType, 1);
    // Must run before UpdateEntry, or the store would receive the empty names.
    FillDefaultNames(Map);

    HRESULT Hr = ServerMapStore->UpdateEntry(DBAccessToken, &Map, &Password);
    if (Hr == E_ACCESSDENIED)
        return Answer(pRes, ResultStoreDenied);
    // The disconnected bit was cleared before the write. A failure other than a denied access sets
    // it, whether or not it was set when Save began.
    if (FAILED(Hr)) {
        SetStateWord(StateWord() | ServerStateDisconnected);
        return Answer(pRes, ResultStoreFailed);
    }
    // Checked again after the write, because a map that was already stored skipped the check
    // above, and the registry key and the collections below are addressed by this index.
    if (MapIndexOf() >= ServerMaxMaps) {
        ShowIndexOutOfRange(MapIndexOf());
        SetStateWord(StateWord() | ServerStateDisconnected);
        return Answer(pRes, ResultIndexOutOfRange);
    }
    WriteCustomPair(*this);
    if (CustomProps != nullptr)
        for (CPropCollection* Collection : *CustomProps) {
            // The collection's own ID is read and handed back to Bind, so the binding changes the
            // map index and the options but not the ID.
            LvBstr Id;
            Collection->get_ID(Id.Put());
            Collection->Bind(MapIndexOf(), Options & ~ServerOptNotStored, Id.Get());
            // A collection's result is dropped: Save answers 0 even when one of them could not be
            // saved.
            LONG Result = 0;
            Collection->Save(&Result);
        }
    return Answer(pRes, ResultDone);
}

namespace {

// Order flags of Compare.
constexpr LONG CompareTitle = 0x1;
constexpr LONG CompareAddress = 0x2;
constexpr LONG CompareUserName = 0x4;
constexpr LONG CompareFolderType = 0x8;
constexpr LONG CompareFolderHandle = 0x10;
constexpr LONG CompareInstanceId = 0x20;
constexpr LONG CompareLoggedOut = 0x100;
constexpr LONG ComparePlaceholder = 0x200;
constexpr LONG CompareCaseSensitive = 0x20000000;
// The sign bit of a LONG, hence the cast. Compare applies it last by negating the difference as an
// unsigned number, because negating the lowest LONG directly would overflow. A difference of 5
// becomes -5, and 0 stays 0.
constexpr LONG CompareDescending = (LONG)0x80000000;
// Taken when the caller passes 0: folder type first, then title, with upper and lower case told
// apart.
constexpr LONG CompareDefault = CompareCaseSensitive | CompareFolderType | CompareTitle;

// Bits of the session word a map shows through SessionFlags.
constexpr DWORD SessionLoggedOut = 0x10000;
// CopyTo shows the layout of the session word: state word in the upper 16 bits, data word in the
// lower. Shifted down by 16, these two masks are the state bits 0x1 and 0x800.
constexpr DWORD SessionPlaceholder = 0x8000000;

// Getters of the interface, not of CServer, so Compare works with another implementation of
// IServer as well.
typedef HRESULT (IServer::*TextGetter)(BSTR*);
typedef HRESULT (IServer::*NumberGetter)(LONG*);

// The getter's result is not checked. A getter that fails and leaves no string is compared as an
// empty text.
LONG CompareTexts(const WCHAR* own, IServer* other, TextGetter getter, bool caseSensitive)
{
    LvBstr Other;
    (other->*getter)(Other.Put());
    const WCHAR* OtherText = Other.Get() != NULL ? Other.Get() : u"";
    return caseSensitive ? wcscmp(own, OtherText) : _wcsicmp(own, OtherText);
}

// Value starts at 0, so a getter that fails without writing counts as 0.
DWORD NumberOf(IServer* other, NumberGetter getter)
{
    LONG Value = 0;
    (other->*getter)(&Value);
    return (DWORD)Value;
}

}  // namespace

// The first selected key that differs decides. The sequence of the blocks fixes the rank, not the
// bit values: placeholder, folder type, address, title, user name, InstanceId, folder handle,
// logged-out state. Negative means this map comes before the other one.
HRESULT CServer::Compare(IDispatch* pServer, LONG lFlags, LONG* pRes)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pRes));
    LvComPtr<IServer> Holder;
    if (pServer == NULL || FAILED(pServer->QueryInterface(IID_IServer, Holder.PutVoid())) || !Holder)
        return E_INVALIDARG;
    IServer* Other = Holder.Get();
    // Just the value 0 gets the default. CompareDescending alone selects no key, so it yields 0
    // for two different maps.
    if (lFlags == 0)
        lFlags = CompareDefault;
    bool CaseSensitive = (lFlags & CompareCaseSensitive) != 0;
    LONG Difference = 0;
    if (Difference == 0 && (lFlags & ComparePlaceholder)) {
        LONG OtherPlaceholder = (NumberOf(Other, &IServer::get_SessionFlags) & SessionPlaceholder) != 0;
        // Other minus own, so placeholders come first: if this map is one and the other is not,
        // the result is 0 - 1 = -1.
        Difference = OtherPlaceholder - ((StateWord() & ServerStatePlaceholder) != 0);
    }
    if (Difference == 0 && (lFlags & CompareFolderType)) {
        SHORT OtherType = 0;
        Other->get_FolderType(&OtherType);
        // Both sides are widened as unsigned 16-bit values. A type put as -1 therefore counts as
        // 65535 on either side.
        Difference = (LONG)FolderTypeWord() - (LONG)(WORD)OtherType;
    }
    if (Difference == 0 && (lFlags & CompareAddress))
        Difference = CompareTexts(Map.Text(SlotBaseURL).GetText(), Other, &IServer::get_LumavaultAddress, CaseSensitive);
    if (Difference == 0 && (lFlags & CompareTitle))
        Difference = CompareTexts(Map.Text(SlotTitle).GetText(), Other, &IServer::get_Name, CaseSensitive);
    if (Difference == 0 && (lFlags & CompareUserName))
        Difference = CompareTexts(Map.Text(SlotUserName).GetText(), Other, &IServer::get_UserName, CaseSensitive);
    if (Difference == 0 && (lFlags & CompareInstanceId))
        Difference = (LONG)(Handle() - NumberOf(Other, &IServer::get_InstanceId));
    if (Difference == 0 && (lFlags & CompareFolderHandle))
        Difference = (LONG)(Map.Get<DWORD>(MapFolderHandle) - NumberOf(Other, &IServer::get_FolderHandle));
    if (Difference == 0 && (lFlags & CompareLoggedOut)) {
        LONG OtherLoggedOut = (NumberOf(Other, &IServer::get_SessionFlags) & SessionLoggedOut) != 0;
        // Own minus other here, so a logged-out map comes after a logged-on one. If both are
        // alike, the last error decides with the sides swapped: own 5 against other 0 gives -5,
        // which puts the map with the error first.
        Difference = ((StateWord() & ServerStateLoggedOut) != 0) - OtherLoggedOut;
        if (Difference == 0)
            Difference = (LONG)(NumberOf(Other, &IServer::get_LastError) - Map.Get<DWORD>(MapLastError));
    }
    Holder.Reset();
    *pRes = (lFlags & CompareDescending) ? (LONG)(0u - (DWORD)Difference) : Difference;
    return S_OK;
}

// The source values come straight from the record, so this object's options do not redirect them
// as its getters would. The target's putters do follow the target's options at the time of the
// put, which makes the order of the puts matter.
HRESULT CServer::CopyTo(IDispatch* pServer, LONG* pRes)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pRes));
    LvComPtr<IServer> Other;
    if (pServer == NULL || FAILED(pServer->QueryInterface(IID_IServer, Other.PutVoid())) || !Other)
        return E_INVALIDARG;
    // The putters' answers are not checked: a refused put leaves the
    // other's value as it was.
    auto PutText = [&](HRESULT (IServer::*putter)(BSTR), const WCHAR* text) {
        // A missing text is put as an empty one, which clears the target's value. If the copy
        // cannot be allocated, the put is left out.
        LvBstr Copy(text != NULL ? text : u"");
        if (Copy.Get() != NULL)
            (Other.Get()->*putter)(Copy.Get());
    };
    if (!(Options & ServerOptCopyNoName))
        PutText(&IServer::put_Name, Map.Text(SlotTitle).GetText());
    Other->put_FolderHandle((LONG)Map.Get<DWORD>(MapFolderHandle));
    Other->put_FolderType((SHORT)FolderTypeWord());
    if (Options & ServerOptCopyOptions)
        Other->put_Options((LONG)Options);
    Other->put_InstanceId((LONG)Handle());
    Other->put_LastError((LONG)Map.Get<DWORD>(MapLastError));
    PutText(&IServer::put_ErrorDescription, Map.Text(SlotErrorDescription).GetText());
    Other->put_OwnerHwnd((LONG)OwnerHwnd);
    // With the option, both words travel whole: state 0x0801 and data 0x0005 give 0x08010005.
    // Without it, just the five settings below are transferred, and the target keeps its other
    // bits, its map index among them.
    if (Options & ServerOptCopySessionWord) {
        Other->put_SessionFlags((LONG)((DWORD)StateWord() << 16 | DataWord()));
    } else {
        Other->put_WWWAuth((DataWord() & ServerDataWwwAuth) != 0);
        Other->put_WWWSecure((DataWord() & ServerDataSecureHttp) != 0);
        // The argument is 0 or 1, not the 2 that would make put_UseProxy decide by the Proxy
        // marker.
        Other->put_UseProxy((DataWord() & ServerDataUseProxy) != 0);
        Other->put_GuestAccess((StateWord() & ServerStateGuest) != 0);
        Other->put_ReadOnly((StateWord() & ServerStateReadOnly) != 0);
    }
    if (Options & ServerOptCopyPassword)
        PutText(&IServer::put_Password, Password);
    PutText(&IServer::put_AuthToken, Map.Text(SlotAuthToken).GetText());
    WORD Version = Map.Get<WORD>(MapVersion);
    // Repacks 0x0305 as 0x00030005, the form put_Version expects. This must come before the
    // address, since put_LumavaultAddress of a server item picks the path to cut off by the
    // version.
    Other->put_Version((LONG)((DWORD)(Version >> 8) << 16 | (Version & 0xFF)));
    // The member is passed as it is, without deriving it first. If it is empty, the target's
    // get_ProtocolScheme works it out from its own address.
    PutText(&IServer::put_ProtocolScheme, ProtocolScheme);
    PutText(&IServer::put_ProxyAddress, Map.Text(SlotProxy).GetText());
    PutText(&IServer::put_LumavaultAddress, Map.Text(SlotBaseURL).GetText());
    PutText(&IServer::put_UserName, Map.Text(SlotUserName).GetText());
    Other->put_UserHandle((LONG)Map.Get<DWORD>(MapUserHandle));
    PutText(&IServer::put_WIPFolder, Map.Text(SlotWipDir).GetText());
    PutText(&IServer::put_Domain, Map.Text(SlotDomain).GetText());
    PutText(&IServer::put_CustomPropName, CustomPropName.c_str());
    PutText(&IServer::put_CustomPropValue, CustomPropValue.c_str());
    return S_OK;
}
