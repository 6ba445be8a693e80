// The Login command: a POST of the XML login body with the user name,
// password and domain of the operation; the reply's user handle
// ("Lumavault-Handle") and cookies open the server session. PlvHttp_Login
// serves a file-system request; PlvHttp_NRExLogin the express logins and
// workers, and also answers HTTP authentication challenges.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "mapsession.h"
#include "plvhttpclient.h"

struct PlvDeviceState;

// Answered challenges: PlvHttp_NRExLogin sends at most this many Login
// requests, and every login chooses a method again only while the tracking
// step is below PLV_LOGIN_CHALLENGE_STEPS.
constexpr ULONG PLV_LOGIN_ATTEMPTS = 5;
constexpr ULONG PLV_LOGIN_CHALLENGE_STEPS = 3;

// The login status of a reply's HTTP status: 200 gives 0; 401 and 407
// STATUS_LOGON_FAILURE, the challenge moving into Op->ChallengeAuth; 503
// STATUS_SERVER_DISABLED; any other STATUS_NETWORK_CREDENTIAL_CONFLICT.
NTSTATUS PlvLogin_StatusFromReply(HttpExchange* Exchange, PlvServerOp* Op);
// The map's authentication byte for a challenge's methods: NTLM 0x1, else
// Basic 0x10, else the single-sign-on form 0x40, else 0.
ULONG PlvLogin_AccessForChallenge(ULONG AuthMethod);

// Op is a login-family operation set up by PlvServerOp_InitForLogin.
NTSTATUS PlvHttp_Login(PRX_CONTEXT RxContext, PlvServerOp* Op);
NTSTATUS PlvHttp_NRExLogin(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op);
// Fills the operation's AuthParams from the map's method and credentials
// (logins and directory queries); see the source for the order.
void PlvRequest_LoadCredentials(PlvServerOp* Op, PlvDeviceState* State, PlvMapSession* Session);
