// The configuration object: every process of a user that needs the
// client's global switches makes one, and all of them share one named
// block of the user's, filled from the registry by the first and written
// back by the last. The same object opens the user's storage and stream
// slots (ipcslot.h).
#pragma once

#include "confkit.h"
#include "support/comroot.h"
#include "utility/config/ipcslot.h"

extern const CLSID CLSID_ConfigObject;
// The interface id is the class id.
inline const IID& IID_ILvKvtConfigObj = IID_ILvKvtConfigObject;

// The shared block, all words little-endian u32.
constexpr DWORD ConfigBlockSize = 8192;
constexpr DWORD ConfigBlockUserCount = 0;
constexpr DWORD ConfigBlockKvtFlags = 8;
constexpr DWORD ConfigBlockOdmaFlags = 12;
constexpr DWORD ConfigBlockClientFlags = 16;
constexpr DWORD ConfigBlockOstraFlags = 20;
constexpr DWORD ConfigBlockNotification = 24;
constexpr DWORD ConfigBlockCounters = 28;
constexpr LONG ConfigCounterCount = 16;
constexpr DWORD ConfigBlockDataLength = 92;
constexpr DWORD ConfigBlockData = 100;
constexpr LONG ConfigDataMax = 8092;
static_assert(ConfigBlockCounters + 4 * ConfigCounterCount <= ConfigBlockDataLength);
static_assert(ConfigBlockData + ConfigDataMax == ConfigBlockSize);

// LvOdma's word: bit 0 follows the AskMe value unless bit 1 is set.
constexpr DWORD OdmaAskMe = 0x1;
constexpr DWORD OdmaAskMeFixed = 0x2;

class CConfigObject : public MyIUnknownImpl2<ILvKvtConfigObject, IID_ILvKvtConfigObject> {
public:
    CConfigObject();
    ~CConfigObject() override;

    HRESULT GetKvtGlobalFlags(DWORD* flags) override { return GetWord(ConfigBlockKvtFlags, flags); }
    HRESULT SetKvtGlobalFlags(DWORD flags) override { return SetWord(ConfigBlockKvtFlags, flags); }
    HRESULT GetOdmaGlobalFlags(DWORD* flags) override;
    HRESULT SetOdmaGlobalFlags(DWORD flags) override { return SetWord(ConfigBlockOdmaFlags, flags); }
    HRESULT GetClientGlobalFlags(DWORD* flags) override { return GetWord(ConfigBlockClientFlags, flags); }
    HRESULT SetClientGlobalFlags(DWORD flags) override { return SetWord(ConfigBlockClientFlags, flags); }
    HRESULT GetOstraGlobalFlags(DWORD* flags) override { return GetWord(ConfigBlockOstraFlags, flags); }
    HRESULT SetOstraGlobalFlags(DWORD flags) override { return SetWord(ConfigBlockOstraFlags, flags); }
    HRESULT GetNotification(DWORD* notification) override { return GetWord(ConfigBlockNotification, notification); }
    HRESULT SetNotification(DWORD notification) override { return SetWord(ConfigBlockNotification, notification); }
    LONG GetDataLength() override;
    LONG GetData(BYTE* buffer, LONG size) override;
    LONG SetData(const BYTE* data, LONG length) override;
    HRESULT SaveSettings() override;
    HRESULT GetCounter(LONG index, DWORD* value) override;
    HRESULT SetCounter(LONG index, DWORD value) override;
    LONG IncrementCounter(LONG index) override { return AddToCounter(index, 1); }
    LONG DecrementCounter(LONG index) override { return AddToCounter(index, (DWORD)-1); }

    HRESULT GetStorageTag(LONG slot, DWORD flags, DWORD* tag) override;
    HRESULT SetStorageTag(LONG slot, DWORD flags, DWORD tag) override;
    HRESULT OpenStorage(LONG slot, DWORD flags, IStorage** storage) override;
    HRESULT CloseStorage(LONG slot, DWORD flags) override;
    HRESULT CreateStorage(LONG slot, IStorage** storage) override;
    HRESULT SaveStorage(LONG slot, IStorage* storage) override;
    HRESULT SetStorageSize(LONG slot, DWORD size, DWORD flags) override;
    HRESULT IsStorageCurrent(LONG slot) override;
    HRESULT GetStreamTag(LONG slot, DWORD flags, DWORD* tag) override;
    HRESULT SetStreamTag(LONG slot, DWORD flags, DWORD tag) override;
    HRESULT OpenStream(LONG slot, DWORD flags, LPCWSTR sourceName, IStream** stream) override;
    HRESULT CloseStream(LONG slot, DWORD flags) override;
    HRESULT SetStreamSize(LONG slot, DWORD size, DWORD flags) override;
    HRESULT IsStreamCurrent(LONG slot) override;

    void OpenSharedBlock();
    void InitSharedBlock(BOOL created);
    void CloseSharedBlock();
    void SaveGlobalFlags(const BYTE* block);
    // Whether the AskMe value reads "Yes"; FALSE with the read's error when it cannot be read.
    static BOOL ReadAskMe(BOOL* yes);

    // This object's slot of a kind (the slot number checked by the caller).
    IpcSlotEntry& Slot(IpcKind kind, LONG slot) { return m_slots[kind][slot]; }

private:
    HRESULT GetWord(DWORD offset, DWORD* out);
    HRESULT SetWord(DWORD offset, DWORD value);
    LONG AddToCounter(LONG index, DWORD delta);
    HRESULT GetSlotTag(IpcKind kind, LONG slot, DWORD flags, DWORD* tag, const DWORD* newTag);
    HRESULT CloseSlot(IpcKind kind, LONG slot, DWORD flags);
    HRESULT ResizeSlot(IpcKind kind, LONG slot, DWORD size, DWORD flags);

    HANDLE m_block;    // NULL when the block could not be opened
    IpcSlotEntry m_slots[IpcKindCount][IpcSlotCount];
};
