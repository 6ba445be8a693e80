// What plvexplorer did, as the test reads it: one line per step on standard
// output, its fields separated by tabs, texts in UTF-8.
#pragma once

#include "com/com.h"

#include <initializer_list>
#include <utility>
#include <string>

void Record(std::initializer_list<std::string> Fields);

std::string Utf8(const std::u16string& Text);
std::u16string Wide(const std::string& Text);
// "0x%08X".
std::string HrText(HRESULT Hr);
// "{...}".
std::string GuidText(const GUID& Guid);
// The words of the flags set, separated by commas; None when none is.
std::string FlagWords(DWORD Flags, std::initializer_list<std::pair<DWORD, const char*>> Words, const char* None);
