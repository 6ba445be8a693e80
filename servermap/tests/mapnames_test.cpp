// The naming rules of a new map: the parts of its address and the default
// names made from them.
#include "servermap/mapnames.h"

#include <gtest/gtest.h>

namespace {

// Runs each address through the parse and then through the naming with its second argument 1, on
// the same record, so a record already filled must give the same parts again. Both calls have to
// agree on whether the address is usable.
TEST(MapNamesTest, AddressesAndTheirDefaultNames)
{
    struct Case {
        const WCHAR* Address;
        const WCHAR* User;
        int Parsed;
        const WCHAR* Scheme;
        const WCHAR* Host;
        DWORD Port;
        const WCHAR* Path;
        const WCHAR* WipDir;
    } Cases[] = {
        {u"http://demo/", u"", 1, u"http", u"demo", 80, u"/", u"demo"},
        {u"https://docs.example:8443/lv/", u"ann", 1, u"https", u"docs.example", 8443, u"/lv/", u"docs.example-ann"},
        {u"HTTPS://Docs", u"", 1, u"HTTPS", u"Docs", 443, u"", u"Docs"},
        {u"http://demo/", u"dom\\user:x", 1, u"http", u"demo", 80, u"/", u"demo-dom_user_x"},
        {u"http://../", u"", 1, u"http", u"..", 80, u"/", u"__"},
        {u"demo", u"", 0, u"", u"", 0, u"", u""},
        {u"://demo", u"", 0, u"", u"", 0, u"", u""},
        {u"http://:80/", u"", 0, u"", u"", 0, u"", u""},
        {u"http://demo:0/", u"", 0, u"", u"", 0, u"", u""},
        {u"http://demo:65536/", u"", 0, u"", u"", 0, u"", u""},
        {u"http://demo:8x/", u"", 0, u"", u"", 0, u"", u""},
    };
    for (const Case& C : Cases) {
        MapAddressRecord Record;
        Record.Address = C.Address;
        Record.UserName = C.User;
        // Narrowing character by character is enough for a failure label, as the addresses are
        // plain ASCII.
        std::string Label(Record.Address.begin(), Record.Address.end());
        EXPECT_EQ(ParseServerAddress(Record) != 0, C.Parsed != 0) << Label;
        EXPECT_EQ(MakeDefaultMapNames(Record, 1) != 0, C.Parsed != 0) << Label;
        if (!C.Parsed)
            continue;
        EXPECT_EQ(Record.Scheme, C.Scheme) << Label;
        EXPECT_EQ(Record.Host, C.Host) << Label;
        EXPECT_EQ(Record.Port, C.Port) << Label;
        EXPECT_EQ(Record.Path, C.Path) << Label;
        EXPECT_EQ(Record.ServerName, C.Host) << Label;
        EXPECT_EQ(Record.Title, C.Host) << Label;
        EXPECT_EQ(Record.WipDir, C.WipDir) << Label;
    }
    // Parts given without the parse.
    MapAddressRecord Given;
    Given.Host = u"given";
    EXPECT_EQ(MakeDefaultMapNames(Given, 0), 1);
    EXPECT_EQ(Given.WipDir, u"given");
    MapAddressRecord None;
    EXPECT_EQ(MakeDefaultMapNames(None, 0), 0);
}

}  // namespace
