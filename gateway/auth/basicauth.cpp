// Basic, SiteMinder Basic and the driver's NTLM.
#include "gateway/auth/basicauth.h"

#include "gateway/auth/drivercred.h"
#include "gateway/base/gatewaytext.h"

#include <cstring>
#include <strings.h>

namespace {

// Takes the parameters of a new challenge; TRUE when the session had sent
// its credentials whole (they were rejected).
BOOL TakeChallenge(PlvAuthSession* session, const char* text)
{
    session->flags &= ~AuthFlag_Answered;
    session->challenge = text != NULL ? text : "";
    return (session->flags & AuthFlag_Complete) != 0;
}

}  // namespace

// A challenge that follows a complete answer counts as a rejection. Otherwise an empty text
// returns 0 and leaves the send flags alone, while parameters clear FirstSent and Complete so that
// Respond starts over.
int PlvBasicAuthSession::SetChallenge(const char* text)
{
    if (TakeChallenge(this, text)) {
        TakeRejection();
        return 1;
    }
    if (challenge.empty())
        return 0;
    flags = (flags & ~(AuthFlag_FirstSent | AuthFlag_Complete)) | AuthFlag_Challenged;
    return 1;
}

HRESULT PlvBasicAuthSession::Respond(std::string& out)
{
    PlvCredEntry& Working = Credential();
    if (!(flags & AuthFlag_FirstSent)) {
        // With no challenge yet, a known realm stands in for one: a Realm of Sales gives
        // realm="Sales". Without a realm there is nothing to answer, hence S_FALSE.
        if (challenge.empty()) {
            if (Working.Realm[0] == 0)
                return S_FALSE;
            challenge = "realm=\"" + CredText(Working.Realm) + "\"";
        }
        flags |= AuthFlag_FirstSent;
    }
    PutServerKey(Working);
    Working.Type = PLV_CRED_BASIC;
    HRESULT Result = DriverCred_RespondChallenge(&Working, challenge, out);
    if (FAILED(Result))
        return Result;
    // The driver's success alone is not enough: its text is kept only if the entry now holds both
    // a user and a password. Otherwise the text is wiped and MustPrompt lets the prompt run.
    if (Working.User[0] != 0 && Working.Password[0] != 0) {
        flags |= AuthFlag_Complete;
        return S_OK;
    }
    WipeString(out);
    flags |= AuthFlag_MustPrompt;
    return S_FALSE;
}

// Rebuilds the list cookie by cookie: "a=1; SMCHALLENGE=NO; b=2" becomes "a=1; b=2;
// SMCHALLENGE=YES". If one YES is found, the text stays as it was.
HRESULT SMBasicAuthSession::AdjustCookies(std::string& cookieText)
{
    std::string Kept;
    BOOL AlreadyYes = FALSE;
    size_t At = 0;
    while (At < cookieText.size()) {
        size_t End = cookieText.find(';', At);
        if (End == std::string::npos)
            End = cookieText.size();
        std::string Cookie = cookieText.substr(At, End - At);
        size_t Start = Cookie.find_first_not_of(' ');
        Cookie = Start == std::string::npos ? "" : Cookie.substr(Start);
        if (strncasecmp(Cookie.c_str(), "SMCHALLENGE=", 12) == 0) {
            if (strcasecmp(Cookie.c_str() + 12, "YES") == 0)
                AlreadyYes = TRUE;
        } else if (!Cookie.empty()) {
            Kept += Kept.empty() ? "" : "; ";
            Kept += Cookie;
        }
        At = End + 1;
    }
    if (AlreadyYes)
        return 1;
    cookieText = Kept.empty() ? "SMCHALLENGE=YES" : Kept + "; SMCHALLENGE=YES";
    return S_OK;
}

int PlvNTLMAuthSession::SetChallenge(const char* text)
{
    if (TakeChallenge(this, text)) {
        TakeRejection();
        return 1;
    }
    // A bare challenge opens the handshake, so the next Respond counts as the first message.
    if (challenge.empty()) {
        flags &= ~(AuthFlag_FirstSent | AuthFlag_Complete);
        return 1;
    }
    // Parameters answer a first message; if none was sent, they are refused with 0.
    if (!(flags & AuthFlag_FirstSent))
        return 0;
    flags |= AuthFlag_Challenged;
    return 1;
}

HRESULT PlvNTLMAuthSession::Respond(std::string& out)
{
    PlvCredEntry& Working = Credential();
    if (challenge.empty()) {
        // The first message starts from a zeroed entry, so no earlier account reaches the driver,
        // and the result replaces the working entry.
        PlvCredEntry Negotiate = {};
        Negotiate.Type = PLV_CRED_NTLM;
        PutServerKey(Negotiate);
        HRESULT Result = DriverCred_RespondChallenge(&Negotiate, "", out);
        if (FAILED(Result))
            return Result;
        Working = Negotiate;
        WipeText(&Negotiate, sizeof Negotiate);
    } else {
        HRESULT Result = DriverCred_RespondChallenge(&Working, challenge, out);
        if (FAILED(Result))
            return Result;
    }
    // The first pass sets FirstSent and the second Complete, which makes a further challenge a
    // rejection.
    flags |= (flags & AuthFlag_FirstSent) ? AuthFlag_Complete : AuthFlag_FirstSent;
    return S_OK;
}
