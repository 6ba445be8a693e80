// The packages as the credential and context calls see them.
#pragma once

#include "sspi.h"

#include <gssapi/gssapi.h>

#include <map>
#include <memory>
#include <mutex>

struct SspiPackage {
    const WCHAR* Name;
    const WCHAR* Comment;
    ULONG Capabilities;
    USHORT RpcId;
    ULONG MaxToken;
    // GSS_C_NO_OID for the package that is not a GSSAPI mechanism (Schannel).
    gss_OID Mech;
    // Explicit users are named "DOMAIN\user" rather than "user@REALM".
    bool DomainFirst;
    // A context may name no target: the mechanism proves nothing of the
    // server, so it needs to know none.
    bool TargetOptional;
    // The user's own credentials are an NTLM key file, not a ticket cache.
    bool OwnKeyFile;
};

// The package of a name (case ignored), NULL when there is none.
const SspiPackage* Sspi_FindPackage(const WCHAR* Name);
// The package whose mechanism GSSAPI reports, NULL when none is.
const SspiPackage* Sspi_PackageOfMech(gss_OID Mech);
// A package's information as one FreeContextBuffer block.
PSecPkgInfoW Sspi_PackageInfo(const SspiPackage* Package);
void* Sspi_Alloc(size_t Size);

// Handles of one kind: a number naming a record of the table and the
// kind's tag, so a stale or foreign handle is refused rather than followed.
template <class T>
class SspiHandles {
public:
    explicit SspiHandles(ULONG_PTR Tag) : m_tag(Tag) {}
    bool Owns(const SecHandle* Handle) const { return Handle != nullptr && Handle->dwUpper == m_tag; }
    std::shared_ptr<T> Find(const SecHandle* Handle)
    {
        if (!Owns(Handle))
            return nullptr;
        std::lock_guard<std::mutex> Guard(m_lock);
        auto It = m_items.find(Handle->dwLower);
        return It == m_items.end() ? nullptr : It->second;
    }
    void Register(std::shared_ptr<T> Item, SecHandle* Handle)
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        Handle->dwLower = m_next++;
        Handle->dwUpper = m_tag;
        m_items[Handle->dwLower] = std::move(Item);
    }
    // The record is freed outside the lock, once its last user lets go.
    bool Unregister(SecHandle* Handle)
    {
        std::shared_ptr<T> Item;
        {
            std::lock_guard<std::mutex> Guard(m_lock);
            auto It = Owns(Handle) ? m_items.find(Handle->dwLower) : m_items.end();
            if (It == m_items.end())
                return false;
            Item = std::move(It->second);
            m_items.erase(It);
        }
        Handle->dwLower = Handle->dwUpper = 0;
        return true;
    }

private:
    const ULONG_PTR m_tag;
    std::mutex m_lock;
    ULONG_PTR m_next = 1;
    std::map<ULONG_PTR, std::shared_ptr<T>> m_items;
};

// The one table of a kind of record (each package file's own types).
template <class T, ULONG_PTR Tag>
SspiHandles<T>& Sspi_Handles()
{
    static SspiHandles<T> Table(Tag);
    return Table;
}

// The Schannel package behind the table's entry points (schannel.cpp): the
// GSSAPI packages' calls hand over what names it or carries its handles.
bool Schannel_OwnsHandle(const SecHandle* Handle);
SECURITY_STATUS Schannel_AcquireCredentials(ULONG CredentialUse, void* AuthData, PCredHandle Credential,
                                            PTimeStamp Expiry);
SECURITY_STATUS Schannel_FreeCredentials(PCredHandle Credential);
SECURITY_STATUS Schannel_InitializeContext(PCredHandle Credential, PCtxtHandle Context, WCHAR* TargetName,
                                           ULONG ContextReq, PSecBufferDesc Input, PCtxtHandle NewContext,
                                           PSecBufferDesc Output, ULONG* ContextAttr, PTimeStamp Expiry);
SECURITY_STATUS Schannel_DeleteContext(PCtxtHandle Context);
SECURITY_STATUS Schannel_QueryContext(PCtxtHandle Context, ULONG Attribute, void* Buffer);
