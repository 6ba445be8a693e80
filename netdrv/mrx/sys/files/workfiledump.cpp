// The create-parameter dump of a work-file create, for the trace log.
#include "workfile.h"

#include "logname.h"
#include "settings.h"

// Formats the five parameters of a create into Text, each as eight hex digits with its readable
// form, and answers FALSE with Text untouched when the dump option is off.
BOOLEAN PlvDumpCreateParameters(ULONG Disposition, ULONG CreateOptions, ACCESS_MASK DesiredAccess, ULONG ShareAccess,
                                ULONG FileAttributes, AString* Text)
{
    if ((PlvTroubleshootOptions & PLV_TROUBLESHOOT_DUMP_CREATE) == 0)
        return FALSE;
    AString Names[4];
    // All texts must be alive at once for the single print below, so each of the four that are
    // built gets a string of its own.
    AString_InitArray(Names, ARRAYSIZE(Names));
    BOOLEAN Done = AString_Printf(
        Text, 0xFFFF,
        " CreateDisposition: %08X (%s)\r\n CreateOptions: %08X (%s)\r\n AccessMask: %08X (%s)\r\n"
        " ShareAccess: %08X (%s)\r\n FileAttributes: %08X (%s)\r\n",
        Disposition, Log_CreateDispositionName(Disposition), CreateOptions,
        Log_CreateOptionsText(CreateOptions, &Names[0]), DesiredAccess, Log_AccessMaskText(DesiredAccess, &Names[1]),
        ShareAccess, Log_ShareAccessText(ShareAccess, &Names[2]), FileAttributes,
        Log_FileAttributesText(FileAttributes, &Names[3]));
    AString_FreeArray(Names, ARRAYSIZE(Names));
    return Done;
}
