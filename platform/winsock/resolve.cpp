/*
 * Looks a host name up in a hosts file under the given root and asks the system's resolver only
 * when no line there matches. Results are IPv4 addresses in network byte order, and resolver
 * failures come back as Winsock error numbers.
 */
#include "resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>

#include <fstream>
#include <sstream>

int WinsockResolve_Ipv4(const std::string& Root, const std::string& Name, std::vector<uint32_t>& Addresses)
{
    Addresses.clear();
    std::ifstream Hosts(Root + "/hosts");
    std::string Line;
    while (std::getline(Hosts, Line)) {
        // Without a '#', find gives npos and the whole line is kept.
        Line = Line.substr(0, Line.find('#'));
        std::istringstream Words(Line);
        std::string Address, Word;
        in_addr Parsed;
        if (!(Words >> Address) || inet_pton(AF_INET, Address.c_str(), &Parsed) != 1)
            continue;
        while (Words >> Word)
            if (strcasecmp(Word.c_str(), Name.c_str()) == 0)
                Addresses.push_back(Parsed.s_addr);
    }
    if (!Addresses.empty())
        return 0;
    addrinfo Hints{};
    Hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    Hints.ai_socktype = SOCK_STREAM;
    addrinfo* Found = nullptr;
    int Error = getaddrinfo(Name.c_str(), nullptr, &Hints, &Found);
    if (Error != 0)
        return Error == EAI_AGAIN ? 11002 : Error == EAI_NODATA || Error == EAI_ADDRFAMILY ? 11004 : 11001;
    for (addrinfo* A = Found; A != nullptr; A = A->ai_next)
        Addresses.push_back(((sockaddr_in*)A->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(Found);
    return Addresses.empty() ? 11004 : 0;
}
