// The gateway's credential targets (gatewaytarget.h).
#include "support/gatewaytarget.h"

#include <string>

namespace {
constexpr size_t HostChars = 128;
}

const GatewayMethodSuffix GatewayMethodSuffixes[5] = {
    {1, u".NTLM"}, {2, u".KERBEROS"}, {4, u".BASIC"}, {5, u".DIGEST"}, {6, u".SM"},
};

int BuildGatewayCredTargetW(const WCHAR* Address, LONG Method, WCHAR* Target)
{
    Target[0] = 0;
    const WCHAR* Suffix = NULL;
    for (const GatewayMethodSuffix& S : GatewayMethodSuffixes)
        if (S.Method == Method)
            Suffix = S.Suffix;
    if (Suffix == NULL || Address == NULL)
        return 0;
    // In an http address only a slash ends the host, so a port stays in it: "srv:8443" with method
    // 4 gives "srv:8443~PLV-HTTP-GATEWAY.BASIC". Without "://" the host stays empty.
    std::u16string Host;
    if (wcsncmp(Address, u"http", 4) != 0) {
        Host = Address;
    } else {
        const WCHAR* Start = wcsstr(Address, u"://");
        if (Start != NULL) {
            Start += 3;
            const WCHAR* End = wcschr(Start, u'/');
            Host.assign(Start, End != NULL ? (size_t)(End - Start) : wcslen(Start));
        }
    }
    if (Host.size() >= HostChars)
        Host.resize(HostChars - 1);
    std::u16string Text = Host + GatewayTargetMark + Suffix;
    // The mark and ".NTLM" take 22 characters, so a host of 105 just fits with the terminator,
    // while one of 106 gives 0 and leaves Target empty.
    if (Text.size() >= GatewayTargetChars)
        return 0;
    memcpy(Target, Text.c_str(), (Text.size() + 1) * sizeof(WCHAR));
    return (int)Text.size();
}
