/*
 * Checks how the installer's entry points add PLVMRX to the system's network provider order and
 * take it out again, and what they log on the way. The shared state is the ProviderOrder value: a
 * test writes it, calls the set-up or reset routine and reads it back. Logging depends on a
 * property of the installer session, while the change to the value does not.
 */
#include "nptest.h"

#include "win32/msi.h"

namespace {
const char16_t* const Order = u"System\\CurrentControlSet\\Control\\NetworkProvider\\Order";

using OrderTest = NpTest;

TEST_F(OrderTest, TheProviderGoesLastAndLeavesAlone)
{
    struct Case {
        // OTHERPLVMRX comes back unchanged from both calls: removal takes out whole entries, and
        // adding appends nothing when the name already occurs in the text. Case is ignored, so
        // plvmrx counts as present and is removed.
        const WCHAR* Before;    // nullptr: no value
        const WCHAR* Added;
        const WCHAR* Removed;
    } Cases[] = {
        {u"RDPNP,LanmanWorkstation", u"RDPNP,LanmanWorkstation,PLVMRX", u"RDPNP,LanmanWorkstation"},
        {u"PLVMRX,webclient", u"PLVMRX,webclient", u"webclient"},
        {u"plvmrx", u"plvmrx", u""},
        {u"OTHERPLVMRX", u"OTHERPLVMRX", u"OTHERPLVMRX"},
        {u"", u"PLVMRX", u""},
        {nullptr, u"PLVMRX", u""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Before != nullptr ? Narrow(C.Before) : "none");
        for (bool Add : {true, false}) {
            // Both directions must start from Before, so the test root is rebuilt for each of
            // them. The calls name PlvRootTest, which bypasses the clearing of the module in
            // NpTest::SetUp.
            PlvRootTest::TearDown();
            PlvRootTest::SetUp();
            if (C.Before != nullptr)
                SetText(HKEY_LOCAL_MACHINE, Order, u"ProviderOrder", C.Before);
            EXPECT_EQ(Add ? PLVNPSetupProviderOrder(0) : PLVNPResetProviderOrder(0), 0u);
            std::u16string Expected = Add ? C.Added : C.Removed;
            // Removal does not create the value when there was none, whereas adding does. An empty
            // value stays present and empty after removal.
            if (!Add && C.Before == nullptr)
                Expected = u"(missing)";
            EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, Order, u"ProviderOrder"), Expected);
        }
    }
    // Adding twice changes nothing.
    SetText(HKEY_LOCAL_MACHINE, Order, u"ProviderOrder", u"A,B");
    PLVNPSetupProviderOrder(0);
    PLVNPSetupProviderOrder(0);
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, Order, u"ProviderOrder"), u"A,B,PLVMRX");
    EXPECT_EQ(PLVNPValidateServerUrl(nullptr), 0u);
}

TEST_F(OrderTest, TheInstallersLogOnRequest)
{
    SetText(HKEY_LOCAL_MACHINE, Order, u"ProviderOrder", u"A");
    MSIHANDLE Session = MsiTest_OpenSession({{u"TRACKPROVORDEROPTIONS", u"15"}});
    PLVNPSetupProviderOrder(Session);
    PLVNPResetProviderOrder(Session);
    auto Lines = MsiTest_Messages(Session);
    // Asserted, not just expected, because the lines below index the first four messages.
    ASSERT_EQ(Lines.size(), 4u);
    EXPECT_EQ(Lines[0].first, 0x03000000);
    EXPECT_EQ(Lines[0].second, u"Before PLVMRX Install: ProviderOrder='A'");
    // The text after the change is read back with the new entry, so the two lines of a call show
    // the list before and after it.
    EXPECT_EQ(Lines[1].second, u"After Install: ProviderOrder='A,PLVMRX'");
    EXPECT_EQ(Lines[2].second, u"Before PLVMRX Removal: ProviderOrder='A,PLVMRX'");
    EXPECT_EQ(Lines[3].second, u"After Removal: ProviderOrder='A'");
    // Already in the list: only the line before.
    MSIHANDLE Again = MsiTest_OpenSession({{u"TRACKPROVORDEROPTIONS", u"15"}});
    SetText(HKEY_LOCAL_MACHINE, Order, u"ProviderOrder", u"A,PLVMRX");
    PLVNPSetupProviderOrder(Again);
    EXPECT_EQ(MsiTest_Messages(Again).size(), 1u);
    // Without the property nothing is logged.
    MSIHANDLE Quiet = MsiTest_OpenSession({});
    // The value still holds "A,PLVMRX" from the step above. The entry is removed without a logged
    // line, which the final check of "A" confirms.
    PLVNPResetProviderOrder(Quiet);
    EXPECT_TRUE(MsiTest_Messages(Quiet).empty());
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, Order, u"ProviderOrder"), u"A");
}
}
