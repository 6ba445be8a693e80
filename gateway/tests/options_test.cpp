// The gateway's registry-backed values: the option word through the module,
// the integer and string defaults, the client-certificate settings, and
// the parameter exports.
#include "gateway/base/clientcertsettings.h"
#include "gateway/base/defaultsettings.h"
#include "gateway/base/gatewayapp.h"

#include "support/regkey.h"

#include "testing/plvtest.h"

#include <string>

namespace {

// Stores values in the registry, lets the gateway objects read them, and compares both the
// objects' answers and what is stored afterwards. User values go through the helpers below, which
// use LVClientRegistryKey; machine values are written under HKEY_LOCAL_MACHINE. The tests rely on
// starting without these values, since several expectations are plain defaults. To see a changed
// value loaded, a test usually builds a new object, but the certificate test keeps one options
// object across the change.
const WCHAR MachinePath[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\UserGateway";

// A missing value reads as 0xDEADBEEF, so a test can tell a value that was not written from a
// stored 0.
DWORD UserDword(const WCHAR* name) { return LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(name, 0xDEADBEEF); }
void SetUserDword(const WCHAR* name, DWORD value) { LVClientRegistryKey(u"LvOstra\\Settings").SetDword(name, value); }
void SetUserText(const WCHAR* key, const WCHAR* name, const WCHAR* text) { LVClientRegistryKey(key).SetString(text, name); }
std::u16string UserText(const WCHAR* key, const WCHAR* name)
{
    WCHAR Text[256];
    if (LVClientRegistryKey(key).QueryString(name, 256, Text) != ERROR_SUCCESS)
        return u"(none)";
    return Text;
}

class GatewayValuesTest : public PlvRootTest {};

TEST_F(GatewayValuesTest, EmptyRegistryGivesTheConstructedWordAndMachineBitsOnlySwitchOn)
{
    CLVGatewayApp Empty;
    ASSERT_EQ(Empty.InitModule(NULL), 1);
    EXPECT_EQ(Empty.Options().GetWord(), 0x0AA40020u);
    EXPECT_EQ(Empty.InitModule(NULL), 1);
    EXPECT_EQ(Empty.GetDialUpFlags(), 0x127u);

    // The user switched CanLog and bit 0x20 off; the machine switches CanLog
    // on at load, but its own value clears it again on first use.
    SetUserDword(u"LibOptions", 0x0AA40000);
    SetUserDword(u"CanLog", 0);
    RegistryKey(HKEY_LOCAL_MACHINE, MachinePath).SetDword(u"HttpLogOptions", 1);
    // The machine value 7 reappears in the option word as 7 << 12 = 0x7000, the three bits the
    // loop below asks for one by one.
    RegistryKey(HKEY_LOCAL_MACHINE, MachinePath).SetDword(u"HttpDumpOptions", 7);
    CLVGatewayApp Machine;
    ASSERT_EQ(Machine.InitModule(NULL), 1);
    // The whole word is read before any IsOn call: bit 0x100 is still set here, giving 0x0AA47100,
    // and it is the IsOn(0x100) below that applies the user's CanLog of 0.
    EXPECT_EQ(Machine.Options().GetWord(), 0x0AA40000u | 0x100 | 0x7000);
    EXPECT_EQ(Machine.Options().IsOn(0x100), 0);
    for (DWORD Dump : {0x1000u, 0x2000u, 0x4000u})
        EXPECT_EQ(Machine.Options().IsOn(Dump), 1) << std::hex << Dump;
    // The constructed word has 0x20 on, so this 0 shows that the stored LibOptions replaces that
    // word and is not merged into it.
    EXPECT_EQ(Machine.Options().IsOn(0x20), 0);
}

TEST_F(GatewayValuesTest, DialUpFlagsFromTheUrlListAndTheirOwnValue)
{
    LVClientRegistryKey(u"LvOstra\\Settings\\DialupURL").SetDword(u"HTTP://intranet", 1);
    CLVGatewayApp Url;
    ASSERT_EQ(Url.InitModule(NULL), 1);
    // The listed URL adds one bit to the default: 0x127 | 0x8 = 0x12F.
    EXPECT_EQ(Url.GetDialUpFlags(), 0x12Fu);
    SetUserDword(u"DialUpFlags", 0x3);
    CLVGatewayApp Own;
    ASSERT_EQ(Own.InitModule(NULL), 1);
    // The URL entry is still stored, yet the result is 3 and not 0xB: a DialUpFlags value replaces
    // the computed flags altogether.
    EXPECT_EQ(Own.GetDialUpFlags(), 0x3u);
}

TEST_F(GatewayValuesTest, IntegerDefaultsAndTheRequestTimeoutFloor)
{
    struct Case {
        LVGATEWAYDEFAULTINTSETTING Key;
        const WCHAR* Name;
        DWORD Stored;    // 0xFFFFFFFF: nothing stored
        DWORD Loaded;
        // IsChanged right after LoadAll: true only where loading itself replaced the stored value,
        // which marks it for SaveChanged.
        bool Changed;
    } Cases[] = {
        {LVGATEWAYDEFAULTINTSETTING_CACHEEXPIREMINUTES, u"CacheExpireMinutes", 0xFFFFFFFF, 5, false},
        {LVGATEWAYDEFAULTINTSETTING_SOCKETTXBUFFER, u"SocketTxBuffer", 0xFFFFFFFF, 32768, false},
        {LVGATEWAYDEFAULTINTSETTING_SOCKETSENDTIMEOUT, u"SocketSendTimeOut", 0xFFFFFFFF, 10000, false},
        {LVGATEWAYDEFAULTINTSETTING_DEFNEWFILEMAXVERSIONS, u"DefNewFileMaxVersions", 9, 9, false},
        {LVGATEWAYDEFAULTINTSETTING_MAXMETADATALEN, u"MaxMetaDataLen", 0xFFFFFFFF, 1024, false},
        {LVGATEWAYDEFAULTINTSETTING_VIEWBUFFERSIZE, u"ViewBufferSize", 0xFFFFFFFF, 2000, false},
        {LVGATEWAYDEFAULTINTSETTING_SERVERREQUESTTIMEOUT, u"ServerRequestTimeout", 30000, 120000, true},
        {LVGATEWAYDEFAULTINTSETTING_100CONTINUETIMEOUT, u"100ContinueTimeout", 0xFFFFFFFF, 30, false},
    };
    GatewayDefaultIntSettings List;
    for (const Case& C : Cases) {
        if (C.Stored != 0xFFFFFFFF)
            SetUserDword(C.Name, C.Stored);
        ASSERT_NE(List.Get(C.Key), nullptr);
    }
    EXPECT_EQ(List.LoadAll(), S_OK);
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Key);
        EXPECT_EQ(List.Get(C.Key)->GetValue(), C.Loaded);
        EXPECT_EQ(List.Get(C.Key)->IsChanged() != 0, C.Changed);
    }
    // The replaced time-out is written back; the 100-Continue time-out
    // cannot be saved, the others still are.
    List.Get(LVGATEWAYDEFAULTINTSETTING_100CONTINUETIMEOUT)->Set(45);
    List.Get(LVGATEWAYDEFAULTINTSETTING_CACHEEXPIREMINUTES)->Set(7);
    EXPECT_EQ(List.SaveChanged(), E_FAIL);
    EXPECT_EQ(UserDword(u"ServerRequestTimeout"), 120000u);
    EXPECT_EQ(UserDword(u"CacheExpireMinutes"), 7u);
    EXPECT_EQ(UserDword(u"100ContinueTimeout"), 0xDEADBEEFu);

    // 60000 is below the replacement value of 120000 and is still kept, so loading swaps in 120000
    // only for values that are too small, such as the 30000 above.
    SetUserDword(u"ServerRequestTimeout", 60000);
    GatewayDefaultIntSetting Floor(LVGATEWAYDEFAULTINTSETTING_SERVERREQUESTTIMEOUT);
    EXPECT_EQ(Floor.GetValue(), 60000u);
    EXPECT_FALSE(Floor.IsChanged());
    GatewayDefaultIntSetting Unknown((LVGATEWAYDEFAULTINTSETTING)9);
    EXPECT_EQ(Unknown.Load(), E_FAIL);
    EXPECT_EQ(Unknown.Save(), E_FAIL);
}

TEST_F(GatewayValuesTest, UploadFileFilterKeepsThePatternAndWritesItBehindABackslash)
{
    GatewayDefaultStrSetting Default(LVGATEWAYDEFAULTSTRSETTING_UPLOADFILEFILTER);
    EXPECT_EQ(std::u16string(Default.GetValue()), u"*.*");
    SetUserText(u"LvOstra\\Settings", u"UploadFileFilter", u"C:\\docs\\*.txt");
    GatewayDefaultStrSetting Filter(LVGATEWAYDEFAULTSTRSETTING_UPLOADFILEFILTER);
    // Only what follows the last backslash is kept: C:\docs\*.txt loads as *.txt.
    EXPECT_EQ(std::u16string(Filter.GetValue()), u"*.txt");
    // No Set comes before this Save, yet the full path in the registry is replaced by \*.txt. The
    // loading rule would cut the leading backslash off again.
    EXPECT_EQ(Filter.Save(), S_OK);
    EXPECT_EQ(UserText(u"LvOstra\\Settings", u"UploadFileFilter"), u"\\*.txt");
    Filter.Set(u"");
    EXPECT_EQ(Filter.Save(), S_OK);
    EXPECT_EQ(UserText(u"LvOstra\\Settings", u"UploadFileFilter"), u"\\*.*");

    GatewayDefaultStrSetting Tag(LVGATEWAYDEFAULTSTRSETTING_LANGTAG);
    EXPECT_EQ(std::u16string(Tag.GetValue()), u"*");
    EXPECT_EQ(GatewayDefaultStrSetting((LVGATEWAYDEFAULTSTRSETTING)3).Load(), E_FAIL);
}

TEST_F(GatewayValuesTest, CertificateSettingsOfAHostAndTheModuleList)
{
    // Colon, slash, space, asterisk, question mark and dot each become one underscore in the key
    // name, so "a b*c?." turns into a_b_c__. An empty host gives the parent key without a trailing
    // backslash.
    struct Case {
        const WCHAR* Host;
        const WCHAR* Path;
    } Paths[] = {
        {u"srv:8080/", u"LvOstra\\User\\srv_8080_"},
        {u"a b*c?.", u"LvOstra\\User\\a_b_c__"},
        {u"", u"LvOstra\\User"},
    };
    for (const Case& C : Paths) {
        // Create hands out a list the caller owns, hence the delete at the end of each pass; the
        // same goes for what Get returns below.
        GatewayClientCertificateSettings* List = GatewayClientCertificateSettings::Create(C.Host);
        ASSERT_NE(List, nullptr);
        WString Path;
        List->Need(LVGATEWAYCLIENTCERTSETTING_STORE)->KeyPath(Path);
        EXPECT_EQ(std::u16string(Path.GetText()), C.Path);
        delete List;
    }

    // Subject without issuer is not used; with option 0x40 on, the module's
    // list is handed out as a copy instead.
    SetUserText(u"LvOstra\\User\\srv", u"Certificate.Client.Subject", u"CN=me");
    GatewayOptions Options(0);
    GatewayClientCertificateSettings Module;
    Module.Need(LVGATEWAYCLIENTCERTSETTING_SUBJECT)->Set(u"CN=module");
    EXPECT_EQ(GatewayClientCertificateSettings::Get(u"srv", Options, Module), nullptr);
    // Only the registry changes between the two Get calls. The existing Options object still picks
    // up 0x40, although it was built with the word 0.
    SetUserDword(u"LibOptions", 0x40);
    GatewayClientCertificateSettings* Copy = GatewayClientCertificateSettings::Get(u"srv", Options, Module);
    ASSERT_NE(Copy, nullptr);
    EXPECT_EQ(std::u16string(Copy->ValueOf(LVGATEWAYCLIENTCERTSETTING_SUBJECT)), u"CN=module");
    // The copy has an entry of its own, so deleting the copy does not take the module's entry with
    // it.
    EXPECT_NE(Copy->Find(LVGATEWAYCLIENTCERTSETTING_SUBJECT), Module.Find(LVGATEWAYCLIENTCERTSETTING_SUBJECT));
    delete Copy;

    // With subject and issuer both stored, the host's own list wins even though 0x40 is still on.
    // No store was written for this host, so it comes out as MY.
    SetUserText(u"LvOstra\\User\\srv", u"Certificate.Client.Issuer", u"CN=ca");
    GatewayClientCertificateSettings* Own = GatewayClientCertificateSettings::Get(u"srv", Options, Module);
    ASSERT_NE(Own, nullptr);
    EXPECT_EQ(std::u16string(Own->ValueOf(LVGATEWAYCLIENTCERTSETTING_STORE)), u"MY");
    EXPECT_EQ(std::u16string(Own->ValueOf(LVGATEWAYCLIENTCERTSETTING_ISSUER)), u"CN=ca");
    // A choice written back lands under the host's key.
    Own->Need(LVGATEWAYCLIENTCERTSETTING_SERIALNUM)->Set(u"01AB");
    EXPECT_EQ(Own->SaveChanged(), S_OK);
    EXPECT_EQ(UserText(u"LvOstra\\User\\srv", u"Certificate.Client.SerialNum"), u"01AB");
    delete Own;
}

// The secure-session leniencies stay off unless the user turns them on, and
// a machine-wide value keeps them off whatever the user stored.
TEST_F(GatewayValuesTest, MachineCanForbidCertificateLeniency)
{
    SetUserDword(u"SecureSession.IgnoreCertExpiration", 1);
    // 0x8000 comes from its own named value, 0x20000 through the option word, here 0x0AA60020.
    // Neither sets 0x10000, which stays off.
    SetUserDword(u"LibOptions", 0x0AA40020 | 0x20000);
    GatewayOptions Allowed;
    EXPECT_EQ(Allowed.IsOn(0x8000), 1);
    EXPECT_EQ(Allowed.IsOn(0x10000), 0);

    RegistryKey(HKEY_LOCAL_MACHINE, MachinePath).SetDword(u"SecureSession.ForbidLeniency", 1);
    GatewayOptions Forbidden;
    Forbidden.BeginLoad();
    EXPECT_EQ(Forbidden.GetWord() & GatewayOptions_CertLeniencyBits, 0u);
    for (DWORD Bit : {0x8000u, 0x10000u, 0x20000u}) {
        EXPECT_EQ(Forbidden.IsOn(Bit), 0) << std::hex << Bit;
        // Forbidding holds beyond loading: a later Change to 1 must not bring the bit back.
        Forbidden.Change(Bit, 1);
        EXPECT_EQ(Forbidden.IsOn(Bit), 0) << std::hex << Bit;
    }
}

// Size is given apart from the data, so a test can describe a block that does not match its
// content.
HRESULT Set(CLVGatewayApp& App, DWORD Id, DWORD Size, const void* Data)
{
    GatewayParamBlock Block = {Size, const_cast<void*>(Data)};
    return App.SetParam(Id, &Block);
}

// The data comes back in memory the caller must release with GlobalFree. A failed expectation does
// not stop the helper, so a null block yields 0xDEADBEEF and is not dereferenced.
DWORD Get(CLVGatewayApp& App, DWORD Id)
{
    GatewayParamBlock Block = {0, NULL};
    EXPECT_EQ(App.GetParam(Id, &Block), S_OK);
    EXPECT_EQ(Block.Size, 4u);
    DWORD Value = Block.Data != NULL ? *(DWORD*)Block.Data : 0xDEADBEEF;
    GlobalFree(Block.Data);
    return Value;
}

TEST_F(GatewayValuesTest, ParametersSwitchTheLogAndTheDumps)
{
    CLVGatewayApp App;
    EXPECT_EQ(Get(App, 1), 0u);
    GatewayParamBlock Block = {0, NULL};
    // Id 3, the language tag, can be set but not read.
    EXPECT_EQ(App.GetParam(3, &Block), E_INVALIDARG);
    EXPECT_EQ(App.GetParam(1, NULL), E_POINTER);
    EXPECT_EQ(App.SetParam(1, NULL), E_POINTER);

    // Logging: CanLog is written and the log opened in the driver's folder.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\logs", NULL));
    RegistryKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters")
        .SetString(u"C:\\logs", u"LogFolder");
    DWORD One = 1;
    EXPECT_EQ(Set(App, 1, 4, &One), S_OK);
    EXPECT_EQ(UserDword(u"CanLog"), 1u);
    EXPECT_EQ(Get(App, 1), 1u);
    EXPECT_EQ(Set(App, 1, 8, &One), E_INVALIDARG);

    // Dumps: the three bits live in the process only.
    DWORD Seven = 7;
    EXPECT_EQ(Get(App, 2), 0u);
    EXPECT_EQ(Set(App, 2, 4, &Seven), S_OK);
    // Reading answers on or off, not the bits: 7 was set, 1 comes back.
    EXPECT_EQ(Get(App, 2), 1u);
    EXPECT_EQ(App.Options().GetWord() & 0x7000, 0x7000u);
    EXPECT_EQ(UserDword(u"LibOptions"), 0xDEADBEEFu);
    CLVGatewayApp Other;
    EXPECT_EQ(Get(Other, 2), 0u);

    // The third flag is taken and ignored.
    DWORD Wide[2] = {1, 1};
    EXPECT_EQ(Set(App, 4, 8, Wide), E_INVALIDARG);
    EXPECT_EQ(Set(App, 4, 4, Wide), S_OK);
    EXPECT_EQ(Set(App, 9, 4, Wide), E_INVALIDARG);
}

// The language tag answers S_OK once it is written.
TEST_F(GatewayValuesTest, LanguageTagParameter)
{
    CLVGatewayApp App;
    // Sizes are in bytes and need not count a terminator: "de" is two WCHARs, 4 bytes.
    EXPECT_EQ(Set(App, 3, 4, u"de"), S_OK);
    EXPECT_EQ(UserText(u"LvOstra\\Settings", u"LangTag"), u"de");
    EXPECT_EQ(Set(App, 3, 16, u"en-US"), E_INVALIDARG);
    EXPECT_EQ(Set(App, 3, 4, NULL), E_INVALIDARG);
    // Size and pointer would do, but the first character is already the terminator.
    EXPECT_EQ(Set(App, 3, 4, u""), E_INVALIDARG);
    // The tag is read within the block's size.
    EXPECT_EQ(Set(App, 3, 6, u"fr-CA"), S_OK);
    // 6 bytes are three WCHARs, so "fr-CA" is stored as "fr-".
    EXPECT_EQ(UserText(u"LvOstra\\Settings", u"LangTag"), u"fr-");
}

}  // namespace
