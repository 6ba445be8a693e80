#include "console/connectionrefresh.h"

#include "servermap/lowintegrity.h"
#include "servermap/mapstore.h"
#include "support/bstring.h"
#include "support/productkeys.h"

#include <string>

namespace {

constexpr LONG DetectProxy = 2;

// A mapped view and its mapping, let go together.
class MappedBlock {
public:
    MappedBlock(const WCHAR* Name, DWORD Access)
    {
        m_mapping = OpenFileMappingW(Access, FALSE, Name);
        if (m_mapping == NULL) {
            m_error = GetLastError();
            return;
        }
        m_view = (BYTE*)MapViewOfFile(m_mapping, Access, 0, 0, 0);
        MEMORY_BASIC_INFORMATION Region = {};
        if (m_view == NULL || VirtualQuery(m_view, &Region, sizeof Region) == 0)
            m_error = GetLastError() != 0 ? GetLastError() : ERROR_INVALID_ADDRESS;
        else
            m_size = (DWORD)Region.RegionSize;
    }
    MappedBlock(const MappedBlock&) = delete;
    MappedBlock& operator=(const MappedBlock&) = delete;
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
    if (Before == After && (Before == 0 || Old == New))
        return 0;
    LONG Index = 0, Flags = 0;
    Server->get_ConnectionParam(LVCONNECTIONPARAMID_MAP_INDEX, &Index);
    Server->get_SessionFlags(&Flags);
    WCHAR SubKey[64];
    _snwprintf(SubKey, 64, u"LVKVT\\Servers\\Server%d", (int)Index);
    // The record is the namespace component's to make; only one that
    // exists is brought up to date.
    LowIntegrityClientKey Record(Frame->GetUserSidString(), SubKey);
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
