// The reflector's settings: the frame flags and the authentication options,
// read whole at start and one section at a time on the console's request.
#include "reflector/k2uwindow.h"

#include "support/regkey.h"

namespace {

const WCHAR InstallerKey[] = u"SOFTWARE\\Pelam\\Lumavault Client\\Installer";
const WCHAR ParametersKey[] = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";
const WCHAR ReflectorKey[] = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Reflector";
const WCHAR DialogOptionPrefix[] = u"DialogOption.";

constexpr DWORD AdminHomeShareNotify = 0x2000;
constexpr DWORD EnableLogVerbose = 0x10000;

struct DialogOptionName {
    const WCHAR* Name;
    DWORD Flag;
};
// The order matters: LoadSettings uses the bit number of DialogOptions as the index here, so bit 0
// is NOPARENT, bit 1 NOACTIVATE and bit 2 ENABLEAUTOCHECKIN. A new entry also needs the loop bound
// and the clearing mask there extended.
const DialogOptionName DialogOptionNames[] = {
    {u"NOPARENT", K2UFRAME_NOPARENT},
    {u"NOACTIVATE", K2UFRAME_NOACTIVATE},
    {u"ENABLEAUTOCHECKIN", K2UFRAME_ENABLEAUTOCHECKIN},
};

// FALSE when the key or the value is missing or not a DWORD.
BOOL ReadDword(HKEY Root, const WCHAR* Path, const WCHAR* Name, DWORD* Value)
{
    RegistryKey Key(Root, Path);
    if (Key.Open(KEY_READ) != ERROR_SUCCESS)
        return FALSE;
    return Key.QueryValue(Name, Value) == ERROR_SUCCESS;
}

// Makes a missing value look like 0, so it suits settings whose absence means off. KeepFlag is the
// one to use where absence must keep the present state.
DWORD ReadDwordOrZero(HKEY Root, const WCHAR* Path, const WCHAR* Name)
{
    DWORD Value = 0;
    return ReadDword(Root, Path, Name, &Value) ? Value : 0;
}

// Sets or clears Flag by bit 0 of the value; a missing value leaves it.
void KeepFlag(DWORD& Flags, HKEY Root, const WCHAR* Path, const WCHAR* Name, DWORD Bit, DWORD Flag)
{
    DWORD Value = 0;
    if (!ReadDword(Root, Path, Name, &Value))
        return;
    if (Value & Bit)
        Flags |= Flag;
    else
        Flags &= ~Flag;
}

BOOL Wanted(const WCHAR* Section, const WCHAR* Name)
{
    // A null Section matches every name, which is how the load at start passes through all the
    // section blocks.
    return Section == NULL || _wcsicmp(Section, Name) == 0;
}

// "DialogOption.<name>=<value>": value exactly "1" sets the flag, exactly
// "0" clears it; anything else changes nothing.
BOOL ApplyDialogOption(DWORD& Flags, const WCHAR* Setting)
{
    const WCHAR* Equals = wcschr(Setting, u'=');
    if (Equals == NULL)
        return FALSE;
    size_t NameChars = (size_t)(Equals - Setting);
    const WCHAR* Value = Equals + 1;
    for (const DialogOptionName& Option : DialogOptionNames) {
        // The lengths are compared first so that a shortened name cannot match: "NOPAR=1" gives 5
        // characters against the 8 of NOPARENT. Case is ignored.
        if (wcslen(Option.Name) != NameChars || _wcsnicmp(Setting, Option.Name, NameChars) != 0)
            continue;
        // The second character is looked at only after the first has matched, so an empty value is
        // not read past its end. "10" fails here on its second character.
        if (Value[0] == u'1' && Value[1] == 0) {
            Flags |= Option.Flag;
            return TRUE;
        }
        if (Value[0] == u'0' && Value[1] == 0) {
            Flags &= ~Option.Flag;
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

}  // namespace

void k2uWindow::LoadSettings(const WCHAR* Section)
{
    // The work is done on a copy, stored once at the end, so other threads reading m_flags never
    // see a group cleared but not yet set again. Starting from the present flags keeps
    // K2UFRAME_REFLECTORSRUNNING and whatever is not reread.
    DWORD Flags = m_flags;
    // The flags from here to CanAlertRefreshStop are reread on every call, whatever Section says.
    KeepFlag(Flags, HKEY_LOCAL_MACHINE, InstallerKey, u"ExplorerIntegration", 1, K2UFRAME_EXPLORERINTEGRATION);
    KeepFlag(Flags, HKEY_LOCAL_MACHINE, InstallerKey, u"SupportLibrary", 1, K2UFRAME_SUPPORTLIBRARY);
    DWORD AdminOptions = 0;
    // Both flags in this block depend on AdminOptions being present; without it they keep their
    // former state and RelaxSSLCertMatch is not read.
    if (ReadDword(HKEY_LOCAL_MACHINE, ParametersKey, u"AdminOptions", &AdminOptions)) {
        if (AdminOptions & AdminHomeShareNotify)
            Flags |= K2UFRAME_HOMESHARENOTIFY;
        else
            Flags &= ~(DWORD)K2UFRAME_HOMESHARENOTIFY;
        if (ReadDwordOrZero(HKEY_CURRENT_USER, ReflectorKey, u"RelaxSSLCertMatch") & 1)
            Flags |= K2UFRAME_RELAXSSLCERTMATCH;
        else
            Flags &= ~(DWORD)K2UFRAME_RELAXSSLCERTMATCH;
    }
    KeepFlag(Flags, HKEY_CURRENT_USER, ReflectorKey, u"CanAlertRefreshStop", 1, K2UFRAME_ALERTREFRESHSTOP);

    if (Wanted(Section, u"AuthOptions"))
        m_authOptions = ReadDwordOrZero(HKEY_CURRENT_USER, ReflectorKey, u"AuthOptions");
    if (Wanted(Section, u"EnableLog")) {
        DWORD EnableLog = ReadDwordOrZero(HKEY_CURRENT_USER, ReflectorKey, u"EnableLog");
        // Cleared first, so a missing value turns both flags off. 0x10001 then sets both, 0x1 only
        // the plain log.
        Flags &= ~(DWORD)(K2UFRAME_ENABLELOG | K2UFRAME_VERBOSELOG);
        if (EnableLog & 1)
            Flags |= K2UFRAME_ENABLELOG;
        if (EnableLog & EnableLogVerbose)
            Flags |= K2UFRAME_VERBOSELOG;
    }
    if (Wanted(Section, u"DialogOptions")) {
        DWORD DialogOptions = ReadDwordOrZero(HKEY_CURRENT_USER, ReflectorKey, u"DialogOptions");
        Flags &= ~(DWORD)(K2UFRAME_NOPARENT | K2UFRAME_NOACTIVATE | K2UFRAME_ENABLEAUTOCHECKIN);
        // For example, a value of 5 has bits 0 and 2 set and gives NOPARENT and ENABLEAUTOCHECKIN.
        for (int Bit = 0; Bit < 3; Bit++) {
            if (DialogOptions & (1u << Bit))
                Flags |= DialogOptionNames[Bit].Flag;
        }
    }
    BOOL Handled = FALSE;
    // The section name "DialogOptions" does not match this prefix: the two differ at the 13th
    // character, 's' against the dot.
    BOOL DialogOption = Section != NULL && _wcsnicmp(Section, DialogOptionPrefix, wcslen(DialogOptionPrefix)) == 0;
    // This changes only the flags in memory; the next load that covers DialogOptions replaces it
    // with the registry's value.
    if (DialogOption)
        Handled = ApplyDialogOption(Flags, Section + wcslen(DialogOptionPrefix));
    m_flags = Flags;
    if (DialogOption)
        LogFormat(K2ULOG_RESULT, u"%s configuration change '%s'", Handled ? u"Handled" : u"Unhandled", Section);
}
