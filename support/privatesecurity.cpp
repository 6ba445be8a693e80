/*
 * Builds a DACL with a single entry, full access for the user of the process token, and sets
 * m_ready only once each step has succeeded.
 */
#include "support/privatesecurity.h"

PrivateSecurity::PrivateSecurity()
{
    HANDLE Token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token))
        return;
    BYTE User[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD Length = 0;
    BOOL Read = GetTokenInformation(Token, TokenUser, User, sizeof User, &Length);
    CloseHandle(Token);
    if (!Read)
        return;
    PSID Sid = ((TOKEN_USER*)User)->User.Sid;
    auto* Acl = (PACL)m_acl;
    // The descriptor keeps a pointer to m_acl rather than a copy, so the attributes are valid only
    // while this object lives.
    if (!InitializeAcl(Acl, sizeof m_acl, ACL_REVISION) || !AddAccessAllowedAce(Acl, ACL_REVISION, GENERIC_ALL, Sid) ||
        !InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&m_descriptor, TRUE, Acl, FALSE))
        return;
    m_attributes.nLength = sizeof m_attributes;
    m_attributes.lpSecurityDescriptor = &m_descriptor;
    m_attributes.bInheritHandle = FALSE;
    m_ready = true;
}
