// The property records of a server map. Each stores itself, in memory or in
// a stream, as a u32 size that counts itself followed by the payload.
#pragma once

#include "com/com.h"

#include <string>
#include <vector>

class LVSERVERMAPPROP {
public:
    virtual ~LVSERVERMAPPROP() = default;

    virtual void Clear() = 0;
    // Reads one stored form at the cursor, which moves on by what was read.
    virtual HRESULT ReadFromMemory(const BYTE*& cursor, DWORD& remaining);
    virtual HRESULT WriteToMemory(BYTE*& cursor, DWORD& space, DWORD& written) const;
    // consumed (when given) grows by the bytes read, also on a failure; a
    // stored form that claims more than limit bytes, or more than the
    // stream holds, is refused unread.
    virtual HRESULT ReadFromStream(IStream* stream, DWORD* consumed, DWORD limit = 0xFFFFFFFF);
    virtual HRESULT WriteToStream(IStream* stream, DWORD* written) const;
    DWORD GetStoredSize() const { return 4 + PayloadLength(); }

protected:
    virtual const BYTE* Payload() const = 0;
    virtual DWORD PayloadLength() const = 0;
    // The record takes a copy of a payload read; FALSE without memory.
    virtual BOOL TakePayload(const BYTE* data, DWORD length) = 0;
};

// A text, kept as UTF-8 bytes without terminator and handed out as UTF-16.
class LVSERVERMAPPROP_STR : public LVSERVERMAPPROP {
public:
    void Clear() override;
    BOOL SetText(const WCHAR* text);
    BOOL SetBytes(const void* bytes, DWORD length);
    // The UTF-16 text, "" when empty; valid until the next change.
    const WCHAR* GetText() const;
    // The stored bytes as a narrow text, "" when empty.
    const char* GetNarrowText() const { return m_value.c_str(); }
    // UTF-16 units of the text; 0 when empty or its first byte is 0.
    int GetLength() const;
    HRESULT GetBstr(BSTR* out) const;
    static int Compare(const LVSERVERMAPPROP_STR& a, const LVSERVERMAPPROP_STR& b);
    void MoveFrom(LVSERVERMAPPROP_STR& source);

protected:
    const BYTE* Payload() const override { return (const BYTE*)m_value.data(); }
    DWORD PayloadLength() const override { return (DWORD)m_value.size(); }
    BOOL TakePayload(const BYTE* data, DWORD length) override;

private:
    std::string m_value;
    mutable std::u16string m_wide;
    mutable bool m_wideMade = false;
};

// A block of bytes.
class LVSERVERMAPPROP_BIN : public LVSERVERMAPPROP {
public:
    void Clear() override { m_bytes.clear(); }
    BOOL SetBytes(const void* bytes, DWORD length);
    const std::vector<BYTE>& Bytes() const { return m_bytes; }

protected:
    const BYTE* Payload() const override { return m_bytes.data(); }
    DWORD PayloadLength() const override { return (DWORD)m_bytes.size(); }
    BOOL TakePayload(const BYTE* data, DWORD length) override { return SetBytes(data, length); }

private:
    std::vector<BYTE> m_bytes;
};

// The web logon credential of a map.
class LVSERVERMAPPROP_WEBLOGONCRED : public LVSERVERMAPPROP_BIN {};

// The locales a server offers, in server order. Payload: u32 count, then per
// locale its name and its display name, each a u32 byte length and UTF-8.
class LVSERVERMAPPROP_LOCALES : public LVSERVERMAPPROP {
public:
    struct Locale {
        std::u16string Name;
        std::u16string DisplayName;
    };
    void Clear() override;
    BOOL SetLocales(const std::vector<Locale>& locales);
    const std::vector<Locale>& Locales() const { return m_locales; }

protected:
    const BYTE* Payload() const override { return m_payload.data(); }
    DWORD PayloadLength() const override { return (DWORD)m_payload.size(); }
    BOOL TakePayload(const BYTE* data, DWORD length) override;

private:
    std::vector<Locale> m_locales;
    std::vector<BYTE> m_payload;
};

// Bytes between a stream's position and its end.
HRESULT Stream_BytesLeft(IStream* stream, ULONGLONG* left);
