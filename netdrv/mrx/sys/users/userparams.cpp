/*
 * Reads and writes the preferences that exist both per user and for the machine. A read tries the
 * user's own value first and falls back to the machine's. A write goes to one place only, chosen
 * by the key, and brings a user's value into range before storing it.
 */
#include "userparams.h"

#include "config.h"
#include "userconfig.h"

namespace {

// Indexed by PlvUserParam, so the order must follow the enum: index 5, the refresh interval, is
// number 95.
constexpr ULONG Numbers[PlvUserParam_Count] = {85, 86, 87, 88, 93, 95, 108};
constexpr ULONG MaxInterval = 0xFFFF;

ULONG MachineValue(PlvDeviceState* State, PlvUserParam Param)
{
    if (Param == PlvUserParam_RefreshInterval)
        return State->DefaultRefreshInterval;
    ULONG Value = 0, Type;
    Config_GetParam(State, Numbers[Param], &Value, &Type);
    return Value;
}

}  // namespace

BOOLEAN UserParam_Find(ULONG Number, PlvUserParam* Param)
{
    for (UCHAR i = 0; i < PlvUserParam_Count; i++) {
        if (Numbers[i] == Number) {
            *Param = (PlvUserParam)i;
            return TRUE;
        }
    }
    return FALSE;
}

BOOLEAN UserParam_IsMachineKey(const SysuserId* Key) { return Key->Name[0] == 0 || UserKey_IsGlobal(Key); }

ULONG UserParam_Get(PlvDeviceState* State, const SysuserId* Key, PlvUserParam Param)
{
    ULONG Value;
    // The NULL test must come first, because UserParam_IsMachineKey reads through the key.
    if (Key != NULL && !UserParam_IsMachineKey(Key) && UserConfig_GetParamValue(State, Key, Param, &Value))
        return Value;
    return MachineValue(State, Param);
}

ULONG UserParam_GetForMap(PlvDeviceState* State, const PlvMapSession* Session, PlvUserParam Param)
{
    return UserParam_Get(State, Session != NULL && Session->ServerMap != NULL ? &Session->ServerMap->SysuserId : NULL,
                         Param);
}

NTSTATUS UserParam_Set(PlvDeviceState* State, const SysuserId* Key, PlvUserParam Param, ULONG Value)
{
    // Checked before the cast to USHORT below, which would turn 0x10000 into 0.
    if (Param == PlvUserParam_RefreshInterval && Value > MaxInterval)
        return STATUS_INVALID_PARAMETER;
    if (UserParam_IsMachineKey(Key)) {
        if (Param != PlvUserParam_RefreshInterval)
            return Config_SetParam(State, Numbers[Param], Value);
        State->DefaultRefreshInterval = (USHORT)Value;
        return STATUS_SUCCESS;
    }
    // For the certificate choice 0 and 1 stay and 7 becomes 2; for a switch 3 becomes 1 and 2
    // becomes 0.
    if (Param == PlvUserParam_ClientCert)
        Value = Value > 1 ? 2 : Value;
    else if (Param != PlvUserParam_RefreshInterval)
        Value &= 1;
    return UserConfig_SetParamValue(State, Key, Param, Value);
}
