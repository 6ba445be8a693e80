#include "support/schemafilename.h"

#include <cstring>

namespace {

const WCHAR* const DeviceNames[] = {u"CON",  u"PRN",  u"AUX",  u"NUL",  u"CONIN$", u"CONOUT$", u"COM0", u"COM1",
                                    u"COM2", u"COM3", u"COM4", u"COM5", u"COM6",   u"COM7",    u"COM8", u"COM9",
                                    u"LPT0", u"LPT1", u"LPT2", u"LPT3", u"LPT4",   u"LPT5",    u"LPT6", u"LPT7",
                                    u"LPT8", u"LPT9"};

bool NotInFileName(WCHAR c) { return c < 0x20 || wcschr(u"\\/:*?\"<>|", c) != nullptr; }

// A name that the file system takes for a device: the device name alone,
// or followed by blanks or by a dot and anything.
bool IsDeviceName(const WCHAR* name)
{
    for (const WCHAR* Device : DeviceNames) {
        size_t Length = wcslen(Device);
        if (_wcsnicmp(name, Device, Length) != 0)
            continue;
        const WCHAR* Rest = name + Length;
        while (*Rest == u' ')
            Rest++;
        if (*Rest == 0 || *Rest == u'.')
            return true;
    }
    return false;
}

}  // namespace

int SchemaCacheSafeClassName(const WCHAR* className, WString& name)
{
    size_t Length = wcslen(className);
    bool Device = IsDeviceName(className);
    WCHAR* Out = name.Reserve((UINT)(Length + (Device ? 2 : 1)));
    if (Out == nullptr)
        return 0;
    if (Device)
        *Out++ = u'_';
    for (size_t I = 0; I < Length; I++) {
        WCHAR C = className[I];
        bool DotRun = C == u'.' && ((I > 0 && className[I - 1] == u'.') || className[I + 1] == u'.');
        Out[I] = NotInFileName(C) || DotRun ? u'_' : C;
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
