/*
 * Translates numeric codes by linear search through constant tables: status codes to names,
 * Winsock errors and HTTP statuses to string ids, and one set of error numbers to another. The
 * tables are never written, so the lookups need no lock. A code without an entry has its own
 * answer per lookup: its decimal text, 0, or the number itself.
 */
#include "gateway/base/gatewaytext.h"

#include <cstdio>

namespace {

struct StatusName {
    int Code;
    const char* Name;
};

// Searched in this order.
const StatusName StatusNames[] = {
    {0, "SUCCESS"}, {1, "INPROG"}, {2, "NOCONNATTEMPT"}, {3, "NOCHANGE"}, {4, "NOEXACTMATCH"}, {5, "NOTSTARTED"},
    {6, "PARTIALSUCCESS"}, {7, "PROCESSDELEGATED"}, {8, "PROCESSCLOSED"}, {-1, "E_CANCEL"}, {-2, "E_APPSELECT"},
    {-3, "E_SKIP"}, {-4, "E_STOP"}, {-5, "E_TIMEOUT"}, {-10, "E_LOCALLOCK"}, {-20, "E_CLIENTNOTFOUND"},
    {-30, "E_LIBOPEN"}, {-31, "E_LIBINIT"}, {-100, "E_SERVLOCKED"}, {-101, "E_SERVREADONLY"}, {-102, "E_SERVDOWN"},
    {-103, "E_LOGIN_REFUSED"}, {-104, "E_LOGIN"}, {-105, "E_UNHANDLEDREDIR"}, {-200, "E_BUSY"}, {-201, "E_FAIL"},
    {-202, "E_SYSRES"}, {-203, "E_MODNOTFOUND"}, {-204, "E_PROPSNOTFOUND"}, {-205, "E_UPDATELINKS"},
    {-210, "E_OPENFILE"}, {-211, "E_CREATEFILE"}, {-212, "E_READDATA"}, {-213, "E_WRITEDATA"}, {-220, "E_BADDIR"},
    {-221, "E_BADSEL"}, {-222, "E_BADPARAM"}, {-223, "E_BADLVCMD"}, {-224, "E_BADSCRCMD"}, {-225, "E_BADCONTEXT"},
    {-226, "E_VARNOTFOUND"}, {-230, "E_PARSEDATA"}, {-231, "E_DATAFORMAT"}, {-232, "E_DATACORRUPTED"},
    {-233, "E_DATAOBSOLETE"}, {-235, "E_PARSERESPONSE"}, {-236, "E_PARSEREQUEST"}, {-240, "E_OBJNOTFOUND"},
    {-250, "E_OPERATION"}, {-260, "E_MAPNOTFOUND"}, {-261, "E_MAPUNSPECIFIED"}, {-300, "E_WINSOCK"},
    {-400, "E_HTTP"}, {-500, "E_BADLINK"}, {-501, "E_UNKNOWN"}, {-502, "E_NOTIMPL"}, {-503, "E_MAXELEMENTS"},
    {-600, "E_DIRCACHE_READ"}, {-601, "E_DIRCACHE_WRITE"}, {-610, "E_HSTASH_READ"}, {-611, "E_HSTASH_WRITE"},
    {-620, "E_CMDPROCESSING"},
};

// The Winsock errors with a text, in the order of their string ids from 2641.
const int WinsockErrors[] = {
    10004, 10009, 10013, 10014, 10022, 10024, 10035, 10036, 10037, 10038, 10039, 10040, 10041,
    10042, 10043, 10044, 10045, 10046, 10047, 10048, 10049, 10050, 10051, 10052, 10053, 10054,
    10055, 10056, 10057, 10058, 10059, 10060, 10061, 10062, 10063, 10064, 10065, 10066, 10067,
    10068, 10069, 10070, 10071, 10101, 10093, 10091, 10092, 11001, 11002, 11003, 11004,
};
// The id is this number plus the position in WinsockErrors: 10004 at index 0 gives 2641, 10101 at
// index 43 gives 2684. An error inserted in the middle would shift the texts of those after it; a
// new one belongs at the end, with the next string id.
constexpr UINT FirstWinsockText = 2641;

struct CodeMap {
    int From;
    int To;
};

// Pairs are spelled out because the ids do not follow the order of the statuses: 303 gives 2621,
// but 304 gives 2631.
const CodeMap HttpTexts[] = {
    {200, 2613}, {201, 2614}, {202, 2615}, {203, 2616}, {204, 2617}, {207, 2640}, {300, 2618},
    {301, 2619}, {302, 2620}, {303, 2621}, {304, 2631}, {400, 2622}, {401, 2623}, {402, 2632},
    {403, 2633}, {404, 2624}, {405, 2625}, {406, 2634}, {407, 2626}, {408, 2635}, {409, 2636},
    {410, 2637}, {411, 2638}, {500, 2627}, {501, 2639}, {502, 2628}, {503, 2629}, {504, 2630},
};

const CodeMap RuntimeErrors[] = {
    {2, 2},   {7, 56},  {8, 11},  {9, 6},   {10, 1067}, {11, 8},  {12, 8},  {13, 5},
    {17, 80}, {18, 11}, {22, 87}, {24, 4},  {28, 29},   {33, 33}, {34, 87}, {36, 1131},
};

}  // namespace

// The result is not the caller's to free. A name from the table stays valid for good; the decimal
// text of an unlisted code, such as "-999", lasts until the same thread asks for another unlisted
// code.
const char* LvOstraStatusName(int code)
{
    for (const StatusName& Entry : StatusNames)
        if (Entry.Code == code)
            return Entry.Name;
    // Twelve characters hold the longest int, "-2147483648", with its terminator.
    static thread_local char Decimal[12];
    snprintf(Decimal, sizeof(Decimal), "%d", code);
    return Decimal;
}

UINT LvErrorToStringId(int code)
{
    for (UINT Index = 0; Index < sizeof(WinsockErrors) / sizeof(WinsockErrors[0]); Index++)
        if (WinsockErrors[Index] == code)
            return FirstWinsockText + Index;
    return 0;
}

UINT HttpStatusToStringId(int status)
{
    for (const CodeMap& Entry : HttpTexts)
        if (Entry.From == status)
            return (UINT)Entry.To;
    return 0;
}

// 13 becomes 5 and 17 becomes 80, while an unlisted number such as 1 comes back unchanged, so the
// result alone does not tell whether an entry was found.
int MapWin32ErrorToLvError(int n)
{
    for (const CodeMap& Entry : RuntimeErrors)
        if (Entry.From == n)
            return Entry.To;
    return n;
}
