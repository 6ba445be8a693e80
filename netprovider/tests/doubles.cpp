#include "doubles.h"
#include "netprovider/weblogin.h"

#include "nt/nttest.h"

#include <cstdlib>

namespace {
FakeStoreState Store;
FakeWebLoginState Web;

void ResetDoubles()
{
    Store = FakeStoreState();
    Web = FakeWebLoginState();
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetDoubles), true);

class Server final : public PlvNpServer {
public:
    explicit Server(FakeServer& S) : m_s(S) {}
    HRESULT Number(const char16_t* Name, ULONG* Out)
    {
        auto It = m_s.Properties.find(Name);
        if (It == m_s.Properties.end())
            return E_FAIL;
        *Out = (ULONG)std::strtoul(std::string(It->second.begin(), It->second.end()).c_str(), nullptr, 0);
        return S_OK;
    }
    HRESULT Text(std::u16string Name, WCHAR* Out, ULONG Chars)
    {
        ULONG Options = 0;
        Number(u"Options", &Options);
        if (Options & PLVNP_SERVER_OPTION_ALTERNATE)
            Name = u"Alternate" + Name;
        auto It = m_s.Properties.find(Name);
        PlvNp_CopyText(Out, Chars, It == m_s.Properties.end() ? u"" : It->second.c_str());
        return S_OK;
    }
    void Set(const char16_t* Name, std::u16string Value)
    {
        m_s.Calls.push_back(std::u16string(u"set ") + Name + u"=" + Value);
        m_s.Properties[Name] = Value;
    }
    HRESULT GetInstanceId(ULONG* Id) override { return Number(u"InstanceId", Id); }
    HRESULT GetSessionFlags(ULONG* Flags) override { return Number(u"SessionFlags", Flags) == S_OK ? S_OK : (*Flags = 0, S_OK); }
    HRESULT GetReadOnly(BOOL* ReadOnly) override
    {
        ULONG V = 0;
        Number(u"ReadOnly", &V);
        *ReadOnly = V != 0;
        return S_OK;
    }
    HRESULT GetOptions(ULONG* Options) override { return Number(u"Options", Options) == S_OK ? S_OK : (*Options = 0, S_OK); }
    HRESULT SetOptions(ULONG Options) override
    {
        m_s.Properties[u"Options"] = std::u16string(u"0x") + Hex(Options);
        return S_OK;
    }
    HRESULT GetName(WCHAR* Out, ULONG Chars) override
    {
        if (m_s.Properties.count(u"NameFails"))
            return E_FAIL;
        return Text(u"Name", Out, Chars);
    }
    HRESULT GetPassword(WCHAR* Out, ULONG Chars) override { return Text(u"Password", Out, Chars); }
    HRESULT SetPassword(const WCHAR* Password) override
    {
        Set(u"Password", Password);
        return S_OK;
    }
    HRESULT GetLumavaultAddress(WCHAR* Out, ULONG Chars) override { return Text(u"LumavaultAddress", Out, Chars); }
    HRESULT GetDomain(WCHAR* Out, ULONG Chars) override { return Text(u"Domain", Out, Chars); }
    HRESULT GetUserName(WCHAR* Out, ULONG Chars) override { return Text(u"UserName", Out, Chars); }
    HRESULT GetAuthToken(WCHAR* Out, ULONG Chars) override { return Text(u"AuthToken", Out, Chars); }
    HRESULT GetConnectionParam(ULONG N, LONG* Value) override
    {
        ULONG V = 0;
        HRESULT R = Number(N == 23 ? u"ConnectionParam23" : u"ConnectionParam30", &V);
        *Value = (LONG)V;
        return R == S_OK ? S_OK : (*Value = 0, S_OK);
    }
    HRESULT GetProxyAddress(WCHAR* Out, ULONG Chars) override { return Text(u"ProxyAddress", Out, Chars); }
    HRESULT SetProxyAddress(const WCHAR* Proxy) override
    {
        Set(u"ProxyAddressAsked", Proxy);
        return S_OK;
    }
    HRESULT GetUseProxy(LONG* Use) override
    {
        ULONG V = 0;
        Number(u"UseProxy", &V);
        *Use = (LONG)V;
        return S_OK;
    }
    HRESULT SetUseProxy(LONG Use) override
    {
        Set(u"UseProxyAsked", Use == 2 ? u"2" : u"other");
        return S_OK;
    }
    void Release() override { delete this; }

private:
    static std::u16string Hex(ULONG V)
    {
        static const char16_t Digits[] = u"0123456789ABCDEF";
        std::u16string Out;
        do {
            Out.insert(Out.begin(), Digits[V & 15]);
            V >>= 4;
        } while (V != 0);
        return Out;
    }
    FakeServer& m_s;
};

class FakeStoreObject final : public PlvNpStore {
public:
    HRESULT Load() override { return Store.LoadResult; }
    HRESULT GetLength(ULONG* Count) override
    {
        *Count = (ULONG)Store.Servers.size();
        return S_OK;
    }
    HRESULT Reset() override
    {
        m_next = 0;
        return S_OK;
    }
    HRESULT Next(PlvNpServer** Out) override
    {
        if (m_next >= Store.Servers.size())
            return S_FALSE;
        *Out = new Server(Store.Servers[m_next++]);
        return S_OK;
    }
    HRESULT Protect() override { return S_OK; }
    HRESULT Save() override
    {
        Store.Saves++;
        return S_OK;
    }
    HRESULT Unprotect() override { return S_OK; }
    void Release() override { delete this; }

private:
    size_t m_next = 0;
};
}

FakeStoreState& FakeStore() { return Store; }
FakeWebLoginState& FakeWebLogin() { return Web; }

HRESULT PlvNp_CreateStore(PlvNpStore** Out)
{
    *Out = nullptr;
    if (FAILED(Store.CreateResult))
        return Store.CreateResult;
    *Out = new FakeStoreObject;
    return S_OK;
}

BOOL PlvNp_IsSsoHost(const PlvNpUrl*) { return FALSE; }
DWORD PlvNp_WebLogin(HWND, ULONG, PlvServerMap* Map, const PlvNpUrl*, const char* Page, ULONGLONG* Session)
{
    Web.Pages.push_back(Page);
    Web.Maps.push_back(*Map);
    *Session = Web.Result == 0 ? 0x1234 : 0;
    return Web.Result;
}
DWORD PlvNp_SsoWebLogin(HWND Window, ULONG Options, PlvServerMap* Map, const PlvNpUrl* Url, const char* Page,
                        ULONGLONG* Session)
{
    return PlvNp_WebLogin(Window, Options, Map, Url, Page, Session);
}
