// The console's go-to-URL command: the dialog's address opened on the drive.
#pragma once

#include "console/driveframe.h"

// Runs the go-to-URL dialog over Parent; after OK opens the address's object
// on the mounted drive (its folder with it selected, or the store's verb on
// it) and keeps its title for the history. E_ABORT when the dialog was not
// answered OK; E_FAIL, with the reason shown as an alert, when the address
// leads to no object of the drive.
HRESULT DlgGotoLVUrl(ProtoFrame* Frame, HWND Parent);
