// The options the console toggles under Preferences: the reflector's
// authentication option (Preferences\Reflector AuthOptions, bit 0, which
// the reflector reloads when told) and the shell-integration option bits
// (Preferences\General ShellIntegrationOptions). Each change is logged.
#pragma once

#include "console/driveframe.h"

DWORD ReadReflectorAuthOptions();
void ToggleReflectorAuthOption(ProtoFrame* frame);
// Tells a running reflector (WM_COPYDATA code 6, "AuthOptions") to reload
// that settings section.
void SendAuthOptionsToReflector(ProtoFrame* frame);

DWORD ReadShellIntegrationOptions();
// Bit 0x20000; nobody is notified.
void ToggleShellIntegrationOptionFlag(ProtoFrame* frame);
// Sets the mask's bits when mask AND value is non-zero, else clears them;
// the result of the registry write.
LSTATUS SetShellIntegrationOptionFlag(ProtoFrame* frame, DWORD mask, DWORD value);
