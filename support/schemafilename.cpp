#include "support/schemafilename.h"

#include "support/safepath.h"

#include <cstring>

int SchemaCacheSafeClassName(const WCHAR* className, WString& name)
{
    // One safe component, one more character for a device name's "_".
    UINT Capacity = (UINT)wcslen(className) + 2;
    WCHAR* Out = name.Reserve(Capacity);
    if (Out == nullptr || !LocalName_SafeComponent(className, Out, (int)Capacity))
        return 0;
    // A run of dots inside the name would read as a folder step ("..")
    // wherever the name is cut apart.
    for (WCHAR* At = Out; *At != 0; At++)
        if (*At == u'.' && ((At > Out && At[-1] == u'.') || At[1] == u'.')) {
            WCHAR* Run = At;
            while (*Run == u'.')
                *Run++ = u'_';
            At = Run - 1;
        }
    return 1;
}

int SchemaCacheFileName(LONG serverId, const WCHAR* className, WString& name)
{
    if (className == nullptr)
        return name.Format(u"SCHEMA-%ld-*.dat", serverId);
    WString Safe;
    if (!SchemaCacheSafeClassName(className, Safe))
        return 0;
    return name.Format(u"SCHEMA-%ld-%s.dat", serverId, Safe.GetText());
}
