// The default program of the http and https protocols, read from the
// user's choice and the machine's open command.
#include "assocreg.h"

#include "dom.h"

namespace {

// The protocol's name and "\\UserChoice" are appended to this, so the trailing backslash is
// needed.
const char16_t UserChoices[] = u"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\";

// A REG_SZ value, or false.
bool ReadText(HKEY Root, const std::u16string& Path, LPCWSTR Name, std::u16string& Text)
{
    WCHAR Buffer[1024];
    // Size leaves out the buffer's last WCHAR: registry text need not be stored with a terminator,
    // and this keeps room for one. At most 2046 bytes come back, so the terminator goes to index
    // 1023 at the furthest.
    DWORD Size = sizeof Buffer - sizeof(WCHAR), Type = 0;
    HKEY Key;
    if (RegOpenKeyExW(Root, Path.c_str(), 0, KEY_QUERY_VALUE, &Key) != ERROR_SUCCESS)
        return false;
    LSTATUS Status = RegQueryValueExW(Key, Name, NULL, &Type, (LPBYTE)Buffer, &Size);
    RegCloseKey(Key);
    // Text of more than 1023 characters fails with ERROR_MORE_DATA and so counts as absent.
    // REG_EXPAND_SZ text is returned with its %variables% unexpanded.
    if (Status != ERROR_SUCCESS || (Type != REG_SZ && Type != REG_EXPAND_SZ))
        return false;
    Buffer[Size / sizeof(WCHAR)] = 0;
    Text = Buffer;
    return !Text.empty();
}

// Holds no state: each query reads the registry anew, so a changed default shows at the next call.
class CAssociationRegistration final
    : public Com_Object<CAssociationRegistration, IApplicationAssociationRegistration,
                        IID_IApplicationAssociationRegistration>,
      private Browser_Counted {
public:
    HRESULT QueryCurrentDefault(LPCWSTR pszQuery, ASSOCIATIONTYPE atQueryType, ASSOCIATIONLEVEL alQueryLevel,
                                LPWSTR* ppszAssociation) override
    {
        if (pszQuery == NULL || ppszAssociation == NULL)
            return E_INVALIDARG;
        *ppszAssociation = NULL;
        std::u16string Protocol = pszQuery;
        // Letter case is free here and in the key paths built below, as registry key names ignore
        // it: "HTTP" finds the key "http".
        if (atQueryType != AT_URLPROTOCOL || (_wcsicmp(pszQuery, u"http") != 0 && _wcsicmp(pszQuery, u"https") != 0))
            return HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION);
        std::u16string Text;
        bool Found = false;
        // AL_EFFECTIVE enters both branches, and the machine's is skipped once the user's has
        // succeeded. An empty ProgId makes ReadText return false, so the machine's command is then
        // tried.
        if (alQueryLevel == AL_USER || alQueryLevel == AL_EFFECTIVE)
            Found = ReadText(HKEY_CURRENT_USER, UserChoices + Protocol + u"\\UserChoice", u"ProgId", Text);
        if (!Found && (alQueryLevel == AL_MACHINE || alQueryLevel == AL_EFFECTIVE))
            Found = ReadText(HKEY_CLASSES_ROOT, Protocol + u"\\shell\\open\\command", NULL, Text);
        if (!Found)
            return HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION);
        *ppszAssociation = (LPWSTR)CoTaskMemAlloc((Text.size() + 1) * sizeof(WCHAR));
        if (*ppszAssociation == NULL)
            return E_OUTOFMEMORY;
        memcpy(*ppszAssociation, Text.c_str(), (Text.size() + 1) * sizeof(WCHAR));
        return S_OK;
    }
    HRESULT QueryAppIsDefault(LPCWSTR, ASSOCIATIONTYPE, ASSOCIATIONLEVEL, LPCWSTR, BOOL*) override { return E_NOTIMPL; }
    HRESULT QueryAppIsDefaultAll(ASSOCIATIONLEVEL, LPCWSTR, BOOL*) override { return E_NOTIMPL; }
    HRESULT SetAppAsDefault(LPCWSTR, LPCWSTR, ASSOCIATIONTYPE) override { return E_NOTIMPL; }
    HRESULT SetAppAsDefaultAll(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT ClearUserAssociations() override { return E_NOTIMPL; }
};

}  // namespace

HRESULT Association_Create(REFIID riid, void** ppv)
{
    auto* Registration = new (std::nothrow) CAssociationRegistration;
    if (Registration == NULL)
        return E_OUTOFMEMORY;
    return Com_HandOver(Registration, riid, ppv);
}
