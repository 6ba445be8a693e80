// The console menu's driver switches: commands that toggle or set one
// numbered driver parameter, and the state of their items when a popup of
// the menu bar opens, read afresh from the running driver.
#pragma once

#include "console/driveframe.h"

// Trace parameter: the level in the low 16 bits, the event mask in the high 16.
constexpr ULONG MRXPARAM_TRACE = 23;
constexpr ULONG MRXPARAM_EVENTLOG = 24;

// TRUE when Id is one of the driver-parameter commands (it then ran).
BOOL RunDriverMenuCommand(ProtoFrame* Frame, HWND Window, WORD Id);

// Bit 0 clears the event mask, 0xFFFFFFFF sets all of it, any other flips
// that bit; the trace level's bits 8-15 are dropped.
HRESULT MrxSetTraceEvent(ProtoFrame* Frame, ULONG Bit);
HRESULT MrxSetTraceLevel(ProtoFrame* Frame, ULONG Level);

// The driver's directory cache, or its folder and file maps (More
// Places), cleared for every map of the user's store.
void OnClearDirectoryCache(ProtoFrame* Frame);
void OnClearMoreplaces(ProtoFrame* Frame);

// The driver-bound popups of the menu bar: Kernel Reflector, Kernel
// Settings and Troubleshooting; 1 when Menu was one of them.
LRESULT InitDriverMenuPopup(ProtoFrame* Frame, HMENU Menu, WORD Position);
