// A host for the authentication handlers' tests: it keeps the log lines,
// answers the settings the handlers read and does the SSPI work over a
// session list of its own; what these handlers never ask of a host fails.
#pragma once

#include "quietframe.h"
#include "reflector/sspauth.h"

#include "crt/crt.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

class AuthTestHost : public QuietFrame {
public:
    DWORD Flags = 0;
    DWORD AuthOptions = 0;
    CppObjList<PlvSspAuthSession> Sessions;
    std::vector<std::string> Lines;
    bool Logged(const std::string& Text) const
    {
        for (const std::string& Line : Lines)
            if (Line.find(Text) != std::string::npos)
                return true;
        return false;
    }

    DWORD GetFlags() override { return Flags; }
    void LogTextA(DWORD, const char* Text) override { Lines.push_back(Text); }
    void LogFormatA(DWORD, const char* Format, ...) override
    {
        va_list Args;
        va_start(Args, Format);
        char Line[4096];
        int N = _vsnprintf(Line, sizeof Line - 1, Format, Args);
        va_end(Args);
        Line[N >= 0 ? N : sizeof Line - 1] = 0;
        Lines.push_back(Line);
    }
    void LogDump(DWORD, const WCHAR* Label, const void*, ULONG Length, ULONG Lines_) override
    {
        Lines.push_back("dump " + std::string(WString(Label).GetNarrow()) + " " + std::to_string(Length) + " " +
                        std::to_string(Lines_));
    }
    HRESULT SspiAuthenticateWebUser(const BYTE* Payload, ULONG Room, ByteBuffer& Token) override
    {
        return PlvSsp_AuthenticateWebUser(this, AuthOptions, Sessions, Payload, Room, Token);
    }
};
