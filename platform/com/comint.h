// What the COM stand-in's files share: class keys as COM reads them.
#pragma once

#include "com.h"

#include <string>

// Opens HKEY_CURRENT_USER\Software\Classes\<SubKey> for reading, else
// HKEY_CLASSES_ROOT\<SubKey>: a per-user registration comes first.
LSTATUS Com_OpenClassKey(const std::u16string& SubKey, HKEY* Key);
// A REG_SZ or REG_EXPAND_SZ value (expanded) of an open key.
bool Com_QueryString(HKEY Key, LPCWSTR Name, std::u16string& Text);
// A value of the class key found by Com_OpenClassKey.
bool Com_QueryClassString(const std::u16string& SubKey, LPCWSTR Name, std::u16string& Text);
// "{...}" of a GUID.
std::u16string Com_GuidText(const GUID& Guid);
