// The gateway's status codes as the item operations write them to their
// status out-parameter: 0 success, 1 still running, negative failure.
#pragma once

#include "win32/win32.h"

constexpr LONG LVOSTR_SUCCESS = 0;
constexpr LONG LVOSTR_INPROG = 1;
constexpr LONG LVOSTR_NOCONNATTEMPT = 2;
constexpr LONG LVOSTR_NOCHANGE = 3;
constexpr LONG LVOSTR_NOEXACTMATCH = 4;           // a search found nothing
constexpr LONG LVOSTR_E_CANCEL = -1;            // the user cancelled
constexpr LONG LVOSTR_E_SKIP = -3;              // the user skipped the item
constexpr LONG LVOSTR_E_LIBOPEN = -30;          // a library's object could not be made
constexpr LONG LVOSTR_E_LOGIN_REFUSED = -103;  // the server refused the logon
constexpr LONG LVOSTR_E_LOGIN = -104;          // the logon failed
constexpr LONG LVOSTR_PARTIALSUCCESS = 6;
constexpr LONG LVOSTR_E_BUSY = -200;            // an earlier task of the item still runs
constexpr LONG LVOSTR_E_FAIL = -201;
constexpr LONG LVOSTR_E_PROPSNOTFOUND = -204;   // a loaded property is missing
constexpr LONG LVOSTR_E_SYSRES = -202;          // out of memory, object or thread not made
constexpr LONG LVOSTR_E_PLUGIN = -203;          // a library or its object missing
constexpr LONG LVOSTR_E_UPDATELINKS = -205;     // the link client properties were not written
constexpr LONG LVOSTR_E_OPENFILE = -210;
constexpr LONG LVOSTR_E_CREATEFILE = -211;
constexpr LONG LVOSTR_E_CREATEFOLDER = -220;
constexpr LONG LVOSTR_E_BADSEL = -221;
constexpr LONG LVOSTR_E_BADPARAM = -222;
constexpr LONG LVOSTR_E_PARSEDATA = -230;       // a request could not be built, a reply not read
constexpr LONG LVOSTR_E_DATACORRUPTED = -232;   // a file could not be read
constexpr LONG LVOSTR_E_PARSEREQUEST = -236;    // a file's content could not be converted
constexpr LONG LVOSTR_E_BADLINK = -500;         // an exception inside a request
constexpr LONG LVOSTR_E_UNKNOWN = -501;
constexpr LONG LVOSTR_E_HSTASH_READ = -610;     // the hierarchy cache was not read
constexpr LONG LVOSTR_E_HSTASH_WRITE = -611;    // the hierarchy cache was not written
constexpr LONG LVOSTR_E_CMDPROCESSING = -620;
