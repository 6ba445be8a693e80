// Administrators and elevation (securityint.h); the integrity levels the
// elevation is judged by are win32/integrity.h's.
#include "securityint.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace {
constexpr const char* AdministratorsGroup = "plvadmins";
}

bool Security_IsAdministrator(uint32_t Uid)
{
    // Root is decided before the lookups, so it counts as an administrator even where the group
    // does not exist.
    if (Uid == 0)
        return true;
    group Group;
    group* Found = nullptr;
    std::vector<char> Scratch(16384);
    // A missing group gives 0 with Found null, hence both tests. A failed lookup means no
    // administrator.
    if (getgrnam_r(AdministratorsGroup, &Group, Scratch.data(), Scratch.size(), &Found) != 0 || Found == nullptr)
        return false;
    gid_t Admins = Found->gr_gid;
    passwd Entry;
    passwd* User = nullptr;
    std::vector<char> UserScratch(4096);
    if (getpwuid_r((uid_t)Uid, &Entry, UserScratch.data(), UserScratch.size(), &User) != 0 || User == nullptr)
        return false;
    int Count = 64;
    std::vector<gid_t> Groups((size_t)Count);
    // When the list is too small, getgrouplist fails and sets Count to the number needed: a user
    // in 70 groups gets a second call with room for 70. The list includes the primary group passed
    // in, so a user whose primary group is the administrators' matches too.
    if (getgrouplist(User->pw_name, User->pw_gid, Groups.data(), &Count) < 0) {
        Groups.resize((size_t)Count);
        if (getgrouplist(User->pw_name, User->pw_gid, Groups.data(), &Count) < 0)
            return false;
    }
    for (int I = 0; I < Count; I++)
        if (Groups[(size_t)I] == Admins)
            return true;
    return false;
}

// Being root is not enough: a root process started at the low level is not elevated.
bool Security_IsElevated() { return geteuid() == 0 && Security_OwnIntegrity() > SECURITY_MANDATORY_LOW_RID; }
