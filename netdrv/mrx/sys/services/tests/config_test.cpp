/*
 * Checks how registry values, the plvmrx.cfg file and numbered run-time parameters become the
 * driver's settings, which live partly in Plv globals and partly in the device state. Most tests
 * describe the Parameters key as fixture text, let Config_ReadParameters read it, and compare the
 * resulting settings. The registry is emptied before each such read, so one test can go through
 * many cases without a value carrying over from the fixture of the last. Other tests call the
 * value readers, the path builder and the parameter setters directly, the setters after a read
 * that gives them a known starting point.
 */
#include "config.h"
#include "configtest.h"

#include "buffers.h"
#include "devstate.h"
#include "direntry.h"
#include "psock.h"
#include "nt/nttest.h"
#include "registry/regstore.h"
#include "settings.h"
#include "desktopini.h"
#include "testing/plvtest.h"
#include "trace.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr LONGLONG S = 10000000;    // one second in 100-ns units
// The registry values whose names end in 64KB count blocks of this size, so a value of 2 becomes
// 0x20000 bytes.
constexpr ULONG KiB64 = 0x10000;
constexpr ULONG MiB = 0x100000;
// The header ends in a newline because SetParameters appends the value lines straight after it.
const char ParametersSection[] = "[\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX\\Parameters]\n";

// Comparing raw WCHAR pointers would compare addresses; as std::u16string the contents are
// compared.
std::u16string W(const WCHAR* Text) { return Text; }

// A REG_SZ fixture line whose text repeats Char Count times.
std::string LongString(const char* Name, char Char, size_t Count)
{
    return "\"" + std::string(Name) + "\"=\"" + std::string(Count, Char) + "\"\n";
}

// Raw bytes of a REG_SZ written without terminator (and perhaps an odd length).
std::string RawString(const char* Name, const std::string& Text, bool ExtraByte)
{
    std::string Line = "\"" + std::string(Name) + "\"=hex(1):";
    char Hex[8];
    for (size_t i = 0; i < Text.size(); i++) {
        snprintf(Hex, sizeof(Hex), "%s%02x,00", i == 0 ? "" : ",", (unsigned char)Text[i]);
        Line += Hex;
    }
    // One more byte makes the length odd, 31 in the example above, so the data ends in the middle
    // of a character.
    if (ExtraByte)
        Line += ",41";
    return Line + "\n";
}

} // namespace

// ConfigFixture provides State and Root(), the folder that stands in for the machine: its C folder
// is drive C: and its registry folder belongs to the registry store.
class ConfigTest : public ConfigFixture {
protected:
    // The Parameters key holds exactly these fixture lines (and exists).
    void SetParameters(const std::string& Lines)
    {
        // Both the store's state and its folder are dropped, so values from an earlier call within
        // the same test are gone before the new lines are loaded.
        plvreg::ResetForTests();
        std::filesystem::remove_all(Root() + "/registry");
        unsigned Line = 0;
        // The "Unrelated" value makes the key exist even when Lines is empty. That matters because
        // a present key without settings and a missing key give different results. On a parse
        // error Line tells which fixture line was at fault.
        ASSERT_EQ(plvreg::LoadFixture(std::string(ParametersSection) + "\"Unrelated\"=dword:1\n" + Lines, 0, &Line),
                  STATUS_SUCCESS)
            << "fixture line " << Line;
    }

    void Read(const std::string& Lines)
    {
        SetParameters(Lines);
        Config_ReadParameters(State);
    }

    void WriteConfigFile(const std::string& Content)
    {
        // This is C:\ProgramData\LumavaultDrive as the driver sees it, below the test root.
        std::string Folder = Root() + "/C/ProgramData/LumavaultDrive";
        std::filesystem::create_directories(Folder);
        // Binary mode keeps the line ends and therefore the byte counts exact, which the length
        // cases depend on. The stream is a temporary, so the file is flushed and closed by the end
        // of the statement, before the driver opens it.
        std::ofstream(Folder + "/plvmrx.cfg", std::ios::binary) << Content;
    }

    bool Transport(ULONG Bit) { return PlvTransport_IsOn(State, Bit) != 0; }

};

// ---- DWORD values: built-in values, clamps and units ----

namespace {

// One registry value and the setting it feeds. Get is a plain function pointer, so the lambdas in
// the table capture nothing and take the device state as their argument. LONGLONG holds full
// unsigned 32-bit words as well as negative timeouts without loss.
struct DwordSetting {
    const char* Name;
    LONGLONG (*Get)(const PlvDeviceState*);
    LONGLONG Default;
    std::vector<std::pair<ULONG, LONGLONG>> Cases;    // registry value -> setting
};

// The table serves two tests: Default is what an absent value gives, and Cases are written to the
// registry one at a time. A value name may appear twice where it feeds two settings, as
// DirEntriesCacheSlowExpirySeconds does with defaults of 3600 and 7200.
const std::vector<DwordSetting>& DwordSettings()
{
    // Out-of-range values go one of two ways. Some are capped, as 3601 becomes 3600 for the fast
    // expiry; others fall back to the default, as 601 gives 30 seconds for SocketReceiveTimeout1.
    // Sizes fall back when their bytes do not fit 32 bits: 4095 MB is kept, but 4096 MB is 2^32
    // and gives 16 MB. Negative timeouts are NT relative intervals, so 30 seconds is stored as -30
    // * S. Byte-sized settings keep the low 8 bits, which turns 0x1FF into 0xFF.
    static const std::vector<DwordSetting> Settings = {
        {"DirEntriesCacheFastExpirySeconds", [](const PlvDeviceState*) -> LONGLONG { return PlvDirEntriesCacheFastExpirySeconds; },
         10, {{0, 0}, {20, 20}, {3600, 3600}, {3601, 3600}}},
        {"DirEntriesCacheSlowExpirySeconds", [](const PlvDeviceState*) -> LONGLONG { return PlvDirEntriesCacheSlowExpirySeconds; },
         3600, {{50, 50}, {86400, 86400}, {100000, 86400}}},
        // The second slow expiry reads the same value with a default of its own.
        {"DirEntriesCacheSlowExpirySeconds", [](const PlvDeviceState*) -> LONGLONG { return PlvDirEntriesCacheExpirePassSeconds; },
         7200, {{50, 50}, {100000, 86400}}},
        {"DirCacheMultiEntryQueryExpirySeconds",
         [](const PlvDeviceState*) -> LONGLONG { return PlvDirCacheMultiEntryQueryExpirySeconds; }, 10, {{4000, 3600}, {7, 7}}},
        {"DirCacheSingleEntryQueryExpirySeconds",
         [](const PlvDeviceState*) -> LONGLONG { return PlvDirCacheSingleEntryQueryExpirySeconds; }, 3600, {{90000, 86400}, {7, 7}}},
        {"DirectoryCacheLevel", [](const PlvDeviceState*) -> LONGLONG { return PlvDirectoryCacheLevel; }, 0, {{3, 3}, {9, 5}}},
        {"DirectoryMaxItems", [](const PlvDeviceState*) -> LONGLONG { return PlvDirectoryMaxItems; }, 8192,
         {{100, 8192}, {101, 101}, {65535, 65535}, {65536, 8192}, {70000, 8192}}},
        {"NFDircacheThreshold", [](const PlvDeviceState*) -> LONGLONG { return PlvNFDircacheThreshold; }, 100, {{0, 0}}},
        {"ConnectionExpirySeconds", [](const PlvDeviceState*) -> LONGLONG { return PlvConnectionExpirySeconds; }, 30, {{0, 0}}},
        {"FileBufferingOptions", [](const PlvDeviceState*) -> LONGLONG { return PlvFileBufferingOptions; }, 0, {{0x1234, 0x1234}}},
        {"TraceLogBufferSize", [](const PlvDeviceState*) -> LONGLONG { return PlvTraceLogBufferSize; }, 65536, {{0, 0}}},
        {"DbgLoggingOptions", [](const PlvDeviceState*) -> LONGLONG { return PlvDbgLoggingOptions; }, 0, {{0xCFFF0101, 0xCFFF0101}}},
        {"LogFormatOptions", [](const PlvDeviceState*) -> LONGLONG { return PlvLogFormatOptions; }, 0, {{0x10020, 0x10020}}},
        {"EventLogOptions", [](const PlvDeviceState*) -> LONGLONG { return PlvEventLogOptions; }, 0, {{0x10003, 0x10003}}},
        {"AdminOptions", [](const PlvDeviceState*) -> LONGLONG { return PlvAdminOptions; }, 0, {{0x20000001, 0x20000001}}},
        {"ExternalAuthOptions", [](const PlvDeviceState*) -> LONGLONG { return PlvExternalAuthOptions; }, 0, {{1, 1}}},
        {"SequentialWriteOptions", [](const PlvDeviceState*) -> LONGLONG { return PlvSequentialWriteOptions; }, 0, {{0x71, 0x71}}},
        {"DefaultSSLVersion", [](const PlvDeviceState*) -> LONGLONG { return PlvDefaultSSLVersion; }, 0,
         {{767, 0}, {768, 768}, {771, 771}, {772, 0}}},
        {"SocketReceiveTimeout1", [](const PlvDeviceState*) -> LONGLONG { return PlvSocketReceiveTimeout1; }, 30 * S,
         {{0, 30 * S}, {1, S}, {600, 600 * S}, {601, 30 * S}}},
        {"SocketReceiveTimeout2", [](const PlvDeviceState*) -> LONGLONG { return PlvSocketReceiveTimeout2; }, 10 * S,
         {{0, 10 * S}, {601, 10 * S}, {25, 25 * S}}},
        {"ContinueReceiveTimeout1", [](const PlvDeviceState*) -> LONGLONG { return PlvContinueReceiveTimeout1; }, 5 * S,
         {{0, 5 * S}, {700, 5 * S}, {7, 7 * S}}},
        {"ContinueReceiveTimeout2", [](const PlvDeviceState*) -> LONGLONG { return PlvContinueReceiveTimeout2; }, 5 * S,
         {{0, 5 * S}, {9, 9 * S}}},
        {"UserLoginTimeout", [](const PlvDeviceState*) -> LONGLONG { return PlvUserLoginTimeout; }, -600 * S,
         {{0, -600 * S}, {5000, -600 * S}, {1201, -600 * S}, {1200, -1200 * S}, {30, -30 * S}}},
        {"LVCommandStartTimeout", [](const PlvDeviceState*) -> LONGLONG { return PlvLVCommandStartTimeout; }, -240 * S,
         {{0, 0}, {5000, -5000 * S}}},
        {"LVCommandStopTimeout", [](const PlvDeviceState*) -> LONGLONG { return PlvLVCommandStopTimeout; }, -600 * S, {{0, 0}}},
        {"FileBlockTransferTimeout", [](const PlvDeviceState*) -> LONGLONG { return PlvFileBlockTransferTimeout; }, -60 * S,
         {{7, -7 * S}}},
        {"FileBlockWriteTimeout", [](const PlvDeviceState*) -> LONGLONG { return PlvFileBlockWriteTimeout; }, -60 * S,
         {{0, 0}, {100000, -100000 * S}}},
        {"SocketConnectTimeout", [](const PlvDeviceState*) -> LONGLONG { return PlvSocketConnectTimeout; }, 0,
         {{0, 0}, {50, 50}}},
        // 16-bit values: a zero in the low 16 bits takes the default too.
        {"ServerResponseReceiveTimeout", [](const PlvDeviceState*) -> LONGLONG { return PlvServerResponseReceiveTimeout; },
         6000, {{0, 6000}, {300, 300}, {0x10000, 6000}, {0x10005, 5}}},
        {"ClientRequestSendTimeout", [](const PlvDeviceState*) -> LONGLONG { return PlvClientRequestSendTimeout; }, 20,
         {{0, 20}, {45, 45}}},
        {"FileReadBlock64KB", [](const PlvDeviceState* State) -> LONGLONG { return State->ReadBlockSize; }, 0,
         {{0, 0}, {2, 2 * KiB64}, {0x10000, 0}}},
        {"FileReadCacheMB", [](const PlvDeviceState* State) -> LONGLONG { return State->ReadCacheLimit; }, 16 * MiB,
         {{0, 16 * MiB}, {32, 32 * MiB}, {4095, (LONGLONG)4095 * MiB}, {4096, 16 * MiB}}},
        {"FileReadSLSMB", [](const PlvDeviceState* State) -> LONGLONG { return State->PrefetchSize; }, 256 * MiB,
         {{0, 256 * MiB}, {8, 8 * MiB}}},
        {"FileReadCatchup64KB", [](const PlvDeviceState* State) -> LONGLONG { return State->ReadCatchupWindow; }, 4 * MiB,
         {{0, 4 * MiB}, {3, 3 * KiB64}}},
        {"FileReadSLSThresholdMB", [](const PlvDeviceState*) -> LONGLONG { return PlvFileReadSLSThreshold; }, 48 * MiB,
         {{0, 48 * MiB}, {10, 10 * MiB}}},
        {"AutogenDesktopini", [](const PlvDeviceState*) -> LONGLONG { return PlvAutogenDesktopini; }, 0, {{0x1FF, 0xFF}}},
        {"AddOfflineShare", [](const PlvDeviceState*) -> LONGLONG { return PlvAddOfflineShare; }, 0, {{0x102, 2}}},
        {"AltCred.AuthFlags", [](const PlvDeviceState*) -> LONGLONG { return PlvAltCredAuthFlags; }, 0, {{0x10011, 0x10011}}},
    };
    return Settings;
}

} // namespace

TEST_F(ConfigTest, MissingValuesKeepTheirDefaults)
{
    // The key exists here but holds none of the settings, so these are the defaults of a present
    // key. WithoutTheKeyOnlyTheNoKeyValuesChange covers the other set.
    Read("");
    for (const DwordSetting& Setting : DwordSettings())
        EXPECT_EQ(Setting.Get(State), Setting.Default) << Setting.Name;
    // An absent general word gets a value of its own, while a stored 0 is kept as 0;
    // GeneralWordFromEitherValue shows both.
    EXPECT_EQ(PlvGeneralOptions, PLV_GENERAL_OPTIONS_NO_VALUE);
    // With the key present and no "TransportOptions" value, the whole array of switches is off.
    // Without the key some of them are on.
    for (ULONG Index = 0; Index < 32; Index++)
        EXPECT_FALSE(State->TransportSwitches[Index]) << Index;
    EXPECT_FALSE(State->NtlmV1Forced);
    EXPECT_FALSE(PlvFirstMap.Complete);
    EXPECT_EQ(PlvPfxPath[0], 0);
    EXPECT_EQ(PlvPfxPass[0], 0);
    for (ValueList* List : State->AppLists)
        EXPECT_EQ(List, nullptr);
    EXPECT_EQ(PlvSocketConnectRetryHosts, nullptr);
}

TEST_F(ConfigTest, DwordValuesAreClampedAndScaled)
{
    for (const DwordSetting& Setting : DwordSettings()) {
        for (const auto& [Value, Expected] : Setting.Cases) {
            // The value is written in decimal, which the fixture format accepts beside 0x
            // notation. A fresh registry for each case means that a fallback to the default cannot
            // be confused with the previous case's value.
            Read("\"" + std::string(Setting.Name) + "\"=dword:" + std::to_string(Value) + "\n");
            EXPECT_EQ(Setting.Get(State), Expected) << Setting.Name << " = " << Value;
        }
    }
}

TEST_F(ConfigTest, ValuesOfTheWrongTypeLeaveTheDefault)
{
    // The four lines are a text where a number belongs, an 8-byte number, a REG_DWORD with 2 bytes
    // of data, and a number where a text belongs. Each is ignored as if it were absent, so neither
    // the qword's 30 nor the short value's 0x20 gets through.
    Read("\"DirectoryCacheLevel\"=\"3\"\n"
         "\"UserLoginTimeout\"=qword:30\n"
         "\"FileReadCacheMB\"=hex(4):20,00\n"
         "\"ListConsoleApps\"=dword:1\n");
    EXPECT_EQ(PlvDirectoryCacheLevel, 0u);
    EXPECT_EQ(PlvUserLoginTimeout, -600 * S);
    EXPECT_EQ(State->ReadCacheLimit, 16 * MiB);
    EXPECT_EQ(State->AppLists[PlvAppList_Console], nullptr);
}

TEST_F(ConfigTest, GeneralWordFromEitherValue)
{
    // "GeneralOptions" wins over "DriveronlyOptions" when both exist, even with different bits:
    // 0x30 stays 0x30. The offline bits are 0xC00, so 0xC05 shrinks to 5 unless "AddOfflineShare"
    // is non-zero. A stored 0 is a real value and is not replaced by the no-value word.
    const struct {
        const char* Lines;
        ULONG Expected;
    } Cases[] = {
        {"", PLV_GENERAL_OPTIONS_NO_VALUE},
        {"\"DriveronlyOptions\"=dword:5\n", 5},
        // Without "AddOfflineShare" (or with 0) the offline bits go.
        {"\"DriveronlyOptions\"=dword:0xC05\n", 5},
        {"\"GeneralOptions\"=dword:0xC05\n\"AddOfflineShare\"=dword:0\n", 5},
        {"\"GeneralOptions\"=dword:0xC05\n\"AddOfflineShare\"=dword:1\n", 0xC05},
        {"\"GeneralOptions\"=dword:0x30\n\"DriveronlyOptions\"=dword:5\n", 0x30},
        {"\"GeneralOptions\"=dword:0\n", 0},
    };
    for (const auto& Case : Cases) {
        Read(Case.Lines);
        EXPECT_EQ(PlvGeneralOptions, Case.Expected) << Case.Lines;
        // Users without a configuration of their own read the general word.
        EXPECT_EQ(State->GlobalUserFlags, Case.Expected) << Case.Lines;
    }
}

TEST_F(ConfigTest, WebCheckoutsFolderSetsOrClearsItsAdminBit)
{
    // A present "WebCheckoutsFolder" overrides bit 0x4 of the admin word in both directions: 1
    // with 7 gives 5, and 0xFF with 0 gives 0xFB. When it is absent, the bit stays as
    // "AdminOptions" has it, so 4 remains 4.
    const struct {
        const char* Lines;
        ULONG Expected;
    } Cases[] = {
        {"\"AdminOptions\"=dword:1\n\"WebCheckoutsFolder\"=dword:7\n", 5},
        {"\"AdminOptions\"=dword:0xFF\n\"WebCheckoutsFolder\"=dword:0\n", 0xFB},
        {"\"AdminOptions\"=dword:4\n", 4},
        {"\"WebCheckoutsFolder\"=dword:1\n", 4},
    };
    for (const auto& Case : Cases) {
        Read(Case.Lines);
        EXPECT_EQ(PlvAdminOptions, Case.Expected) << Case.Lines;
    }
}

TEST_F(ConfigTest, TransportOptionsBecomeOneSwitchPerKnownBit)
{
    // With every bit set in the registry, the switches that come on are exactly those in the mask
    // of known bits; the rest are dropped.
    Read("\"TransportOptions\"=dword:0xFFFFFFFF\n");
    for (ULONG Index = 0; Index < 32; Index++) {
        ULONG Bit = (ULONG)1 << Index;
        EXPECT_EQ(Transport(Bit), (PLV_TRANSPORT_KNOWN_BITS & Bit) != 0) << std::hex << Bit;
    }
    // These two bits are named apart from the mask, so adding them to the mask by accident still
    // fails the test.
    EXPECT_FALSE(Transport(0x8));
    EXPECT_FALSE(Transport(0x4000000));

    // 0x41 is 0x40 and 0x1, the two switches expected on. Since the read before this one set all
    // the bits, the checks for FALSE also show that a new read turns switches off again.
    Read("\"TransportOptions\"=dword:0x41\n");
    EXPECT_TRUE(Transport(PLV_TRANSPORT_LOGIN_WITHOUT_USER_MODE));
    EXPECT_TRUE(Transport(PLV_TRANSPORT_REUSE_CONNECTIONS));
    EXPECT_FALSE(Transport(PLV_TRANSPORT_RAM_READ_CACHE));
    EXPECT_FALSE(Transport(PLV_TRANSPORT_NO_CLIENT_CERT));
}

TEST_F(ConfigTest, NtlmVersionOneNeedsBothAuthFlagBits)
{
    // Forcing version one takes effect only together with the NTLM bit; the basic bit makes no
    // difference. The flag word itself is stored unchanged in each case, even where the force bit
    // has no effect.
    const struct {
        ULONG Flags;
        bool Forced;
    } Cases[] = {{PLV_ALTCRED_NTLM | PLV_ALTCRED_FORCE_NTLMV1, true},
                 {PLV_ALTCRED_BASIC | PLV_ALTCRED_NTLM | PLV_ALTCRED_FORCE_NTLMV1, true},
                 {PLV_ALTCRED_FORCE_NTLMV1, false},
                 {PLV_ALTCRED_NTLM, false},
                 {PLV_ALTCRED_BASIC | PLV_ALTCRED_NTLM, false}};
    for (const auto& Case : Cases) {
        Read("\"AltCred.AuthFlags\"=dword:" + std::to_string(Case.Flags) + "\n");
        EXPECT_EQ(State->NtlmV1Forced != 0, Case.Forced) << Case.Flags;
        EXPECT_EQ(PlvAltCredAuthFlags, Case.Flags);
    }
}

TEST_F(ConfigTest, WithoutTheKeyOnlyTheNoKeyValuesChange)
{
    // The key itself is removed here, instead of being left without settings, so
    // Config_ReadParameters fails to open it and applies its values for that case.
    plvreg::ResetForTests();
    std::filesystem::remove_all(Root() + "/registry");
    Config_ReadParameters(State);
    // Three transport switches are on without the key, although an existing key without
    // "TransportOptions" turns on none.
    EXPECT_TRUE(Transport(PLV_TRANSPORT_RAM_READ_CACHE));
    EXPECT_TRUE(Transport(PLV_TRANSPORT_SYNC_READ));
    EXPECT_TRUE(Transport(PLV_TRANSPORT_REUSE_CONNECTIONS));
    EXPECT_FALSE(Transport(PLV_TRANSPORT_LOGIN_WITHOUT_USER_MODE));
    // The block transfer timeout is 120 seconds here, against 60 seconds when the key exists and
    // has no such value.
    EXPECT_EQ(PlvFileBlockTransferTimeout, -120 * S);
    // The general word takes a fixed value in place of the no-value word, and the copy for users
    // without a configuration of their own follows it.
    EXPECT_EQ(PlvGeneralOptions, 0x98140441u);
    EXPECT_EQ(State->GlobalUserFlags, 0x98140441u);
    // From here the settings are the same as the defaults of an existing key.
    EXPECT_EQ(PlvServerResponseReceiveTimeout, 6000);
    EXPECT_EQ(PlvClientRequestSendTimeout, 20);
    EXPECT_EQ(PlvSocketReceiveTimeout1, 30 * S);
    EXPECT_EQ(PlvUserLoginTimeout, -600 * S);
    // The folder defaults belong to the case where the key exists. Without it the paths stay
    // empty, the desktop.ini templates are not loaded, and C:\LVDrive is not created, as the last
    // check confirms.
    EXPECT_EQ(PlvWorkFolder[0], 0);
    EXPECT_EQ(PlvBaseDataFolder[0], 0);
    for (const PlvDesktopIniFile& Template : PlvDesktopIniFiles)
        EXPECT_EQ(Template.Text, nullptr);
    EXPECT_FALSE(std::filesystem::exists(Root() + "/C/LVDrive"));
}

// ---- Lists ----

TEST_F(ConfigTest, ListsAreBuiltOnlyFromNonEmptyValues)
{
    // The blank after the comma is dropped from the second item. Items are counted from 1 in
    // ValueList_Get. An empty text builds no list, so its slot stays null instead of pointing to
    // an empty list, and the text "?none" likewise leaves no list of retry hosts.
    Read("\"ListConsoleApps\"=\"cmd.exe, powershell\"\n"
         "\"ListTempFileExtensions\"=\"tmp,bak,~\"\n"
         "\"ListUnsafeApps\"=\"\"\n"
         "\"SocketConnectRetryHosts\"=\"?none\"\n");
    ValueList* Console = State->AppLists[PlvAppList_Console];
    ASSERT_NE(Console, nullptr);
    EXPECT_EQ(Console->Count, 2);
    EXPECT_STREQ(ValueList_Get(Console, 1), "cmd.exe");
    EXPECT_STREQ(ValueList_Get(Console, 2), "powershell");
    ASSERT_NE(State->AppLists[PlvAppList_TempFileExtensions], nullptr);
    EXPECT_EQ(State->AppLists[PlvAppList_TempFileExtensions]->Count, 3);
    EXPECT_EQ(State->AppLists[PlvAppList_Unsafe], nullptr);
    EXPECT_EQ(State->AppLists[PlvAppList_WriteEnabled], nullptr);
    EXPECT_EQ(PlvSocketConnectRetryHosts, nullptr);

    // This read has no "ListConsoleApps" line, so the console list built by the previous read must
    // be gone from its slot.
    Read("\"SocketConnectRetryHosts\"=\"a.example,b.example\"\n");
    ASSERT_NE(PlvSocketConnectRetryHosts, nullptr);
    EXPECT_EQ(PlvSocketConnectRetryHosts->Count, 2);
    EXPECT_EQ(State->AppLists[PlvAppList_Console], nullptr);
}

TEST_F(ConfigTest, EveryListValueFillsItsSlot)
{
    // The names stand in slot order, which ties each registry value to its PlvAppList index. A new
    // slot needs its name added at the same position, because a missing one would be a null
    // pointer in the loop below.
    const char* Names[PlvAppList_Count] = {"ListTempFileExtensions", "ListWriteEnabledApps", "ListSilentCheckinApps",
                                           "ListConsoleApps", "ListDelayedUnlockApps", "ListSafesaveApps",
                                           "ListSyncReadApps", "ListSeqwriteApps", "ListFsFilterApps", "ListUnsafeApps"};
    std::string Lines;
    // Each list gets one item that carries its slot number, so two values that filled each other's
    // slots would be noticed.
    for (ULONG Slot = 0; Slot < PlvAppList_Count; Slot++)
        Lines += "\"" + std::string(Names[Slot]) + "\"=\"item" + std::to_string(Slot) + "\"\n";
    Read(Lines);
    for (ULONG Slot = 0; Slot < PlvAppList_Count; Slot++) {
        ASSERT_NE(State->AppLists[Slot], nullptr) << Names[Slot];
        EXPECT_EQ(std::string(ValueList_Get(State->AppLists[Slot], 1)), "item" + std::to_string(Slot));
    }
    // Freeing also clears the slots, so no pointer to a freed list is left in the state.
    Config_FreeAppLists(State);
    for (ValueList* List : State->AppLists)
        EXPECT_EQ(List, nullptr);
}

// ---- Folders, certificate settings and the log folder ----

TEST_F(ConfigTest, FoldersFromTheValuesOrTheDefaults)
{
    // A given "ProgramFolder" switches the defaults off: the folders are taken as they are and
    // nothing is created. Without it, a missing base folder brings in C:\LVDrive and its WorkFiles
    // folder. Work folders end in one backslash whether or not the value had it, while base
    // folders get none. A base folder given without a work folder leaves the work folder empty and
    // creates just the base.
    const struct {
        const char* Lines;
        const WCHAR* Base;
        const WCHAR* Work;
        const char* Created;    // below the root, or NULL
    } Cases[] = {
        // With a program folder nothing is defaulted or created.
        {"\"ProgramFolder\"=\"C:\\\\Prog\\\\\"\n\"WorkFolder\"=\"D:\\\\Work\"\n", u"", u"\\DosDevices\\D:\\Work\\", NULL},
        {"\"ProgramFolder\"=\"C:\\\\Prog\\\\\"\n\"BaseDataFolder\"=\"C:\\\\Data\"\n\"WorkFolder\"=\"C:\\\\W\\\\\"\n",
         u"\\DosDevices\\C:\\Data", u"\\DosDevices\\C:\\W\\", NULL},
        {"", u"\\DosDevices\\C:\\LVDrive", u"\\DosDevices\\C:\\LVDrive\\WorkFiles\\", "C/LVDrive/WorkFiles"},
        // Without a base data folder a given work folder is replaced too.
        {"\"WorkFolder\"=\"C:\\\\Elsewhere\"\n", u"\\DosDevices\\C:\\LVDrive", u"\\DosDevices\\C:\\LVDrive\\WorkFiles\\",
         "C/LVDrive/WorkFiles"},
        {"\"BaseDataFolder\"=\"C:\\\\Data\"\n\"WorkFolder\"=\"C:\\\\Data\\\\Work\"\n", u"\\DosDevices\\C:\\Data",
         u"\\DosDevices\\C:\\Data\\Work\\", "C/Data/Work"},
        {"\"BaseDataFolder\"=\"C:\\\\Data\"\n", u"\\DosDevices\\C:\\Data", u"", "C/Data"},
    };
    for (const auto& Case : Cases) {
        // Drive C: is emptied for each case. Without that, the check that nothing was created
        // would find folders left by an earlier case.
        std::filesystem::remove_all(Root() + "/C");
        std::filesystem::create_directories(Root() + "/C");
        Read(Case.Lines);
        EXPECT_EQ(W(PlvBaseDataFolder), W(Case.Base)) << Case.Lines;
        EXPECT_EQ(W(PlvWorkFolder), W(Case.Work)) << Case.Lines;
        if (Case.Created != NULL)
            EXPECT_TRUE(std::filesystem::is_directory(Root() + "/" + Case.Created)) << Case.Lines;
        else
            EXPECT_TRUE(std::filesystem::is_empty(Root() + "/C")) << Case.Lines;
    }
}

TEST_F(ConfigTest, ExistingDefaultWorkFolderStillEndsInABackslash)
{
    // The folder is already there, as on a second start, so creating it does not make anything
    // new. The path must still come out as it does when the folder is created.
    std::filesystem::create_directories(Root() + "/C/LVDrive/WorkFiles");
    Read("");
    EXPECT_EQ(W(PlvWorkFolder), W(u"\\DosDevices\\C:\\LVDrive\\WorkFiles\\"));
}

TEST_F(ConfigTest, OverlongFoldersAreNotTaken)
{
    Read("\"ProgramFolder\"=\"C:\\\\Prog\\\\\"\n" + LongString("BaseDataFolder", 'b', 248) + LongString("WorkFolder", 'w', 247));
    EXPECT_EQ(PlvBaseDataFolder[0], 0);
    EXPECT_EQ(W(PlvWorkFolder), u"\\DosDevices\\" + std::u16string(247, u'w') + u"\\");

    // The icon file is the program folder followed by the 12 characters of plvshext.dll. A folder
    // of 234 characters gives 246 and is accepted, one of 235 gives 247 and leaves the name empty.
    Read(LongString("ProgramFolder", 'p', 235));
    EXPECT_EQ(PlvIconFile[0], 0);
    Read(LongString("ProgramFolder", 'p', 234));
    EXPECT_EQ(std::string(PlvIconFile), std::string(234, 'p') + "plvshext.dll");
}

TEST_F(ConfigTest, CertificatePathAndPassPhrase)
{
    Read("\"PfxPath\"=\"C:\\\\Certs\\\\m\xC3\xA9.pfx\"\n\"PfxPass\"=\"s\xC3\xA9same\"\n");
    EXPECT_STREQ(PlvPfxPath, "\\DosDevices\\C:\\Certs\\m\xC3\xA9.pfx");
    EXPECT_STREQ(PlvPfxPass, "s\xC3\xA9same");

    // The limits apply to each value as a whole: 248 bytes of path, which are 260 with the prefix,
    // and 39 bytes of pass phrase. One byte more and the value is not taken. An empty path stays
    // empty and does not turn into a bare prefix.
    const struct {
        std::string Lines;
        bool PathTaken;
        bool PassTaken;
    } Cases[] = {
        {LongString("PfxPath", 'p', 248) + LongString("PfxPass", 'x', 39), true, true},
        // 249 bytes of UTF-8 would be cut into another path.
        {LongString("PfxPath", 'p', 249) + LongString("PfxPass", 'x', 40), false, false},
        {"\"PfxPath\"=\"\"\n", false, false},
    };
    for (const auto& Case : Cases) {
        Read(Case.Lines);
        EXPECT_EQ(PlvPfxPath[0] != 0, Case.PathTaken) << Case.Lines;
        EXPECT_EQ(PlvPfxPass[0] != 0, Case.PassTaken) << Case.Lines;
    }
}

TEST_F(ConfigTest, LogFolderOnlyWithATraceLevelOrCategory)
{
    // The option word is non-zero here but has no trace level or category in it, so the folder is
    // ignored and no log file name is built. Adding 0x2 below is the one difference between the
    // two reads.
    Read("\"TroubleshootOptions\"=dword:0x00020000\n\"LogFolder\"=\"C:\\\\Logs\"\n");
    EXPECT_EQ(PlvLogFolder[0], 0);
    EXPECT_EQ(PlvLogFileName[0], 0);

    Read("\"TroubleshootOptions\"=dword:0x00020002\n\"LogFolder\"=\"C:\\\\Logs\"\n");
    EXPECT_EQ(W(PlvLogFolder), W(u"C:\\Logs"));
    std::u16string Name = PlvLogFileName;
    // rfind with position 0 tests for a prefix. The text between the parentheses is not fixed by
    // the test, so the name is checked from its two ends: the start here and the last five
    // characters, ").log", on the next line.
    EXPECT_EQ(Name.rfind(u"\\DosDevices\\C:\\Logs\\PLVMRX(", 0), 0u);
    EXPECT_EQ(Name.substr(Name.size() - 5), u").log");
}

// ---- The first server map ----

TEST_F(ConfigTest, FirstMapValues)
{
    // The base map is complete, and its address has no final slash, so the cases built on it also
    // show the slash being added. An address that already ends in one stays as it is.
    const std::string Base = "\"MapFirstServer\"=dword:2\n\"FirstMap.ServerName\"=\"Main\"\n"
                             "\"FirstMap.ServerAddress\"=\"https://lv.example/lv\"\n\"FirstMap.UserName\"=\"ann\"\n";
    // A lone question mark stands for no value. In an optional field such as the domain it leaves
    // the field empty; in the user name or the server name it makes the map incomplete. The case
    // that appends a second "FirstMap.UserName" relies on the later fixture line replacing the one
    // in Base. "MapFirstServer" of 1 yields no map even with the required fields present.
    const struct {
        std::string Lines;
        bool Complete;
        const WCHAR* Address;
        const WCHAR* Proxy;
        const WCHAR* Domain;
        const WCHAR* Password;
        const WCHAR* Cred;
    } Cases[] = {
        {Base + "\"FirstMap.Domain\"=\"Corp\"\n\"FirstMap.Password\"=\"pw\"\n", true, u"https://lv.example/lv/", u"",
         u"Corp", u"pw", u""},
        // A proxy without a scheme is dropped and the map stays.
        {Base + "\"FirstMap.ProxyAddress\"=\"proxy:3128\"\n\"FirstMap.Domain\"=\"?\"\n", true, u"https://lv.example/lv/",
         u"", u"", u"", u""},
        {Base + "\"FirstMap.ProxyAddress\"=\"http://proxy:3128\"\n\"FirstMap.Cred\"=\"c2NyYW1ibGVk\"\n", true,
         u"https://lv.example/lv/", u"http://proxy:3128", u"", u"", u"c2NyYW1ibGVk"},
        {Base + "\"FirstMap.Cred\"=\"?\"\n", true, u"https://lv.example/lv/", u"", u"", u"", u""},
        {"\"MapFirstServer\"=dword:2\n\"FirstMap.ServerName\"=\"Main\"\n"
         "\"FirstMap.ServerAddress\"=\"https://lv.example/\"\n\"FirstMap.UserName\"=\"ann\"\n",
         true, u"https://lv.example/", u"", u"", u"", u""},
        // Incomplete maps are dropped whole.
        {"\"MapFirstServer\"=dword:2\n\"FirstMap.ServerName\"=\"Main\"\n\"FirstMap.UserName\"=\"ann\"\n"
         "\"FirstMap.Password\"=\"pw\"\n",
         false, u"", u"", u"", u"", u""},
        {Base + "\"FirstMap.UserName\"=\"?\"\n\"FirstMap.Password\"=\"pw\"\n", false, u"", u"", u"", u"", u""},
        {"\"MapFirstServer\"=dword:2\n\"FirstMap.ServerName\"=\"?\"\n\"FirstMap.ServerAddress\"=\"https://x/\"\n"
         "\"FirstMap.UserName\"=\"ann\"\n",
         false, u"", u"", u"", u"", u""},
        {"\"MapFirstServer\"=dword:1\n\"FirstMap.ServerName\"=\"Main\"\n\"FirstMap.ServerAddress\"=\"https://x/\"\n"
         "\"FirstMap.UserName\"=\"ann\"\n",
         false, u"", u"", u"", u"", u""},
    };
    for (const auto& Case : Cases) {
        Read(Case.Lines);
        EXPECT_EQ(PlvFirstMap.Complete != 0, Case.Complete) << Case.Lines;
        // An incomplete map leaves no trace of the fields that were given: the cases that supply a
        // password or a server name still expect empty texts.
        EXPECT_EQ(W(PlvFirstMap.ServerName), Case.Complete ? u"Main" : u"") << Case.Lines;
        EXPECT_EQ(W(PlvFirstMap.ServerAddress), W(Case.Address)) << Case.Lines;
        EXPECT_EQ(W(PlvFirstMap.ProxyAddress), W(Case.Proxy)) << Case.Lines;
        EXPECT_EQ(W(PlvFirstMap.Domain), W(Case.Domain)) << Case.Lines;
        EXPECT_EQ(W(PlvFirstMap.Password), W(Case.Password)) << Case.Lines;
        EXPECT_EQ(W(PlvFirstMap.Cred), W(Case.Cred)) << Case.Lines;
    }
}

TEST_F(ConfigTest, FirstMapTextsAreCutToTheirFields)
{
    // Unlike the folders, these texts are cut and not refused: 60 characters become 56 for the
    // server name, 200 become 128 for the address, 50 and 41 become 40 for the user and the
    // domain. The map still counts as complete, here with "MapFirstServer" at 3.
    Read("\"MapFirstServer\"=dword:3\n" + LongString("FirstMap.ServerName", 'n', 60) +
         LongString("FirstMap.ServerAddress", 'a', 200) + LongString("FirstMap.UserName", 'u', 50) +
         LongString("FirstMap.Domain", 'd', 41));
    ASSERT_TRUE(PlvFirstMap.Complete);
    EXPECT_EQ(W(PlvFirstMap.ServerName), std::u16string(56, u'n'));
    // A full address has no room for the slash.
    EXPECT_EQ(W(PlvFirstMap.ServerAddress), std::u16string(128, u'a'));
    EXPECT_EQ(W(PlvFirstMap.UserName), std::u16string(40, u'u'));
    EXPECT_EQ(W(PlvFirstMap.Domain), std::u16string(40, u'd'));
}

// ---- The value readers ----

TEST_F(ConfigTest, StringReaderNeedsRoomForATerminator)
{
    // The quoted values are stored with a terminator, the two raw ones without. "Longest" and
    // "TooLong" lie on both sides of the reader's own limit, which applies however large the
    // caller's buffer is.
    SetParameters("\"Terminated\"=\"127.255.255.255\"\n" + RawString("Bare", "127.255.255.255", false) +
                  RawString("Odd", "127.255.255.255", true) + LongString("Longest", 'x', 253) +
                  LongString("TooLong", 'x', 254) + "\"Number\"=dword:5\n");
    HANDLE Key;
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX\\Parameters");
    OBJECT_ATTRIBUTES Attributes;
    InitializeObjectAttributes(&Attributes, &Name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    ASSERT_EQ(ZwOpenKey(&Key, KEY_READ, &Attributes), STATUS_SUCCESS);

    // The reader wants room for the stored bytes plus a terminator of its own, even if the data
    // already has one. "Terminated" therefore needs 32 + 2 = 34 bytes, while "Bare" needs 30 + 2 =
    // 32. The 253 characters of "Longest" are 508 bytes with their terminator and fit 510; 254
    // characters overflow even a buffer of 520.
    const struct {
        const WCHAR* Value;
        ULONG Size;
        NTSTATUS Status;
        std::u16string Text;
    } Cases[] = {
        // 15 characters and their terminator are 32 bytes: no room in 32.
        {u"Terminated", 32, STATUS_INVALID_PARAMETER, u""},
        {u"Terminated", 34, STATUS_SUCCESS, u"127.255.255.255"},
        {u"Bare", 32, STATUS_SUCCESS, u"127.255.255.255"},
        // 31 bytes leave only half a terminator.
        {u"Odd", 32, STATUS_INVALID_PARAMETER, u""},
        {u"Longest", 510, STATUS_SUCCESS, std::u16string(253, u'x')},
        {u"TooLong", 520, STATUS_BUFFER_OVERFLOW, u""},
        {u"Number", 32, STATUS_INVALID_PARAMETER, u""},
        {u"Missing", 32, STATUS_OBJECT_NAME_NOT_FOUND, u""},
    };
    for (const auto& Case : Cases) {
        // The buffer has one character more than the reader is told about, and everything is
        // filled with '#'. If that last mark survives, nothing was written past Size.
        std::vector<WCHAR> Buffer(Case.Size / sizeof(WCHAR) + 1, u'#');
        EXPECT_EQ(PSOCK_RegQueryString(Key, Case.Value, Buffer.data(), Case.Size), Case.Status) << W(Case.Value).size();
        if (Case.Status == STATUS_SUCCESS) {
            EXPECT_EQ(W(Buffer.data()), Case.Text);
            EXPECT_EQ(Buffer[Case.Size / sizeof(WCHAR)], u'#');    // nothing beyond Size
        }
    }
    ZwClose(Key);
}

TEST_F(ConfigTest, DwordReaderChecksTypeAndLength)
{
    // The reader accepts a REG_DWORD of exactly 4 bytes. "Short" has the right type with 2 bytes,
    // "Wide" has 8 bytes and another type.
    SetParameters("\"Good\"=dword:0x12345678\n\"Text\"=\"5\"\n\"Short\"=hex(4):01,00\n\"Wide\"=qword:5\n");
    HANDLE Key;
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX\\Parameters");
    OBJECT_ATTRIBUTES Attributes;
    InitializeObjectAttributes(&Attributes, &Name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    ASSERT_EQ(ZwOpenKey(&Key, KEY_READ, &Attributes), STATUS_SUCCESS);
    const struct {
        const WCHAR* Value;
        NTSTATUS Status;
    } Cases[] = {{u"Good", STATUS_SUCCESS},
                 {u"Text", STATUS_INVALID_PARAMETER},
                 {u"Short", STATUS_INVALID_PARAMETER},
                 {u"Wide", STATUS_INVALID_PARAMETER},
                 {u"Missing", STATUS_OBJECT_NAME_NOT_FOUND}};
    for (const auto& Case : Cases) {
        // The 7 must survive each failure. Callers can therefore put a default into the variable
        // beforehand and ignore the status.
        ULONG Value = 7;
        EXPECT_EQ(PSOCK_RegQueryDword(Key, Case.Value, &Value), Case.Status);
        EXPECT_EQ(Value, Case.Status == STATUS_SUCCESS ? 0x12345678u : 7u);
    }
    ZwClose(Key);
}

TEST_F(ConfigTest, SingleValueReaders)
{
    SetParameters("\"ConnRetryWaitSeconds\"=dword:9\n\"LogFolder\"=\"C:\\\\Logs\"\n");
    unsigned Line = 0;
    // The user's hive is the one of his SID, S-1-5-21-0-0-0-<uid>.
    ULONG Uid = (ULONG)geteuid();
    // The binary form of the SID is revision 1, a count of 5 sub-authorities, six bytes of
    // authority (5), then five 32-bit values that begin with 21. That makes 8 + 5 * 4 = 28 bytes.
    UCHAR Sid[28] = {1, 5, 0, 0, 0, 0, 0, 5, 21};
    // The last of the five values starts at 8 + 4 * 4 = 24 and receives the user id; the three
    // before it stay 0, as in the key name below.
    memcpy(Sid + 24, &Uid, sizeof Uid);
    ASSERT_EQ(plvreg::LoadFixture("[\\Registry\\User\\S-1-5-21-0-0-0-" + std::to_string(Uid) +
                                      "\\SOFTWARE\\Pelam\\LumavaultDrive]\n"
                                      "\"AltCred\"=\"c2NyYW1ibGVk\"\n",
                                  Uid, &Line),
              STATUS_SUCCESS);

    EXPECT_EQ(Config_ReadParameterDword(u"ConnRetryWaitSeconds", 3), 9u);
    // A value of the wrong type gives the default just as a missing one does.
    EXPECT_EQ(Config_ReadParameterDword(u"LogFolder", 3), 3u);
    EXPECT_EQ(Config_ReadParameterDword(u"Missing", 3), 3u);

    WCHAR Buffer[64];
    EXPECT_EQ(Config_ReadParameterString(u"LogFolder", u"D:\\Default", Buffer, sizeof(Buffer)), STATUS_SUCCESS);
    EXPECT_EQ(W(Buffer), u"C:\\Logs");
    // The status still says that the value is missing, although the buffer now holds the default.
    // Callers that need to tell the two apart must look at the status.
    EXPECT_EQ(Config_ReadParameterString(u"Missing", u"D:\\Default", Buffer, sizeof(Buffer)),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(W(Buffer), u"D:\\Default");
    // A default longer than the buffer is cut and stays terminated.
    WCHAR Small[4];
    // Four characters hold "D:\" and the terminator, so the rest of the default is lost.
    Config_ReadParameterString(u"Missing", u"D:\\Default", Small, sizeof(Small));
    EXPECT_EQ(W(Small), u"D:\\");

    EXPECT_EQ(Config_ReadUserProductValue(Sid, u"AltCred", NULL, Buffer, sizeof(Buffer)), STATUS_SUCCESS);
    EXPECT_EQ(W(Buffer), u"c2NyYW1ibGVk");
    EXPECT_EQ(Config_ReadUserProductValue(Sid, u"Missing", u"none", Buffer, sizeof(Buffer)),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(W(Buffer), u"none");
    UCHAR Bad[28];
    memcpy(Bad, Sid, sizeof Bad);
    // The first byte is the SID's revision, and 2 is not a valid one. The call fails before it can
    // name a hive, yet the buffer still receives the default.
    Bad[0] = 2;
    EXPECT_EQ(Config_ReadUserProductValue(Bad, u"AltCred", u"none", Buffer, sizeof(Buffer)), STATUS_INVALID_SID);
    EXPECT_EQ(W(Buffer), u"none");
    // Each allocation that fails gives the default; none leaks.
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    // Each round makes a later allocation fail. The loop ends when Failing is beyond the number of
    // allocations the call makes, because the call then succeeds. Any other status ends it as well
    // and is caught by the check after the loop.
    for (ULONG Failing = 1; Status == STATUS_INSUFFICIENT_RESOURCES; Failing++) {
        NtTest_FailAllocationAt(Failing);
        Status = Config_ReadUserProductValue(Sid, u"AltCred", u"none", Buffer, sizeof(Buffer));
        // The failure is switched off before the comparison, so it can affect nothing but the call
        // under test.
        NtTest_FailAllocationAt(0);
        EXPECT_EQ(W(Buffer), Status == STATUS_SUCCESS ? u"c2NyYW1ibGVk" : u"none") << Failing;
    }
    EXPECT_EQ(Status, STATUS_SUCCESS);

    // With the key gone, the reader cannot open it and falls back to the default as well.
    plvreg::ResetForTests();
    std::filesystem::remove_all(Root() + "/registry");
    EXPECT_EQ(Config_ReadParameterDword(u"ConnRetryWaitSeconds", 3), 3u);
}

TEST_F(ConfigTest, DosDevicesPaths)
{
    const struct {
        const WCHAR* Folder;
        const WCHAR* Name;
        ULONG Capacity;
        const WCHAR* Expected;    // NULL: 0 characters
    } Cases[] = {
        {u"C:\\Logs", u"a.log", 260, u"\\DosDevices\\C:\\Logs\\a.log"},
        {u"C:\\Logs\\", u"a.log", 260, u"\\DosDevices\\C:\\Logs\\a.log"},
        {u"\\??\\C:\\Logs\\", u"a.log", 260, u"\\??\\C:\\Logs\\a.log"},
        {u"\\Device\\Share", u"f", 260, u"\\Device\\Share\\f"},
        {u"", u"a.log", 260, NULL},
        // 7 + 5 + 14 = 26 must stay below the capacity.
        {u"C:\\Logs", u"a.log", 26, NULL},
        {u"C:\\Logs", u"a.log", 27, u"\\DosDevices\\C:\\Logs\\a.log"},
    };
    for (const auto& Case : Cases) {
        // The buffer starts out as zeros, so a refused path reads as an empty text even if the
        // function writes nothing. The result counts characters without the terminator: C:\Logs
        // and a.log give 12 + 7 + 1 + 5 = 25.
        std::vector<WCHAR> Buffer(Case.Capacity, 0);
        ULONG Written = Path_BuildDosDevicesPath(Case.Folder, Case.Name, Buffer.data(), Case.Capacity);
        std::u16string Expected = Case.Expected != NULL ? Case.Expected : u"";
        EXPECT_EQ(Written, Expected.size()) << W(Case.Folder).size() << " " << Case.Capacity;
        EXPECT_EQ(W(Buffer.data()), Expected);
    }
}

// ---- plvmrx.cfg ----

TEST_F(ConfigTest, ConfigurationFileSwitches)
{
    // A switch whose keyword is found is set either way: "Transport=none" differs in case from
    // None and so turns the transport back on. A switch that is not mentioned keeps its value. The
    // value is compared by its beginning, so Nonexistent counts as None. For the 78-byte limit, 64
    // blanks and the 14 characters of "Transport=None" just fit; after 70 blanks only "Transpor"
    // is seen.
    const struct {
        std::string Content;
        // The values before the read are mostly the opposite of the expected ones, or the same
        // where the file must change nothing, which tells "set" from "left alone".
        bool OffBefore, ReuseBefore;
        bool Off, Reuse;
    } Cases[] = {
        {"Transport=None\r\n", false, false, true, false},
        {"Transport=none\r\n", true, false, false, false},
        {"Transport=Nonexistent\r\n", false, false, true, false},
        // 11 bytes are ignored; 12 are read.
        {"Transport=N", true, true, true, true},
        {"Transport=No", true, true, false, true},
        {"ReuseConnection=Yes\r\n", false, false, false, true},
        {"ReuseConnection=yes\r\n", false, true, false, false},
        {"Transport=None\r\nReuseConnection=Yes\r\n", false, false, true, true},
        {"# nothing to see here\r\n", true, true, true, true},
        // Only the first 78 bytes count.
        {std::string(70, ' ') + "Transport=None", false, false, false, false},
        {std::string(64, ' ') + "Transport=None", false, false, true, false},
    };
    for (const auto& Case : Cases) {
        WriteConfigFile(Case.Content);
        // Both switches are preset for each case because the file is read over the current values
        // and not over defaults. One is a global, the other a slot in the device state.
        PlvTransportOff = Case.OffBefore;
        State->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_REUSE_CONNECTIONS)] = Case.ReuseBefore;
        // TRUE means that the file was read, not that a setting was found: the files with 11 bytes
        // or just a remark return it too.
        EXPECT_TRUE(Config_ReadConfigFile()) << Case.Content;
        EXPECT_EQ(PlvTransportOff != 0, Case.Off) << Case.Content;
        EXPECT_EQ(Transport(PLV_TRANSPORT_REUSE_CONNECTIONS), Case.Reuse) << Case.Content;
    }
    std::filesystem::remove(Root() + "/C/ProgramData/LumavaultDrive/plvmrx.cfg");
    PlvTransportOff = TRUE;
    // Without the file the function reports FALSE and leaves the switch as it was.
    EXPECT_FALSE(Config_ReadConfigFile());
    EXPECT_TRUE(PlvTransportOff);
}

// ---- Numbered parameters ----

TEST_F(ConfigTest, SwitchAndNumberParameters)
{
    // The rows below share this starting point and run in order without another read, so the
    // expected words accumulate. Parameter 84 sets 0x80000000 in the file name options, and 108
    // then adds 2 to reach 0x80000002. Moving or removing a row can change what later rows must
    // expect.
    Read("\"GeneralOptions\"=dword:0\n\"AddOfflineShare\"=dword:1\n");
    // Some switches work in reverse: for 10, 46 and 56 a 1 clears the stored bit and a 0 sets it,
    // yet they read back as they were set. Others differ in what counts as on: 6 and 20 look at
    // bit 0, so 2 means off, while 35 takes 2 as on. Parameter 88 selects one of two certificate
    // switches with 0 and 1; other numbers turn both off and read back as 2.
    const struct {
        ULONG Id;
        ULONG Set;
        // The answer can differ from what was set. The timeouts 39, 99 and 100 are stored divided
        // by 100 and multiplied again on the way out, so 12345 is kept as 123 and answered as
        // 12300, and 99 becomes 0.
        ULONG Get;    // answered afterwards
        ULONG Type;
        // Looks at the setting itself, past Config_GetParam, so a setter and a getter that share
        // the same mistake cannot hide it.
        LONGLONG (*Stored)(const PlvDeviceState*);
        LONGLONG Expected;
    } Cases[] = {
        {6, 1, 1, 1, [](const PlvDeviceState*) -> LONGLONG { return PlvGeneralOptions; }, 0x10},
        {6, 2, 0, 1, [](const PlvDeviceState*) -> LONGLONG { return PlvGeneralOptions; }, 0},    // bit 0 decides
        {10, 1, 1, 1, [](const PlvDeviceState*) -> LONGLONG { return PlvGeneralOptions & 0x4000; }, 0},
        {10, 0, 0, 1, [](const PlvDeviceState*) -> LONGLONG { return PlvGeneralOptions & 0x4000; }, 0x4000},
        {30, 1, 1, 1, [](const PlvDeviceState*) -> LONGLONG { return PlvGeneralOptions & 0x20; }, 0x20},
        {54, 1, 1, 1, [](const PlvDeviceState*) -> LONGLONG { return PlvAdminOptions; }, PLV_ADMIN_WEB_CHECKOUTS_FOLDER},
        {56, 1, 1, 1, [](const PlvDeviceState*) -> LONGLONG { return PlvAdminOptions; }, 0x4},
        {56, 0, 0, 1, [](const PlvDeviceState*) -> LONGLONG { return PlvAdminOptions; }, 0x24},
        {65, 1, 1, 1, [](const PlvDeviceState*) -> LONGLONG { return PlvAdminOptions & 0x2000; }, 0x2000},
        {87, 1, 1, 1, [](const PlvDeviceState*) -> LONGLONG { return PlvAdminOptions & 0x40000000; }, 0x40000000},
        {84, 1, 1, 1, [](const PlvDeviceState*) -> LONGLONG { return PlvFilenameOptions; }, 0x80000000},
        {108, 1, 1, 1, [](const PlvDeviceState*) -> LONGLONG { return PlvFilenameOptions; }, 0x80000002},
        {46, 1, 1, 1, [](const PlvDeviceState*) -> LONGLONG { return PlvSequentialWriteOptions; }, 0},
        {46, 0, 0, 1, [](const PlvDeviceState*) -> LONGLONG { return PlvSequentialWriteOptions; }, 1},
        {44, 1, 1, 1, [](const PlvDeviceState*) -> LONGLONG { return PlvSequentialWriteOptions; }, 0x41},
        {20, 2, 0, 1, [](const PlvDeviceState* S) -> LONGLONG { return PlvTransport_IsOn(S, PLV_TRANSPORT_RAM_READ_CACHE); }, 0},
        {20, 3, 1, 1, [](const PlvDeviceState* S) -> LONGLONG { return PlvTransport_IsOn(S, PLV_TRANSPORT_RAM_READ_CACHE); }, 1},
        {35, 2, 1, 1, [](const PlvDeviceState* S) -> LONGLONG { return PlvTransport_IsOn(S, PLV_TRANSPORT_KEEP_ALIVE); }, 1},
        {55, 6, 1, 2, [](const PlvDeviceState* S) -> LONGLONG { return PlvTransport_IsOn(S, PLV_TRANSPORT_ASYNC_UPLOAD); }, 1},
        {22, 1, 1, 1, [](const PlvDeviceState* S) -> LONGLONG { return PlvTransport_IsOn(S, PLV_TRANSPORT_WORK_FILE_READS); }, 1},
        {98, 4, 1, 1, [](const PlvDeviceState* S) -> LONGLONG { return PlvTransport_IsOn(S, PLV_TRANSPORT_EXPORTED_CERTS); }, 1},
        {34, 2, 1, 1, [](const PlvDeviceState* S) -> LONGLONG { return S->NtlmV1Forced; }, 1},
        {88, 0, 0, 2, [](const PlvDeviceState* S) -> LONGLONG { return PlvTransport_IsOn(S, PLV_TRANSPORT_NO_CLIENT_CERT) * 2 + PlvTransport_IsOn(S, PLV_TRANSPORT_PRELOAD_CLIENT_CERT); }, 2},
        {88, 1, 1, 2, [](const PlvDeviceState* S) -> LONGLONG { return PlvTransport_IsOn(S, PLV_TRANSPORT_NO_CLIENT_CERT) * 2 + PlvTransport_IsOn(S, PLV_TRANSPORT_PRELOAD_CLIENT_CERT); }, 1},
        {88, 5, 2, 2, [](const PlvDeviceState* S) -> LONGLONG { return PlvTransport_IsOn(S, PLV_TRANSPORT_NO_CLIENT_CERT) * 2 + PlvTransport_IsOn(S, PLV_TRANSPORT_PRELOAD_CLIENT_CERT); }, 0},
        {23, 0x82120002, 0x82120002, 2, [](const PlvDeviceState*) -> LONGLONG { return PlvTroubleshootOptions; }, 0x82120002},
        {24, 3, 3, 2, [](const PlvDeviceState*) -> LONGLONG { return PlvEventLogOptions; }, 3},
        {89, 0x80010100, 0x80010100, 2, [](const PlvDeviceState*) -> LONGLONG { return PlvDbgLoggingOptions; }, 0x80010100},
        // Stored as given, beyond the registry's cap.
        {29, 9, 9, 2, [](const PlvDeviceState*) -> LONGLONG { return PlvDirectoryCacheLevel; }, 9},
        {39, 12345, 12300, 2, [](const PlvDeviceState*) -> LONGLONG { return PlvServerResponseReceiveTimeout; }, 123},
        {99, 2000, 2000, 2, [](const PlvDeviceState*) -> LONGLONG { return PlvClientRequestSendTimeout; }, 20},
        {100, 99, 0, 2, [](const PlvDeviceState*) -> LONGLONG { return PlvSocketConnectTimeout; }, 0},
        {67, 1, 1, 2, [](const PlvDeviceState*) -> LONGLONG { return PlvExternalAuthOptions; }, 1},
        {90, 0, 0, 2, [](const PlvDeviceState*) -> LONGLONG { return PlvTraceLogBufferSize; }, 0},
        {102, 5, 5, 2, [](const PlvDeviceState*) -> LONGLONG { return PlvFileBufferingOptions; }, 5},
        {103, 2, 2, 2, [](const PlvDeviceState* S) -> LONGLONG { return S->ReadBlockSize; }, 2 * KiB64},
        {104, 32, 32, 2, [](const PlvDeviceState* S) -> LONGLONG { return S->ReadCacheLimit; }, 32 * MiB},
        {105, 4, 4, 2, [](const PlvDeviceState* S) -> LONGLONG { return S->PrefetchSize; }, 4 * MiB},
        {106, 1, 1, 2, [](const PlvDeviceState* S) -> LONGLONG { return S->ReadCatchupWindow; }, KiB64},
        {107, 0, 0, 2, [](const PlvDeviceState*) -> LONGLONG { return PlvFileReadSLSThreshold; }, 0},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(Config_SetParam(State, Case.Id, Case.Set), STATUS_SUCCESS) << Case.Id;
        // The odd starting values show that the getter really fills both outputs.
        ULONG Value = 0xDEAD, Type = 0;
        EXPECT_EQ(Config_GetParam(State, Case.Id, &Value, &Type), STATUS_SUCCESS) << Case.Id;
        EXPECT_EQ(Value, Case.Get) << Case.Id << " set " << Case.Set;
        EXPECT_EQ(Type, Case.Type) << Case.Id;
        EXPECT_EQ(Case.Stored(State), Case.Expected) << Case.Id << " set " << Case.Set;
    }
}

TEST_F(ConfigTest, ParametersThatAreRefused)
{
    Read("");
    ULONG Value, Type;
    // The ids are refused for reading and writing alike, with the same status, and the list
    // includes 0 and numbers beyond the highest parameter.
    for (ULONG Id : {0u, 1u, 5u, 17u, 57u, 60u, 74u, 101u, 111u, 200u}) {
        EXPECT_EQ(Config_SetParam(State, Id, 1), STATUS_INVALID_PARAMETER) << Id;
        EXPECT_EQ(Config_GetParam(State, Id, &Value, &Type), STATUS_INVALID_PARAMETER) << Id;
    }
    // A size whose bytes do not fit 32 bits is refused and nothing changes.
    EXPECT_EQ(Config_SetParam(State, 104, 4096), STATUS_INVALID_PARAMETER);
    // 0x10000 blocks of 64 KB are 2^32 bytes, as are the 4096 MB above. Here the setter reports an
    // error, whereas the registry reader falls back to a default for the same numbers.
    EXPECT_EQ(Config_SetParam(State, 103, 0x10000), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(State->ReadCacheLimit, 16 * MiB);
    EXPECT_EQ(State->ReadBlockSize, 0u);
}

TEST_F(ConfigTest, ListParametersReplaceAndJoin)
{
    Read("\"ListConsoleApps\"=\"cmd.exe\"\n");
    ValueList* Old = State->AppLists[PlvAppList_Console];
    ASSERT_NE(Old, nullptr);

    const std::u16string Text = u"x.exe,y.exe";
    // The length is given in bytes and without the terminator: 11 characters are 22 bytes.
    ASSERT_EQ(Config_SetParamText(State, 77, Text.c_str(), (ULONG)(Text.size() * 2)), STATUS_SUCCESS);
    // The replaced list stays allocated, so the new one cannot have the same address and comparing
    // the pointers is meaningful.
    ASSERT_NE(State->AppLists[PlvAppList_Console], Old);
    // A reader that took the old list can still walk it.
    EXPECT_STREQ(ValueList_Get(Old, 1), "cmd.exe");

    char Joined[32];
    ULONG Size = sizeof(Joined);
    EXPECT_EQ(Config_GetParamText(State, 77, Joined, &Size), STATUS_SUCCESS);
    EXPECT_STREQ(Joined, "x.exe, y.exe");
    // The items are joined with a comma and a blank, whatever separator they were set with.
    // "x.exe, y.exe" is 12 characters, and Size counts the terminator too, so a buffer of 12 is
    // one byte short.
    EXPECT_EQ(Size, 13u);
    Size = 12;
    EXPECT_EQ(Config_GetParamText(State, 77, Joined, &Size), STATUS_BUFFER_TOO_SMALL);

    // A terminator inside the data ends the text.
    const WCHAR Hosts[] = u"h1,h2\0junk";
    // Subtracting 2 leaves out the literal's own terminator but keeps the embedded one and the
    // text after it. A count of 2 with that tail ignored shows that the text ended at the first
    // terminator.
    EXPECT_EQ(Config_SetParamText(State, PLV_PARAM_RETRY_HOSTS, Hosts, sizeof(Hosts) - 2), STATUS_SUCCESS);
    ASSERT_NE(PlvSocketConnectRetryHosts, nullptr);
    EXPECT_EQ(PlvSocketConnectRetryHosts->Count, 2);

    // An empty text removes the list and leaves the slot null. Asking for it afterwards succeeds
    // with a size of 0, so not even a terminator is counted.
    EXPECT_EQ(Config_SetParamText(State, 77, u"", 0), STATUS_SUCCESS);
    EXPECT_EQ(State->AppLists[PlvAppList_Console], nullptr);
    Size = sizeof(Joined);
    EXPECT_EQ(Config_GetParamText(State, 77, Joined, &Size), STATUS_SUCCESS);
    EXPECT_EQ(Size, 0u);

    // The list parameters run from 74 to 83, one for each slot, so 73 and 84 lie just outside. 84
    // does exist, but as a switch that takes no text.
    EXPECT_EQ(Config_SetParamText(State, 73, Text.c_str(), 4), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Config_SetParamText(State, 84, Text.c_str(), 4), STATUS_INVALID_PARAMETER);
    for (ULONG Id = PLV_PARAM_FIRST_APP_LIST; Id < PLV_PARAM_FIRST_APP_LIST + PlvAppList_Count; Id++) {
        ASSERT_EQ(Config_SetParamText(State, Id, u"a", 2), STATUS_SUCCESS);
        // The slot is the id less the first list id, so the order of the ids has to follow the
        // PlvAppList order.
        EXPECT_NE(State->AppLists[Id - PLV_PARAM_FIRST_APP_LIST], nullptr) << Id;
    }
}

TEST_F(ConfigTest, ListParameterWithoutMemoryKeepsTheOldList)
{
    Read("\"ListSafesaveApps\"=\"word.exe\"\n");
    ValueList* Old = State->AppLists[PlvAppList_Safesave];
    // The new list has to be built before the old one is let go. When memory runs out, the slot
    // still holds the same pointer and the list behind it is intact.
    NtTest_FailAllocations(1);
    EXPECT_EQ(Config_SetParamText(State, 79, u"a,b", 6), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
    EXPECT_EQ(State->AppLists[PlvAppList_Safesave], Old);
    EXPECT_STREQ(ValueList_Get(Old, 1), "word.exe");
}

TEST_F(ConfigTest, LogFolderParameter)
{
    Read("");
    const std::u16string Folder = u"C:\\Logs";
    // No "TroubleshootOptions" value is present in this fixture; set through the parameter, the
    // folder is accepted all the same and the log file name is built at once.
    ASSERT_EQ(Config_SetParamText(State, PLV_PARAM_LOG_FOLDER, Folder.c_str(), (ULONG)(Folder.size() * 2)),
              STATUS_SUCCESS);
    EXPECT_EQ(W(PlvLogFolder), Folder);
    EXPECT_EQ(std::u16string(PlvLogFileName).rfind(u"\\DosDevices\\C:\\Logs\\PLVMRX(", 0), 0u);

    WCHAR Answer[16];
    ULONG Size = sizeof(Answer);
    EXPECT_EQ(Config_GetParamText(State, PLV_PARAM_LOG_FOLDER, Answer, &Size), STATUS_SUCCESS);
    EXPECT_EQ(W(Answer), Folder);
    // Seven characters and the terminator are 16 bytes. The 14 bytes tried next would hold the
    // text without its terminator, and that is refused.
    EXPECT_EQ(Size, 16u);
    Size = 14;
    EXPECT_EQ(Config_GetParamText(State, PLV_PARAM_LOG_FOLDER, Answer, &Size), STATUS_BUFFER_TOO_SMALL);

    // A folder too long for a file name clears the name.
    const std::u16string Long(240, u'x');
    // The call succeeds although no file name can be built from 240 characters. The folder then
    // reads back as an empty text, whose 2 bytes are the terminator.
    EXPECT_EQ(Config_SetParamText(State, PLV_PARAM_LOG_FOLDER, Long.c_str(), (ULONG)(Long.size() * 2)), STATUS_SUCCESS);
    EXPECT_EQ(PlvLogFileName[0], 0);
    Size = sizeof(Answer);
    EXPECT_EQ(Config_GetParamText(State, PLV_PARAM_LOG_FOLDER, Answer, &Size), STATUS_SUCCESS);
    EXPECT_EQ(Size, 2u);
    // A text as long as PLV_LOG_FOLDER_CHARS is refused outright, in contrast to the 240
    // characters above, which are accepted but give no file name.
    const std::u16string TooLong(PLV_LOG_FOLDER_CHARS, u'x');
    EXPECT_EQ(Config_SetParamText(State, PLV_PARAM_LOG_FOLDER, TooLong.c_str(), (ULONG)(TooLong.size() * 2)),
              STATUS_INVALID_PARAMETER);
}

TEST_F(ConfigTest, FreeAppListsFreesTheSpecialEntries)
{
    Read("\"ListUnsafeApps\"=\"bad.exe\"\n");
    // The special directory entries are also kept in the device state, and Config_FreeAppLists has
    // to release them together with the lists.
    ASSERT_EQ(Config_BuildSpecialEntries(State), STATUS_SUCCESS);
    // Replacing a list keeps the old one for readers that still walk it, so the state now has a
    // current and a replaced list to clean up. The 18 bytes are the nine characters of
    // "worse.exe".
    ASSERT_EQ(Config_SetParamText(State, 83, u"worse.exe", 18), STATUS_SUCCESS);
    Config_FreeAppLists(State);
    for (ValueList* List : State->AppLists)
        EXPECT_EQ(List, nullptr);
    for (PlvDirEntry* Entry : State->SpecialEntries)
        EXPECT_EQ(Entry, nullptr);
}

TEST_F(ConfigTest, ScrambleKeyFromAnEightByteBinaryValue)
{
    const UCHAR Provisioned[PLV_CRED_SCRAMBLE_KEY_BYTES] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    // The value must be binary and exactly 8 bytes long. Seven bytes, nine bytes and a text of
    // eight characters all leave the built-in default in place; nothing is padded or cut to fit.
    const struct {
        const char* Line;
        const UCHAR* Expected;
    } Cases[] = {
        {"", PLV_DEFAULT_CRED_SCRAMBLE_KEY},
        {"\"CredScrambleKey\"=hex:10,32,54,76,98,ba,dc\n", PLV_DEFAULT_CRED_SCRAMBLE_KEY},
        {"\"CredScrambleKey\"=hex:10,32,54,76,98,ba,dc,fe,00\n", PLV_DEFAULT_CRED_SCRAMBLE_KEY},
        {"\"CredScrambleKey\"=\"10325476\"\n", PLV_DEFAULT_CRED_SCRAMBLE_KEY},
        {"\"CredScrambleKey\"=hex:10,32,54,76,98,ba,dc,fe\n", Provisioned},
    };
    for (const auto& c : Cases) {
        // Each case starts from the default, so a key accepted in another case cannot be mistaken
        // for the result of this one.
        memcpy(PlvCredScrambleKey, PLV_DEFAULT_CRED_SCRAMBLE_KEY, sizeof(PlvCredScrambleKey));
        Read(c.Line);
        EXPECT_EQ(memcmp(PlvCredScrambleKey, c.Expected, sizeof(PlvCredScrambleKey)), 0) << c.Line;
    }
    // The key is a global that outlives the fixture, so the default is put back for later tests.
    memcpy(PlvCredScrambleKey, PLV_DEFAULT_CRED_SCRAMBLE_KEY, sizeof(PlvCredScrambleKey));
}

TEST_F(ConfigTest, PassCodeSaltFromATextValue)
{
    const std::string Long(64, 'x');
    // An empty text, a number and a text of 64 characters give the default; Long.substr(1) has 63
    // characters and is the longest accepted here. The accented letter must come back as the same
    // two UTF-8 bytes that the fixture holds.
    const struct {
        std::string Line;
        std::string Expected;
    } Cases[] = {
        {"", PLV_DEFAULT_CERT_PASSCODE_SALT},
        {"\"CertPassCodeSalt\"=\"\"\n", PLV_DEFAULT_CERT_PASSCODE_SALT},
        {"\"CertPassCodeSalt\"=\"" + Long + "\"\n", PLV_DEFAULT_CERT_PASSCODE_SALT},
        {"\"CertPassCodeSalt\"=dword:5\n", PLV_DEFAULT_CERT_PASSCODE_SALT},
        {"\"CertPassCodeSalt\"=\"site salt \xc3\xa9\"\n", "site salt \xc3\xa9"},
        {"\"CertPassCodeSalt\"=\"" + Long.substr(1) + "\"\n", Long.substr(1)},
    };
    for (const auto& c : Cases) {
        // A value read before does not survive a start without one.
        strcpy(PlvCertPassCodeSalt, "earlier");
        Read(c.Line);
        EXPECT_EQ(std::string(PlvCertPassCodeSalt), c.Expected) << c.Line;
    }
    // The salt is global too and is returned to its default at the end.
    strcpy(PlvCertPassCodeSalt, PLV_DEFAULT_CERT_PASSCODE_SALT);
}
