// The search-connector description files that point Explorer's search of a
// server map at the console's loopback port: one per map in the user's
// Searches folder, made from the installed template on first use and
// recorded under Install\SearchConnectors so they can be removed again.
#pragma once

#include "console/driveframe.h"

#include "lvservermap.h"

// The endpoint's port: Preferences\Search "Port", 8088 when unset.
DWORD ReadSearchPort();
// S_OK created, S_FALSE it exists already, 0x80070002 no template (or data
// folder), else the failing call's HRESULT. Path (260 characters, may be
// NULL) gets the file's path whenever the template was found.
HRESULT SetupSearchConnectorPerServer(ProtoFrame* frame, IServer* server, WCHAR* path);
// 1 when the map's file was removed (or was gone already) with its record, else 0.
int RemoveSearchConnectorPerServer(IServer* server);
// Every recorded file: the Windows error of the last that could not be
// deleted, else ERROR_PATH_NOT_FOUND.
DWORD RemoveSearchConnectors();
