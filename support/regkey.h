// Registry keys opened or created on first use, and keys under the
// client's own key. Queries answer the Win32 error and leave the output
// zeroed or empty; writes report nothing. A key opened for reading is
// reopened for writing by the first write, so no write is dropped unseen.
#pragma once

#include "support/globalwide.h"
#include "support/lvsupcore.h"

class RegistryKey {
public:
    // The path is not copied; it must outlive the key.
    RegistryKey(HKEY root, const WCHAR* path);
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey();

    LSTATUS Open(REGSAM access);
    LSTATUS Create();
    LSTATUS Close();

    // The text is always terminated within the buffer; REG_EXPAND_SZ comes
    // back with environment strings expanded.
    LSTATUS QueryString(const WCHAR* valueName, DWORD capacity, WCHAR* buffer);
    // As QueryString; a value that does not exist zeroes all capacity characters.
    LSTATUS QueryStringOrEmpty(const WCHAR* valueName, DWORD capacity, WCHAR* buffer);
    LSTATUS QueryStringDefault(WCHAR* buffer, DWORD capacity, const WCHAR* valueName, const WCHAR* defaultText);
    void SetString(const WCHAR* text, const WCHAR* valueName);
    // ERROR_INVALID_PARAMETER for a value that is not a REG_DWORD.
    LSTATUS QueryValue(const WCHAR* valueName, DWORD* out);
    DWORD QueryDword(const WCHAR* valueName, DWORD defaultValue);
    void SetDword(const WCHAR* valueName, DWORD value);
    // The data of the first of at most 128 DWORD values whose name equals
    // prefix over the shorter length of the two, without regard to case:
    // ERROR_SUCCESS (also after 128 values without a match, data 0), else
    // the enumeration's error.
    LSTATUS FindDwordValueByPrefix(const WCHAR* prefix, DWORD* data);

    HKEY GetRoot() const { return m_root; }
    // The opened key, NULL before an open.
    HKEY GetHandle() const { return m_key; }
    const WCHAR* GetPath() const { return m_path; }
    DWORD GetDisposition() const { return m_disposition; }

protected:
    HKEY m_root;
    HKEY m_key;
    const WCHAR* m_path;
    DWORD m_disposition;
    bool m_writable;    // the open handle was created for writing
};

class RegistryKey2 : public RegistryKey {
public:
    RegistryKey2(HKEY root, const WCHAR* path) : RegistryKey(root, path), m_globalBlock(NULL) {}
    ~RegistryKey2();
    LSTATUS Close();

protected:
    HGLOBAL m_globalBlock;    // freed when the key is closed
};

// A key below HKEY_CURRENT_USER\Software\Pelam\Lumavault Client (of the
// core's user root), named by a short sub-key name: ".." is the client key
// itself, "..\.." the maker's key, any other name starting with "." the root.
class LVClientRegistryKey : public RegistryKey2 {
public:
    LVClientRegistryKey(const WCHAR* subKeyName, LvsupCore& core);
    explicit LVClientRegistryKey(const WCHAR* subKeyName);
    virtual ~LVClientRegistryKey();

    virtual const WCHAR* BuildPath(const WCHAR* subKeyName);
    // Closes the handle; the path stays, so the key can be opened again.
    LSTATUS Close();

private:
    GMemTString m_pathHolder;
};
