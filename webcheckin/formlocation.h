// Where a check-in form comes from: the form files installed on the client
// or the server's language folder, the locale tag of the server, and the
// server's session cookies handed to the browser before the form loads.
#pragma once

#include "lvservermap.h"

#include "support/wstring.h"

class CCheckinUIService;

// The server's forms are not used: servers before 3.0, servers from 6.0
// on with the forms installed, or the server's own "ControlParams" bit 0.
// noServerLocale (when asked for) is bit 16 of those flags: the server is
// not asked for its locale.
bool UsesLocalForms(IServer* server, bool* noServerLocale);
// The form URL of the service's request: its redirect form, else the form
// file of the request's form name in the local or the server's folder.
// lockdownLifted tells whether the local-machine lockdown was switched off
// for the local form's scripts; the caller restores it when the form is
// gone.
HRESULT GetFormURL(CCheckinUIService* service, WString& url, bool* lockdownLifted);
// The server's language list asked of the server and stored with its map.
HRESULT QueryServerLocales(IServer* server);
// The request's session cookies written for the form's site (scheme and
// host); E_INVALIDARG for a URL without "://" (local form files).
HRESULT PrepareFormCookies(IDispatch* requestServer, const WCHAR* formUrl);
// The local form folder (the client's Data folder, then
// "\Scripts\Forms\LvWebCheckinUI\").
bool LocalFormFolder(WString& folder);
