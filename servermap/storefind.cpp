// Find: one map of the list by name, address, numbers, custom property,
// UNC path or the configuration object's hand-over slot.
#include "servermap/server.h"
#include "servermap/serverstream.h"
#include "servermap/store.h"

#include "mpr/mpr.h"
#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "confkit.h"

#include <string>

namespace {

// Criterion bits of Flags, tested in this order.
constexpr LONG ByName = 0x1;
constexpr LONG ByAddress = 0x2;
constexpr LONG ByFolderType = 0x8;
constexpr LONG ByFolderHandle = 0x10;
constexpr LONG ByInstanceId = 0x20;
constexpr LONG ByMapDataVersion = 0x400;
constexpr LONG ByCustomProp = 0x2000;
// When Flags carries several criterion bits, the first one in this list decides and the others are
// ignored. Flags 0x3 searches by name, and 0x18 by folder handle, not by folder type, although the
// type has the lower bit.
constexpr LONG CriterionOrder[] = {ByName,         ByAddress,    ByInstanceId,    ByFolderHandle,
                                   ByFolderType,   ByCustomProp, ByMapDataVersion};
// The address criterion's forms.
constexpr LONG AddressWithUser = 0x40;
constexpr LONG AddressWithCookie = 0x80;
// The map's address has to begin the criterion, not the other way round, so the criterion may be a
// longer address below the map's.
constexpr LONG AddressPrefix = 0x10000000;
// Other bits.
constexpr LONG ByUncPath = 0x800;
constexpr LONG FindHandOver = 0x40000000;
constexpr LONG FindNoBlank = (LONG)0x80000000;
constexpr LONG FindCaseSensitive = 0x20000000;
// Can be combined with one of the four comparisons below; it rules out maps whose value is 0
// before the comparison is made.
constexpr LONG NumberNotZero = 0x1000000;
constexpr LONG NumberBelow = 0x100000;
constexpr LONG NumberAtMost = 0x200000;
constexpr LONG NumberAbove = 0x400000;
constexpr LONG NumberAtLeast = 0x800000;
// SessionFlags: the disconnected bit.
constexpr LONG SessionDisconnected = 0x40000000;
// The configuration object's slot a map is handed over in by default.
constexpr LONG DefaultHandOverSlot = 12;
constexpr int UncChars = 80;

// Calls a text getter through its member pointer. A failed call and a NULL string both come back
// as empty text, so a caller that must tell a failure from an empty value passes result.
std::u16string TextOf(IServer* server, HRESULT (IServer::*getter)(BSTR*), HRESULT* result = nullptr)
{
    LvBstr Text;
    HRESULT Hr = (server->*getter)(Text.Put());
    if (result != nullptr)
        *result = Hr;
    return SUCCEEDED(Hr) && Text.Get() != NULL ? Text.Get() : u"";
}

// The getter's HRESULT is dropped: a getter that fails without writing its argument reads as 0.
LONG LongOf(IServer* server, HRESULT (IServer::*getter)(LONG*))
{
    LONG Value = 0;
    (server->*getter)(&Value);
    return Value;
}

bool SameText(const std::u16string& a, const std::u16string& b, bool caseSensitive)
{
    return caseSensitive ? a == b : _wcsicmp(a.c_str(), b.c_str()) == 0;
}

// A decimal number, sign allowed, up to the first character that is no digit.
LONG NumberOf(const WCHAR* text)
{
    // Reading stops quietly, so "-12abc" gives -12, while "abc" and an empty text give 0. The
    // digits are summed in an unsigned value, which wraps on overflow instead of being undefined:
    // "4294967295" ends as -1.
    bool Negative = *text == u'-';
    if (*text == u'-' || *text == u'+')
        text++;
    ULONG Value = 0;
    for (; *text >= u'0' && *text <= u'9'; text++)
        Value = Value * 10 + (ULONG)(*text - u'0');
    return (LONG)(Negative ? 0u - Value : Value);
}

// The type is tested first because bstrVal shares its storage with the other members of the
// VARIANT.
bool NonEmptyText(const VARIANT& v) { return v.vt == VT_BSTR && v.bstrVal != NULL && *v.bstrVal != 0; }

// The criterion's number for a numeric test; FALSE for a wrong type.
bool CriterionNumber(const VARIANT& v, LONG bit, LONG* number)
{
    // A folder type is taken as a 16-bit number or as text; the VT_I4 case further down excludes
    // it.
    if (bit == ByFolderType && v.vt == VT_I2) {
        *number = v.iVal;
        return true;
    }
    // A map data version is widened without its sign, so a VT_I2 of -1 becomes 65535. It may also
    // come as VT_I4, but not as text.
    if (bit == ByMapDataVersion && v.vt == VT_I2) {
        *number = (LONG)(USHORT)v.iVal;
        return true;
    }
    if (v.vt == VT_I4 && bit != ByFolderType) {
        *number = v.lVal;
        return true;
    }
    if (v.vt == VT_BSTR && v.bstrVal != NULL && bit != ByMapDataVersion) {
        const WCHAR* Text = v.bstrVal;
        // An instance id may stand behind a tag anywhere in the text: "Server-42" gives 42, as Tag
        // + 7 skips the tag itself. Without the tag the number is read from the start of the text.
        const WCHAR* Tag = bit == ByInstanceId ? wcsstr(Text, u"Server-") : nullptr;
        *number = NumberOf(Tag != nullptr ? Tag + 7 : Text);
        return true;
    }
    return false;
}

bool NumberMatches(LONG value, LONG criterion, LONG flags)
{
    if ((flags & NumberNotZero) != 0 && value == 0)
        return false;
    // The map's value is on the left: NumberBelow with criterion 10 takes a map whose value is 9.
    // If several comparison bits are set, the first one tested here decides; with none, the values
    // must be equal.
    if (flags & NumberBelow)
        return value < criterion;
    if (flags & NumberAbove)
        return value > criterion;
    if (flags & NumberAtMost)
        return value <= criterion;
    if (flags & NumberAtLeast)
        return value >= criterion;
    return value == criterion;
}

// The first ';'-separated part of a cookie text that begins with "VelinUser=".
std::u16string VelinUserPart(const std::u16string& text)
{
    size_t At = 0;
    // The loop also runs for At equal to the size, which tests an empty last part; At then moves
    // past the end and the loop stops. From "a=1; VelinUser=x; c=2" the result is "VelinUser=x",
    // with the blank after the semicolon skipped.
    while (At <= text.size()) {
        size_t End = text.find(u';', At);
        if (End == std::u16string::npos)
            End = text.size();
        size_t Start = At;
        while (Start < End && text[Start] == u' ')
            Start++;
        if (End - Start >= 10 && _wcsnicmp(text.c_str() + Start, u"VelinUser=", 10) == 0)
            return text.substr(Start, End - Start);
        At = End + 1;
    }
    return u"";
}

// Chooses one of four tests by Flags: address with a user handle, address with a cookie, the map's
// address as a prefix, or else the plain address, optionally followed by one of a few known tails.
// The first two expect the criterion to hold the address, a carriage return and then the extra
// part, and they compare the address without regard to case whatever FindCaseSensitive says.
bool AddressMatches(IServer* server, const std::u16string& criterion, LONG flags)
{
    std::u16string Address = TextOf(server, &IServer::get_LumavaultAddress);
    bool CaseSensitive = (flags & FindCaseSensitive) != 0;
    size_t Return = criterion.find(u'\r');
    if (flags & AddressWithUser) {
        // Without a carriage return, Return is npos and is passed on as the failed search, so both
        // missing parts end in the one test below.
        size_t User = Return == std::u16string::npos ? Return : criterion.find(u"User-", Return);
        if (User == std::u16string::npos)
            return false;
        // The digits start five characters on, behind "User-": a criterion ending in "User-12"
        // needs a map whose user handle is 12.
        return LongOf(server, &IServer::get_UserHandle) == NumberOf(criterion.c_str() + User + 5) &&
               SameText(Address, criterion.substr(0, Return), false);
    }
    if (flags & AddressWithCookie) {
        if (Return == std::u16string::npos)
            return false;
        size_t Start = Return + 1;
        // Skips blanks and control characters, such as the line feed after the carriage return, so
        // that they do not become part of the cookie.
        while (Start < criterion.size() && criterion[Start] <= 0x20)
            Start++;
        std::u16string Cookie = criterion.substr(Start);
        HRESULT Read = S_OK;
        std::u16string Token = TextOf(server, &IServer::get_AuthToken, &Read);
        // A failed read gives an empty Token, which would equal an empty Cookie; leaving here
        // keeps that from counting as a match.
        if (FAILED(Read))
            return false;
        std::u16string Mine = VelinUserPart(Token);
        // Either the whole texts agree or their VelinUser parts do, so other cookie parts may
        // differ. Mine must not be empty, or two texts that both lack the part would be taken as
        // equal.
        bool Same = Token == Cookie || (!Mine.empty() && Mine == VelinUserPart(Cookie));
        return Same && SameText(Address, criterion.substr(0, Return), false);
    }
    if (flags & AddressPrefix)
        return criterion.size() >= Address.size() &&
               SameText(criterion.substr(0, Address.size()), Address, CaseSensitive);
    if (SameText(criterion, Address, CaseSensitive))
        return true;
    // An empty address would be found at position 0 of any criterion, and a criterion made of one
    // of the tails alone would then match.
    if (Address.empty())
        return false;
    size_t At = CaseSensitive ? criterion.find(Address) : std::u16string::npos;
    // std::u16string::find has no form that ignores case, so each position is compared in turn.
    // The bound on i keeps the comparison within the criterion, and the first occurrence is the
    // one used.
    if (!CaseSensitive) {
        const WCHAR* Found = nullptr;
        for (size_t i = 0; Found == nullptr && i + Address.size() <= criterion.size(); i++)
            if (_wcsnicmp(criterion.c_str() + i, Address.c_str(), Address.size()) == 0)
                Found = criterion.c_str() + i;
        At = Found != nullptr ? (size_t)(Found - criterion.c_str()) : std::u16string::npos;
    }
    if (At == std::u16string::npos)
        return false;
    // What follows the address must be exactly one of these tails, in this case even when the
    // search ignores case. They have no leading slash, so they fit an address that ends with one.
    std::u16string Rest = criterion.substr(At + Address.size());
    return Rest == u"lvcgi/lv.py/" || Rest == u"lvcgi/lv.py" || Rest == u"lvweb/" || Rest == u"lvweb";
}

bool CustomPropMatches(IServer* server, const std::u16string& criterion, LONG flags)
{
    bool CaseSensitive = (flags & FindCaseSensitive) != 0;
    // Splits at the first equals sign: "Color=Red" needs the name Color and the value Red, and
    // "a=b=c" has the value "b=c". Without the sign the whole criterion is the value and the name
    // does not matter.
    size_t Equals = criterion.find(u'=');
    std::u16string Value = Equals == std::u16string::npos ? criterion : criterion.substr(Equals + 1);
    if (!SameText(Value, TextOf(server, &IServer::get_CustomPropValue), CaseSensitive))
        return false;
    return Equals == std::u16string::npos ||
           SameText(criterion.substr(0, Equals), TextOf(server, &IServer::get_CustomPropName), CaseSensitive);
}

// The server part of a UNC path of the drive, "\\PLV@<server>\<share>".
HRESULT UncServerOf(const WCHAR* path, std::u16string& server)
{
    WCHAR Unc[UncChars + 1] = {};
    // A drive such as "X:" is turned into its network name by Windows; anything else is taken as a
    // UNC path already. The test of path[0] keeps path[1] from being read behind an empty string.
    if (path[0] != 0 && path[1] == u':') {
        WCHAR Drive[3] = {path[0], u':', 0};
        DWORD Chars = UncChars;
        if (WNetGetConnectionW(Drive, Unc, &Chars) != NO_ERROR)
            return E_FAIL;
        Unc[UncChars] = 0;
    } else {
        // Up to the backslash after the share name.
        size_t Length = wcslen(path);
        size_t End = Length;
        int Seen = 0;
        // Starts behind the two leading backslashes, so the second one met ends the share name:
        // "\\PLV@srv\share\dir" is cut to "\\PLV@srv\share". The last backslash left is then the
        // one before the share, and "srv" is what remains between it and the prefix.
        for (size_t i = 2; i < Length; i++)
            if (path[i] == u'\\' && ++Seen == 2) {
                End = i;
                break;
            }
        if (End > UncChars)
            End = UncChars;
        wcsncpy(Unc, path, End);
        Unc[End] = 0;
    }
    const WCHAR* Last = wcsrchr(Unc, u'\\');
    // For "\\PLV@srv" without a share, the last backslash is one of the leading two and lies
    // before the name, so the path is refused instead of giving a negative length.
    if (_wcsnicmp(Unc, u"\\\\PLV@", 6) != 0 || Last == nullptr || Last < Unc + 6)
        return E_INVALIDARG;
    server.assign(Unc + 6, (size_t)(Last - (Unc + 6)));
    return S_OK;
}

std::u16string ServerNameOf(IServer* server)
{
    CServer* Ours = ServerObjectOf(server);
    return Ours != nullptr ? Ours->Map.Text(SlotServerName).GetText() : u"";
}

}  // namespace

// Shortcut stores have a search of their own. Otherwise the order is: a plain instance id, the
// hand-over slot, the UNC path, then the criterion bits. A miss normally returns what NewServer
// returns, so success can also mean a blank Server object; with FindNoBlank or in a detached store
// a miss is E_FAIL.
HRESULT CStore::Find(VARIANT* vCriteria, LONG Flags, IServer** ppServer)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(ppServer));
    if (vCriteria == NULL)
        return E_INVALIDARG;
    if (ShortcutMode())
        return ShortcutFind(vCriteria, Flags, ppServer);
    const VARIANT& Criterion = *vCriteria;
    // A miss hands out a blank Server object unless the caller asked not to.
    auto Miss = [&](DWORD context) {
        if ((Flags & FindNoBlank) != 0 || Detached())
            return E_FAIL;
        return NewServer(context, ppServer);
    };

    // Runs before RebuildIfStale, so a plain instance id is looked up without rebuilding the list.
    // Any further bit except FindNoBlank, or an id given as text, takes the general path below.
    if ((Flags & ~FindNoBlank) == ByInstanceId && Criterion.vt == VT_I4) {
        if (SUCCEEDED(FindByInstanceId((DWORD)Criterion.lVal, ppServer)))
            return S_OK;
        return Miss(CLSCTX_INPROC_SERVER);
    }
    LONG Status = 0;
    if (RebuildIfStale(&Status) != S_OK)
        return S_FALSE;

    // Each map of the list that is not disconnected, in slot order, until
    // the test takes one.
    auto FirstMatch = [&](auto test) {
        // The capacity counts slots, not maps, so a slot that yields no map is skipped and does
        // not end the search.
        for (int i = 0; i < Servers.GetCapacity(); i++) {
            LvComPtr<IServer> Item;
            if (Servers.GetAt(i, Item.Put()) != S_OK)
                continue;
            if ((LongOf(Item.Get(), &IServer::get_SessionFlags) & SessionDisconnected) == 0 && test(Item.Get())) {
                *ppServer = Item.Detach();
                return true;
            }
        }
        return false;
    };

    if (Flags & FindHandOver) {
        LvComPtr<ILvKvtConfigObject> Config;
        // The configuration object's class id is its interface's.
        if (FAILED(CoCreateInstance(IID_ILvKvtConfigObject, NULL, CLSCTX_INPROC_SERVER, IID_ILvKvtConfigObject,
                                    Config.PutVoid())))
            return E_UNEXPECTED;
        // The criterion may name the slot as a 32-bit or 16-bit number; with any other type the
        // default slot is used.
        LONG Slot = Criterion.vt == VT_I4 ? Criterion.lVal : Criterion.vt == VT_I2 ? Criterion.iVal
                                                                                    : DefaultHandOverSlot;
        DWORD Id = 0;
        bool Found = false;
        if (SUCCEEDED(Config->GetCounter(Slot, &Id))) {
            // FirstMatch is not used here, so a disconnected map can be handed over too.
            for (int i = 0; !Found && i < Servers.GetCapacity(); i++) {
                LvComPtr<IServer> Item;
                if (Servers.GetAt(i, Item.Put()) != S_OK)
                    continue;
                if ((DWORD)LongOf(Item.Get(), &IServer::get_InstanceId) == Id) {
                    *ppServer = Item.Detach();
                    Found = true;
                }
            }
            // The slot is cleared once its map is found, so the same map is not handed over twice.
            // An id that matches no map stays in the slot.
            if (Found)
                Config->SetCounter(Slot, 0);
        }
        Config.Reset();
        return Found ? S_OK : Miss(CLSCTX_ALL);
    }

    if (Flags & ByUncPath) {
        if (!NonEmptyText(Criterion))
            return E_INVALIDARG;
        std::u16string Server;
        HRESULT Hr = UncServerOf(Criterion.bstrVal, Server);
        if (FAILED(Hr))
            return Hr;
        // Server names are compared without regard to case; FindCaseSensitive has no effect on
        // this search.
        if (FirstMatch([&](IServer* item) { return _wcsicmp(ServerNameOf(item).c_str(), Server.c_str()) == 0; }))
            return S_OK;
        return Miss(CLSCTX_ALL);
    }

    LONG Bit = 0;
    for (LONG Candidate : CriterionOrder)
        if (Bit == 0 && (Flags & Candidate) != 0)
            Bit = Candidate;
    bool CaseSensitive = (Flags & FindCaseSensitive) != 0;
    // Stays false when Flags has no criterion bit, and the call then ends as a miss.
    bool Hit = false;
    if (Bit == ByName || Bit == ByAddress || Bit == ByCustomProp) {
        if (!NonEmptyText(Criterion))
            return E_INVALIDARG;
        std::u16string Text = Criterion.bstrVal;
        Hit = FirstMatch([&](IServer* item) {
            if (Bit == ByName)
                return SameText(TextOf(item, &IServer::get_Name), Text, CaseSensitive);
            if (Bit == ByAddress)
                return AddressMatches(item, Text, Flags);
            return CustomPropMatches(item, Text, Flags);
        });
    } else if (Bit != 0) {
        LONG Number = 0;
        if (!CriterionNumber(Criterion, Bit, &Number))
            return E_INVALIDARG;
        Hit = FirstMatch([&](IServer* item) {
            LONG Value = 0;
            if (Bit == ByInstanceId)
                Value = LongOf(item, &IServer::get_InstanceId);
            else if (Bit == ByFolderHandle)
                Value = LongOf(item, &IServer::get_FolderHandle);
            else if (Bit == ByFolderType) {
                // This getter writes a SHORT, so LongOf cannot call it. The value is widened with
                // its sign, as CriterionNumber does for the criterion.
                SHORT Type = 0;
                item->get_FolderType(&Type);
                Value = Type;
            } else
                item->get_ConnectionParam(LVCONNECTIONPARAMID_MAPDATAVERSION, &Value);
            return NumberMatches(Value, Number, Flags);
        });
    }
    return Hit ? S_OK : Miss(CLSCTX_ALL);
}
