// The event export's name tables, and the control-code names checked
// against the driver's own list of its codes.
#include "prefs/eventnames.h"

#include "netdrv/mrx/inc/plvmrxio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {
// IoctlName returns NULL for a code it does not know, and a string cannot be built from NULL; the
// other tables return a text for unknown values.
std::u16string Text(const WCHAR* Name) { return Name != nullptr ? Name : u"(none)"; }

TEST(EventNamesTest, EachTableNamesItsValuesAndOnlyThose)
{
    // The values sit at the edges of each table and just past them. A scope without a name of its
    // own, such as -8, 0 or -10, falls back to CURFOLDER. 0x80000001 has the low bits of the valid
    // 1, so the whole value has to be compared. 0x14A34D differs from SETPARAM only in its method
    // bits. 0x14232C has 0x8CB in its function field, which is 0x800 + 203.
    struct Case {
        const char* Table;
        const WCHAR* Got;
        const char16_t* Expected;
    } Cases[] = {
        {"type 1", EventTypeName(1), u"ERROR"},
        {"type 16", EventTypeName(16), u"AUDIT_FAILURE"},
        {"type 0", EventTypeName(0), u"(UNKNOWN)"},
        {"type 3", EventTypeName(3), u"(UNKNOWN)"},
        {"scope -9", CacheScopeName(-9), u"DIRCACHE-NEXT"},
        {"scope -1", CacheScopeName(-1), u"REMOTE"},
        {"scope -8", CacheScopeName(-8), u"CURFOLDER"},
        {"scope 0", CacheScopeName(0), u"CURFOLDER"},
        {"scope 5", CacheScopeName(5), u"CURFOLDER"},
        {"scope -10", CacheScopeName(-10), u"CURFOLDER"},
        {"auth 1", AuthResultName(1), u"PwMustChange"},
        {"auth 39", AuthResultName(39), u"BufferOverflow"},
        {"auth 0", AuthResultName(0), u"(UNKNOWN)"},
        {"auth 40", AuthResultName(40), u"(UNKNOWN)"},
        {"auth high", AuthResultName(0x80000001), u"(UNKNOWN)"},
        {"kind 1", RequestKindName(1), u"LOGIN"},
        {"kind 28", RequestKindName(28), u"SEARCH"},
        {"kind 29", RequestKindName(29), u"(UNKNOWN)"},
        {"kind 0", RequestKindName(0), u"(UNKNOWN)"},
        {"SETPARAM", IoctlName(0x14A34C), u"SETPARAM"},
        {"START", IoctlName(0x1421BB), u"START"},
        {"K2UREQ", IoctlName(0x1464B4), u"K2UREQ"},
        {"LVOBJHANDLENUM", IoctlName(0x14257C), u"LVOBJHANDLENUM"},
        {"SETPARAM, method 1", IoctlName(0x14A34D), u"(none)"},
        {"function 203", IoctlName(0x14232C), u"(none)"},
        {"a code the table leaves out", IoctlName(IOCTL_PLVMRX_GETCERTCACHE), u"(none)"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(Text(C.Got), C.Expected) << C.Table;
}

// Every code that has a name has the driver's name for it, the names are
// the 57 the export knows, and none is named twice.
TEST(EventNamesTest, ControlCodeNamesAreTheDriversNames)
{
    // Keyed by name, so a second code with the same name fails to insert and is reported.
    std::map<std::u16string, ULONG> Named;
    size_t Codes = 0;
// Run once for each entry of the driver's list. The name is pasted into the constant and also
// turned into a UTF-16 literal, so the two cannot drift apart. Codes without a name are counted
// but not compared.
#define CHECK_CODE(Name, N, Method, Access)                                                            \
    Codes++;                                                                                           \
    if (IoctlName(IOCTL_PLVMRX_##Name) != nullptr) {                                                   \
        EXPECT_EQ(Text(IoctlName(IOCTL_PLVMRX_##Name)), u"" #Name);                                   \
        EXPECT_TRUE(Named.emplace(IoctlName(IOCTL_PLVMRX_##Name), IOCTL_PLVMRX_##Name).second) << #Name; \
    }
    PLVMRX_CONTROL_CODES(CHECK_CODE)
#undef CHECK_CODE
    EXPECT_EQ(Named.size(), 57u);
    // Strictly greater, because some codes, GETCERTCACHE among them, have no name.
    EXPECT_GT(Codes, Named.size());
    for (const char* Listed : {"ADDCONN", "GETLIST", "STOP", "REGUSER", "GETMAPLIST", "SETHOSTADDR", "B64DECODE",
                               "RESPCHAL", "K2UCANCEL", "UNDOWEBCHECKOUT", "CLEARFILEMAPS", "UNLOCKWORK", "QUERYOFFLINE",
                               "DEBUGINFO", "CONNECTIONINFO"})
        EXPECT_EQ(Named.count(std::u16string(Listed, Listed + strlen(Listed))), 1u) << Listed;
}
}
