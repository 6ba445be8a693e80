// The server-map library's store object, created in-process by its class
// id, seen through the provider's narrow PlvNpStore and PlvNpServer.
#include "com/com.h"
#include "lvservermap.h"

#include "netprovider/sources.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/weblogontoken.h"

namespace {

class StoreServer final : public PlvNpServer {
public:
    explicit StoreServer(IServer* Server) : m_server(Server) {}

    HRESULT GetInstanceId(ULONG* Id) override { return Number(&IServer::get_InstanceId, Id); }
    HRESULT GetSessionFlags(ULONG* Flags) override { return Number(&IServer::get_SessionFlags, Flags); }
    HRESULT GetReadOnly(BOOL* ReadOnly) override
    {
        LONG Value = 0;
        HRESULT Result = m_server->get_ReadOnly(&Value);
        *ReadOnly = SUCCEEDED(Result) && Value != 0;
        return Result;
    }
    HRESULT GetOptions(ULONG* Options) override { return Number(&IServer::get_Options, Options); }
    HRESULT SetOptions(ULONG Options) override { return m_server->put_Options((LONG)Options); }
    HRESULT GetName(WCHAR* Out, ULONG Chars) override { return Text(&IServer::get_Name, Out, Chars); }
    HRESULT GetPassword(WCHAR* Out, ULONG Chars) override { return Text(&IServer::get_Password, Out, Chars); }
    HRESULT SetPassword(const WCHAR* Password) override { return Put(&IServer::put_Password, Password); }
    HRESULT GetLumavaultAddress(WCHAR* Out, ULONG Chars) override
    {
        return Text(&IServer::get_LumavaultAddress, Out, Chars);
    }
    HRESULT GetDomain(WCHAR* Out, ULONG Chars) override { return Text(&IServer::get_Domain, Out, Chars); }
    HRESULT GetUserName(WCHAR* Out, ULONG Chars) override { return Text(&IServer::get_UserName, Out, Chars); }
    HRESULT GetAuthToken(WCHAR* Out, ULONG Chars) override { return Text(&IServer::get_AuthToken, Out, Chars); }
    HRESULT GetConnectionParam(ULONG Number, LONG* Value) override
    {
        *Value = 0;
        return m_server->get_ConnectionParam((LONG)Number, Value);
    }
    HRESULT GetProxyAddress(WCHAR* Out, ULONG Chars) override
    {
        return Text(&IServer::get_ProxyAddress, Out, Chars);
    }
    HRESULT SetProxyAddress(const WCHAR* Proxy) override { return Put(&IServer::put_ProxyAddress, Proxy); }
    HRESULT GetUseProxy(LONG* Use) override
    {
        *Use = 0;
        return m_server->get_UseProxy(Use);
    }
    HRESULT SetUseProxy(LONG Use) override { return m_server->put_UseProxy(Use); }
    void Release() override { delete this; }

private:
    HRESULT Number(HRESULT (IServer::*Get)(LONG*), ULONG* Out)
    {
        LONG Value = 0;
        HRESULT Result = (m_server.Get()->*Get)(&Value);
        *Out = SUCCEEDED(Result) ? (ULONG)Value : 0;
        return Result;
    }
    // Cut to fit; the library's copy is wiped before it goes, as it may be
    // a password.
    HRESULT Text(HRESULT (IServer::*Get)(BSTR*), WCHAR* Out, ULONG Chars)
    {
        LvBstr Value;
        HRESULT Result = (m_server.Get()->*Get)(Value.Put());
        PlvNp_CopyText(Out, Chars, SUCCEEDED(Result) && Value.Get() != NULL ? Value.Get() : u"");
        if (Value.Get() != NULL)
            ZeroSecret(Value.Get(), SysStringByteLen(Value.Get()));
        return Result;
    }
    HRESULT Put(HRESULT (IServer::*Set)(BSTR), const WCHAR* Text)
    {
        LvBstr Value(Text);
        if (Text != NULL && Value.Get() == NULL)
            return E_OUTOFMEMORY;
        HRESULT Result = (m_server.Get()->*Set)(Value.Get());
        if (Value.Get() != NULL)
            ZeroSecret(Value.Get(), SysStringByteLen(Value.Get()));
        return Result;
    }

    ~StoreServer() = default;
    LvComPtr<IServer> m_server;
};

// The library's calls report their own failures in a result word beside
// the HRESULT; either one fails the call here.
HRESULT Outcome(HRESULT Result, LONG Word)
{
    if (FAILED(Result))
        return Result;
    return Word != 0 ? E_FAIL : S_OK;
}

class LibraryStore final : public PlvNpStore {
public:
    explicit LibraryStore(IStore* Store) : m_store(Store), m_more(FALSE) {}

    HRESULT Load() override { return Call(&IStore::Load); }
    HRESULT GetLength(ULONG* Count) override
    {
        LONG Length = 0;
        HRESULT Result = m_store->get_Length(&Length);
        *Count = SUCCEEDED(Result) && Length > 0 ? (ULONG)Length : 0;
        return Result;
    }
    HRESULT Reset() override
    {
        LONG Word = -1;
        HRESULT Result = m_store->Reset(&Word);
        m_more = SUCCEEDED(Result) && Word == 0;
        return Result;
    }
    // The library flags its last map in the result of Next; the walk ends
    // after handing that one out.
    HRESULT Next(PlvNpServer** Server) override
    {
        *Server = nullptr;
        if (!m_more)
            return S_FALSE;
        LONG Word = -1;
        LvComPtr<IServer> Item;
        HRESULT Result = m_store->Next(&Word, Item.Put());
        m_more = SUCCEEDED(Result) && Word == 0;
        if (FAILED(Result) || !Item)
            return FAILED(Result) ? Result : S_FALSE;
        StoreServer* Wrapped = new (std::nothrow) StoreServer(Item.Get());
        if (Wrapped == nullptr)
            return E_OUTOFMEMORY;
        *Server = Wrapped;
        return S_OK;
    }
    HRESULT Protect() override { return Call(&IStore::Protect); }
    HRESULT Save() override { return Call(&IStore::Save); }
    HRESULT Unprotect() override { return Call(&IStore::Unprotect); }
    void Release() override { delete this; }

private:
    HRESULT Call(HRESULT (IStore::*Method)(LONG*))
    {
        LONG Word = -1;
        HRESULT Result = (m_store.Get()->*Method)(&Word);
        return Outcome(Result, Word);
    }

    ~LibraryStore() = default;
    LvComPtr<IStore> m_store;
    BOOL m_more;
};

}

HRESULT PlvNp_CreateStore(PlvNpStore** Store)
{
    *Store = nullptr;
    LvComPtr<IStore> Library;
    HRESULT Result = CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, (void**)Library.Put());
    if (FAILED(Result))
        return Result;
    LibraryStore* Wrapped = new (std::nothrow) LibraryStore(Library.Get());
    if (Wrapped == nullptr)
        return E_OUTOFMEMORY;
    *Store = Wrapped;
    return S_OK;
}
