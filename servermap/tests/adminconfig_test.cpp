// The administrator's configuration: the document's record on the map, its
// settings applied one by one and from a file, the user's question for
// global settings and its history, and documents that apply nothing.
#include "serverfixture.h"

#include "servermap/adminconfig.h"

#include "support/regkey.h"
#include "support/variantholder.h"
#include "testing/peers.h"

#include <filesystem>
#include <fstream>

namespace {

// Applies administrator settings to a saved server map, singly or from an XML document, and checks
// every place where a setting leaves a trace. These are the property in the map's "AdminCfg"
// collection, the value under Servers\AdminCfg, the AlertHistory entry and the message box. A
// global setting passes the off switch, then the history, then the user's question, and is stored
// only if none of them stops it. Message boxes are simulated, so an answer has to be queued before
// the call that asks.
const WCHAR* const Header = u"Your Lumavault administrator has set up the configuration setting(s) below.";

class AdminConfigTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        // Starts at -1 so that an exit code that was never written counts as a failure.
        int Exit = -1;
        // The document tests need the XML parser registered as a COM class, and this has to happen
        // in the environment the base fixture has just set up.
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        // The id 0x51 is the one Property reads back, so the two must stay the same.
        m_server = SavedServer(0x51, 4, u"Docs");
    }
    void TearDown() override
    {
        // COM keeps a DLL loaded after its last object is gone. Unused ones are released here,
        // before the base fixture clears its environment away.
        CoFreeUnusedLibraries();
        ServerFixture::TearDown();
    }
    // The header is what makes a global setting ask: a context with an empty one applies it
    // silently. There is no owner window.
    AdminConfigContext Context() const { return {m_server, NULL, Header}; }
    HRESULT Apply(const WCHAR* id, const WCHAR* value, const WCHAR* type, const WCHAR* scope,
                  const WCHAR* description = u"A setting.")
    {
        return AdminConfig_ApplySetting(Context(), id, value, type, scope, description);
    }
    // The property of the map's collection, loaded afresh from the registry.
    typedef StoredProp Stored;
    Stored Property(const WCHAR* collection, const WCHAR* id) { return StoredProperty(0x51, collection, id); }
    // The machine-wide value: "dword N", "text T" or "(none)".
    static std::u16string Global(const WCHAR* name)
    {
        HKEY Key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\AdminCfg", 0,
                          KEY_READ, &Key) != ERROR_SUCCESS)
            return u"(none)";
        BYTE Data[256] = {};
        // Two bytes less than the buffer are offered. The buffer starts as zeros, so text stored
        // without a terminator still ends within it. Data longer than 254 bytes fails the query
        // and reads as "(none)".
        DWORD Type = 0, Size = sizeof(Data) - 2;
        LSTATUS Status = RegQueryValueExW(Key, name, NULL, &Type, Data, &Size);
        // Closed before the status is looked at, so that both ways out release the key.
        RegCloseKey(Key);
        if (Status != ERROR_SUCCESS)
            return u"(none)";
        if (Type == REG_DWORD) {
            DWORD Value;
            memcpy(&Value, Data, 4);
            std::string Number = std::to_string(Value);
            return u"dword " + std::u16string(Number.begin(), Number.end());
        }
        return u"text " + std::u16string((const WCHAR*)Data);
    }
    static void SetSetting(const WCHAR* key, const WCHAR* name, DWORD value)
    {
        LVClientRegistryKey Key(key);
        // The key may not exist yet and has to be there before the value is written. A failed
        // ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
        Key.SetDword(name, value);
    }
    // The number grows over the whole test, so a check for one call compares it with the number
    // before.
    static size_t Questions() { return Win32Test_MessageBoxes().size(); }
    // A document in the root, its path in the Windows form.
    std::u16string WriteDocument(const std::string& name, const std::string& bytes)
    {
        std::filesystem::create_directories(Root() + "/C");
        // Binary mode keeps the bytes as given. The stream is a temporary and closes at the end of
        // the statement, so the file is complete before its path is handed out.
        std::ofstream(Root() + "/C/" + name, std::ios::binary) << bytes;
        std::string Path = "C:\\" + name;
        return std::u16string(Path.begin(), Path.end());
    }

    CServer* m_server = nullptr;
};

// One setting at a time, the switches of the registry set first.
TEST_F(AdminConfigTest, SettingsByTypeScopeAndSwitches)
{
    // The type word decides the stored flags: 1 for text, 4 boolean, 5 integer, 6 float, 11
    // handle. A word in another case, such as "Integer", counts as text. The global value is a
    // number for boolean and integer and text for the other types tried, and the boolean "yes"
    // gives 0, not 1. Declining stores no property and no value but does leave a history of 1, so
    // the same value is not asked about again. The result tells the cases apart: E_ABORT for
    // declined or disabled, S_FALSE for already presented.
    struct Case {
        const char* Name;
        const WCHAR* Type;
        const WCHAR* Scope;
        const WCHAR* Value;
        DWORD Disable;        // "DisableGlobalAdminCfg", 99: absent
        DWORD History;        // AlertHistory of id~value, 99: absent
        int Answer;           // the user's answer, 0: no question
        HRESULT Result;
        LONG Flags;           // of the stored property, -1: none stored
        const WCHAR* Global;  // the machine-wide value
        DWORD HistoryAfter;   // 99: absent
    } Cases[] = {
        {"boolean TRUE", u"boolean", u"global", u"TRUE", 99, 99, IDOK, S_OK, 4, u"dword 1", 1},
        {"boolean yes", u"boolean", u"global", u"yes", 99, 99, IDOK, S_OK, 4, u"dword 0", 1},
        {"integer", u"integer", u"global", u"42", 0, 99, IDOK, S_OK, 5, u"dword 42", 1},
        {"no type is text", nullptr, u"global", u"blue", 99, 99, IDOK, S_OK, 1, u"text blue", 1},
        {"handle", u"handle", u"global", u"0x12", 99, 99, IDOK, S_OK, 11, u"text 0x12", 1},
        {"type words keep their case", u"Integer", u"global", u"7", 99, 99, IDOK, S_OK, 1, u"text 7", 1},
        {"map scope asks nothing", u"float", u"map", u"1.5", 1, 99, 0, S_OK, 6, u"(none)", 99},
        {"scope words keep their case", u"integer", u"Global", u"3", 99, 99, 0, S_OK, 5, u"(none)", 99},
        {"declined", u"integer", u"global", u"9", 99, 99, IDCANCEL, E_ABORT, -1, u"(none)", 1},
        {"disabled", u"integer", u"global", u"9", 1, 99, 0, E_ABORT, -1, u"(none)", 99},
        // Only 1 switches off, only 1 is a history: any other value asks.
        {"disable 2 still asks", u"integer", u"global", u"9", 2, 99, IDOK, S_OK, 5, u"dword 9", 1},
        {"history 2 still asks", u"integer", u"global", u"9", 99, 2, IDOK, S_OK, 5, u"dword 9", 1},
        {"history 0 asks", u"integer", u"global", u"9", 99, 0, IDOK, S_OK, 5, u"dword 9", 1},
        {"history 1 skips", u"integer", u"global", u"9", 99, 1, 0, S_FALSE, -1, u"(none)", 1},
    };
    int Row = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Each row gets a name of its own, SettingA to SettingN, so that properties, values and
        // history left by one row cannot answer for another.
        std::u16string Id = u"Setting" + std::u16string(1, (WCHAR)(u'A' + Row++));
        // The history is kept by name and value together: the third row looks for "SettingC~42".
        std::u16string Presented = Id + u"~" + C.Value;
        // The value is really absent only in the first row. The end of the loop writes 0, which
        // lets the question through just as well.
        if (C.Disable != 99)
            SetSetting(u"LvKvt\\Settings", u"DisableGlobalAdminCfg", C.Disable);
        if (C.History != 99)
            SetSetting(u"LvKvt\\Servers\\AdminCfg\\AlertHistory", Presented.c_str(), C.History);
        // Queued only where a question is expected. The text given with the answer is a part of
        // the question, here the setting's name.
        if (C.Answer != 0)
            Win32Test_AnswerMessageBox(C.Answer, Id.c_str());
        size_t Before = Questions();
        EXPECT_EQ(Apply(Id.c_str(), C.Value, C.Type, C.Scope, u"Pick a colour."), C.Result);
        // An ASSERT because the next lines take the last box from the list, which would be missing
        // or belong to an earlier row if no question had come up.
        ASSERT_EQ(Questions(), Before + (C.Answer != 0 ? 1 : 0));
        if (C.Answer != 0) {
            WIN32TEST_MESSAGEBOX Box = Win32Test_MessageBoxes().back();
            EXPECT_EQ(Box.Caption, u"Lumavault Client");
            EXPECT_EQ(Box.Text, std::u16string(Header) + u"\n\n- Pick a colour.\n\n[ " + Id + u" --> " + C.Value + u" ]");
            EXPECT_EQ(Box.Type, (UINT)(MB_OKCANCEL | MB_ICONQUESTION | MB_TOPMOST));
        }
        Stored Prop = Property(u"AdminCfg", Id.c_str());
        // -1 stands for no property, so a row expecting none also fails when one was stored.
        EXPECT_EQ(Prop.Found ? Prop.Flags : -1, C.Flags);
        if (Prop.Found) {
            EXPECT_EQ(Prop.Value, C.Value);
            EXPECT_EQ(Prop.Description, u"Pick a colour.");
        }
        EXPECT_EQ(Global(Id.c_str()), C.Global);
        DWORD History = 0;
        if (LVClientRegistryKey(u"LvKvt\\Servers\\AdminCfg\\AlertHistory").QueryValue(Presented.c_str(), &History) !=
            ERROR_SUCCESS)
            History = 99;
        EXPECT_EQ(History, C.HistoryAfter);
        // Switches global settings on again, or the 1 of the "disabled" row would stop the rows
        // after it.
        SetSetting(u"LvKvt\\Settings", u"DisableGlobalAdminCfg", 0);
    }
}

// The same value again asks nothing and writes nothing, the property
// included; a changed value asks again.
TEST_F(AdminConfigTest, ARepeatIsSkippedAndAChangedValueAsksAgain)
{
    // One answer is queued for two calls, as the second must return before it asks.
    Win32Test_AnswerMessageBox(IDOK, u"Colour --> red");
    EXPECT_EQ(Apply(u"Colour", u"red", nullptr, u"global", u"First."), S_OK);
    EXPECT_EQ(Apply(u"Colour", u"red", nullptr, u"global", u"Second."), S_FALSE);
    EXPECT_EQ(Questions(), 1u);
    // The description is still that of the first call, which shows that the skipped call did not
    // touch the property either.
    EXPECT_EQ(Property(u"AdminCfg", u"Colour").Description, u"First.");

    // "Colour~green" has no history entry although "Colour~red" has one, so the question comes up
    // again and needs its own answer.
    Win32Test_AnswerMessageBox(IDOK, u"Colour --> green");
    EXPECT_EQ(Apply(u"Colour", u"green", nullptr, u"global", u"Third."), S_OK);
    EXPECT_EQ(Questions(), 2u);
    EXPECT_EQ(Property(u"AdminCfg", u"Colour").Value, u"green");
    EXPECT_EQ(Global(u"Colour"), u"text green");

    // Without a header nothing is asked, and the setting is applied.
    AdminConfigContext Silent = {m_server, NULL, u""};
    // "blue" was never presented, so it is the empty header and not the history that keeps the
    // question away.
    EXPECT_EQ(AdminConfig_ApplySetting(Silent, u"Colour", u"blue", nullptr, u"global", u""), S_OK);
    EXPECT_EQ(Questions(), 2u);
    EXPECT_EQ(Global(u"Colour"), u"text blue");
}

TEST_F(AdminConfigTest, ThePathIsRecordedAndRemoved)
{
    EXPECT_EQ(AdminConfig_SetPath(m_server, u"C:\\Cache\\ADMINCFG-00000051.XML"), S_OK);
    Stored Prop = Property(u"SDKProps", u"AdminConfig");
    EXPECT_TRUE(Prop.Found);
    EXPECT_EQ(Prop.Flags, 1);
    // The file name is kept in the property's path and not in its value.
    EXPECT_EQ(Prop.Path, u"C:\\Cache\\ADMINCFG-00000051.XML");
    EXPECT_EQ(AdminConfig_SetPath(m_server, nullptr), S_OK);
    EXPECT_FALSE(Property(u"SDKProps", u"AdminConfig").Found);
    // Removing a path that is no longer there succeeds too, so a caller need not check first.
    EXPECT_EQ(AdminConfig_SetPath(m_server, nullptr), S_OK);
}

// Settings in document order; whitespace, comments, other elements and
// names of another case are passed over, a later value replaces an earlier.
TEST_F(AdminConfigTest, AFileAppliesItsSettingsInOrder)
{
    std::u16string Path = WriteDocument("admin.xml",
                                        "<?xml version=\"1.0\"?>\n"
                                        "<anything>\n"
                                        "  <!-- the client's settings -->\n"
                                        "  <configurations>\n"
                                        "    <configuration id=\"Size\" type=\"integer\" scope=\"global\">\n"
                                        "      <description>The size.</description>\n"
                                        "      <value>1</value>\n"
                                        "      <value>2</value>\n"
                                        "    </configuration>\n"
                                        "    <note id=\"Skipped\"><value>x</value></note>\n"
                                        "    <Configuration id=\"AlsoSkipped\"><value>x</value></Configuration>\n"
                                        "    <configuration id=\"Local\" type=\"float\"><value> 2.5 </value></configuration>\n"
                                        "    <configuration id=\"Bare\" scope=\"global\"/>\n"
                                        "  </configurations>\n"
                                        "</anything>\n");
    // The answers are for Size and Bare, the two global settings. Size has two values but is asked
    // about once, with the later one, so an element is read to its end before it is applied. Local
    // has no scope and asks nothing.
    Win32Test_AnswerMessageBox(IDOK, u"[ Size --> 2 ]");
    // Bare has an empty value, which leaves two spaces between the arrow and the bracket.
    Win32Test_AnswerMessageBox(IDOK, u"[ Bare -->  ]");
    EXPECT_EQ(AdminConfig_ApplyFile(Context(), Path.c_str()), S_OK);
    EXPECT_EQ(Questions(), 2u);
    Stored Size = Property(u"AdminCfg", u"Size");
    EXPECT_EQ(Size.Value, u"2");
    EXPECT_EQ(Size.Flags, 5);
    EXPECT_EQ(Size.Description, u"The size.");
    EXPECT_EQ(Global(u"Size"), u"dword 2");
    // The document has " 2.5 "; the spaces around a value are removed.
    EXPECT_EQ(Property(u"AdminCfg", u"Local").Value, u"2.5");
    // Without a type Bare is stored as text, and its empty value is still written, as "text " with
    // nothing after it.
    EXPECT_EQ(Property(u"AdminCfg", u"Bare").Flags, 1);
    EXPECT_EQ(Global(u"Bare"), u"text ");
    EXPECT_FALSE(Property(u"AdminCfg", u"Skipped").Found);
    EXPECT_FALSE(Property(u"AdminCfg", u"AlsoSkipped").Found);
}

// A document that cannot be used applies nothing; what earlier documents
// left in "AdminCfg" stays.
TEST_F(AdminConfigTest, AnUnusableDocumentAppliesNothing)
{
    // Applied with map scope, so it asks nothing and the count of questions at the end can be 0.
    EXPECT_EQ(Apply(u"Kept", u"old", u"integer", u"map"), S_OK);
    const std::string Setting = "<configuration id=\"Kept\" type=\"integer\"><value>new</value></configuration>";
    // The comment alone has as many bytes as the limit and the markup around it goes beyond. The
    // document is otherwise well formed, so only its size can be the reason for the refusal.
    std::string Large = "<a><configurations>" + Setting + "<!--" + std::string(AdminConfigMaxBytes, 'x') +
                        "--></configurations></a>";
    // "cut short" holds a complete setting before the point where it breaks off. It must not be
    // applied, so the whole document has to be parsed before the first setting takes effect. In
    // the last row the setting is well formed but lies outside a configurations element.
    struct Case {
        const char* Name;
        std::string Bytes;
    } Cases[] = {
        {"not xml", "this is no document " + Setting},
        {"cut short", "<a><configurations>" + Setting},
        {"over 1 MiB", Large},
        {"no configurations", "<a>" + Setting + "</a>"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::u16string Path = WriteDocument("bad.xml", C.Bytes);
        HRESULT Hr = AdminConfig_ApplyFile(Context(), Path.c_str());
        // Tested with FAILED because the code differs with the cause. S_FALSE would not pass, as
        // it counts as success.
        EXPECT_TRUE(FAILED(Hr)) << std::hex << Hr;
        Stored Kept = Property(u"AdminCfg", u"Kept");
        EXPECT_EQ(Kept.Value, u"old");
        EXPECT_EQ(Kept.Flags, 5);
    }
    EXPECT_EQ(AdminConfig_ApplyFile(Context(), u"C:\\missing.xml"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Property(u"AdminCfg", u"Kept").Value, u"old");
    EXPECT_EQ(Questions(), 0u);

    // An entity the document declares is not expanded: the value is empty.
    std::u16string Path = WriteDocument("entity.xml", "<!DOCTYPE a [<!ENTITY v \"new\">]><a><configurations>"
                                                      "<configuration id=\"Kept\"><value>&v;</value></configuration>"
                                                      "</configurations></a>");
    // This document is usable, unlike those above, so the empty value replaces "old". It has to
    // come after the checks that "old" is still there.
    EXPECT_EQ(AdminConfig_ApplyFile(Context(), Path.c_str()), S_OK);
    EXPECT_EQ(Property(u"AdminCfg", u"Kept").Value, u"");
}

}  // namespace
