// The console's control of the two pieces the drive needs running: the
// driver service PLVMRX and the user's reflector plvk2u; the elevated
// re-run when the service manager refuses a filtered administrator; and the
// console's small calls into the driver's control device (allocation
// statistics, a map's logon token). Everything runs on the main thread and
// logs through the frame with the event class DRVUILOG_PROGRAM.
#pragma once

#include "console/driveframe.h"

class AString;

class DriverServiceControl {
public:
    explicit DriverServiceControl(ProtoFrame* frame);

    // 0 on success, also when an elevated re-run was launched; else the
    // Win32 error of the service manager.
    DWORD StartMrxService();
    // Stops the service and waits, bounded, until it has stopped; 0, also
    // when an elevated re-run was launched, else the Win32 error.
    DWORD StopMrxService();
    // 0 when the reflector runs (already, or newly started); else the
    // process-creation error.
    DWORD StartReflectorProcess();
    // 1 when the reflector's window was found and WM_CLOSE posted.
    int StopReflectorProcess();
    // 12: administrator rights needed; 5: the re-run could not be
    // launched; 3: PLVNP.DLL missing; else what PLVNPSetupProviderOrder answered.
    int FixupNetProviderOrder(int fromCommandLine);

    // Driver diagnostics and the logon token (driverdiag.cpp).
    HRESULT MrxGetAllocStats(BYTE (&answer)[160]);
    // E_NOTIMPL when the driver answered without data.
    HRESULT MrxGetAllocDetails(BYTE* answer, DWORD size);
    void OnShowDriverAllocDetails();
    // Plain Win32 codes: 0, 8 no memory, 87 a password of 40 or more
    // characters, else the device's error.
    DWORD SaveLVAuthToken(ULONG handle, const WCHAR* serverName, const WCHAR* password, const char* token);

    // The reflector's window as the last lookup found it.
    HWND ReflectorWindow;
    ProtoFrame* Frame;    // not owned

private:
    HWND FindReflectorWindow();
    DWORD ServiceStateWait(DWORD wanted);
};

// The reflector's message-only window.
extern const WCHAR ReflectorWindowClass[];
extern const WCHAR ReflectorWindowTitle[];

// The driver's text encryption and decryption (the "-encrypt"/"-decrypt"
// switches and the frame's EncryptText/DecryptText): 0 and the driver's
// answer in out, else the error as an HRESULT and out untouched.
HRESULT MrxEncryptText(const WCHAR* text, AString& out);
HRESULT MrxDecryptText(const WCHAR* text, AString& out);
