// The console's calls that set and read the driver's parameters. Each call
// opens the control device for itself and holds the frame's driver-call
// flag (0x1000) while it runs, which holds back the draining of the
// messaging queue.
#pragma once

#include "console/driveframe.h"

// Sets DRVUIFLAG_DRIVERCALL for its life when it was clear, and clears it
// again on every way out.
class DriverCallFlag {
public:
    explicit DriverCallFlag(ProtoFrame* Frame);
    ~DriverCallFlag();
    DriverCallFlag(const DriverCallFlag&) = delete;
    DriverCallFlag& operator=(const DriverCallFlag&) = delete;

private:
    ProtoFrame* m_frame;
    BOOL m_set;
};

// Win32 errors of the device as HRESULTs: (code AND 0xFFFF) OR 0x80070000.
HRESULT MrxHresultOf(DWORD Error);

// Parameter numbers the console sets and reads.
enum : ULONG {
    MRXPARAM_STARTED = 1,            // the console's start-up is done
    MRXPARAM_WWWLOGINCANINTERRUPT = 2,
    MRXPARAM_LVLOGINCANINTERRUPT = 3,
    MRXPARAM_INTERACTIVECHECKIN = 4,
    MRXPARAM_WRITERESTRICTED1 = 14,
    MRXPARAM_WRITERESTRICTED2 = 15,
    MRXPARAM_WRITERESTRICTEDALL = 16,
    MRXPARAM_DEFERUNTILAPPEXITS = 25,
    MRXPARAM_IGNORETEMPSSLCERT = 28,
    MRXPARAM_LOGONMODE5 = 32,
    MRXPARAM_SKIPUI = 33,
    MRXPARAM_WEBCHECKOUTIE = 61,
    MRXPARAM_EXTENDEDAUTOREFRESH = 62,
    MRXPARAM_USERSWITCH = 69,
    MRXPARAM_AUTOREFRESH = 86,
    MRXPARAM_AUTOREFRESHSUSPENDED = 96,
    MRXPARAM_QUIET = 0x80000000,     // GetMrxParam: log with DRVUILOG_DRIVERQUIET
};

class MrxMan {
public:
    explicit MrxMan(ProtoFrame* Frame);

    // Type 1 is a flag (value 0 or 1); type 4 sends Text after the value.
    HRESULT UpdateMrxParam(ULONG Id, ULONG Type, ULONG Value, const WCHAR* Text);
    // Value untouched unless the driver answered.
    HRESULT GetMrxParam(ULONG Id, ULONG* Value, const WCHAR* Text);
    HRESULT ToggleMrxParam(ULONG Id);

    // The reflector's window as the last lookup found it.
    HWND ReflectorWindow;
    ProtoFrame* Frame;    // not owned
};
