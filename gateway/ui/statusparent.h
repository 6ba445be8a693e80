// The outside status object's parent window: the connection status dialog
// makes the object's own dialog a child of its owner and gives the
// activation back to that owner afterwards.
#pragma once

#include "com/com.h"

// The owner is the dialog's owner window, else the active window; without
// either the status object's dialog becomes TopMostDialog, else its
// ParentWindow is the owner and its CreateThread 0.
void ProgressDialog_AttachOwner(HWND dialog, IDispatch* statusObject);
// Activates the status object's ParentWindow when that is still a window.
void ProgressDialog_RestoreActiveWindow(IDispatch* statusObject);
