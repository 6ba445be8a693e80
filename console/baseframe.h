// The part of the frame that needs no window: the program flags, the
// product folders, the user key, the OS version and the administrator
// state. Base of the main window and of the text console.
#pragma once

#include "console/driveframe.h"
#include "win32/win32account.h"

#include <atomic>

class DriveUiBaseFrame : public ProtoFrame {
public:
    DriveUiBaseFrame();
    DriveUiBaseFrame(const DriveUiBaseFrame&) = delete;
    DriveUiBaseFrame& operator=(const DriveUiBaseFrame&) = delete;

    DWORD GetFlags() override;
    DWORD ModifyFlags(DWORD ClearMask, DWORD SetBits) override;
    BOOL GetProgramsFolder(WString& Out) override;
    BOOL GetDataFolder(WString& Out) override;
    void GetUserNameUpper(SysuserId* Out) override;
    int GetOsVersion(WORD* Major, WORD* Minor, WORD* Build, WORD* Platform) override;
    BOOL RunElevated(const WCHAR* Parameters) override;
    WORD IsAdministrator() override;
    WORD IsElevated() override;
    FrameLink* GetLink() override;
    HANDLE GetMutex() override;

    struct RegistryVersion {
        WORD Major, Minor, Build, ReleaseId;
    };
    const RegistryVersion& GetRegistryVersion() const { return OsRegistryVersion; }

protected:
    ~DriveUiBaseFrame();

    // Other threads (status windows, the delay dialog) change flags too.
    std::atomic<DWORD> Flags;
    HANDLE Mutex;
    FrameLink Link;
    OSVERSIONINFOW OsVersionInfo;
    RegistryVersion OsRegistryVersion;
    struct {
        WORD IsAdministrator;
        WORD IsElevated;
    } AdminState;
};
