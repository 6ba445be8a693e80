// A custom class of a server found by the driver's number for it: the
// server's class list walked, each name asked of the driver; a class the
// driver cannot number is passed over; fixed classes need no lookup. The
// classes derived from a base, as a search's kinds take them.
#include "console/classnames.h"

#include "console/searchworker.h"

#include "console/tests/logframe.h"
#include "support/comptr.h"
#include "support/tests/classlistdouble.h"
#include "testing/ctldevice.h"
#include "testing/plvtest.h"

#include <map>

namespace {

// The control device plays the driver: it turns a class name into a number from Numbers, or
// refuses RefusedName. Asked keeps the names in the order they came, so a test can check which
// lookups were made as well as the result.
class ClassNamesTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(Device.Start());
        Device.SetHandler([this](const PlvTestControlDevice::Call& C) {
            // The input is UTF-16, so its byte count is halved; the text is then cut at the first
            // NUL, or kept whole when there is none.
            std::u16string Name((const char16_t*)C.In.data(), C.In.size() / 2);
            Name = Name.substr(0, Name.find(u'\0'));
            Asked.push_back(Name);
            std::string Out(8, '\0');
            // The count check keeps operator[] from adding unknown names to the map; they are
            // answered with 0.
            ULONG Number = Numbers.count(Name) ? Numbers[Name] : 0;
            // The number fills bytes 4 to 7 of the eight-byte answer: Invoice gives 33 there,
            // after four zero bytes.
            memcpy(&Out[4], &Number, 4);
            bool Refused = Name == RefusedName;
            return PlvTestControlDevice::Answer{Refused ? STATUS_ACCESS_DENIED : STATUS_SUCCESS, Out};
        });
    }
    void TearDown() override
    {
        Device.Stop();
        PlvRootTest::TearDown();
    }

    PlvTestControlDevice Device;
    // These are the driver's numbers, and they differ from the server's own: the first test lists
    // Invoice as 40 there, while the driver knows it as 33.
    std::map<std::u16string, ULONG> Numbers{{u"Invoice", 33}, {u"Project", 34}};
    std::u16string RefusedName;
    std::vector<std::u16string> Asked;
    LogFrame Frame;
};

TEST_F(ClassNamesTest, TheServersClassOfTheDriversNumberOfItsBaseIsFound)
{
    // Name, the server's number, base. Document's number equals its base, so it is the base class
    // itself: a search in base 3 does not ask about it, while base 0, which takes any base, does.
    const std::vector<ClassSpec> Classes = {
        {u"Report", 43, 3}, {u"Invoice", 40, 3}, {u"Document", 3, 3}, {u"Project", 41, 2}};
    struct Case {
        const char* What;
        ULONG Class;
        ULONG Base;
        const char16_t* Refused;
        HRESULT Result;
        const char16_t* Name;
        // The exact lookups, in list order. The walk ends at the match: Invoice is found second,
        // so nothing after it is asked. A number that no class has runs through every candidate.
        std::vector<std::u16string> Asked;
    } Cases[] = {
        {"found among documents", 33, 3, u"", 0, u"Invoice", {u"Report", u"Invoice"}},
        {"another base's class is not asked", 34, 3, u"", 1, u"", {u"Report", u"Invoice"}},
        {"any base", 34, 0, u"", 0, u"Project", {u"Report", u"Invoice", u"Document", u"Project"}},
        {"a class the driver refuses is passed over", 33, 3, u"Report", 0, u"Invoice", {u"Report", u"Invoice"}},
        {"no class has the number", 39, 0, u"", 1, u"", {u"Report", u"Invoice", u"Document", u"Project"}},
    };
    for (const Case& C : Cases) {
        LvComPtr<ServerWithClasses> Server = LvComPtr_Make<ServerWithClasses>(Classes, true);
        RefusedName = C.Refused;
        Asked.clear();
        WString Name;
        EXPECT_EQ(FindCustomClassName(&Frame, Server->AsServer(), C.Class, C.Base, Name), C.Result) << C.What;
        // The name may hold a NULL text when nothing was found, and a string must not be built
        // from NULL.
        EXPECT_EQ(std::u16string(Name.GetText() != NULL ? Name.GetText() : u""), C.Name) << C.What;
        EXPECT_EQ(Asked, C.Asked) << C.What;
    }
    LvComPtr<ServerWithClasses> NoList = LvComPtr_Make<ServerWithClasses>(Classes, false);
    WString Name;
    // A server without a class list is an error, unlike the plain 1 for a number not found.
    EXPECT_EQ(FindCustomClassName(&Frame, NoList->AsServer(), 33, 3, Name), E_FAIL);
    EXPECT_EQ(Frame.GetFlags() & DRVUIFLAG_DRIVERCALL, 0u) << "the driver-call mark is cleared";
}

TEST_F(ClassNamesTest, FixedClassesAndUnknownServersKeepTheirNumber)
{
    EXPECT_EQ(MapClassNumber(&Frame, 0x7501, 3), 3u);
    EXPECT_EQ(MapClassNumber(&Frame, 0x7501, 22), 22u);
    EXPECT_EQ(MapClassNumber(&Frame, 0x7501, 33), 33u) << "no store map: the number stays";
    // 33 is a number the driver would have for Invoice, but even that one is returned without a
    // lookup.
    EXPECT_TRUE(Asked.empty());
}

// The kinds of a search count the server's classes derived from them.
TEST(ServerCustomClassesTest, TheClassesOfABaseAreItsDerivedOnes)
{
    LvComPtr<ServerWithClasses> Server = LvComPtr_Make<ServerWithClasses>(
        std::vector<ClassSpec>{{u"Document", 3, 3}, {u"Invoice", 33, 3}, {u"Project", 34, 2}, {u"Offer", 35, 3}}, true);
    LvComPtr<ServerWithClasses> NoList = LvComPtr_Make<ServerWithClasses>(std::vector<ClassSpec>{}, false);
    // Document is left out of base 3 because it is the base. Type 0 yields nothing here, whereas
    // base 0 in FindCustomClassName means any base.
    struct Case {
        IServer* Map;
        ULONG Type;
        std::vector<std::u16string> Ids;
    } Cases[] = {
        {Server->AsServer(), 3, {u"Invoice", u"Offer"}},
        {Server->AsServer(), 2, {u"Project"}},
        {Server->AsServer(), 20, {}},
        {Server->AsServer(), 0, {}},
        {NoList->AsServer(), 3, {}},
        {nullptr, 3, {}},
    };
    for (const Case& C : Cases) {
        // The stale entry shows that the list is emptied on every path, also for a null Map.
        std::vector<std::u16string> Ids = {u"left over"};
        EXPECT_EQ(ReadServerCustomClasses(C.Map, C.Type, Ids), (int)C.Ids.size()) << C.Type;
        EXPECT_EQ(Ids, C.Ids) << C.Type;
    }
}

}
