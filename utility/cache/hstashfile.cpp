/*
 * Keeps one cache file open for exclusive use and pairs its storage with the table loaded from it.
 * Open loads the table and deletes a file that lacks a stream or has another version; Create
 * writes an empty file and then goes through Open. Commit writes the table's streams before it
 * commits the storage, and Close drops the table before the storage its streams belong to. The
 * methods that reach into the table need a successful Open or Create first.
 */
#include "utility/cache/hstashfile.h"

#include "support/comptr.h"
#include "support/comreference.h"
#include "support/lvsupcore.h"
#include "support/msgbox.h"
#include "support/texthelpers.h"

#include "crt/crt.h"

#include <cstring>

namespace {
constexpr DWORD StreamMode = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

HRESULT CreateStream(IStorage* root, const WCHAR* name, const void* data, ULONG size)
{
    LvComPtr<IStream> Stream;
    HRESULT Hr = root->CreateStream(name, StreamMode, 0, 0, Stream.Put());
    if (FAILED(Hr))
        return Hr;
    ULONG Written = 0;
    // With size 0 nothing is written, but the empty stream must still exist, since Load fails when
    // one of the three is missing.
    if (size != 0)
        Hr = Stream->Write(data, size, &Written);
    return Hr;
}
}

LONG HStashKeyList::Find(DWORD key) const
{
    for (size_t I = 0; I < m_keys.size(); ++I)
        if (m_keys[I] == key)
            return (LONG)I + 1;
    return 0;
}

HStashFile::HStashFile(LONG serverInstance, LONG userHandle, DWORD creationValue) : m_creationValue(creationValue)
{
    WCHAR Folder[229];
    LvsupModuleCore.CopyCacheFolder(Folder, 229);
    _snwprintf(m_path, sizeof m_path / sizeof m_path[0], u"%s\\HSTASH-%d-%d.DAT", Folder, (int)serverInstance,
               (int)userHandle);
    // _snwprintf writes no terminator when the text fills the buffer, so the last place is set by
    // hand.
    m_path[sizeof m_path / sizeof m_path[0] - 1] = 0;
}

HRESULT HStashFile::Open()
{
    Close();
    HRESULT Hr = StgOpenStorage(m_path, NULL, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, NULL, 0, &m_storage);
    if (FAILED(Hr))
        return Hr;
    Table.reset(new (std::nothrow) HStashTable);
    if (Table == nullptr) {
        Close();
        return E_OUTOFMEMORY;
    }
    Hr = Table->Load(m_storage);
    if (Hr == STG_E_FILENOTFOUND) {
        // Delete closes the storage first, because the exclusive open would make DeleteFileW fail.
        // The caller gets the same code as for an absent file and can go on to Create.
        Delete();
        return STG_E_FILENOTFOUND;
    }
    if (SUCCEEDED(Hr) && Table->Descriptor.Version != HStashVersion) {
        ReportOldFile();
        Delete();
        return STG_E_FILENOTFOUND;
    }
    if (FAILED(Hr))
        Close();
    return Hr;
}

void HStashFile::ReportOldFile()
{
    const WCHAR* Text = StringTable_Get(&LvsupModuleCore.StringCache, LvsupModuleCore.ResourceModule,
                                        HStashOldFileText);
    WCHAR Caption[80] = {};
    LoadStringW(LvsupModuleCore.ResourceModule, HStashOldFileCaption, Caption, 80);
    LvsupMessageBoxThread Box(NULL, MB_TOPMOST | MB_OK, Text, Caption);
    Box.Start();
}

HRESULT HStashFile::Create()
{
    HRESULT Hr = HStash::CreateCacheStorage(m_path, m_creationValue);
    return SUCCEEDED(Hr) ? Open() : Hr;
}

HRESULT HStashFile::Commit()
{
    if (m_storage == NULL || Table == nullptr)
        return S_FALSE;
    HRESULT Hr = Table->Commit();
    return SUCCEEDED(Hr) ? m_storage->Commit(STGC_DEFAULT) : Hr;
}

void HStashFile::Close()
{
    Table.reset();
    Reference_Release(m_storage);
}

HRESULT HStashFile::Delete()
{
    Close();
    if (DeleteFileW(m_path))
        return S_OK;
    // Builds the HRESULT of a Win32 error: ERROR_ACCESS_DENIED (5) becomes 0x80070005.
    return (HRESULT)((GetLastError() & 0xFFFF) | 0x80070000);
}

HRESULT HStashFile::ExpireEntry(DWORD key)
{
    LONG Index = Table->FindEntry(key);
    if (Index < 0)
        return E_FAIL;
    // The table's 0 and 1 become S_OK and S_FALSE, both successes, so a caller has to compare with
    // 1.
    return Table->ExpireIfStale(Index);
}

HRESULT HStash::CreateCacheStorage(const WCHAR* path, DWORD creationValue)
{
    LvComPtr<IStorage> Root;
    HRESULT Hr = StgCreateDocfile(path, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, Root.Put());
    if (FAILED(Hr))
        return Hr;
    HStashDescriptor Descriptor = {};
    Descriptor.Magic = HStashMagic;
    Descriptor.Version = HStashVersion;
    Descriptor.CreationValue = creationValue;
    // With this flag ExpireIfStale returns before it looks at the refresh interval, which matters
    // once the flag is taken away.
    Descriptor.Flags = HStashNeverExpires;
    Descriptor.RefreshInterval = HStashDefaultRefresh;
    Descriptor.CreationTime = HStash_Now();
    // HEADER starts with a count of 0 because Load reads four bytes there and treats a shorter
    // stream as a read fault.
    DWORD NoEntries = 0;
    Hr = CreateStream(Root.Get(), u"CACHEDESC", &Descriptor, sizeof Descriptor);
    if (SUCCEEDED(Hr))
        Hr = CreateStream(Root.Get(), u"HEADER", &NoEntries, sizeof NoEntries);
    if (SUCCEEDED(Hr))
        Hr = CreateStream(Root.Get(), u"DATA", NULL, 0);
    // The root is released before returning, since Create opens the same path exclusively right
    // afterwards.
    Root.Reset();
    if (SUCCEEDED(Hr))
        LvsupModuleCore.Add(path, u"HStash.CreateCacheStorage", FALSE);
    return Hr;
}
