// The driver event name tables (eventnames.h).
#include "prefs/eventnames.h"

#include "netdrv/mrx/inc/plvmrxio.h"

namespace {

// Turns numeric fields of event-log entries into fixed texts by searching small constant tables.
// Each public function hands its own table to one shared linear search, along with the result for
// a value that has no entry, so the functions differ only in table and fallback. The results point
// to literals, so callers must not free them. Value is 64 bits wide so that one entry type holds
// both the negative cache scopes and the unsigned 32-bit control codes.
struct Name {
    LONGLONG Value;
    const WCHAR* Text;
};

// N is deduced from the array itself, so the loop fits any table length and entries can be added
// in any order; of two entries with the same value, the first wins. Arguments keep their sign when
// widened: a SHORT of -1 matches an entry of -1, while a ULONG of 0xFFFFFFFF becomes 4294967295
// and does not.
template <size_t N> const WCHAR* Find(const Name (&Table)[N], LONGLONG Value, const WCHAR* Otherwise)
{
    for (const Name& Entry : Table)
        if (Entry.Value == Value)
            return Entry.Text;
    return Otherwise;
}

const WCHAR Unknown[] = u"(UNKNOWN)";

// The values are single bits but are compared whole, so a combination such as 3 is not split into
// two names and falls back to "(UNKNOWN)".
const Name EventTypes[] = {
    {1, u"ERROR"}, {2, u"WARNING"}, {4, u"INFORMATION"}, {8, u"AUDIT_SUCCESS"}, {16, u"AUDIT_FAILURE"},
};

// The text for -8 is also the fallback of CacheScopeName, so the output alone does not tell -8
// from a value without an entry.
const Name CacheScopes[] = {
    {-9, u"DIRCACHE-NEXT"},     {-8, u"CURFOLDER"},        {-7, u"MOREPLACES"},
    {-6, u"WEBCHECKOUTS"},      {-5, u"WEBCHECKOUTPARENT"}, {-4, u"WEBCHECKOUTPFILE"},
    {-3, u"WORKFILE"},          {-2, u"DIRCACHE"},         {-1, u"REMOTE"},
};

const Name AuthResults[] = {
    {1, u"PwMustChange"},
    {2, u"InvalidSession"},
    {3, u"RevokedSession"},
    {4, u"ExpiredSession"},
    {5, u"AuthLevelTooLow"},
    {6, u"UnknownUser"},
    {7, u"UserDisabled"},
    {8, u"InvalidSessionId"},
    {9, u"InvalidSessionIp"},
    {10, u"CertificateRevoked"},
    {11, u"CRLOutOfDate"},
    {12, u"CertRevokedKeyCompromised"},
    {13, u"CertRevokedAffiliationChange"},
    {14, u"CertOnHold"},
    {15, u"TokenCardChallenge"},
    {16, u"ImpersonatedUserNotInDir"},
    {17, u"Anonymous"},
    {18, u"PwWillExpire"},
    {19, u"PwExpired"},
    {20, u"ImmedPWChangeRequired"},
    {21, u"PWChangeFailed"},
    {22, u"BadPWChange"},
    {23, u"PWChangeAccepted"},
    {24, u"ExcessiveFailedLoginAttempts"},
    {25, u"AccountInactivity"},
    {26, u"NoRedirectConfigured"},
    {27, u"ErrorMessageIsRedirect"},
    {28, u"Next_Tokencode"},
    {29, u"New_PIN_Select"},
    {30, u"New_PIN_Sys_Tokencode"},
    {31, u"New_User_PIN_Tokencode"},
    {32, u"New_PIN_Accepted"},
    {33, u"Guest"},
    {34, u"PWSelfChange"},
    {35, u"ServerException"},
    {36, u"UnknownScheme"},
    {37, u"UnsupportedScheme"},
    {38, u"Misconfigured"},
    {39, u"BufferOverflow"},
};

const Name RequestKinds[] = {
    {1, u"LOGIN"},           {2, u"LOGIN2CHECKIN"},   {3, u"CHANGEPASSWORD"}, {4, u"RELOGINUI"},
    {5, u"RELOGINSILENT"},   {6, u"QUERYDIR"},        {7, u"QUERYPROPS"},     {8, u"QUERYLOCK"},
    {9, u"DOWNLOAD"},        {10, u"READFILE"},       {11, u"UPLOAD"},        {12, u"UPLOADVERSION"},
    {13, u"UPLOADSEQ"},      {14, u"UPLOADDEFERRED"}, {15, u"CHECKINDEFERRED"}, {16, u"LOCK"},
    {17, u"UNLOCK"},         {18, u"LOCKDEFERRED"},   {19, u"SETPROPS"},      {20, u"RENAME"},
    {21, u"QUERYSYNC"},      {22, u"RESYNCPROPS"},    {23, u"DOWNLOAD2SYNC"}, {24, u"UPLOAD2SYNC"},
    {25, u"MKCOL"},          {26, u"DELETE"},         {27, u"MOVE"},          {28, u"SEARCH"},
};

// The codes in the order of their function numbers, from the driver's own
// constants; codes the driver handles beyond these have no name here.
#define CODE(Name) {IOCTL_PLVMRX_##Name, u"" #Name}
// CODE builds the number and the text from one token, so a name cannot drift away from its
// constant. A new code needs one more CODE entry and a higher count in the assertion below.
const Name ControlCodes[] = {
    CODE(ADDCONN),         CODE(GETCONN),         CODE(DELCONN),       CODE(GETLIST),         CODE(START),
    CODE(STOP),            CODE(REGUSER),         CODE(ADDMAP),        CODE(DELMAP),          CODE(GETMAP),
    CODE(GETMAPLIST),      CODE(COUNTMAPS),       CODE(FINDMAP),       CODE(LOADMAP),         CODE(SAVEMAP),
    CODE(SETHOSTADDR),     CODE(SETPARAM),        CODE(REPORTCHANGE),  CODE(GETPARAM),        CODE(ADDPROCMAP),
    CODE(CACHEFSPATH),     CODE(MSLOGIN),         CODE(U8ENCRYPT),     CODE(U8DECRYPT),       CODE(B64ENCODE),
    CODE(B64DECODE),       CODE(GETUSERCRED),     CODE(SETUSERCRED),   CODE(GETWEBUSERCRED),  CODE(PARSERESP),
    CODE(PARSECHAL),       CODE(RESPCHAL),        CODE(K2UREQ),        CODE(K2URESP),         CODE(K2UCANCEL),
    CODE(UNDOWEBCHECKOUT), CODE(CLEARDIRCACHE),   CODE(ADDFOLDERMAP),  CODE(REMOVEFOLDERMAP), CODE(COUNTFOLDERMAPS),
    CODE(GETFOLDERMAP),    CODE(CLEARFOLDERMAPS), CODE(ADDFILEMAP),    CODE(REMOVEFILEMAP),   CODE(COUNTFILEMAPS),
    CODE(GETFILEMAP),      CODE(CLEARFILEMAPS),   CODE(LISTWORKS),     CODE(LISTEDITS),       CODE(CHECKINWORK),
    CODE(LOCKWORK),        CODE(UNLOCKWORK),      CODE(CACHECONTROL),  CODE(QUERYOFFLINE),    CODE(DEBUGINFO),
    CODE(CONNECTIONINFO),  CODE(LVOBJHANDLENUM),
};
#undef CODE
// Stops the build when an entry is added or lost without adjusting the count: eleven rows of five
// and a last row of two make 57.
static_assert(sizeof(ControlCodes) / sizeof(ControlCodes[0]) == 57);

}  // namespace

const WCHAR* EventTypeName(USHORT Type) { return Find(EventTypes, Type, Unknown); }

// Unlike its neighbours, the fallback here is a real scope name: -10, 0 and 5 all give
// "CURFOLDER".
const WCHAR* CacheScopeName(SHORT Scope) { return Find(CacheScopes, Scope, u"CURFOLDER"); }

const WCHAR* AuthResultName(ULONG Result) { return Find(AuthResults, Result, Unknown); }

const WCHAR* RequestKindName(ULONG Kind) { return Find(RequestKinds, Kind, Unknown); }

// NULL instead of a text lets the caller tell an unnamed code apart and print its number, but it
// must be tested before the result is used as a string.
const WCHAR* IoctlName(ULONG Code) { return Find(ControlCodes, Code, NULL); }
