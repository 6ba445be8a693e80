// The saved connections of a map session (PlvSavedConnections in
// mapsession.h): idle kept-alive connections that the next exchange of the
// session takes over, and the senders that use them. A connection enters a
// free slot after a successful exchange, leaves it when it is reused, and is
// closed when it is found disconnected or expired, when every slot is taken,
// or when the session's saved connections are reset.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "mapsession.h"
#include "plvhttpclient.h"

// Every slot free, the mode on (1).
void PlvSavedConnections_Init(PlvMapSession* Session);
// Switches the mode from 1 to 0 and closes every saved connection (not
// abortively, outside the lock); TakeMutex FALSE when the caller holds the
// session's lock. Nothing happens when the mode is already 0, so of two
// concurrent resets only one collects the slots.
void PlvSavedConnections_Reset(PlvMapSession* Session, BOOLEAN TakeMutex);

// Fills Connection with the first saved connection that is still usable:
// a disconnected one is closed and ends the search (FALSE); one whose last
// 2xx reply is older than ConnectionExpirySeconds (0: no limit) is closed
// and the next slot tried. The taken connection is marked reused and gets
// its parked TLS session back.
BOOLEAN PlvSavedConnection_TryReuse(PlvMapSession* Session, HttpClientSocket* Connection);
// Parks the connection's TLS session with its socket and puts the socket in
// the first free slot: TRUE. FALSE without a connected socket, or when every
// slot is taken: then the connection is closed and its socket set to -1.
BOOLEAN PlvSavedConnection_Save(PlvMapSession* Session, HttpClientSocket* Connection);

// The exchange on a saved connection or a fresh kept-alive one. A reused
// connection the server closed costs one silent re-send; a first send that
// timed out without any reply is tried again on fresh connections (three
// times for requests with HTTP_REQUEST_RSC, else once) 500 ms apart.
NTSTATUS PlvHttp_SendWithSavedConnection(PlvMapSession* Session, HttpExchange* Exchange);
// PlvHttp_SendWithSavedConnection while the session's mode is on; else a
// fresh connection, which after success switches the mode on and is saved
// unless the session never saves connections. STATUS_INTERNAL_ERROR
// without a map session.
NTSTATUS PlvHttp_SendForContext(PRX_CONTEXT RxContext, HttpExchange* Exchange);
// The sender of the request functions without a request context: saved
// connections while the mode is on, else one fresh connection.
NTSTATUS PlvHttp_SendForSession(PlvMapSession* Session, HttpExchange* Exchange);
