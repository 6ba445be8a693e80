/*
 * Loads the gateway library from the Programs folder and passes three values decoded from a bit
 * mask to its SetParam export.
 */
#include "console/gatewayparams.h"

#include "support/extlibrary.h"
#include "support/lvsupcore.h"

#include <cstring>

namespace {

using SetParamExport = HRESULT (*)(DWORD, GatewayParamBlock*);

}

int CallGatewaySetParam(int Flags)
{
    WCHAR Path[MAX_PATH] = {};
    // The 16 characters held back cover a backslash, the 13-character library name and its null.
    int Length = LvsupModuleCore.CopyProgramsFolder(Path, MAX_PATH - 16);
    if (Length == 0)
        return 0;
    if (Path[Length - 1] != u'\\')
        Path[Length++] = u'\\';
    static const WCHAR Name[] = u"LVGateway.dll";
    memcpy(Path + Length, Name, sizeof Name);
    ExternalLibrary Gateway(Path);
    SetParamExport SetParam = NULL;
    if (Gateway.GetHandle() == NULL || !BindExport(Gateway.GetHandle(), "SetParam", SetParam))
        return 0;
    // Flags 0x6 gives parameter 1 the value 0, parameter 2 the value 7 and parameter 4 the value
    // 1.
    const DWORD Values[][2] = {
        {1, (DWORD)(Flags & 0x1)}, {2, (Flags & 0x2) ? 7u : 0u}, {4, (DWORD)((Flags & 0x4) >> 2)}};
    for (const auto& Param : Values) {
        DWORD Value = Param[1];
        GatewayParamBlock Record = {sizeof Value, &Value};
        SetParam(Param[0], &Record);
    }
    return 1;
}
