// A server's custom class found by the number the driver gives it: the
// server map's class enumerator walked, each class's typeId asked of the
// driver (LVOBJHANDLENUM), which console and reflector ask through their
// own device calls.
#pragma once

#include "support/wstring.h"
#include "win32/win32.h"

#include <functional>

struct IServer;

// The driver's class number of a class name: S_OK with *Number, S_FALSE
// when the driver gave none (the class is passed over), a failure ends the
// walk with it.
using CustomClassNumberOf = std::function<HRESULT(const WCHAR* Name, ULONG* Number)>;

// Visit with the typeId of each class of the server map's class
// enumerator, from its start; with BaseClass not 0 only classes of that
// base (and not the base itself). S_OK after the last, E_FAIL without an
// enumerator, else the first value of Visit other than S_OK. Seen tells
// whether the enumerator held any class.
HRESULT CustomClass_ForEach(IServer* Server, ULONG BaseClass, const std::function<HRESULT(const WCHAR*)>& Visit,
                            bool* Seen = nullptr);
// The typeId of the class numbered ClassNumber into Name; with BaseClass
// not 0 only classes of that base (and not the base itself) count. S_OK
// found, S_FALSE classes were examined and none matched (also when there
// were none to examine: Examined tells), E_FAIL without an enumerator, or
// the failure of NumberOf.
HRESULT CustomClass_FindName(IServer* Server, ULONG ClassNumber, ULONG BaseClass, const CustomClassNumberOf& NumberOf,
                             WString& Name, bool* Examined = nullptr);
// The class number in an LVOBJHANDLENUM answer of Returned bytes (8 wanted).
HRESULT CustomClass_AnswerNumber(const BYTE* Answer, DWORD Returned, ULONG* Number);
