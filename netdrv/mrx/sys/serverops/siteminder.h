// Recognising the pages of a single-sign-on front end that stands before
// the server: its HTML login form and its log-off cookie.
#pragma once

#include "nt/nt.h"
#include "plvhttpclient.h"

// Reasons of the front end ("SMAUTHREASON=").
constexpr ULONG SITEMINDER_REASON_MUST_CHANGE = 1;
constexpr ULONG SITEMINDER_REASON_SESSION_EXPIRED = 4;
constexpr ULONG SITEMINDER_REASON_PASSWORD_EXPIRED = 19;

// A reply body in memory of type "text/html..." that holds the form field
// NAME="AUTOSUBMIT" and after it NAME="SMPostPreserve" (exact case). The
// number after "SMAUTHREASON=" becomes the reason of the exchange's
// authentication parameters (made when missing).
BOOLEAN PlvSiteMinder_IsLoginForm(HttpExchange* Exchange);
// For exchanges whose authentication parameters have the single-sign-on
// method: a Set-Cookie "SMSESSION" valued LOGGEDOFF (any case), else the
// login form.
BOOLEAN PlvSiteMinder_CheckResponse(HttpExchange* Exchange);
