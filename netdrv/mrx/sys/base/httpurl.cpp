// Splitting URLs into scheme, host, port and path.
#include "httpurl.h"
#include "textutil.h"

namespace {

// Offset of "://" in the text, or -1.
LONG FindSchemeEnd(PCANSI_STRING Url)
{
    if (Url == NULL || Url->Buffer == NULL)
        return -1;
    // Adding 3 to I, not subtracting it from Length, keeps texts shorter than three characters
    // from wrapping the unsigned bound.
    for (ULONG I = 0; I + 3 <= Url->Length; I++) {
        if (Url->Buffer[I] == ':' && Url->Buffer[I + 1] == '/' && Url->Buffer[I + 2] == '/')
            return (LONG)I;
    }
    return -1;
}

// Decimal digits at the start, saturating instead of overflowing.
ULONG ParsePort(PCSTR Text, ULONG Length)
{
    // Value is at most MAXULONG before each step, so ten times it plus a digit fits 64 bits.
    // "4294967296" gives MAXULONG, "80ab" gives 80 and an empty text gives 0.
    ULONG64 Value = 0;
    for (ULONG I = 0; I < Length && Text[I] >= '0' && Text[I] <= '9'; I++) {
        Value = Value * 10 + (ULONG)(Text[I] - '0');
        if (Value > MAXULONG)
            return MAXULONG;
    }
    return (ULONG)Value;
}

// Runs before anything can fail, so the error path of URLString_Split can free outputs that were
// never assigned.
void InitOutputs(AString* Scheme, AString* Host, PULONG Port, AString* Path)
{
    if (Scheme != NULL)
        AString_Init(Scheme);
    if (Host != NULL)
        AString_Init(Host);
    if (Path != NULL)
        AString_Init(Path);
    if (Port != NULL)
        *Port = 0;
}

}  // namespace

ULONG URLString_Split(PCANSI_STRING Url, AString* Scheme, AString* Host, PULONG Port, AString* Path)
{
    InitOutputs(Scheme, Host, Port, Path);
    LONG SchemeEnd = FindSchemeEnd(Url);
    if (SchemeEnd < 0)
        return 0;
    PCSTR Text = Url->Buffer;
    ULONG HostStart = (ULONG)SchemeEnd + 3;
    // HostStart is also the scheme's length with "://". The cap shortens only the stored scheme;
    // the host is still read from HostStart.
    ULONG SchemeLength = HostStart > URL_SCHEME_MAX ? URL_SCHEME_MAX : HostStart;
    ULONG HostEnd = HostStart;
    while (HostEnd < Url->Length && Text[HostEnd] != '/')
        HostEnd++;
    ULONG HostLength = HostEnd - HostStart;
    // HostEnd stays uncapped, so the path begins at the real slash even when the host is cut.
    if (HostLength > URL_HOST_MAX)
        HostLength = URL_HOST_MAX;
    ULONG NameLength = HostLength;
    for (ULONG I = 0; I < HostLength; I++) {
        if (Text[HostStart + I] == ':') {
            NameLength = I;
            break;
        }
    }
    BOOLEAN Ok = TRUE;
    if (Scheme != NULL)
        Ok = AString_Assign(Scheme, Text, (LONG)SchemeLength);
    if (Ok && Host != NULL)
        Ok = AString_Assign(Host, Text + HostStart, (LONG)NameLength);
    if (Ok && Path != NULL)
        Ok = AString_Assign(Path, Text + HostEnd, (LONG)(Url->Length - HostEnd));
    // The outputs succeed or fail together: if one copy fails, those already made are released
    // too.
    if (!Ok) {
        if (Scheme != NULL)
            AString_Free(Scheme);
        if (Host != NULL)
            AString_Free(Host);
        if (Path != NULL)
            AString_Free(Path);
        return 0;
    }
    if (Host != NULL && Port != NULL) {
        if (NameLength < HostLength)
            *Port = ParsePort(Text + HostStart + NameLength + 1, HostLength - NameLength - 1);
        else if (SchemeLength == 8 && memcmp(Text, "https://", 8) == 0)
            *Port = 443;
        else
            *Port = 80;
    }
    return 1;
}

void URLString_Free(URLString* Url)
{
    if (Url == NULL)
        return;
    AString_Free(&Url->Url);
    AString_Free(&Url->Scheme);
    AString_Free(&Url->Host);
    AString_Free(&Url->Path);
    Url->Port = 0;
}

ULONG URLString_Assign(URLString* Url, PCANSI_STRING Text)
{
    if (Url == NULL || Text == NULL)
        return 0;
    AString_Init(&Url->Url);
    if (!AString_AssignAnsi(&Url->Url, Text))
        return 0;
    // Splits the record's own copy. Scheme, Host and Path are initialised inside URLString_Split,
    // so the record can be freed when it returns 0.
    if (!URLString_Split(&Url->Url, &Url->Scheme, &Url->Host, &Url->Port, &Url->Path)) {
        URLString_Free(Url);
        return 0;
    }
    return 1;
}

ULONG URLString_AssignW(URLString* Url, PCWSTR Text)
{
    if (Url == NULL || Text == NULL)
        return 0;
    AString Narrow{};
    if (!AString_AssignWide(&Narrow, Text, -1))
        return 0;
    // URLString_Assign keeps its own copy of the text, so the narrow one is freed whatever the
    // result.
    ULONG Result = URLString_Assign(Url, &Narrow);
    AString_Free(&Narrow);
    return Result;
}
