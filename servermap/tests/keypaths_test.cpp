// The key path of a map by its index, the logon-mode test and byte-array values.
#include "servermap/keypaths.h"

#include "support/regkey.h"

#include "testing/plvtest.h"

#include <string>

namespace {

// Checks three helpers of the server map's registry and variant handling: the key path built for a
// map index, the test for logon modes 4 and 5, and the copying of byte arrays held in a VARIANT.
// The tests share no state of their own; the base fixture is set up anew for each one. The
// logon-mode test works on the user's registry key, the byte-array test on local variants it
// clears itself.
class KeyPathsTest : public PlvRootTest {};

TEST_F(KeyPathsTest, PathsOfMapIndexes)
{
    // Indexes 0 and 128 give a numbered key, 129 and 254 give no path even with a subkey, and 255
    // gives TempServer.
    struct Case {
        DWORD Index;
        const WCHAR* SubKey;
        const WCHAR* Path;    // "": none
    } Cases[] = {
        {0, NULL, u"LvKvt\\Servers\\Server0"},
        {128, NULL, u"LvKvt\\Servers\\Server128"},
        {129, NULL, u""},
        {254, u"CustomProps", u""},
        {255, NULL, u"LvKvt\\Servers\\TempServer"},
        {255, u"Shortcuts", u"LvKvt\\Servers\\TempServer\\Shortcuts"},
        {0x0103, u"CustomProps", u"LvKvt\\Servers\\Server3\\CustomProps"},
    };
    for (const Case& C : Cases) {
        ServerMapKeyPath Path(C.Index, C.SubKey);
        EXPECT_EQ(Path.Path, C.Path) << C.Index;
        EXPECT_EQ(Path.HasPath(), *C.Path != 0) << C.Index;
        // The low byte alone counts: 0x0103 & 0xFF is 3, hence Server3 in the last row.
        EXPECT_EQ(Path.Index, C.Index & 0xFF);
        EXPECT_EQ(Path.Value, 0u);
    }
}

TEST_F(KeyPathsTest, LogonModesFourAndFive)
{
    // Asked before the test has written a mode, so a missing value must count as neither.
    EXPECT_FALSE(IsLogonMode4Or5());
    RegistryKey Network(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network");
    ASSERT_EQ(Network.Create(), ERROR_SUCCESS);
    for (DWORD Mode : {3u, 4u, 5u, 6u}) {
        Network.SetDword(u"LogonMode", Mode);
        EXPECT_EQ(IsLogonMode4Or5(), Mode == 4 || Mode == 5) << Mode;
    }
}

TEST_F(KeyPathsTest, ByteArrayValues)
{
    VARIANT Value;
    VariantInit(&Value);
    VARIANT Out;
    // Out was not initialised, so the call itself must set its type even when there is nothing to
    // copy.
    EXPECT_EQ(ByteArrayValue_CopyOut(Value, &Out), S_FALSE);
    EXPECT_EQ(Out.vt, VT_EMPTY);
    EXPECT_EQ(ByteArrayValue_CopyOut(Value, NULL), E_POINTER);
    const BYTE Bytes[] = {1, 2, 3};
    ASSERT_EQ(ByteArrayValue_Assign(Value, Bytes, 3), S_OK);
    // The second assignment replaces the first: Bytes + 1 with length 2 leaves {2, 3}.
    ASSERT_EQ(ByteArrayValue_Assign(Value, Bytes + 1, 2), S_OK);
    EXPECT_EQ(Value.vt, VT_ARRAY | VT_UI1);
    ASSERT_EQ(ByteArrayValue_CopyOut(Value, &Out), S_OK);
    EXPECT_EQ(Out.vt, VT_ARRAY | VT_UI1);
    // The copy is an array of its own, which is why both variants are cleared below.
    EXPECT_NE(Out.parray, Value.parray);
    ASSERT_EQ(Out.parray->rgsabound[0].cElements, 2u);
    EXPECT_EQ(((BYTE*)Out.parray->pvData)[0], 2);
    EXPECT_EQ(((BYTE*)Out.parray->pvData)[1], 3);
    ByteArrayValue_Clear(Out);
    ByteArrayValue_Clear(Value);
    EXPECT_EQ(Value.vt, VT_EMPTY);
}

}  // namespace
