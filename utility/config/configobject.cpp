/*
 * Keeps flag words, counters and a run of raw data in one named block per user and moves the flags
 * between it and the registry. The constructor creates or joins the block and raises its user
 * count; the destructor lowers the count, and the flags are saved when it reaches 0. In between,
 * each call maps its own short view through CConfigAccessor, without the mutex, and reads or
 * writes at a fixed offset. Calls that need the block fail when m_block is NULL.
 */
#include "utility/config/configobject.h"
#include "utility/config/configaccessor.h"

#include "support/regkey.h"

#include <cstring>

namespace {
struct FlagsValue {
    DWORD Offset;
    const WCHAR* Key;
};
// This table drives both directions: InitSharedBlock loads each word from its key and
// SaveGlobalFlags writes it back, so a new row is covered by both.
const FlagsValue GlobalFlagsValues[] = {
    {ConfigBlockKvtFlags, u"LvKvt\\Settings"},
    {ConfigBlockOdmaFlags, u"LvOdma\\Settings"},
    {ConfigBlockClientFlags, u"LvClient\\Settings"},
    {ConfigBlockOstraFlags, u"LvOstra\\Settings"},
};
}

CConfigObject::CConfigObject() : m_block(NULL)
{
    // A zeroed entry has a NULL Mapping, meaning not open, and a CreationSize of 0, meaning the
    // default size.
    memset(m_slots, 0, sizeof m_slots);
    OpenSharedBlock();
}

CConfigObject::~CConfigObject()
{
    CloseSharedBlock();
    for (int Kind = 0; Kind < IpcKindCount; Kind++)
        for (IpcSlotEntry& Entry : m_slots[Kind])
            if (Entry.Mapping != NULL)
                IpcSlot_Close(Entry.Mapping, TRUE);
}

void CConfigObject::OpenSharedBlock()
{
    if (m_block != NULL)
        return;
    WCHAR Name[129];
    ConfigObject_UserName(u"LvKvt Configuration Object", Name);
    m_block = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, ConfigBlockSize, Name);
    if (m_block != NULL)
        InitSharedBlock(GetLastError() != ERROR_ALREADY_EXISTS);
}

void CConfigObject::InitSharedBlock(BOOL created)
{
    CConfigAccessor Access;
    if (FAILED(Access.Lock(m_block, FALSE)))
        return;
    // Only the creator clears and loads the block; a process that joins later must not wipe values
    // in use and just adds itself to the count.
    if (created) {
        memset(Access.View, 0, ConfigBlockSize);
        for (const FlagsValue& Value : GlobalFlagsValues)
            Access.SetWord(Value.Offset, LVClientRegistryKey(Value.Key).QueryDword(u"GlobalFlags", 0));
    }
    Access.SetWord(ConfigBlockUserCount, Access.Word(ConfigBlockUserCount) + 1);
}

void CConfigObject::CloseSharedBlock()
{
    if (m_block == NULL)
        return;
    CConfigAccessor Access;
    if (FAILED(Access.Lock(m_block, FALSE)))
        return;
    DWORD Users = Access.Word(ConfigBlockUserCount);
    // The zero test keeps the unsigned count from wrapping. With 2 users the count drops to 1 and
    // nothing is saved; with 1 it drops to 0 and the flags go to the registry.
    if (Users != 0)
        Access.SetWord(ConfigBlockUserCount, --Users);
    if (Users == 0) {
        SaveGlobalFlags(Access.View);
        CloseHandle(m_block);
        m_block = NULL;
    }
}

void CConfigObject::SaveGlobalFlags(const BYTE* block)
{
    LVClientRegistryKey(u"LvKvt\\Settings").SetDword(u"Notification", *(const DWORD*)(block + ConfigBlockNotification));
    for (const FlagsValue& Value : GlobalFlagsValues)
        LVClientRegistryKey(Value.Key).SetDword(u"GlobalFlags", *(const DWORD*)(block + Value.Offset));
}

BOOL CConfigObject::ReadAskMe(BOOL* yes)
{
    WCHAR Text[40] = {};
    LSTATUS Result = LVClientRegistryKey(u"LvOdma").QueryString(u"AskMe", 40, Text);
    if (Result != ERROR_SUCCESS) {
        SetLastError((DWORD)Result);
        return FALSE;
    }
    *yes = wcscmp(Text, u"Yes") == 0;
    return TRUE;
}

HRESULT CConfigObject::GetWord(DWORD offset, DWORD* out)
{
    if (out == NULL)
        return E_POINTER;
    if (m_block == NULL)
        return E_UNEXPECTED;
    CConfigAccessor Access;
    if (FAILED(Access.Lock(m_block, FALSE)))
        return E_FAIL;
    *out = Access.Word(offset);
    return S_OK;
}

HRESULT CConfigObject::SetWord(DWORD offset, DWORD value)
{
    if (m_block == NULL)
        return E_UNEXPECTED;
    CConfigAccessor Access;
    if (FAILED(Access.Lock(m_block, FALSE)))
        return E_FAIL;
    Access.SetWord(offset, value);
    return S_OK;
}

HRESULT CConfigObject::GetOdmaGlobalFlags(DWORD* flags)
{
    if (flags == NULL)
        return E_POINTER;
    if (m_block == NULL)
        return E_UNEXPECTED;
    CConfigAccessor Access;
    if (FAILED(Access.Lock(m_block, FALSE)))
        return E_FAIL;
    DWORD Word = Access.Word(ConfigBlockOdmaFlags);
    BOOL Yes;
    // With bit 1 clear, bit 0 is taken from the registry on each call and stored back for later
    // readers of the block: 0x5 with a value other than "Yes" becomes 0x4. With bit 1 set, or when
    // the value cannot be read, the word is returned as it stands.
    if ((Word & OdmaAskMeFixed) == 0 && ReadAskMe(&Yes)) {
        Word = Yes ? Word | OdmaAskMe : Word & ~OdmaAskMe;
        Access.SetWord(ConfigBlockOdmaFlags, Word);
    }
    *flags = Word;
    return S_OK;
}

LONG CConfigObject::GetDataLength()
{
    if (m_block == NULL)
        return -1;
    CConfigAccessor Access;
    if (FAILED(Access.Lock(m_block, FALSE)))
        return -1;
    return (LONG)Access.Word(ConfigBlockDataLength);
}

LONG CConfigObject::GetData(BYTE* buffer, LONG size)
{
    if (m_block == NULL)
        return -1;
    CConfigAccessor Access;
    if (FAILED(Access.Lock(m_block, FALSE)))
        return -1;
    // A length another process wrote past the block counts as the block's end.
    LONG Length = (LONG)Access.Word(ConfigBlockDataLength);
    if (Length < 0 || Length > ConfigDataMax)
        Length = ConfigDataMax;
    // A buffer that is too small gets no partial copy: with 100 bytes stored, a size of 99 returns
    // -1.
    if (buffer == NULL || size < Length)
        return -1;
    memcpy(buffer, Access.View + ConfigBlockData, (size_t)Length);
    return Length;
}

LONG CConfigObject::SetData(const BYTE* data, LONG length)
{
    // NULL data is accepted only with length 0, which empties the data by its length alone and
    // leaves the old bytes in place.
    if (length < 0 || length > ConfigDataMax || (data == NULL && length != 0) || m_block == NULL)
        return -1;
    CConfigAccessor Access;
    if (FAILED(Access.Lock(m_block, FALSE)))
        return -1;
    if (length != 0)
        memcpy(Access.View + ConfigBlockData, data, (size_t)length);
    Access.SetWord(ConfigBlockDataLength, (DWORD)length);
    return length;
}

HRESULT CConfigObject::SaveSettings()
{
    if (m_block == NULL)
        return E_UNEXPECTED;
    CConfigAccessor Access;
    if (FAILED(Access.Lock(m_block, FALSE)))
        return E_FAIL;
    SaveGlobalFlags(Access.View);
    return S_OK;
}

// Counters outside 0 to 15 have no room in the block: E_INVALIDARG, or -1.
HRESULT CConfigObject::GetCounter(LONG index, DWORD* value)
{
    if (index < 0 || index >= ConfigCounterCount)
        return E_INVALIDARG;
    // Index 15 gives 28 + 60 = 88, the last counter word, which ends right where the data length
    // starts at 92.
    return GetWord(ConfigBlockCounters + 4 * (DWORD)index, value);
}

HRESULT CConfigObject::SetCounter(LONG index, DWORD value)
{
    if (index < 0 || index >= ConfigCounterCount)
        return E_INVALIDARG;
    return SetWord(ConfigBlockCounters + 4 * (DWORD)index, value);
}

LONG CConfigObject::AddToCounter(LONG index, DWORD delta)
{
    if (index < 0 || index >= ConfigCounterCount || m_block == NULL)
        return -1;
    CConfigAccessor Access;
    if (FAILED(Access.Lock(m_block, FALSE)))
        return -1;
    DWORD Offset = ConfigBlockCounters + 4 * (DWORD)index;
    // DecrementCounter passes 0xFFFFFFFF, and unsigned wraparound turns that into a subtraction: 5
    // + 0xFFFFFFFF is 4.
    DWORD Value = Access.Word(Offset) + delta;
    Access.SetWord(Offset, Value);
    return (LONG)Value;
}
