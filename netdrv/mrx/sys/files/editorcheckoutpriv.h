// What the editor check-out modules share: the node walk, the user's
// switch and the open's view of a node. The caller of each list helper
// holds PlvGlobalLock.
#pragma once

#include "editorcheckout.h"

#include "nt/nt.h"

struct PlvFobxExtension;

inline PlvEditorCheckout* Checkout_Of(PLIST_ENTRY Link) { return CONTAINING_RECORD(Link, PlvEditorCheckout, Link); }

// Tracking is off for the user (NULL: the global word).
BOOLEAN Checkout_TrackingOff(PlvDeviceState* State, const SysuserId* Key);
// Path equals Name, case ignored; a NULL Name counts as empty.
BOOLEAN Checkout_PathIs(const PlvEditorCheckout* Node, PCUNICODE_STRING Name);
BOOLEAN Checkout_SameUser(const PlvEditorCheckout* Node, const SysuserId* Key);
// The key HandleType_Lookup gives the handle text; 0 for none.
ULONGLONG Checkout_KeyOf(PCWSTR Handle);
// Copies Name into the node's image field, cut to 63 characters.
void Checkout_SetImage(PlvEditorCheckout* Node, PCWSTR Name);
// Moves the links of Taken's nodes off and frees them (no lock held).
void Checkout_FreeTaken(PLIST_ENTRY Taken);
