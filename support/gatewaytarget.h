// The gateway's stored credential of a server: "<host>~PLV-HTTP-GATEWAY"
// and the suffix of the web authentication method, as the console and the
// preferences program form and recognise it.
#pragma once

#include "win32/win32.h"

constexpr ULONG GatewayTargetChars = 128;
constexpr const WCHAR* GatewayTargetMark = u"~PLV-HTTP-GATEWAY";

// The methods with a target: 1 NTLM, 2 Kerberos, 4 basic, 5 digest, 6
// single sign-on.
struct GatewayMethodSuffix {
    LONG Method;
    const WCHAR* Suffix;
};
extern const GatewayMethodSuffix GatewayMethodSuffixes[5];

// The target of an address (its host when it starts with "http", else the
// text itself, at most 127 characters) and a method into Target (128
// characters): its length, 0 for a method without a suffix or a target
// that does not fit.
int BuildGatewayCredTargetW(const WCHAR* Address, LONG Method, WCHAR* Target);
