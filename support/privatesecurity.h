// Security attributes that give a new file or folder to the calling user
// alone, for what holds his secrets (session tokens, requests).
#pragma once

#include "security/security.h"

class PrivateSecurity {
public:
    PrivateSecurity();
    PrivateSecurity(const PrivateSecurity&) = delete;
    PrivateSecurity& operator=(const PrivateSecurity&) = delete;

    // Not ready when the user's SID could not be had: callers then create
    // nothing rather than an object that others may read.
    bool Ready() const { return m_ready; }
    SECURITY_ATTRIBUTES* Attributes() { return &m_attributes; }

private:
    SECURITY_ATTRIBUTES m_attributes = {};
    SECURITY_DESCRIPTOR m_descriptor = {};
    alignas(4) BYTE m_acl[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE] = {};
    bool m_ready = false;
};
