// File-system run-time routines of the kernel stand-in: name matching.
#pragma once

#include "ntdef.h"

// The DOS wildcards a file-system name expression may hold besides '*' and
// '?' (the I/O manager turns a DOS pattern into them).
#define DOS_STAR ((WCHAR)'<')  // any characters up to the last '.' of the name
#define DOS_QM ((WCHAR)'>')    // one character, or none at a '.' or the name's end
#define DOS_DOT ((WCHAR)'"')   // a '.', or none at the name's end

// TRUE when Name matches Expression. With IgnoreCase the expression must be
// upper case already; the name is upper-cased through our table. UpcaseTable
// is not used (pass NULL).
BOOLEAN FsRtlIsNameInExpression(PCUNICODE_STRING Expression, PCUNICODE_STRING Name, BOOLEAN IgnoreCase,
                                PWCH UpcaseTable);
