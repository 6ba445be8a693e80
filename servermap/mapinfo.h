// The record of one mapped server: its 80-byte numeric block and thirteen
// property slots, and the record block it is stored as.
#pragma once

#include "servermap/mapprop.h"

#include <cstring>

// Offsets in the numeric block.
constexpr DWORD MapHandle = 0;
constexpr DWORD MapHostHandle = 4;
constexpr DWORD MapProtection = 8;
constexpr DWORD MapFolderType = 10;
constexpr DWORD MapFolderHandle = 12;
constexpr DWORD MapUserHandle = 16;
constexpr DWORD MapLastError = 20;
constexpr DWORD MapCapabilities = 24;
constexpr DWORD MapSessLife = 28;
constexpr DWORD MapDefaultLocale = 32;
constexpr DWORD MapDataVersionOffset = 36;
constexpr DWORD MapLogonCount = 40;
constexpr DWORD MapVersion = 42;
constexpr DWORD MapRevision = 44;
constexpr DWORD MapLastLogonTime = 48;
constexpr DWORD MapSecondTime = 56;
constexpr DWORD MapStateLow = 64;
constexpr DWORD MapDataLow = 66;
constexpr DWORD MapStateHigh = 72;
constexpr DWORD MapDataHigh = 74;
constexpr DWORD MapNumericSize = 80;

// The property slots.
enum MapSlot : int {
    SlotTitle = 0,
    SlotServerName = 1,
    SlotBaseURL = 2,
    SlotUserName = 3,
    SlotProxy = 4,
    SlotWipDir = 5,
    SlotErrorDescription = 6,
    SlotDomain = 7,
    SlotClassSchemaVersion = 8,
    SlotAuthToken = 9,
    SlotWebLogonCred = 10,
    SlotReserved = 11,
    SlotLocales = 12,
    MapSlotCount = 13,
};
constexpr int MapTextSlots = 10;

// The record block: u32 total size, u32 reserved, the numeric block, the 13
// stored sizes, then the properties.
constexpr DWORD MapBlockNumeric = 8;
constexpr DWORD MapBlockSizes = 88;
constexpr DWORD MapBlockHeader = 140;
// The older headers still read.
constexpr DWORD MapBlockHeader132 = 132;
constexpr DWORD MapBlockHeader116 = 116;

class LVSERVERMAPINFO {
public:
    LVSERVERMAPINFO();
    virtual ~LVSERVERMAPINFO() = default;

    void Clear();
    DWORD GetStoredSize() const;
    HRESULT WriteToStream(IStream* stream, DWORD* written) const;
    HRESULT ReadFromStream(IStream* stream, DWORD* read);
    // The 132-byte layout, or with oldest the 116-byte one.
    HRESULT ReadOldFromStream(IStream* stream, DWORD* read, BOOL oldest);

    LVSERVERMAPPROP& Slot(int index);
    const LVSERVERMAPPROP& Slot(int index) const;
    LVSERVERMAPPROP_STR& Text(int index) { return m_texts[index]; }
    const LVSERVERMAPPROP_STR& Text(int index) const { return m_texts[index]; }
    LVSERVERMAPPROP_WEBLOGONCRED& WebLogonCred() { return m_webLogonCred; }
    LVSERVERMAPPROP_LOCALES& Locales() { return m_locales; }

    template <typename T> T Get(DWORD offset) const
    {
        T Value;
        memcpy(&Value, Numeric + offset, sizeof Value);
        return Value;
    }
    template <typename T> void Set(DWORD offset, T value) { memcpy(Numeric + offset, &value, sizeof value); }
    DWORD State() const { return (DWORD)Get<WORD>(MapStateHigh) << 16 | Get<WORD>(MapStateLow); }
    DWORD Data() const { return (DWORD)Get<WORD>(MapDataHigh) << 16 | Get<WORD>(MapDataLow); }

    BYTE Numeric[MapNumericSize];

private:
    HRESULT ReadSlots(IStream* stream, DWORD* read, const DWORD* sizes);

    LVSERVERMAPPROP_STR m_texts[MapTextSlots];
    LVSERVERMAPPROP_WEBLOGONCRED m_webLogonCred;
    LVSERVERMAPPROP_BIN m_reserved;
    LVSERVERMAPPROP_LOCALES m_locales;
};

// Lets the slot read itself from the stream and checks that it took size
// bytes: fewer, and the rest (a newer writer's surplus) is skipped; more
// gives E_UNEXPECTED.
HRESULT ReadPropertyExact(IStream* stream, LVSERVERMAPPROP& slot, DWORD size, DWORD* read);

// The sum of (character + position) over a text, 0 for an empty one.
DWORD TextChecksum(const WCHAR* text);
