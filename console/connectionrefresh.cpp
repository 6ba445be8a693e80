/*
 * Refreshes the server connections of a running console. The refresh asks the user first,
 * optionally drops cached files, and then runs the proxy reload and the server reload one after
 * the other. Each reload creates and loads a store object of its own. The proxy reload counts the
 * servers whose proxy changed, and a count above 0 leads to one copy of the shared block into its
 * low-integrity twin. The server reload resets the status table, lets the driver load the maps,
 * and saves its store between Protect and Unprotect.
 */
#include "console/connectionrefresh.h"

#include "console/mrxman.h"
#include "console/networkdrive.h"
#include "console/searchconnector.h"
#include "console/serverhelpers.h"
#include "console/serverstore.h"
#include "console/workfilemonitor.h"
#include "servermap/lowintegrity.h"
#include "servermap/mapstore.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/productkeys.h"

#include <string>

namespace {

// Written to UseProxy to ask for detection; the value read back afterwards is 0 when no proxy is
// in use.
constexpr LONG DetectProxy = 2;
constexpr const WCHAR* HomeShare = u"Home";
constexpr UINT StringRefreshQuestion = 1214;
constexpr UINT StringMapsLocked = 1276;
constexpr ULONG ParamDropConnectionState = 17;

WString ResourceText(UINT Id)
{
    WString Text;
    Text.FormatResource(Id);
    return Text;
}

// The store loaded and its length, both logged: 0, a failure, or 1 for a
// store without maps.
HRESULT LoadForReload(ProtoFrame* Frame, LvComPtr<IStore>& Store)
{
    LONG Word = 0, Length = 0;
    HRESULT Result = Store->Load(&Word);
    if (Result == 0 && Word == 0)
        Store->get_Length(&Length);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Store.Load: HR=%X, RES=%d", Result, Word);
    // A nonzero Word comes back unchanged, so a plain 5 would pass a SUCCEEDED test; callers must
    // compare the result with 0.
    if (Result != 0 || Word != 0)
        return Result != 0 ? Result : Word;
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Store.Length: %d", Length);
    return Length == 0 ? 1 : 0;
}

// A mapped view and its mapping, let go together.
class MappedBlock {
public:
    // Opens a mapping that exists already and creates none. View and Size may be used only when
    // Error is 0.
    MappedBlock(const WCHAR* Name, DWORD Access)
    {
        m_mapping = OpenFileMappingW(Access, FALSE, Name);
        if (m_mapping == NULL) {
            m_error = GetLastError();
            return;
        }
        m_view = (BYTE*)MapViewOfFile(m_mapping, Access, 0, 0, 0);
        // The whole block is mapped, so its size has to be asked for. RegionSize counts whole
        // pages: with 4 KB pages a 5000-byte block gives 8192.
        MEMORY_BASIC_INFORMATION Region = {};
        if (m_view == NULL || VirtualQuery(m_view, &Region, sizeof Region) == 0)
            m_error = GetLastError() != 0 ? GetLastError() : ERROR_INVALID_ADDRESS;
        else
            m_size = (DWORD)Region.RegionSize;
    }
    MappedBlock(const MappedBlock&) = delete;
    MappedBlock& operator=(const MappedBlock&) = delete;
    // Handles a half-made object too: when the mapping opened but the view failed, only the handle
    // is closed.
    ~MappedBlock()
    {
        if (m_view != NULL)
            UnmapViewOfFile(m_view);
        if (m_mapping != NULL)
            CloseHandle(m_mapping);
    }
    DWORD Error() const { return m_error; }
    BYTE* View() const { return m_view; }
    DWORD Size() const { return m_size; }

private:
    HANDLE m_mapping = NULL;
    BYTE* m_view = NULL;
    DWORD m_size = 0;
    DWORD m_error = 0;
};

}

int DetectServerProxy(ProtoFrame* Frame, IServer* Server)
{
    LONG Before = 0, After = 0;
    LvBstr OldAddress, NewAddress;
    Server->get_UseProxy(&Before);
    // The old address must be read before detection overwrites it; with no proxy in use it stays
    // empty.
    if (Before != 0)
        Server->get_ProxyAddress(OldAddress.Put());
    LvBstr Automatic(u"**");
    Server->put_ProxyAddress(Automatic.Get());
    Server->put_UseProxy(DetectProxy);
    Server->get_UseProxy(&After);
    if (After != 0) {
        Server->get_ProxyAddress(NewAddress.Put());
        Frame->LogFormat(DRVUILOG_PROGRAM, u"Detected proxy: %s", NewAddress.Get() != NULL ? NewAddress.Get() : u"");
    } else {
        Frame->LogText(DRVUILOG_PROGRAM, u"Proxy not in use");
    }
    std::u16string Old = OldAddress.Get() != NULL ? OldAddress.Get() : u"";
    std::u16string New = NewAddress.Get() != NULL ? NewAddress.Get() : u"";
    // Addresses matter only while a proxy is in use: 0 before and after is no change, 1 before and
    // after is a change only if the addresses differ, and 0 followed by 1 is a change whatever
    // they are. The comparison is exact, so a difference in case counts.
    if (Before == After && (Before == 0 || Old == New))
        return 0;
    LONG Index = 0, Flags = 0;
    Server->get_ConnectionParam(LVCONNECTIONPARAMID_MAP_INDEX, &Index);
    Server->get_SessionFlags(&Flags);
    WCHAR SubKey[64];
    // The fixed part has 20 characters and an int at most 11, so 64 leaves room for the
    // terminator, which _snwprintf omits when the buffer is full.
    _snwprintf(SubKey, 64, u"LVKVT\\Servers\\Server%d", (int)Index);
    // The record is the namespace component's to make; only one that
    // exists is brought up to date.
    LowIntegrityClientKey Record(Frame->GetUserSidString(), SubKey);
    // Data takes the low 16 bits of the session flags: 0x00120003 is stored as 3. Proxy is written
    // only after Data succeeded, and is emptied when no proxy is in use.
    if (Record.Open(KEY_SET_VALUE) == ERROR_SUCCESS &&
        Record.WriteDword(u"Data", (DWORD)(USHORT)Flags) == ERROR_SUCCESS)
        Record.WriteString(u"Proxy", After != 0 ? New.c_str() : u"");
    return 1;
}

DWORD UpdateLowIntegrityIpcServerStore(ProtoFrame* Frame)
{
    WCHAR Name[StoreNameChars];
    LvServerMapBaseStore::BlockName(NULL, Name);
    std::u16string TwinName = std::u16string(Name) + u"~LOWPI";
    DWORD Result;
    {
        // The twin is opened first, so its error is the one returned when both fail. Both views
        // are released at the end of this inner block, before the result is logged.
        MappedBlock Twin(TwinName.c_str(), FILE_MAP_WRITE);
        MappedBlock Store(Name, FILE_MAP_READ);
        if ((Result = Twin.Error()) == 0 && (Result = Store.Error()) == 0) {
            HRESULT Copied = ServerMapBlock_CopyWithoutSecrets(Store.View(), Store.Size(), Twin.View(), Twin.Size());
            // The store's code for a block that does not fit or hold.
            Result = SUCCEEDED(Copied) ? 0 : Copied == DISP_E_BUFFERTOOSMALL ? ERROR_INSUFFICIENT_BUFFER
                                                                            : ERROR_INVALID_DATA;
        }
    }
    Frame->LogFormat(DRVUILOG_PROGRAM, u"UpdateLowIntegrityIpcServerStore: RES=%d", Result);
    return Result;
}

HRESULT ReloadProxyConfiguration(ProtoFrame* Frame)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"ReloadProxyConfiguration");
    LvComPtr<IStore> Store;
    if (FAILED(CreateServerStore(Store.Put())))
        return E_UNEXPECTED;
    HRESULT Result = LoadForReload(Frame, Store);
    if (Result != 0)
        return Result;
    int Changed = 0;
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        std::u16string Name = GetServerMapName(Server);
        LvBstr Domain, User;
        Server->get_Domain(Domain.Put());
        Server->get_UserName(User.Put());
        const WCHAR* Share = Domain.Get() != NULL && Domain.Get()[0] ? Domain.Get() : u"Lumavault";
        Frame->LogFormat(DRVUILOG_PROGRAM, u"ServerMap-%X: %s (%s\\%s)", GetServerInstanceId(Server), Name.c_str(), Share,
                         User.Get() != NULL ? User.Get() : u"");
        Changed += DetectServerProxy(Frame, Server);
        MrxLoadServer(Frame, Name.c_str(), Share);
        return true;
    });
    // One copy after the loop serves all the changed servers. Its error is logged by the callee
    // and does not alter the result here.
    if (Changed > 0)
        UpdateLowIntegrityIpcServerStore(Frame);
    return 0;
}

HRESULT ReloadServerConfiguration(ProtoFrame* Frame, ServerStatusTable& Table)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"ReloadServerConfiguration");
    LvComPtr<IStore> Store;
    if (FAILED(CreateServerStore(Store.Put())))
        return 1;
    HRESULT Result = LoadForReload(Frame, Store);
    if (Result != 0)
        return Result;
    int Count = 0;
    // The whole table is reset before the driver loads anything, because the second pass picks its
    // servers by state 0.
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        Table.Update(Server, 0);
        Count++;
        return true;
    });
    if (Count != 0) {
        Frame->LogText(DRVUILOG_PROGRAM, u"Updating MRX server maps...");
        ForEachServerMap(Store.Get(), [&](IServer* Server) {
            // Entry is a local record, so its state can be tested after Unlock, and this loop does
            // not hold the lock during the driver calls.
            ServerStatusEntry Entry = {GetServerInstanceId(Server), 0, 0};
            Frame->Lock();
            int Found = Table.Find(&Entry);
            Frame->Unlock();
            if (Found >= 0 && Entry.State == 0) {
                MrxLoadServer(Frame, GetServerMapName(Server).c_str(), HomeShare);
                MrxMan(Frame).SetAutorefreshIntervalPerServer(Server, NULL);
            }
            return true;
        });
    }
    // Starting at -1 makes a word that Protect did not set count as a refusal.
    LONG Protected = -1;
    HRESULT Protect = Store->Protect(&Protected);
    if (Protect != 0 || Protected != 0)
        return Protect;
    LONG Saved = 0;
    // Reached only with the store protected. Unprotect follows whatever the save returned, so a
    // failed save does not skip it.
    HRESULT Save = Store->Save(&Saved);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Store.Save: HR=%X, RES=%d", Save, Saved);
    return Store->Unprotect(&Saved);
}

void RefreshConnection(ProtoFrame* Frame, ServerStatusTable& Table, PlvSearchConnector& Search)
{
    Frame->LogText(DRVUILOG_MRXCALL, u"RefreshConnection");
    // In quiet mode nothing is asked and No stands as the answer: the connections are refreshed,
    // but the file read cache and the work files are kept.
    int Answer = IDNO;
    if (!(Frame->GetFlags() & DRVUIFLAG_QUIET))
        Answer = Frame->ShowMessage(ResourceText(StringRefreshQuestion).GetText(),
                                    MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2);
    // An answer of 0 is treated like Cancel; nothing has been changed by then.
    if (Answer == IDCANCEL || Answer == 0)
        return;
    int Locked = 0;
    if (Answer == IDYES) {
        MrxMan(Frame).MrxClearFilereadCache();
        DeleteInactiveWorkFiles(Frame, Locked);
    }
    Frame->ExportSslCertificates();
    ReloadProxyConfiguration(Frame);
    ReloadServerConfiguration(Frame, Table);
    if (!(Frame->GetFlags() & DRVUIFLAG_SEARCHCONNECTOR)) {
        // The range is checked on the full DWORD because the cast would hide an excess: 65616
        // becomes port 80 as a USHORT. The flag is set only after a successful start, so a failed
        // one is tried again at the next refresh.
        DWORD Port = PreferencesKey(u"Search").QueryDword(u"Port", 0);
        if (Port >= 1 && Port <= 65535 && Search.Start((USHORT)Port))
            Frame->ModifyFlags(0, DRVUIFLAG_SEARCHCONNECTOR);
    }
    Search.ClearFolderCache();
    Frame->UpdateMrxParam(ParamDropConnectionState, 1, 1, NULL);
    // The notice comes last, since a modal message would hold up the steps behind it until the
    // user closed it.
    if (Locked >= 1)
        Frame->ShowMessage(ResourceText(StringMapsLocked).GetText(), MB_TASKMODAL);
}
