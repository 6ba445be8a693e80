// The gateway settings object: its defaults from the registry and the
// option word, the handler's mode word, the storage rules, the queried
// property words and the settings text.
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"

#include "support/bstring.h"
#include "support/regkey.h"

#include "support/comptr.h"
#include "support/variantholder.h"
#include "testing/plvtest.h"

#include <string>

namespace {

// Each test gets an app object of its own, and the settings are made from it. The app must outlive
// them, which holds because the tests keep their settings in local pointers that are gone before
// TearDown deletes the app.
class GatewaySettingsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        m_app = new CLVGatewayApp;
    }
    void TearDown() override
    {
        delete m_app;
        PlvRootTest::TearDown();
    }
    LvComPtr<CGatewaySettings> Make() { return LvComPtr_Make<CGatewaySettings>(*m_app); }

    // Takes over the BSTR and frees it, so a string may be passed in only once. Null gives an
    // empty text.
    static std::u16string Text(BSTR text)
    {
        std::u16string Out(text != NULL ? text : u"");
        SysFreeString(text);
        return Out;
    }
    // Allocates nothing, so the result can be passed as a temporary and needs no clearing.
    static VARIANT Type(LONG type)
    {
        VARIANT Value;
        VariantInit(&Value);
        Value.vt = VT_I4;
        Value.lVal = type;
        return Value;
    }
    // The result owns its string: put it in an LvVariant or call VariantClear on it.
    static VARIANT TextVariant(const WCHAR* text)
    {
        VARIANT Value;
        VariantInit(&Value);
        Value.vt = VT_BSTR;
        Value.bstrVal = SysAllocString(text);
        return Value;
    }

    CLVGatewayApp* m_app = NULL;
};

TEST_F(GatewaySettingsTest, DefaultsAndTheModeWordOfANewObject)
{
    LvComPtr<CGatewaySettings> Settings = Make();
    struct Case {
        HRESULT (CGatewaySettings::*Get)(LONG*);
        LONG Expected;
    } Cases[] = {
        {&CGatewaySettings::get_EnableCache, 1},
        {&CGatewaySettings::get_PromptOnUploadNameClash, 1},
        {&CGatewaySettings::get_AutoSetWWWAuth, 1},
        {&CGatewaySettings::get_IgnoreMIMEType, 0},
        {&CGatewaySettings::get_TransmissionBufferSize, 32768},
        {&CGatewaySettings::get_ReceptionTimeOut, 60000},
        {&CGatewaySettings::get_TransmissionTimeOut, 10000},
        {&CGatewaySettings::get_CacheExpireMinutes, 5},
        {&CGatewaySettings::get_DefNewFileMaxVersions, 4},
        {&CGatewaySettings::get_PropertyAttributeIDs, 0x00010010},
        {&CGatewaySettings::get_LoadablePropIdsCore, 1},
    };
    for (const Case& C : Cases) {
        // No expected value is -1, so a getter that returns S_OK without writing is caught.
        LONG Value = -1;
        EXPECT_EQ((Settings.Get()->*C.Get)(&Value), S_OK);
        EXPECT_EQ(Value, C.Expected);
    }
    BSTR Tag = NULL, Filter = NULL;
    ASSERT_EQ(Settings->get_LanguageTag(&Tag), S_OK);
    ASSERT_EQ(Settings->get_FileFilter(&Filter), S_OK);
    EXPECT_EQ(Text(Tag), u"*");
    EXPECT_EQ(Text(Filter), u"\\*.*");
    LONG Word = 0;
    EXPECT_EQ(Settings->get_QueriedPropertyIDs(Type(3), &Word), S_OK);
    // The top bit makes the LONG negative, so it is compared as a DWORD.
    EXPECT_EQ((DWORD)Word, 0x80001C56u);
    EXPECT_EQ(Settings->GetOptionFlags(), 0x00200444u);
}

TEST_F(GatewaySettingsTest, RegistryValuesAndOptionsAreTheDefaults)
{
    // The values are written after the app exists but before Make, so they must be read when the
    // settings object is created.
    LVClientRegistryKey Key(u"LvOstra\\Settings");
    Key.SetString(u"de-CH", u"LangTag");
    Key.SetDword(u"SocketTxBuffer", 4096);
    Key.SetDword(u"EnableCache", 0);
    Key.SetDword(u"IgnoreMimeType", 1);
    LvComPtr<CGatewaySettings> Settings = Make();
    EXPECT_EQ(std::u16string(Settings->LanguageTag.GetText()), u"de-CH");
    EXPECT_EQ(Settings->TransmissionBufferSize, 4096u);
    EXPECT_EQ(Settings->EnableCache, 0);
    EXPECT_EQ(Settings->IgnoreMIMEType, 1);
    // Compared with the 0x00200444 of a plain object, 0x40 and 0x4 are gone. 0x4 is clear because
    // IgnoreMIMEType is on, which leaves 0x40 to the disabled cache.
    EXPECT_EQ(Settings->GetOptionFlags(), 0x00200400u);
}

TEST_F(GatewaySettingsTest, ModeWordRoundTripsEverySwitch)
{
    LvComPtr<CGatewaySettings> Settings = Make();
    // The first argument holds the new bits, the second the mask of bits to change.
    Settings->SetOptionFlags(0, 0xFFFFFFFF);
    // A clear 0x4 turns IgnoreMIMEType on, which the word shows as 0x4 clear.
    EXPECT_EQ(Settings->GetOptionFlags(), 0u);
    EXPECT_EQ(Settings->IgnoreMIMEType, 1);
    // The bits the word can report, together 0x83633E7F. Others, such as 0x80 and 0x100, are
    // absent from the result even after every bit has been set.
    const DWORD Reported = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x2000 | 0x10000 |
                           0x20000 | 0x200000 | 0x400000 | 0x1000000 | 0x2000000 | 0x80000000;
    Settings->SetOptionFlags(0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(Settings->GetOptionFlags(), Reported);
    // Taken, never reported.
    EXPECT_EQ(Settings->DontChangePassword, 1);
    EXPECT_EQ(Settings->Unnamed, 1);
    // Only the bits of the mask change.
    Settings->SetOptionFlags(0, 0x1 | 0x4);
    // Value 0 under mask 0x5 clears just those two bits, which leaves 0x83633E7A.
    EXPECT_EQ(Settings->GetOptionFlags(), Reported & ~0x5u);
}

TEST_F(GatewaySettingsTest, StorageFollowsTheFileAndTheTaskMark)
{
    LvComPtr<CGatewaySettings> Settings = Make();
    LvBstr Path(u"C:\\out.dat");
    LvBstr Empty(u"");
    // Starts as a medium the first check does not expect, so the getter has to write it.
    LVX_STGMEDIUM Medium = STGMEDIUM_STREAM;
    EXPECT_EQ(Settings->put_File(Path.Get()), S_OK);
    EXPECT_EQ(Settings->get_StorageMedium(&Medium), S_OK);
    EXPECT_EQ(Medium, STGMEDIUM_FILE);
    // Emptying the path takes back the FILE medium that the path had brought about.
    EXPECT_EQ(Settings->put_File(Empty.Get()), S_OK);
    EXPECT_EQ(Settings->get_StorageMedium(&Medium), S_OK);
    EXPECT_EQ(Medium, STGMEDIUM_UNKNOWN);
    // A medium chosen explicitly is different: emptying the path again must leave STREAM in place.
    EXPECT_EQ(Settings->put_StorageMedium(STGMEDIUM_STREAM), S_OK);
    EXPECT_EQ(Settings->put_File(Empty.Get()), S_OK);
    EXPECT_EQ(Settings->get_StorageMedium(&Medium), S_OK);
    EXPECT_EQ(Medium, STGMEDIUM_STREAM);

    EXPECT_EQ(Settings->put_ItemDescriptorArrayFile(Path.Get()), S_OK);
    EXPECT_EQ(Settings->GetListStorageMedium(), STGMEDIUM_FILE);
    // While the mark is set, the list goes to a stream even though its file is still named.
    Settings->TaskMark = 1;
    EXPECT_EQ(Settings->GetListStorageMedium(), STGMEDIUM_STREAM);
    // The mark is cleared first, so that the answer below shows the reset medium and not the
    // mark's.
    Settings->TaskMark = 0;
    Settings->ResetStorageMedia();
    EXPECT_EQ(Settings->GetListStorageMedium(), STGMEDIUM_UNKNOWN);
    EXPECT_EQ(Settings->GetResultStorageMedium(), STGMEDIUM_UNKNOWN);
}

TEST_F(GatewaySettingsTest, TextLimitsTimeoutAndClassScope)
{
    LvComPtr<CGatewaySettings> Settings = Make();
    // Fifty characters exceed both limits. The setters cut the text, to 39 and 15 characters, and
    // still return S_OK, so a caller learns of the cut only by reading the value back.
    LvBstr Long(std::u16string(50, u'x').c_str());
    EXPECT_EQ(Settings->put_LanguageTag(Long.Get()), S_OK);
    EXPECT_EQ(Settings->LanguageTag.GetLength(), 39);
    EXPECT_EQ(Settings->put_FileFilter(Long.Get()), S_OK);
    EXPECT_EQ(Settings->FileFilter.GetLength(), 15);

    // The field is unsigned: stored as it is, -1 would become 4294967295. Negative input must
    // become 0.
    EXPECT_EQ(Settings->put_HttpRequestTimeout(-1), S_OK);
    EXPECT_EQ(Settings->HttpRequestTimeout, 0u);
    EXPECT_EQ(Settings->put_HttpRequestTimeout(5000), S_OK);
    EXPECT_EQ(Settings->HttpRequestTimeout, 5000u);

    LvVariant Scope;
    Scope.Value = TextVariant(u"Invoice");
    EXPECT_EQ(Settings->put_ClassScope(Scope.Value), S_OK);
    // The scope is cleared before it is read back, so the setter has to keep a copy of its own.
    Scope.Reset();
    LvVariant Out;
    EXPECT_EQ(Settings->get_ClassScope(Out.Get()), S_OK);
    EXPECT_EQ(Out.Value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(Out.Value.bstrVal), u"Invoice");
    Out.Reset();
    // A scope is either a text or empty. A number is refused, and an empty variant removes the
    // scope that was set.
    EXPECT_EQ(Settings->put_ClassScope(Type(3)), E_INVALIDARG);
    VARIANT Empty;
    VariantInit(&Empty);
    EXPECT_EQ(Settings->put_ClassScope(Empty), S_OK);
    EXPECT_EQ(Settings->ClassScope, nullptr);

    // No status object: E_FAIL; null is refused.
    IDispatch* Status = NULL;
    EXPECT_EQ(Settings->get_StatusObject(&Status), E_FAIL);
    EXPECT_EQ(Settings->put_StatusObject(NULL), E_INVALIDARG);
    // Unlike the status object, the error report object may be set to null.
    EXPECT_EQ(Settings->put_ErrorReportObject(NULL), S_OK);
}

TEST_F(GatewaySettingsTest, QueriedPropertyWordsPerItemType)
{
    LvComPtr<CGatewaySettings> Settings = Make();
    struct Case {
        LONG ItemType;
        HRESULT Result;
        DWORD Word;
    } Cases[] = {
        {0, S_OK, 0x001D07F6}, {2, S_OK, 0x40000010}, {3, S_OK, 0x80001C56}, {6, S_OK, 0xC0000012},
        {10, S_OK, 0x300001FE}, {14, S_OK, 0x10000006}, {20, S_OK, 0}, {1, E_INVALIDARG, 0},
        {11, E_INVALIDARG, 0},  {-1, E_INVALIDARG, 0},
    };
    // Type 20 is valid although its word is 0, so a zero word is no sign of an error: the result
    // code alone tells. For the refused types the word is not looked at.
    for (const Case& C : Cases) {
        LONG Word = 0;
        EXPECT_EQ(Settings->get_QueriedPropertyIDs(Type(C.ItemType), &Word), C.Result) << C.ItemType;
        if (C.Result == S_OK) {
            EXPECT_EQ((DWORD)Word, C.Word) << C.ItemType;
        }
    }
    VARIANT Missing;
    VariantInit(&Missing);
    // This is how Automation passes an optional argument that was left out. It counts as type 0,
    // hence the same word as in the table's first row.
    Missing.vt = VT_ERROR;
    Missing.scode = DISP_E_PARAMNOTFOUND;
    LONG Word = 0;
    EXPECT_EQ(Settings->get_QueriedPropertyIDs(Missing, &Word), S_OK);
    EXPECT_EQ((DWORD)Word, 0x001D07F6u);
    LvVariant Named;
    // A text is not converted to a number, even when it reads as a valid type.
    Named.Value = TextVariant(u"3");
    EXPECT_EQ(Settings->get_QueriedPropertyIDs(Named.Value, &Word), E_INVALIDARG);
    Named.Reset();

    // Type -1 addresses the types together and takes only 0 here. That call clears the word of
    // type 3 but leaves type 0 at 0x001D07F6, as the next checks show.
    EXPECT_EQ(Settings->put_QueriedPropertyIDs(Type(-1), 5), E_INVALIDARG);
    EXPECT_EQ(Settings->put_QueriedPropertyIDs(Type(-1), 0), S_OK);
    EXPECT_EQ(*Settings->QueriedWord(0), 0x001D07F6u);
    EXPECT_EQ(*Settings->QueriedWord(3), 0u);
    EXPECT_EQ(Settings->put_QueriedPropertyIDs(Type(3), 0x80000006), S_OK);
    EXPECT_EQ(*Settings->QueriedWord(3), 0x80000006u);

    // The reset goes further than the call with -1: type 0 becomes 0 as well. It does not zero
    // every word, though: type 3 keeps 0x80000000 of its default 0x80001C56, and type 20 goes from
    // 0 to 0x70000000.
    Settings->ResetQueriedPropertyIDs();
    EXPECT_EQ(*Settings->QueriedWord(0), 0u);
    // QueriedWord also has a word for type 1, which get_QueriedPropertyIDs refuses.
    EXPECT_EQ(*Settings->QueriedWord(1), 0xE0000000u);
    EXPECT_EQ(*Settings->QueriedWord(3), 0x80000000u);
    EXPECT_EQ(*Settings->QueriedWord(4), 0u);
    EXPECT_EQ(*Settings->QueriedWord(20), 0x70000000u);
}

TEST_F(GatewaySettingsTest, SettingsTextOfANewObjectAndItsLoad)
{
    LvComPtr<CGatewaySettings> Settings = Make();
    LvVariant Saved;
    ASSERT_EQ(Settings->Save(Saved.Get()), S_OK);
    ASSERT_EQ(Saved.Value.vt, VT_BSTR);
    // The five elements are written in this order even when their texts are empty and their flags
    // 0.
    EXPECT_EQ(std::u16string(Saved.Value.bstrVal),
              u"<AutoVersionComment flags=0><![CDATA[]]></AutoVersionComment>"
              u"<WebLoginResponse flags=0><![CDATA[]]></WebLoginResponse>"
              u"<TransportOptions flags=0><![CDATA[]]></TransportOptions>"
              u"<NetlogLevel flags=0><![CDATA[]]></NetlogLevel>"
              u"<HttpdumpLevel flags=0><![CDATA[]]></HttpdumpLevel>");
    // E_FAIL does not mean that nothing was loaded: the tests below get it from texts whose
    // elements have taken effect. Callers must not read it as "unchanged".
    EXPECT_EQ(Settings->Load(Saved.Value), E_FAIL);
    Saved.Reset();
    EXPECT_EQ(Settings->Save(NULL), E_INVALIDARG);

    VARIANT Empty;
    VariantInit(&Empty);
    // An empty variant and one of the wrong type are told apart by their codes.
    EXPECT_EQ(Settings->Load(Empty), E_INVALIDARG);
    EXPECT_EQ(Settings->Load(Type(1)), E_UNEXPECTED);
}

TEST_F(GatewaySettingsTest, LoadAppliesTheElementsAndTheProcessOptions)
{
    LvComPtr<CGatewaySettings> Settings = Make();
    // The comment's "]]>" is split over two CDATA sections: the first ends in "]]", the second
    // begins with ">", and joined they give "release ]]> 2".
    VARIANT Text = TextVariant(u"<AutoVersionComment flags=17><![CDATA[release ]]]]><![CDATA[> 2]]></AutoVersionComment>"
                               u"<WebLoginResponse><![CDATA[token]]></WebLoginResponse>"
                               u"<TransportOptions flags=546><![CDATA[]]></TransportOptions>"
                               u"<HttpdumpLevel flags=1><![CDATA[]]></HttpdumpLevel>"
                               u"<ConnectionStats><![CDATA[]]></ConnectionStats>");
    // The code differs from the E_FAIL of the other loads, and this is the one text with a
    // well-formed ConnectionStats element. The elements before it are applied all the same.
    EXPECT_EQ(Settings->Load(Text), E_NOTIMPL);
    VariantClear(&Text);
    EXPECT_EQ(std::u16string(Settings->AutoVersionComment.GetText()), u"release ]]> 2");
    EXPECT_EQ(Settings->AutoVersionCommentFlags, 17u);
    // Without flags of its own the element takes the last flags read.
    EXPECT_EQ(std::u16string(Settings->WebLoginResponse), u"token");
    EXPECT_EQ(Settings->WebLoginResponseFlags, 17u);
    // These bits belong to the app's option word, not to the settings object, so they affect
    // whatever else uses the same app.
    EXPECT_EQ(m_app->Options().GetWord() & 0x80001003, 0x80001003u);

    // What Save writes Load reads back, "]]>" of the comment included.
    LvVariant Saved;
    ASSERT_EQ(Settings->Save(Saved.Get()), S_OK);
    EXPECT_NE(std::u16string(Saved.Value.bstrVal).find(u"<TransportOptions flags=546>"), std::u16string::npos);
    EXPECT_NE(std::u16string(Saved.Value.bstrVal).find(u"<HttpdumpLevel flags=1>"), std::u16string::npos);
    // The copy shares the app, and with it the process options, but starts with an empty comment.
    // The comment checked below can therefore come only from the saved text.
    LvComPtr<CGatewaySettings> Copy = Make();
    EXPECT_EQ(Copy->Load(Saved.Value), E_FAIL);
    EXPECT_EQ(std::u16string(Copy->AutoVersionComment.GetText()), u"release ]]> 2");
    Saved.Reset();
    Copy.Reset();

    LvVariant Off;
    // 273 is 0x111, where the earlier 546 was 0x222. The earlier load left the bits 0x80000003
    // set, and this one must clear them.
    Off.Value = TextVariant(u"<TransportOptions flags=273><![CDATA[]]></TransportOptions>");
    EXPECT_EQ(Settings->Load(Off.Value), E_FAIL);
    Off.Reset();
    EXPECT_EQ(m_app->Options().GetWord() & 0x80000003, 0u);
    LvVariant Broken;
    // The CDATA section has no "]]>", so the text is malformed and gets E_INVALIDARG instead of
    // the codes seen above.
    Broken.Value = TextVariant(u"<ConnectionStats><![CDATA[x</ConnectionStats>");
    EXPECT_EQ(Settings->Load(Broken.Value), E_INVALIDARG);
}

// An element's name inside another element's text is that text, not an
// element: a comment holding a log folder moves no log.
TEST_F(GatewaySettingsTest, ElementNamesInsideTextsChangeNothing)
{
    LvComPtr<CGatewaySettings> Settings = Make();
    // The folder is created first, so that a missing folder cannot be the reason why the log stays
    // closed.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\elsewhere", NULL));
    // The comment's text is a complete LogFolder element with its own "]]>" split in two. A plain
    // search of the whole input for the tag would find it.
    VARIANT Text = TextVariant(u"<AutoVersionComment flags=1><![CDATA[<LogFolder><![CDATA[C:\\elsewhere]]]]><![CDATA[>"
                               u"</LogFolder>]]></AutoVersionComment>");
    EXPECT_EQ(Settings->Load(Text), E_FAIL);
    VariantClear(&Text);
    EXPECT_FALSE(m_app->Log().IsEnabled());
    EXPECT_EQ(std::u16string(Settings->AutoVersionComment.GetText()),
              u"<LogFolder><![CDATA[C:\\elsewhere]]></LogFolder>");
    WCHAR Alternate[64];
    // The folder must not have reached the registry either, where it would outlast this object.
    EXPECT_NE(LVClientRegistryKey(u"LvOstra\\Settings").QueryString(u"AltLogFolder", 64, Alternate), ERROR_SUCCESS);

    // As an element of its own it opens the log there.
    LvVariant Folder;
    // The counterpart to the check above: the same folder in a real element does open the log, so
    // the earlier result was due to the nesting.
    Folder.Value = TextVariant(u"<LogFolder><![CDATA[C:\\elsewhere]]></LogFolder>");
    EXPECT_EQ(Settings->Load(Folder.Value), E_FAIL);
    Folder.Reset();
    EXPECT_TRUE(m_app->Log().IsEnabled());
}

}  // namespace
