/*
 * Forwards a user's removal to the directory cache's routine, if set, ignoring its status.
 */
#include "dircache.h"

PlvDirectoryCacheServices PlvDirectoryCacheHooks;

NTSTATUS PlvDirectoryCache_RemoveUser(PlvDeviceState* State, const SysuserId* Key)
{
    if (PlvDirectoryCacheHooks.RemoveUser != NULL)
        PlvDirectoryCacheHooks.RemoveUser(State, Key);
    return STATUS_SUCCESS;
}
