// Server items opened through the client namespace of the desktop
// integration: its folder found among the desktop's or Computer's
// children, and that folder or the child folder of a server map
// shell-executed.
#pragma once

#include "console/driveframe.h"
#include "support/shell/kvtfolder.h"

// S_OK and the namespace folder; E_NOINTERFACE when no child answers for
// it, E_UNEXPECTED when the folder (desktop, Computer) or its children
// cannot be had.
HRESULT FindKvtFolderOnDesktop(ILvKvtFolder** Folder);
HRESULT FindKvtFolderInComputer(ILvKvtFolder** Folder);

// Opens the namespace's child folder of the item type whose server map has
// the instance id. 0 when it opened or the namespace has no children;
// otherwise the last child's outcome: 1 it did not match, or the failure
// that kept it from being bound; the failure to find the namespace or to
// list its children as it came.
HRESULT OpenLVVEK(ProtoFrame* Frame, int TypeNumber, ULONG InstanceId);

// The namespace's own folder opened in the shell; without the namespace,
// the shell is given its class's name. 0, or why it did not open.
HRESULT OpenKvtNamespaceFolder();
