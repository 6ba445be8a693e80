// The packages as the credential and context calls see them.
#pragma once

#include "sspi.h"

#include <gssapi/gssapi.h>

struct SspiPackage {
    const WCHAR* Name;
    const WCHAR* Comment;
    ULONG Capabilities;
    USHORT RpcId;
    ULONG MaxToken;
    gss_OID Mech;
    // Explicit users are named "DOMAIN\user" rather than "user@REALM".
    bool DomainFirst;
};

// The package of a name (case ignored), NULL when there is none.
const SspiPackage* Sspi_FindPackage(const WCHAR* Name);
// The package whose mechanism GSSAPI reports, NULL when none is.
const SspiPackage* Sspi_PackageOfMech(gss_OID Mech);
// A package's information as one FreeContextBuffer block.
PSecPkgInfoW Sspi_PackageInfo(const SspiPackage* Package);
void* Sspi_Alloc(size_t Size);
