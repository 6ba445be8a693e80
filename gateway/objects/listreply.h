// What the listing requests share: the settings' list file cleared when a
// request is made, and the message of a reply that names an object without
// the information a list needs.
#pragma once

#include "support/wstring.h"

class CGatewaySettings;

// Deletes the settings' list file when lists are kept in a file, so that a
// stale list does not survive a request.
void ListRequest_DeleteStaleFile(CGatewaySettings* settings);
// A module text in a message box of the style; the box's answer.
int GatewayMessageBoxId(UINT style, UINT id);
// A parse that failed with LVOSTR_E_PARSEDATA tells the user once, unless
// error dialogs are off; markShown also records that a box was shown.
void ListRequest_ReportParseFailure(CGatewaySettings* settings, LONG parsed, BOOL markShown);
// Shows a module text in the request's status dialog, when it has one.
class CLvObject;
void ListRequest_ShowText(CLvObject* request, UINT id);
