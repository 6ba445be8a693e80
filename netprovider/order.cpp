// The machine's provider order and the installer's exports that put the
// provider into it or take it out.
#include "netprovider/plvnp.h"

namespace {
const WCHAR* const OrderKey = u"System\\CurrentControlSet\\Control\\NetworkProvider\\Order";
const WCHAR* const ProviderName = u"PLVMRX";
}

int PlvNp_ReadProviderOrder(WCHAR** Text)
{
    *Text = nullptr;
    WCHAR Value[513];
    if (PlvNp_ReadString(HKEY_LOCAL_MACHINE, OrderKey, u"ProviderOrder", Value, 513, nullptr) != ERROR_SUCCESS)
        return -1;
    *Text = PlvNp_DupWide(Value);
    return *Text != nullptr ? (int)wcslen(Value) : -1;
}

BOOL PlvNp_WriteProviderOrder(const WCHAR* Text)
{
    HKEY Key = PlvNp_CreateMachineKey(OrderKey);
    if (Key == NULL)
        return FALSE;
    LSTATUS Status = PlvNp_WriteValue(Key, u"ProviderOrder", REG_SZ, Text, (DWORD)(wcslen(Text) + 1) * sizeof(WCHAR));
    RegCloseKey(Key);
    return Status == ERROR_SUCCESS;
}

BOOL PlvNp_IsInProviderOrder(const WCHAR* List, const WCHAR* Name)
{
    SIZE_T N = wcslen(Name);
    for (const WCHAR* At = List; *At != 0; At++)
        if (_wcsnicmp(At, Name, N) == 0 && (At[N] == u',' || At[N] == 0))
            return TRUE;
    return FALSE;
}

BOOL PlvNp_InsertIntoProviderOrder(MSIHANDLE_NP Install, DWORD Switches)
{
    WCHAR* Old = nullptr;
    int Length = PlvNp_ReadProviderOrder(&Old);
    if (Switches & 0x1)
        PlvNp_MsiLog(Install, 0, u"Before %ws Install: ProviderOrder='%ws'", ProviderName, Old != nullptr ? Old : u"");
    BOOL Done = TRUE;
    if (Length <= 0) {
        Done = PlvNp_WriteProviderOrder(ProviderName);
        if (Switches & 0x2)
            PlvNp_MsiLog(Install, 0, Done ? u"After Install: ProviderOrder='%ws'" : u"Failed to set ProviderOrder to: '%ws'",
                         ProviderName);
    } else if (!PlvNp_IsInProviderOrder(Old, ProviderName)) {
        SIZE_T Chars = (SIZE_T)Length + wcslen(ProviderName) + 2;
        auto* New = (WCHAR*)PlvNp_Alloc(Chars * sizeof(WCHAR));
        if (New == nullptr) {
            PlvNp_Free(Old);
            return FALSE;
        }
        _snwprintf(New, Chars, u"%ws,%ws", Old, ProviderName);
        Done = PlvNp_WriteProviderOrder(New);
        if (Switches & 0x2)
            PlvNp_MsiLog(Install, 0,
                         Done ? u"After Install: ProviderOrder='%ws'" : u"Failed to update ProviderOrder to: '%ws'", New);
        PlvNp_Free(New);
    }
    PlvNp_Free(Old);
    return Done;
}

BOOL PlvNp_RemoveFromProviderOrder(MSIHANDLE_NP Install, DWORD Switches)
{
    WCHAR* Old = nullptr;
    int Length = PlvNp_ReadProviderOrder(&Old);
    if (Switches & 0x4)
        PlvNp_MsiLog(Install, 0, u"Before %ws Removal: ProviderOrder='%ws'", ProviderName, Old != nullptr ? Old : u"");
    BOOL Done = TRUE;
    if (Length <= 0) {
        if (Switches & 0x8)
            PlvNp_MsiLog(Install, 0, u"No need to remove '%ws'. ProviderOrder is empty.", ProviderName);
    } else if (!PlvNp_IsInProviderOrder(Old, ProviderName)) {
        if (Switches & 0x8)
            PlvNp_MsiLog(Install, 0, u"No need to remove '%ws'. ProviderOrder is already without it.", ProviderName);
    } else {
        auto* New = (WCHAR*)PlvNp_Alloc(((SIZE_T)Length + 1) * sizeof(WCHAR));
        if (New == nullptr) {
            PlvNp_Free(Old);
            return FALSE;
        }
        PlvNpTokenList* Items = PlvNp_NewTokenList(Old, u',');
        ULONG Cursor = 1;
        while (PlvNp_TokenListHasItems(Items) && Cursor != 0) {
            const WCHAR* Item = PlvNp_NextToken(Items, &Cursor);
            if (Item == nullptr || _wcsicmp(Item, ProviderName) == 0)
                continue;
            if (New[0] != 0)
                wcscat(New, u",");
            wcscat(New, Item);
        }
        PlvNp_FreeTokenList(Items);
        Done = PlvNp_WriteProviderOrder(New);
        if (Switches & 0x8)
            PlvNp_MsiLog(Install, 0,
                         Done ? u"After Removal: ProviderOrder='%ws'" : u"Failed to reset ProviderOrder to: '%ws'", New);
        PlvNp_Free(New);
    }
    PlvNp_Free(Old);
    return Done;
}

namespace {
// The installer's logging switches; none without an installer.
DWORD TrackSwitches(MSIHANDLE_NP Install)
{
    DWORD Switches = 0;
    if (Install != 0)
        PlvNp_MsiGetNumberProperty(Install, u"TRACKPROVORDEROPTIONS", &Switches);
    return Switches;
}
}

WIN32_EXPORT DWORD PLVNPSetupProviderOrder(MSIHANDLE_NP Install)
{
    PlvNp_InsertIntoProviderOrder(Install, TrackSwitches(Install));
    return 0;
}

WIN32_EXPORT DWORD PLVNPResetProviderOrder(MSIHANDLE_NP Install)
{
    PlvNp_RemoveFromProviderOrder(Install, TrackSwitches(Install));
    return 0;
}

WIN32_EXPORT DWORD PLVNPValidateServerUrl(void* Argument)
{
    (void)Argument;
    return 0;
}

// The exports by ordinal, as the module's definition file gives them.
namespace {
const WIN32_EXPORT_ORDINAL Exports[] = {
    {12, "NPGetConnection"},        {13, "NPGetCaps"},
    {17, "NPAddConnection"},        {18, "NPCancelConnection"},
    {30, "NPGetDirectoryType"},     {33, "NPOpenEnum"},
    {34, "NPEnumResource"},         {35, "NPCloseEnum"},
    {38, "NPAddConnection3"},       {40, "NPGetUniversalName"},
    {41, "NPGetResourceParent"},    {51, "NPFormatNetworkName"},
    {52, "NPGetResourceInformation"}, {53, "NPGetUser"},
    {500, "NPLogonNotify"},         {501, "NPPasswordChangeNotify"},
    {600, "PLVNPSetupProviderOrder"}, {601, "PLVNPResetProviderOrder"},
    {602, "PLVNPValidateServerUrl"}, {603, "PLVNPResolveHostIp"},
    {604, "PLVNPQueryProxy"},      {605, "PLVNPRespondToAuthChallenge"},
};
}
WIN32_EXPORT const WIN32_ORDINAL_TABLE Win32ModuleOrdinals = {Exports, sizeof Exports / sizeof Exports[0]};
