// The client-side properties of one item: named values that client
// programs keep on the server object in one text, the item's client_data
// property (or, on servers without it, its keywords beside the user's own).
// The text, as every client reads it back:
//
//   entry, entry, ...      entry = name "(" value ")"
//
// A bare name is one of ClientPropKnownNames or begins with "OutlookProp";
// every other name is written as "LVC3_" and the name. A value never holds
// ")": texts with any of ( ) { } # are stored as "EncodedValue=" and the
// base64 of one byte per character, streams as "EncodedBin=" and the base64
// of their bytes; numbers stand as "{%d}" or "{%e}", dates as
// "#yyyy-mm-ddThh:mm:ssZ#". In client_data the whole text stays below 1024
// characters.
//
// A ClientProps object is short-lived: built on the caller's stack for one
// item, parsed once, changed, serialised and dropped in one operation.
#pragma once

#include "support/objlist.h"
#include "support/wstring.h"

#include <string>
#include <vector>

class CItemObj;

// Kind flags of an entry.
constexpr DWORD ClientPropBare = 0x1;
constexpr DWORD ClientPropPrefixed = 0x2;
constexpr DWORD ClientPropEncoded = 0x10;

// The room the client_data text may not reach.
constexpr int ClientDataRoom = 1024;

// The names written without prefix; the first six are the link names.
extern const WCHAR* const ClientPropKnownNames[12];

class ClientProp {
public:
    ClientProp() : m_flags(0) {}
    virtual ~ClientProp() = default;

    // Marks the entry bare or prefixed by its name, unless it is marked.
    void Classify();
    // S_OK; E_INVALIDARG for a type the text has no form for, or for a text
    // that must be encoded but holds a character above U+00FF (the encoded
    // form keeps one byte per character); E_FAIL when a stream cannot be
    // read. The value is unchanged on failure.
    HRESULT SetValue(const VARIANT* value);
    // The value into *value, whose type on entry asks for a stream
    // (VT_UNKNOWN) or the text forms (anything else): S_OK, S_FALSE for an
    // empty value (VT_EMPTY), E_FAIL for a value that does not decode.
    HRESULT GetValue(VARIANT* value);
    // Name, prefix, value and separators; -1 for an entry without name.
    int GetTextLength() const;
    // Appends ", " when count is not 0, then the entry; raises count.
    HRESULT AppendTo(WString& text, int& count) const;
    // The value as a content-element reference "name,rest": 0 with the
    // name, the rest and the extension of the rest's last component (empty
    // when it has none); 1 when the value is no reference.
    int ParseContElemRef(WString& name, WString& extension, WString& rest) const;

    WString m_name;
    WString m_value;
    DWORD m_flags;
};

class ClientProps {
public:
    explicit ClientProps(CItemObj* item);
    virtual ~ClientProps() = default;

    // Appends the entries of the stored text: S_OK, or S_FALSE when there
    // is no text or it is empty. Malformed parts are skipped.
    virtual HRESULT Parse();
    // Joins the entries and stores them; the store's result, or E_FAIL
    // when the client_data text would reach its room.
    virtual HRESULT Serialize();
    // The stored text: 0, non-zero when neither property is there.
    virtual int ReadStoredText(WString& text);
    virtual HRESULT ClearStoredText();
    // Every entry with a value into the other list: S_OK, S_FALSE when this
    // list has no slots.
    virtual HRESULT MergeInto(ClientProps& other);
    // The text Serialize would store, without keywords: S_OK, S_FALSE (the
    // output untouched) when no entry would be written.
    virtual HRESULT GetText(BSTR* text);

    // The index of the first entry of exactly that name, or -1.
    int Find(const WCHAR* name, ClientProp** entry);
    // The entry of that name, with reuse an existing one (value cleared,
    // flags kept), else a new one with the flags: its index, or -1.
    int Set(const WCHAR* name, DWORD flags, BOOL reuse, ClientProp** entry);
    // Steps a cursor over the entries: *position is the slot after the
    // current entry (0 at the start); 0 with the next entry, 259 after the
    // last, 1 for a position outside the list.
    int NextEntry(ClientProp** entry, int* position);
    // The number of entries of exactly that name deleted.
    int Remove(const WCHAR* name);
    // The entries' names in their order.
    std::vector<std::u16string> Names() const;
    HRESULT StripFromKeywords();
    void ClearClientData();

    // Entries of the last serialisation that found no room.
    DWORD LeftOut() const { return m_leftOut; }
    int Source() const { return m_source; }
    BOOL UsesClientData() const { return m_usesClientData; }

private:
    void MergeEntry(const ClientProp& entry);
    // The entries joined as Serialize writes them; counts the left-out ones.
    HRESULT JoinEntries(WString& text, int& written);
    void AddEntry(const WCHAR* name, int nameLength, const WCHAR* value, int valueLength, DWORD flags);

    int m_source;    // 0 nothing read, 1 keywords, 2 client_data
    CppObjList<ClientProp> m_entries;
    DWORD m_leftOut;
    CItemObj* m_item;    // not held
    DWORD m_serverVersion;
    BOOL m_usesClientData;
};

// The text of the item's client-side properties, as it would be stored.
HRESULT ClientPropsText(CItemObj* item, BSTR* text);

// The client-side property of that name: E_INVALIDARG when the item
// has none such; the VARIANT's type on entry asks for a stream
// (VT_UNKNOWN) or the text forms.
HRESULT GetClientProp(CItemObj* item, const WCHAR* name, VARIANT* value);

// The SDK's own link values: always bare, stored as given.
HRESULT SetClientPropText(CItemObj* item, const WCHAR* name, const WCHAR* text);
