// Proxy detection for a server address: what it answers for each outcome
// of the resolution, the debug override, and what the connection monitor
// posts to the console's window and leaves in the registry.
#include "servermap/autoproxy.h"
#include "servermap/proxydetect.h"

#include "fakeconsole.h"

#include "support/regkey.h"

#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

// These tests write proxy settings and the monitor's switch to the registry, run a detection, and
// compare its answer with what the connection monitor did. The monitor leaves two traces: messages
// posted to the console window, and record values under MonitorData, whose names begin with the
// two ids carried by the record message. Settings, switch and window have to be in place before
// Detect is called. The last two tests skip the detection and drive a ConnectionMonitor whose
// fields they set by hand, to show how long data is cut and when the registry replaces a direct
// send.
const WCHAR InternetSettings[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const WCHAR MonitorData[] = u"Software\\Pelam\\Lumavault Client\\LvOstra\\ConnMon\\Data";

class ProxyDetectTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Console.Create(u"LumavaultDriveUI", false);
    }
    void TearDown() override
    {
        // Destroy has to bear a second call: the copy-data test has already destroyed this window
        // when it gets here.
        Console.Destroy();
        PlvRootTest::TearDown();
    }
    // The tests use 2 and 3 as values that make the monitor report; with no value at all, or with
    // 0, 1 or 4, it stays silent.
    static void MonitorSwitch(DWORD value) { LVClientRegistryKey(u"LvOstra\\ConnMon").SetDword(u"Enable", value); }
    static void InternetSetting(const WCHAR* name, const WCHAR* text)
    {
        RegistryKey(HKEY_CURRENT_USER, InternetSettings).SetString(text, name);
    }
    static void InternetSetting(const WCHAR* name, DWORD value)
    {
        RegistryKey(HKEY_CURRENT_USER, InternetSettings).SetDword(name, value);
    }
    static void FixedList(const WCHAR* proxies, const WCHAR* bypass)
    {
        InternetSetting(u"ProxyEnable", 1);
        InternetSetting(u"ProxyServer", proxies);
        InternetSetting(u"ProxyOverride", bypass);
    }
    struct Detected {
        HRESULT Result;
        std::u16string Proxy;
        std::u16string Host;
        DWORD Port;
    };
    // The buffers start zeroed, so a detection that writes no output comes back as empty texts and
    // port 0 rather than stack contents.
    static Detected Detect(const WCHAR* url)
    {
        WCHAR Proxy[128] = {};
        WCHAR Host[128] = {};
        DWORD Port = 0;
        HRESULT Result = DetectProxyForUrl(url, 1, 128, 128, Proxy, Host, &Port);
        return {Result, Proxy, Host, Port};
    }
    // The names and data of the monitor's text records.
    struct Value {
        std::u16string Name;
        DWORD Type;
        std::string Data;
    };
    // A key that does not exist gives an empty list, the same as a key without values, so callers
    // can test for "nothing recorded" without caring which it was.
    static std::vector<Value> RecordValues()
    {
        std::vector<Value> Values;
        HKEY Key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, MonitorData, 0, KEY_READ, &Key) != ERROR_SUCCESS)
            return Values;
        for (DWORD i = 0;; i++) {
            WCHAR Name[64];
            // Both sizes are set anew in each pass because RegEnumValueW overwrites them with the
            // lengths it found. The longest name expected is 23 characters: two ids of up to 8 hex
            // digits, two dashes and a kind of 5 letters.
            DWORD NameChars = 64, Type = 0, Bytes = 1024;
            BYTE Data[1024];
            if (RegEnumValueW(Key, i, Name, &NameChars, nullptr, &Type, Data, &Bytes) != ERROR_SUCCESS)
                break;
            // Built with an explicit length, since the bytes of a DWORD such as 0x102 contain
            // zeros that would end a plain C string.
            Values.push_back({Name, Type, std::string((const char*)Data, Bytes)});
        }
        RegCloseKey(Key);
        return Values;
    }
    // Writes upper-case hex without leading zeros, as the record names have it. Digits are
    // gathered lowest first and then reversed: 0x1A2 gives 2, A, 1 and comes out as "1A2". The do
    // loop runs at least once, so 0 becomes "0".
    static std::u16string Hex(DWORD value)
    {
        WCHAR Text[16];
        const char* Digits = "0123456789ABCDEF";
        int n = 0;
        char Reverse[16];
        do {
            Reverse[n++] = Digits[value & 0xF];
            value >>= 4;
        } while (value != 0);
        for (int i = 0; i < n; i++)
            Text[i] = (WCHAR)Reverse[n - 1 - i];
        Text[n] = 0;
        return Text;
    }

    PlvConsoleWindow Console;
};

TEST_F(ProxyDetectTest, AnswersForEachOutcomeAndReportsTheDetectionsResult)
{
    struct Case {
        const char* Why;
        void (*Settings)();
        HRESULT Answer;
        HRESULT Reported;    // 1: nothing reported
        const WCHAR* Proxy;
        const WCHAR* Host;
        DWORD Port;
    } Cases[] = {
        {"no setting allows a resolution", [] {}, E_NOTIMPL, 1, u"", u"", 0},
        {"manual proxies chosen",
         [] {
             // The fixed list is set here as well, so E_NOTIMPL shows that ProxyType 1 in the
             // drive's preferences keeps the system's list from being used.
             FixedList(u"p.example:3128", u"");
             RegistryKey(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network")
                 .SetDword(u"ProxyType", 1);
         },
         E_NOTIMPL, 1, u"", u"", 0},
        {"fixed list", [] { FixedList(u"p.example:3128", u""); }, S_OK, S_OK, u"http://p.example:3128", u"p.example",
         3128},
        {"bypassed", [] { FixedList(u"p.example:3128", u"*.example.com"); }, 1, (HRESULT)0x80070003, u"", u"", 0},
        {"detection finds no script", [] { InternetSetting(u"AutoDetect", 1); }, E_NOTIMPL, E_FAIL, u"", u"", 0},
        {"forced proxy",
         [] {
             InternetSetting(u"AutoDetect", 1);
             // Forcing changes the answer but not the report: the detection still fails and posts
             // E_FAIL, while the caller gets S_OK with the forced proxy.
             LVClientRegistryKey(u"LvKvt\\Debug").SetDword(u"Autoproxy.Force", 1);
             LVClientRegistryKey(u"LvKvt\\Debug").SetString(u"http://forced.example:81", u"Autoproxy.Url");
         },
         S_OK, E_FAIL, u"http://forced.example:81", u"forced.example", 81},
        {"forced without a proxy",
         [] {
             InternetSetting(u"AutoDetect", 1);
             // With no Autoproxy.Url the answer is E_FAIL, where the same failed detection without
             // the force gives E_NOTIMPL.
             LVClientRegistryKey(u"LvKvt\\Debug").SetDword(u"Autoproxy.Force", 1);
         },
         E_FAIL, E_FAIL, u"", u"", 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Why);
        // Settings and posted messages would otherwise carry over from one case to the next. The
        // first TearDown pairs with the framework's own SetUp, and the last SetUp with its
        // TearDown.
        TearDown();
        SetUp();
        MonitorSwitch(2);
        C.Settings();
        Detected D = Detect(u"http://server.example.com/lvcgi/lv.py/Login");
        EXPECT_EQ(D.Result, C.Answer);
        // Outputs are compared for a found proxy only; the empty texts and zero ports in the other
        // rows are not checked.
        if (C.Answer == S_OK) {
            EXPECT_EQ(D.Proxy, C.Proxy);
            EXPECT_EQ(D.Host, C.Host);
            EXPECT_EQ(D.Port, C.Port);
        }
        auto Reports = Console.Posted(ConnMonDetectionMessage);
        if (C.Reported == 1) {
            EXPECT_TRUE(Reports.empty());
            continue;
        }
        ASSERT_EQ(Reports.size(), 1u);
        EXPECT_EQ(Reports[0].WParam, (WPARAM)GetCurrentProcessId());
        // LPARAM is wider than HRESULT on 64-bit, so the value is cut back to 32 bits before the
        // comparison.
        EXPECT_EQ((HRESULT)Reports[0].LParam, C.Reported);
        // Only a found proxy is recorded.
        EXPECT_EQ(Console.Posted(ConnMonRecordMessage).size(), C.Reported == S_OK ? 1u : 0u);
        // One record is three values: BTYPE, BDATA and BLEN.
        EXPECT_EQ(RecordValues().size(), C.Reported == S_OK ? 3u : 0u);
    }
}

TEST_F(ProxyDetectTest, AddressLiteralSkipsDetection)
{
    MonitorSwitch(2);
    FixedList(u"p.example:3128", u"");
    Detected D = Detect(u"http://127.0.0.5:8480/lvcgi/lv.py/");
    EXPECT_EQ(D.Result, 1);
    EXPECT_EQ(D.Proxy, u"");
    EXPECT_TRUE(Console.Posted(ConnMonDetectionMessage).empty());
    // The same list does answer for a host that merely contains an address, so the skip above
    // comes from the host being a literal and not from the settings.
    EXPECT_EQ(Detect(u"http://p127.0.0.5/").Result, S_OK);
}

TEST_F(ProxyDetectTest, FoundProxyIsRecordedInTheRegistryAndAnnounced)
{
    MonitorSwitch(3);
    FixedList(u"p.example:3128", u"");
    ASSERT_EQ(Detect(u"http://server.example/").Result, S_OK);
    auto Announced = Console.Posted(ConnMonRecordMessage);
    ASSERT_EQ(Announced.size(), 1u);
    DWORD Id1 = (DWORD)Announced[0].WParam, Id2 = (DWORD)Announced[0].LParam;
    // The first id packs the low 16 bits of the thread id above those of the process id: thread
    // 0x1234 in process 0x5678 would give 0x12345678.
    EXPECT_EQ(Id1 >> 16, GetCurrentThreadId() & 0xFFFF);
    EXPECT_EQ(Id1 & 0xFFFF, GetCurrentProcessId() & 0xFFFF);
    std::u16string Prefix = Hex(Id1) + u"-" + Hex(Id2) + u"-";
    std::vector<Value> Values = RecordValues();
    ASSERT_EQ(Values.size(), 3u);
    // Values are told apart by the name's ending, so their order in the key does not matter.
    for (const Value& V : Values) {
        ASSERT_EQ(V.Name.rfind(Prefix, 0), 0u);
        std::u16string Kind = V.Name.substr(Prefix.size());
        DWORD Number = 0;
        if (V.Type == REG_DWORD)
            memcpy(&Number, V.Data.data(), 4);
        if (Kind == u"BTYPE") {
            EXPECT_EQ(V.Type, (DWORD)REG_DWORD);
            EXPECT_EQ(Number, 0x102u);
        } else if (Kind == u"BDATA") {
            EXPECT_EQ(V.Type, (DWORD)REG_BINARY);
            EXPECT_EQ(V.Data, "http://p.example:3128");
        } else {
            EXPECT_EQ(Kind, u"BLEN");
            EXPECT_EQ(Number, 21u);
        }
    }
}

TEST_F(ProxyDetectTest, MonitorSwitchedOffReportsNothing)
{
    FixedList(u"p.example:3128", u"");
    // 0xFFFFFFFF stands for no value written. It has to come first, as later passes leave their
    // switch in the registry.
    for (DWORD Switch : {0xFFFFFFFFu, 0u, 1u, 4u}) {
        if (Switch != 0xFFFFFFFF)
            MonitorSwitch(Switch);
        EXPECT_EQ(Detect(u"http://server.example/").Result, S_OK);
        EXPECT_TRUE(Console.Posted(ConnMonDetectionMessage).empty()) << Switch;
        EXPECT_TRUE(Console.Posted(ConnMonRecordMessage).empty()) << Switch;
        EXPECT_TRUE(RecordValues().empty()) << Switch;
    }
}

// No sender is set on this monitor, and the record goes to the registry. 300 characters, one of
// them two bytes long, make 301 bytes: BLEN keeps 301 while BDATA stops at 256.
TEST_F(ProxyDetectTest, LongTextKeepsItsFirst256BytesAndItsFullLength)
{
    ConnectionMonitor Monitor;
    Monitor.target = Console.Handle();
    Monitor.enabled = true;
    std::u16string Text(300, u'x');
    Text[0] = u'\u00C4';    // two bytes in UTF-8
    Monitor.RecordText(Text.c_str());
    std::vector<Value> Values = RecordValues();
    ASSERT_EQ(Values.size(), 3u);
    for (const Value& V : Values) {
        if (V.Name.find(u"BDATA") != std::u16string::npos) {
            ASSERT_EQ(V.Data.size(), 256u);
            // The x ends the hex escape, so this is three bytes: the two of the first character
            // and the x after it.
            EXPECT_EQ(V.Data.substr(0, 3), "\xC3\x84x");
        } else if (V.Name.find(u"BLEN") != std::u16string::npos) {
            DWORD Length = 0;
            memcpy(&Length, V.Data.data(), 4);
            EXPECT_EQ(Length, 301u);
        }
    }
}

TEST_F(ProxyDetectTest, SenderSendsTheRecordByCopyDataWhileTheTargetTakesIt)
{
    PlvConsoleWindow Sender;
    Sender.Create(u"PlvTestSender", true);
    ConnectionMonitor Monitor;
    Monitor.target = Console.Handle();
    Monitor.sender = Sender.Handle();
    Monitor.enabled = true;
    std::string Long(300, 'y');
    Monitor.Record((const BYTE*)Long.data(), (DWORD)Long.size());
    ASSERT_EQ(Console.Records.size(), 1u);
    const auto& R = Console.Records[0];
    EXPECT_EQ(R.Sender, Sender.Handle());
    EXPECT_EQ(R.Word, 0x102u);
    // An 8-byte header and the 256 bytes that are kept. The header begins with the full length,
    // 300, and the data starts at offset 8.
    ASSERT_EQ(R.Bytes.size(), 264u);
    DWORD Length = 0;
    memcpy(&Length, R.Bytes.data(), 4);
    EXPECT_EQ(Length, 300u);
    EXPECT_EQ(R.Bytes.substr(8), std::string(256, 'y'));
    // A record the target took by copy data is not written to the registry as well.
    EXPECT_TRUE(RecordValues().empty());

    // Refused: the registry takes the record.
    Console.CopyDataAnswer = 0;
    Monitor.Record((const BYTE*)"abc", 3);
    // The count rises even for a refused record, since the window sees the message before it
    // answers 0.
    EXPECT_EQ(Console.Records.size(), 2u);
    EXPECT_EQ(RecordValues().size(), 3u);
    // Only the record that fell back to the registry is announced by a posted message; the one
    // sent directly was not.
    EXPECT_EQ(Console.Posted(ConnMonRecordMessage).size(), 1u);
    // A refusal does not cost the monitor its target, unlike the destroyed window below.
    EXPECT_EQ(Monitor.target, Console.Handle());

    // A target that has gone is forgotten.
    Console.Destroy();
    EXPECT_EQ(Monitor.SendCopyData((const BYTE*)"abc", 3), 0);
    EXPECT_EQ(Monitor.target, (HWND) nullptr);
    EXPECT_EQ(Monitor.Post(ConnMonRecordMessage, 0, 0), 0);
}

}
