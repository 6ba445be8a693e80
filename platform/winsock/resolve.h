// The lookup under gethostbyname, apart from the Winsock names so that it
// may see the system's headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The IPv4 addresses of Name in network order: the root's hosts file first,
// then the system resolver. 0, or the Winsock error (11001 not found, 11004
// no IPv4 address, 11002 try again).
int WinsockResolve_Ipv4(const std::string& Root, const std::string& Name, std::vector<uint32_t>& Addresses);
