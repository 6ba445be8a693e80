// The shell extension's per-process state: its instance, the options read
// once at the first class request or registration, the host program and the
// client's work-in-progress folder. Object and lock counts are the support
// framework's (ModuleObjectCount, ModuleLockCount).
#pragma once

#include "win32/win32.h"

// The bits of PlvShextModuleState::flags.
constexpr LONG PlvShextInitialised = 0x1;
constexpr LONG PlvShextHostExplorer = 0x2;
constexpr LONG PlvShextHostIExplore = 0x4;
constexpr LONG PlvShextAnnounced = 0x8;    // this process was announced to the reflector
constexpr LONG PlvShextLibrariesIntegration = 0x10;
constexpr LONG PlvShextPermissionsTab = 0x20;

constexpr int PlvShextWipChars = 130;

struct PlvShextModuleState {
    HINSTANCE instance;
    LONG flags;    // the bits above, changed atomically
    WCHAR wipFolder[PlvShextWipChars + 1];
    WORD wipFolderLength;    // 0 when the value is missing
    HMENU lastMenu;          // the menu the item context menu filled last
};

extern PlvShextModuleState PlvShextModule;

// The installer options key under HKEY_LOCAL_MACHINE.
extern const WCHAR PlvShextOptionsKey[];

// Runs once per process: starts the support library, reads the installer
// options and the work-in-progress folder, and notes the host program.
void PlvShextInit();
// The host flags (PlvShextHostExplorer, PlvShextHostIExplore) of a process
// whose image path is imagePath: its file name compared without case.
LONG PlvShext_HostFlags(const WCHAR* imagePath);
// A REG_DWORD value of the open key (key may be NULL); FALSE, value 0, when
// it is missing or of another type.
BOOL PlvShext_ReadDword(HKEY key, const WCHAR* name, DWORD* value);
