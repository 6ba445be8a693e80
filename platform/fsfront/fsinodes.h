// The mount's inode numbers: a file's index number as the driver gives it
// (an object's number with its type number in the high half), or, for a
// file the driver numbers not, one of the front end's own from a range no
// index number reaches. Shared by the front end and the Win32 side.
#pragma once

constexpr unsigned long long FsFront_OwnInodes = 1ULL << 63;
