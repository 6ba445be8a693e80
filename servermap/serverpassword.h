// The server's password rules as the 24-byte structure that
// RetrievePasswordPolicy hands out and the change-password dialog checks
// a new password with.
#pragma once

#include "win32/win32.h"

struct PasswordPolicyRecord {
    DWORD Size;                 // 24; a structure handed in with another size is left alone
    DWORD InactivityMinutes;    // time_interval_for_inactive_sessions
    DWORD MinimumLength;        // minimum_password_length
    DWORD Reserved;
    DWORD Rules;                // PolicyRule bits
    DWORD AgingDays;            // password_aging_interval
};
static_assert(sizeof(PasswordPolicyRecord) == 24, "the policy structure is 24 bytes");

constexpr DWORD PolicyRuleAlpha = 0x1;
constexpr DWORD PolicyRuleNumeric = 0x2;
constexpr DWORD PolicyRulePunctuation = 0x4;
constexpr DWORD PolicyRuleMixedCase = 0x8;
constexpr DWORD PolicyRuleMayReuse = 0x10;
constexpr DWORD PolicyRuleMayUseVariants = 0x20;
