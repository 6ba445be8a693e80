#include "support/gatewayoptions.h"

#include "support/regkey.h"

#include "testing/plvtest.h"

namespace {

const WCHAR SettingsPath[] = u"Software\\Pelam\\Lumavault Client\\LvOstra\\Settings";
const WCHAR MachinePath[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\UserGateway";

class GatewayOptionsTest : public PlvRootTest {
protected:
    static void SetUser(const WCHAR* Name, DWORD Value)
    {
        RegistryKey Key(HKEY_CURRENT_USER, SettingsPath);
        Key.SetDword(Name, Value);
    }
    static void SetMachine(const WCHAR* Name, DWORD Value)
    {
        RegistryKey Key(HKEY_LOCAL_MACHINE, MachinePath);
        Key.SetDword(Name, Value);
    }
    static int Value(GatewayOptions& Options, DWORD Mask)
    {
        GatewayOption* Option = NULL;
        EXPECT_EQ(Options.GetOption(Mask, &Option), S_OK);
        return Option != NULL ? Option->GetValue() : -1;
    }
};

TEST_F(GatewayOptionsTest, OneOptionObjectPerMask)
{
    GatewayOptions Options;
    GatewayOption* First = NULL;
    GatewayOption* Again = NULL;
    GatewayOption* Other = NULL;
    ASSERT_EQ(Options.GetOption(0x100, &First), S_OK);
    ASSERT_EQ(Options.GetOption(0x100, &Again), S_OK);
    ASSERT_EQ(Options.GetOption(0x200, &Other), S_OK);
    EXPECT_EQ(First, Again);
    EXPECT_NE(First, Other);
    EXPECT_EQ(First->GetMask(), 0x100u);
    EXPECT_EQ(Options.GetCount(), 2);
}

// A value is read on the first question only; later changes of the registry
// are not seen by that option, but by a fresh word.
TEST_F(GatewayOptionsTest, RegistryIsReadOnTheFirstValueOnly)
{
    SetUser(u"CanLog", 1);
    GatewayOptions Options;
    EXPECT_EQ(Value(Options, 0x100), 1);
    SetUser(u"CanLog", 0);
    EXPECT_EQ(Value(Options, 0x100), 1);
    GatewayOptions Fresh;
    EXPECT_EQ(Value(Fresh, 0x100), 0);

    // Bits of the word itself: LibOptions is read when the option is first asked.
    SetUser(u"LibOptions", 0x1);
    EXPECT_EQ(Value(Options, 0x1), 1);
    SetUser(u"LibOptions", 0);
    EXPECT_EQ(Value(Options, 0x1), 1);
}

TEST_F(GatewayOptionsTest, NamedBitsFollowTheirOwnValues)
{
    HKEY Raw;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, SettingsPath, 0, NULL, 0, KEY_WRITE, NULL, &Raw, NULL), 0);
    const BYTE Binary[4] = {0, 1, 0, 0};
    ASSERT_EQ(RegSetValueExW(Raw, u"SecureSession.IgnoreCnNoMatch", 0, REG_BINARY, Binary, 4), 0);
    RegCloseKey(Raw);
    SetUser(u"SecureSession.AcceptTempServerCert", 1);
    SetUser(u"EnableCache", 0);

    struct Case {
        DWORD Mask;
        int Expected;
    } Cases[] = {
        {0x20000, 1},     // read as four bytes whatever the type
        {0x10000, 1},
        {0x8000, 0},      // missing: the word's bit, off by default
        {0x8000000, 0},   // on by default, cleared by its value
        {0x2000000, 1},   // missing: on by default
        {0x2000, 0},      // no value of its own
    };
    GatewayOptions Options;
    for (const Case& C : Cases)
        EXPECT_EQ(Value(Options, C.Mask), C.Expected) << std::hex << C.Mask;
    EXPECT_EQ(Options.GetWord(), (GatewayOptions_InitialWord | 0x30000) & ~0x8000000u);
}

TEST_F(GatewayOptionsTest, MachineSwitchesAndTheWord)
{
    // Nothing in the registry: the word stays as constructed.
    GatewayOptions Plain;
    Plain.BeginLoad();
    EXPECT_EQ(Plain.GetWord(), GatewayOptions_InitialWord);

    SetMachine(u"HttpDumpOptions", 7);
    SetMachine(u"HttpLogOptions", 1);
    SetMachine(u"HttpSockOptions", 3);
    SetUser(u"CanLog", 0);
    GatewayOptions Options(0);
    Options.BeginLoad();
    EXPECT_EQ(Options.GetWord(), 0x80007102u);
    // The dump bits are word bits or have no value: they stay on.
    EXPECT_EQ(Value(Options, 0x1000), 1);
    EXPECT_EQ(Value(Options, 0x2000), 1);
    EXPECT_EQ(Value(Options, 0x4000), 1);
    // CanLog has its own value, which clears what the machine switched on.
    EXPECT_EQ(Value(Options, 0x100), 0);

    // Re-reading the word for one option changes that option's bits only.
    SetUser(u"LibOptions", 0x21);
    Options.SetWord(0x8000);
    EXPECT_EQ(Value(Options, 0x20), 1);
    EXPECT_EQ(Options.GetWord(), 0x8020u);
}

TEST_F(GatewayOptionsTest, NamedBitWithoutSettingsKeyKeepsTheWord)
{
    GatewayOptions Options(0x100);
    GatewayOption* Option = NULL;
    ASSERT_EQ(Options.GetOption(0x100, &Option), S_OK);
    EXPECT_EQ(Option->Load(), 1);
    EXPECT_EQ(Option->IsSet(), 1);
    SetUser(u"Other", 1);
    EXPECT_EQ(Option->Load(), 0);
    EXPECT_EQ(Option->IsSet(), 1);
}

}  // namespace
