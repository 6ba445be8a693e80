// The URL object of the web-login engine. The host rule is the provider's
// one (names.cpp, proxy.cpp): after "://" up to the first ":" when the rest
// holds one before its query, else up to the first "/".
#include "netprovider/weblogin.h"

#include <initializer_list>

namespace {

void FreeParts(PlvNpUrl* Url)
{
    for (char** Part : {&Url->Scheme, &Url->Host, &Url->Path, &Url->Directory, &Url->File, &Url->Query, &Url->Base}) {
        PlvNp_Free(*Part);
        *Part = nullptr;
    }
}

const char DirectoryMarker[] = "/lvcgi/lv.py/";

}

BOOL PlvNp_BuildServerUrl(PlvNpUrl* Url)
{
    FreeParts(Url);
    const char* Text = Url->Text;
    SIZE_T Length = strlen(Text);
    const char* Separator = strstr(Text, "://");
    SIZE_T SchemeLength = 0, HostStart = 0, HostLength = 0, PathStart = Length;
    Url->PortGiven = FALSE;
    Url->Port = 80;
    if (Separator == nullptr) {
        PathStart = 0;
    } else {
        SchemeLength = (SIZE_T)(Separator - Text) + 3;
        HostStart = SchemeLength;
        const char* Rest = Text + HostStart;
        SIZE_T RestLength = Length - HostStart;
        const char* Query = strchr(Rest, '?');
        SIZE_T Scan = Query != nullptr ? (SIZE_T)(Query - Rest) : RestLength;
        const char* Colon = (const char*)memchr(Rest, ':', Scan);
        const char* Slash = strchr(Rest, '/');
        if (Colon != nullptr) {
            HostLength = (SIZE_T)(Colon - Rest);
            unsigned long Port = 0;
            SIZE_T At = HostLength + 1;
            while (At < RestLength && Rest[At] >= '0' && Rest[At] <= '9' && Port <= 0xFFFF)
                Port = Port * 10 + (unsigned long)(Rest[At++] - '0');
            Url->Port = (ULONG)Port;
            Url->PortGiven = TRUE;
            const char* After = strchr(Rest + HostLength, '/');
            PathStart = After != nullptr ? (SIZE_T)(After - Text) : Length;
        } else {
            HostLength = Slash != nullptr ? (SIZE_T)(Slash - Rest) : RestLength;
            PathStart = Slash != nullptr ? (SIZE_T)(Slash - Text) : Length;
        }
        if (!Url->PortGiven)
            Url->Port = SchemeLength == 8 && _strnicmp(Text, "https://", 8) == 0 ? 443 : 80;
    }
    Url->Scheme = PlvNp_DupRange(Text, SchemeLength);
    Url->Host = PlvNp_DupRange(Text + HostStart, HostLength);
    Url->Path = PlvNp_DupRange(Text + PathStart, Length - PathStart);
    if (Url->Scheme == nullptr || Url->Host == nullptr || Url->Path == nullptr)
        return FALSE;
    const char* Path = Url->Path;
    const char* Question = strchr(Path, '?');
    SIZE_T PathPart = Question != nullptr ? (SIZE_T)(Question - Path) : strlen(Path);
    SIZE_T Directory = 0;
    for (SIZE_T I = 0; I < PathPart; I++)
        if (Path[I] == '/')
            Directory = I + 1;
    if (Directory > 12) {
        const char* Marker = strstr(Path, DirectoryMarker);
        if (Marker != nullptr && (SIZE_T)(Marker - Path) < Directory)
            Directory = (SIZE_T)(Marker - Path) + sizeof DirectoryMarker - 1;
    }
    Url->Directory = PlvNp_DupRange(Path, Directory);
    Url->File = PlvNp_DupRange(Path + Directory, PathPart > Directory ? PathPart - Directory : 0);
    Url->Query = PlvNp_DupRange(Path + PathPart, strlen(Path) - PathPart);
    char Port[16] = "";
    if (Url->PortGiven)
        _snprintf(Port, sizeof Port, ":%u", (unsigned)Url->Port);
    SIZE_T BaseLength = SchemeLength + HostLength + strlen(Port) + 1;
    Url->Base = (char*)PlvNp_Alloc(BaseLength + 1);
    if (Url->Directory == nullptr || Url->File == nullptr || Url->Query == nullptr || Url->Base == nullptr)
        return FALSE;
    _snprintf(Url->Base, BaseLength + 1, "%s%s%s/", Url->Scheme, Url->Host, Port);
    return TRUE;
}

PlvNpUrl* PlvNp_NewUrl(const char* Text)
{
    auto* Url = (PlvNpUrl*)PlvNp_Alloc(sizeof(PlvNpUrl));
    if (Url == nullptr)
        return nullptr;
    memset(Url, 0, sizeof *Url);
    Url->Text = PlvNp_DupRange(Text, strlen(Text));
    if (Url->Text == nullptr || !PlvNp_BuildServerUrl(Url)) {
        PlvNp_FreeUrl(Url);
        return nullptr;
    }
    return Url;
}

PlvNpUrl* PlvNp_JoinUrl(const PlvNpUrl* Base, const char* Relative)
{
    if (_strnicmp(Relative, "http", 4) == 0)
        return PlvNp_NewUrl(Relative);
    // Base ends with "/" and the directory begins with one; a relative
    // text that begins with "/" follows the directory's "/" without its own.
    const char* Directory = Base->Directory[0] == '/' ? Base->Directory + 1 : Base->Directory;
    SIZE_T DirectoryLength = strlen(Directory);
    if (Relative[0] == '/' && (DirectoryLength > 0 || Base->Base[0] != 0))
        Relative++;
    SIZE_T Length = strlen(Base->Base) + DirectoryLength + strlen(Relative);
    auto* Text = (char*)PlvNp_Alloc(Length + 1);
    if (Text == nullptr)
        return nullptr;
    _snprintf(Text, Length + 1, "%s%s%s", Base->Base, Directory, Relative);
    PlvNpUrl* Url = PlvNp_NewUrl(Text);
    PlvNp_Free(Text);
    return Url;
}

void PlvNp_FreeUrl(PlvNpUrl* Url)
{
    if (Url == nullptr)
        return;
    FreeParts(Url);
    PlvNp_Free(Url->Text);
    PlvNp_Free(Url);
}

BOOL PlvNp_SameSite(const PlvNpUrl* A, const PlvNpUrl* B)
{
    return strcmp(A->Scheme, B->Scheme) == 0 && strcmp(A->Host, B->Host) == 0;
}
