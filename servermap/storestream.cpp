// The stream form of a Store object (IPersistStream of CStore): a 16-byte
// header, the base registry key and the Server forms of its maps.
#include "servermap/logontable.h"
#include "servermap/mapstore.h"
#include "servermap/server.h"
#include "servermap/serverstream.h"
#include "servermap/store.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"

#include <string>

namespace {

constexpr DWORD StoreFormVersion = 0x00030001;
constexpr DWORD StoreFormVersion2 = 0x00020000;
constexpr DWORD StoreFormVersion1 = 0x00010000;
constexpr DWORD StoreFormSizeMax = 0x12000;
// A list store reads fewer than this many Server forms.
constexpr DWORD ListFormMax = 256;
// A version-1 form carries at most this many maps.
constexpr DWORD LegacyFormMaps = 16;
constexpr DWORD KeyFormChars = 0x7FFF;

// Indexes into the four header words in their order in the stream; moving one would change the
// stored form.
enum HeaderWord { HeaderVersion, HeaderOptions, HeaderCount, HeaderKeyLength };

HRESULT ReadHeader(IStream* stream, DWORD (&header)[4])
{
    ULONG Got = 0;
    HRESULT Hr = stream->Read(header, sizeof header, &Got);
    if (FAILED(Hr))
        return Hr;
    // A stream may report success and still deliver fewer bytes, so a short header is turned into
    // an error here.
    return Got == sizeof header ? S_OK : HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
}

HRESULT WriteAll(IStream* stream, const void* buffer, DWORD size)
{
    ULONG Wrote = 0;
    // An empty buffer is not written at all: Wrote stays 0 and equals size, which gives S_OK. Save
    // relies on this when the base registry key is empty.
    HRESULT Hr = size == 0 ? S_OK : stream->Write(buffer, size, &Wrote);
    if (FAILED(Hr))
        return Hr;
    return Wrote == size ? S_OK : STG_E_MEDIUMFULL;
}

// The record layout of the Server forms of a header version; FALSE for a
// version no longer read.
bool LoadFlagsOf(DWORD version, DWORD* flags)
{
    // The current version must match exactly, while for the two older ones any low word is
    // accepted. 0x00020001 gives ServerLoadOlder, 0x00020000 adds ServerLoadOldest, and 0x00030002
    // is refused.
    if (version == StoreFormVersion)
        *flags = 0;
    else if (version >= StoreFormVersion2 && version < StoreFormVersion2 + 0x10000)
        *flags = (version & 1) != 0 ? ServerLoadOlder : ServerLoadOlder | ServerLoadOldest;
    else if (version >= StoreFormVersion1 && version < StoreFormVersion2)
        *flags = ServerLoadLegacy;
    else
        return false;
    return true;
}

// Saves every Server of the collection into the stream with flags; the first failure.
HRESULT SaveServers(CObjCollection<IServer>& servers, IStream* stream, DWORD flags)
{
    HRESULT Hr = S_OK;
    for (int i = 0; i < servers.GetCapacity() && SUCCEEDED(Hr); i++) {
        LvComPtr<IServer> Item;
        // Empty slots write nothing; the header therefore carries GetCount and not the capacity.
        if (servers.GetAt(i, Item.Put()) != S_OK)
            continue;
        LvComPtr<IPersistStream> Persist;
        Hr = Item.As(IID_IPersistStream, &Persist);
        if (SUCCEEDED(Hr))
            Hr = Persist->Save(stream, flags);
    }
    return Hr;
}

// A new Server object loaded from the stream with the load flags.
HRESULT LoadServer(IStream* stream, DWORD loadFlags, IServer** out)
{
    *out = NULL;
    // Made holds the new object until the load has succeeded, so a failure releases it and the
    // caller's pointer stays NULL.
    LvComPtr<IServer> Made;
    LV_RETURN_IF_FAILED(CStore::NewServer(CLSCTX_ALL, Made.Put()));
    CServer* Server = ServerObjectOf(Made.Get());
    LV_RETURN_IF_FAILED(Server != nullptr ? ServerStream_Load(*Server, stream, loadFlags) : E_UNEXPECTED);
    *out = Made.Detach();
    return S_OK;
}

}  // namespace

HRESULT CStore::GetClassID(CLSID* pClassID)
{
    if (pClassID == NULL)
        return E_POINTER;
    *pClassID = CLSID_Store;
    return S_OK;
}

HRESULT CStore::IsDirty() { return S_FALSE; }

HRESULT CStore::GetSizeMax(ULARGE_INTEGER* pcbSize)
{
    if (pcbSize == NULL)
        return E_POINTER;
    pcbSize->QuadPart = StoreFormSizeMax;
    return S_OK;
}

// Both modes write the same header. A shortcut list follows it directly, with key length 0; a map
// list puts the key's characters in between. Load depends on this order.
HRESULT CStore::Save(IStream* pStm, BOOL fClearDirty)
{
    if (pStm == NULL)
        return E_POINTER;
    if (ShortcutMode()) {
        DWORD Header[4] = {StoreFormVersion, Options, (DWORD)Shortcuts.GetCount(), 0};
        HRESULT Hr = WriteAll(pStm, Header, sizeof Header);
        return FAILED(Hr) ? Hr : SaveServers(Shortcuts, pStm, 0);
    }
    LONG Status = 0;
    // The count goes into the header ahead of the maps, so the list has to be current before the
    // header is built.
    if (RebuildIfStale(&Status) != S_OK)
        return S_FALSE;
    std::u16string Key = Unbound() || ServerMapStore == nullptr ? u"" : ServerMapStore->BaseRegistryKey();
    // The key length is stored in characters without a terminator, while the write below needs
    // bytes, two for each character.
    DWORD Header[4] = {StoreFormVersion, Options, (DWORD)Servers.GetCount(), (DWORD)Key.size()};
    HRESULT Hr = WriteAll(pStm, Header, sizeof Header);
    if (SUCCEEDED(Hr))
        Hr = WriteAll(pStm, Key.data(), (DWORD)(Key.size() * sizeof(WCHAR)));
    // fClearDirty is handed to every Server as its save flags, so bits beyond TRUE reach the
    // Server forms as well; shortcuts are saved with 0.
    return FAILED(Hr) ? Hr : SaveServers(Servers, pStm, (DWORD)fClearDirty);
}

// Replaces the store's content. The old maps are dropped before the header is read, so a failed
// load does not bring them back, and maps loaded before a failure stay in the list.
HRESULT CStore::Load(IStream* pStm)
{
    if (pStm == NULL)
        return E_POINTER;
    DWORD Header[4];
    if (ShortcutMode()) {
        Shortcuts.DeleteAll();
        HRESULT Hr = ReadHeader(pStm, Header);
        if (FAILED(Hr))
            return Hr;
        // The mode is the owner's choice; the form does not change it.
        Options = Header[HeaderOptions] | StoreOptShortcuts;
        // An empty form, one with too many entries or one with a key leaves the shortcut list
        // empty and still counts as loaded.
        if (Header[HeaderCount] >= ListFormMax || Header[HeaderKeyLength] != 0 || Header[HeaderCount] == 0)
            return S_OK;
        for (DWORD i = 0; i < Header[HeaderCount]; i++) {
            LvComPtr<IServer> Server;
            LV_RETURN_IF_FAILED(LoadServer(pStm, 0, Server.Put()));
            LV_RETURN_IF_FAILED(Shortcuts.Add(Server.Get()));
        }
        return S_OK;
    }

    // The places must be cleared while the old maps are still in Servers, because the occupied
    // slots tell which places to clear.
    for (int i = 0; i < Servers.GetCapacity() && i < LogonTablePlaces; i++) {
        LvComPtr<IServer> Item;
        if (Servers.GetAt(i, Item.Put()) != S_OK)
            continue;
        LogonTable.SetPlace(i, 0);
    }
    Position = -1;
    Servers.DeleteAll();
    // The form is read from where it starts in the stream, whatever lies
    // before it: every version's header is the same 16 bytes.
    HRESULT Hr = ReadHeader(pStm, Header);
    if (FAILED(Hr))
        return Hr;
    DWORD LoadFlags = 0;
    if (!LoadFlagsOf(Header[HeaderVersion], &LoadFlags))
        return E_INVALIDARG;
    // Set before the maps are read, since the loop below tests StoreOptDetached in these new
    // options.
    Options = Header[HeaderOptions];
    // The length comes from the stream, so it is limited before it decides how much memory is
    // allocated.
    if (Header[HeaderKeyLength] > KeyFormChars)
        return E_INVALIDARG;
    std::u16string Key(Header[HeaderKeyLength], u'\0');
    ULONG Got = 0;
    if (!Key.empty()) {
        Hr = pStm->Read(Key.data(), (ULONG)(Key.size() * sizeof(WCHAR)), &Got);
        if (FAILED(Hr))
            return Hr;
        if (Got != Key.size() * sizeof(WCHAR))
            return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
    }
    LvBstr KeyText(Key.c_str());
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, KeyText.Get());
    put_BaseRegistryKey(KeyText.Get());
    DWORD Count = Header[HeaderCount];
    // A larger count is cut, not refused: a version-1 form that names 20 maps loads the first 16
    // and leaves the rest of the stream unread.
    DWORD Most = (LoadFlags & ServerLoadLegacy) != 0 ? LegacyFormMaps : (DWORD)StoreMaxMaps;
    if (Count > Most)
        Count = Most;
    for (DWORD i = 0; i < Count; i++) {
        LvComPtr<IServer> Server;
        LV_RETURN_IF_FAILED(LoadServer(pStm, LoadFlags, Server.Put()));
        Server->put_MapIndex((SHORT)i);
        SHORT Type = 0;
        Server->get_FolderType(&Type);
        // Maps of folder type 1 get their position in the list as folder handle, replacing what
        // the form held.
        if (Type == 1)
            Server->put_FolderHandle((LONG)i);
        // Place i of the logon table stands for slot i of this list; a detached store enters
        // nothing there.
        if ((Options & StoreOptDetached) == 0) {
            LONG Id = 0;
            Server->get_InstanceId(&Id);
            LogonTable.SetPlace((int)i, (DWORD)Id);
        }
        LV_RETURN_IF_FAILED(Servers.Add(Server.Get()));
    }
    return S_OK;
}
