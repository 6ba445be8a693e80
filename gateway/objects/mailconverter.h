// The outside mail conversion object (its class and interface in
// outside/outside.idl): the ProgID the gateway creates it by.
#pragma once

#include "com/com.h"
#include "outside.h"

inline constexpr WCHAR MailConverter_ProgId[] = u"LvMailMsgLib.LvMapiPropParser";
