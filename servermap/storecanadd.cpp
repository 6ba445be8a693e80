// CanAdd: the rules a new map passes before it joins the list.
#include "servermap/server.h"
#include "servermap/serverstream.h"
#include "servermap/store.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/wstring.h"

#include <string>

namespace {

constexpr LONG CanAddShowBox = (LONG)0x80000000;
constexpr LONG CanAddQuietOnFolderClash = 0x40000000;
// Same value as CanAddQuietOnFolderClash, but this bit is tested in a listed map's session flags
// and the other in lFlags, so the two never meet in one word.
constexpr LONG SessionDisconnected = 0x40000000;
// The maxima are exclusive and the minima inclusive: a name of 4 to 55 characters passes, and a
// folder of 4 to 39.
constexpr size_t NameMaxChars = 56;
constexpr size_t NameMinChars = 4;
constexpr size_t FolderMaxChars = 40;
constexpr size_t FolderMinChars = 4;

enum CanAddStatus : LONG {
    NameTooShort = -701,
    FolderTooLong = -702,
    FolderTooShort = -703,
    TitleUsed = -704,
    FolderUsed = -705,
    FolderInvalid = -706,
    NameTooLong = -707,
    ServerNameUsed = -708,
};

// Ties a status to its module text; a new status needs a row here, or CanAdd reports it with an
// empty message.
struct Rule {
    LONG Status;
    UINT Message;
} const Rules[] = {
    {NameTooShort, 5470}, {FolderTooLong, 5471}, {FolderTooShort, 5472}, {TitleUsed, 5501},
    {FolderUsed, 5474},   {FolderInvalid, 5475}, {NameTooLong, 5469},    {ServerNameUsed, 5473},
};

// The names a rule looks at.
struct MapNames {
    std::u16string Title;
    std::u16string ServerName;
    std::u16string Folder;
};

std::u16string TextOf(IServer* server, HRESULT (IServer::*getter)(BSTR*))
{
    LvBstr Text;
    return SUCCEEDED((server->*getter)(Text.Put())) && Text.Get() != NULL ? Text.Get() : u"";
}

// An object of this program's own class is read straight from its map record. Another
// implementation is asked through IServer, and its ServerName stays empty, which CheckAgainst
// skips for a listed map.
MapNames NamesOf(IServer* server)
{
    CServer* Ours = ServerObjectOf(server);
    if (Ours != nullptr)
        return {Ours->Map.Text(SlotTitle).GetText(), Ours->Map.Text(SlotServerName).GetText(),
                Ours->Map.Text(SlotWipDir).GetText()};
    return {TextOf(server, &IServer::get_Name), u"", TextOf(server, &IServer::get_WIPFolder)};
}

// A work-folder name that can stand as one file name in the work folder.
bool ValidFolderName(const std::u16string& name)
{
    // Windows drops a trailing dot from a file name, so "abc." and "abc" would end up as the same
    // folder.
    if (name.empty() || name.back() == u'.')
        return false;
    return name.find_first_of(u":\\/*?\"<>|") == std::u16string::npos;
}

bool SameName(const std::u16string& a, const std::u16string& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// The first broken rule decides the status, with the server name tested before the title and the
// folder last.
LONG CheckLengths(const MapNames& candidate)
{
    if (candidate.ServerName.size() >= NameMaxChars)
        return NameTooLong;
    if (candidate.ServerName.size() < NameMinChars)
        return NameTooShort;
    if (candidate.Title.size() >= NameMaxChars)
        return NameTooLong;
    if (candidate.Title.size() < NameMinChars)
        return NameTooShort;
    if (candidate.Folder.size() >= FolderMaxChars)
        return FolderTooLong;
    if (candidate.Folder.size() < FolderMinChars)
        return FolderTooShort;
    return 0;
}

// An empty name of the listed map matches nothing, so maps without a work folder do not clash with
// each other.
LONG CheckAgainst(const MapNames& candidate, const MapNames& other)
{
    if (!other.Title.empty() && SameName(other.Title, candidate.Title))
        return TitleUsed;
    if (!other.ServerName.empty() && SameName(other.ServerName, candidate.ServerName))
        return ServerNameUsed;
    if (!other.Folder.empty() && SameName(other.Folder, candidate.Folder))
        return FolderUsed;
    if (!other.Folder.empty() && !ValidFolderName(candidate.Folder))
        return FolderInvalid;
    return 0;
}

}  // namespace

// Length rules run first because they need no list; only a candidate that passes them costs a
// rebuild and the comparison. The status goes to pRes, and S_FALSE accompanies a refusal.
HRESULT CStore::CanAdd(IDispatch* pServer, LONG lFlags, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (pServer == NULL)
        return E_INVALIDARG;
    if (Unbound()) {
        *pRes = StoreNothingDone;
        return S_FALSE;
    }
    LvComPtr<IServer> Server;
    if (FAILED(pServer->QueryInterface(IID_IServer, Server.PutVoid())))
        return E_INVALIDARG;
    MapNames Candidate = NamesOf(Server.Get());
    *pRes = CheckLengths(Candidate);
    if (*pRes == 0) {
        // Any answer but S_OK, S_FALSE included, goes back with the status the rebuild left, and
        // no message is set on the candidate.
        HRESULT Hr = RebuildIfStale(pRes);
        if (Hr != S_OK)
            return Hr;
        // The walk covers slots rather than maps, so empty slots are passed over; it ends at the
        // first clash.
        for (int i = 0; *pRes == 0 && i < Servers.GetCapacity(); i++) {
            LvComPtr<IServer> Item;
            if (Servers.GetAt(i, Item.Put()) != S_OK)
                continue;
            // Stays 0 when the getter fails, so such a map still takes part in the comparison.
            // Only a map with the disconnected bit gives up its names to the candidate.
            LONG Session = 0;
            Item->get_SessionFlags(&Session);
            if ((Session & SessionDisconnected) == 0)
                *pRes = CheckAgainst(Candidate, NamesOf(Item.Get()));
        }
        // The name becomes a folder below the work root, so it is checked
        // also when no map of the list has a work folder to compare with.
        if (*pRes == 0 && !ValidFolderName(Candidate.Folder))
            *pRes = FolderInvalid;
    }
    if (*pRes != 0) {
        WString Message;
        for (const Rule& R : Rules)
            if (R.Status == *pRes)
                Message.LoadModuleResourceText(R.Message);
        LvBstr Text(Message.GetText());
        // The candidate carries the text even when no box is shown, so a quiet caller can still
        // read the reason.
        Server->put_ErrorDescription(Text.Get());
        bool Quiet = (lFlags & CanAddQuietOnFolderClash) != 0 && (*pRes == FolderUsed || *pRes == FolderInvalid);
        if ((lFlags & CanAddShowBox) != 0 && !Quiet) {
            LONG Owner = 0;
            Server->get_OwnerHwnd(&Owner);
            WString Caption;
            Caption.LoadModuleResourceText(5463);
            // The handle travels as a signed LONG. Going through ULONG keeps the upper half zero
            // in a 64-bit process: 0x80001234 does not become 0xFFFFFFFF80001234.
            HWND Window = Owner != 0 ? (HWND)(ULONG_PTR)(ULONG)Owner : GetActiveWindow();
            MessageBoxW(Window, Message.GetText(), Caption.GetText(), MB_ICONWARNING);
        }
    }
    return *pRes == 0 ? S_OK : S_FALSE;
}
