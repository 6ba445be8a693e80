// The console's small logging interface, and its implementation that
// appends lines to a log file in the user's temporary folder, for the
// installation and uninstallation steps that run without a console window.
#pragma once

#include "support/wstring.h"

class ProtoEventLogger {
public:
    // The folder (or NULL) below the temporary folder and the file name;
    // with a header the file starts anew with it.
    virtual bool Open(const WCHAR* folder, const WCHAR* name, const char* header) = 0;
    virtual void WriteLine(const char* text) = 0;
    virtual void WriteLineW(const WCHAR* text) = 0;
    virtual DWORD WriteFormat(const char* format, ...) = 0;
    // count -1: up to the terminator. 0 or the Win32 error.
    virtual DWORD Write(const char* text, int count) = 0;
    virtual DWORD WriteW(const WCHAR* text, int count) = 0;

protected:
    ~ProtoEventLogger() = default;
};

// Narrow texts are written as they are and wide ones as UTF-8, without a
// byte-order mark; lines end with a line feed and carry the UTC time. The
// file is opened and closed for every write, so what was written is on
// disk after each call. A temporary or log folder that cannot be had
// disables the logger: later writes succeed without effect.
class TempdirEventLogger : public ProtoEventLogger {
public:
    TempdirEventLogger();
    virtual ~TempdirEventLogger() = default;

    bool Open(const WCHAR* folder, const WCHAR* name, const char* header) override;
    void WriteLine(const char* text) override;
    void WriteLineW(const WCHAR* text) override;
    DWORD WriteFormat(const char* format, ...) override;
    DWORD Write(const char* text, int count) override;
    DWORD WriteW(const WCHAR* text, int count) override;

    WString Path;
    bool Enabled;
};
