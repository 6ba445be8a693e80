/*
 * Splits a server address into scheme, host, port and path and derives the default names of a map
 * from the host. MakeDefaultMapNames parses the address first when bit 0 of flags is set, and
 * otherwise relies on the Host already in the record. Both return 1 on success and 0 on failure; a
 * failed parse may leave some fields already changed.
 */
#include "servermap/mapnames.h"

namespace {

bool IsFileNameCharacter(WCHAR c)
{
    if (c < 0x20)
        return false;
    for (WCHAR Bad : u"\\/:*?\"<>|")
        if (Bad != 0 && c == Bad)
            return false;
    return true;
}

std::u16string FileNamePart(const std::u16string& text)
{
    std::u16string Out = text;
    for (WCHAR& C : Out)
        if (!IsFileNameCharacter(C))
            C = u'_';
    // Only dots would name the folder itself or its parent.
    if (Out.find_first_not_of(u'.') == std::u16string::npos)
        for (WCHAR& C : Out)
            C = u'_';
    return Out;
}

DWORD DefaultPort(const std::u16string& scheme)
{
    std::u16string Lower = scheme;
    for (WCHAR& C : Lower)
        if (C >= u'A' && C <= u'Z')
            C = (WCHAR)(C - u'A' + u'a');
    // Any scheme other than https, in whatever case, gets 80.
    return Lower == u"https" ? 443 : 80;
}

}  // namespace

int ParseServerAddress(MapAddressRecord& record)
{
    size_t Separator = record.Address.find(u"://");
    if (Separator == std::u16string::npos || Separator == 0)
        return 0;
    record.Scheme = record.Address.substr(0, Separator);
    std::u16string Rest = record.Address.substr(Separator + 3);
    size_t PathStart = Rest.find(u'/');
    std::u16string HostPort = Rest.substr(0, PathStart);
    record.Path = PathStart == std::u16string::npos ? std::u16string() : Rest.substr(PathStart);
    size_t Colon = HostPort.find(u':');
    record.Host = HostPort.substr(0, Colon);
    record.Port = DefaultPort(record.Scheme);
    if (Colon != std::u16string::npos) {
        std::u16string Digits = HostPort.substr(Colon + 1);
        // At most five digits, so the number cannot overflow before the range test: 99999 is the
        // largest it can reach.
        if (Digits.empty() || Digits.size() > 5)
            return 0;
        DWORD Port = 0;
        for (WCHAR C : Digits) {
            if (C < u'0' || C > u'9')
                return 0;
            Port = Port * 10 + (DWORD)(C - u'0');
        }
        if (Port == 0 || Port > 65535)
            return 0;
        record.Port = Port;
    }
    return record.Host.empty() ? 0 : 1;
}

int MakeDefaultMapNames(MapAddressRecord& record, DWORD flags)
{
    if ((flags & 1) && !ParseServerAddress(record))
        return 0;
    if (record.Host.empty())
        return 0;
    record.ServerName = record.Host;
    record.Title = record.Host;
    // Host "srv" and user "a/b" give the folder name "srv-a_b"; without a user it is the host
    // alone.
    record.WipDir = FileNamePart(record.UserName.empty() ? record.Host : record.Host + u"-" + record.UserName);
    return 1;
}
