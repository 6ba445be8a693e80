// Prop: properties by name, id and prefix, the coercion of texts into
// typed values, and the display values under a locale the test fixes.
#include "items/itemcustom.h"
#include "items/itemdisplay.h"
#include "items/itemfields.h"
#include "items/itemobj.h"
#include "items/itemprop.h"
#include "itemtesting.h"

#include "support/bstring.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxinfoprops.h"
#include "support/records/lvxinforead.h"
#include "support/variantholder.h"
#include "testing/plvtest.h"
#include "win32/win32nls.h"

#include <string>

namespace {
using ItemPropTest = PlvRootTest;

VARIANT Text(const char16_t* text) { return TestText(text); }

// Dates and doubles keep their fraction, and VT_BOOL takes a nonzero value as VARIANT_TRUE. Other
// types go through a cast to LONG that cuts the fraction off. A VT_I2 is written through lVal too,
// and its low 16 bits are the ones iVal reads.
VARIANT Typed(VARTYPE vt, double value)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = vt;
    // Clears the whole eight-byte value, since the narrower writes below fill just a part of it.
    V.llVal = 0;
    if (vt == VT_R8 || vt == VT_DATE)
        V.dblVal = value;
    else if (vt == VT_BOOL)
        V.boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    else
        V.lVal = (LONG)value;
    return V;
}

// The cast keeps the bit pattern, so an id with the top bit set, such as 0x80000002, travels as a
// negative VT_I4.
VARIANT Id(DWORD id) { return TestLong((LONG)id); }

std::u16string Shown(const VARIANT& V)
{
    // A NULL BSTR is a valid empty string and must not reach the std::u16string constructor as a
    // null pointer.
    if (V.vt == VT_BSTR)
        return V.bstrVal != NULL ? V.bstrVal : u"";
    LvVariant Copy;
    // Converts into a copy, so the caller's variant keeps its type. With no flags given, a VT_BOOL
    // turns into -1 or 0, not into True or False.
    if (FAILED(VariantChangeType(Copy.Get(), &V, 0, VT_BSTR)))
        return u"(vt " + std::u16string(1, (char16_t)(u'0' + V.vt % 10)) + u")";
    return Copy.Value.bstrVal != NULL ? Copy.Value.bstrVal : u"";
}

struct ItemHolder : TestItem {
    // Put and Get take over name and value (made test values) and let them
    // go after the call.
    HRESULT Put(VARIANT name, VARIANT value)
    {
        LvVariant Name, Value;
        // A plain structure assignment hands over the string pointer without duplicating it. A
        // VARIANT passed to Put or Get is therefore used up, and a table row holding one can go
        // through them once.
        Name.Value = name;
        Value.Value = value;
        return Item->put_Prop(Name.Value, Value.Value);
    }
    HRESULT Get(VARIANT name, VARIANT* value)
    {
        LvVariant Name;
        Name.Value = name;
        return Item->get_Prop(Name.Value, value);
    }
    // The value of a name read as text.
    std::u16string Read(const char16_t* name, HRESULT* hr = NULL)
    {
        LvVariant Value;
        // The type set here asks get_Prop for text: the same event name that Read gets as
        // "17.12.26" comes back as VT_DATE when the output starts out empty.
        Value.Value.vt = VT_BSTR;
        Value.Value.bstrVal = NULL;
        HRESULT Hr = Get(Text(name), Value.Get());
        if (hr != NULL)
            *hr = Hr;
        // S_FALSE counts as success here, so a property without a value reads as an empty text and
        // is told apart from a real one through hr.
        return FAILED(Hr) ? u"(failed)" : Shown(Value.Value);
    }
};

// Stores values by several routes (item name, custom property, client property, attribute in the
// info block) and reads them back through the one name syntax of get_Prop. The file name has a
// space and an ampersand so that the canonical form must escape both, as %20 and %26.
TEST_F(ItemPropTest, NamesAndPrefixesReachTheirKindOfProperty)
{
    ItemHolder H;
    H.OfType(3);
    ASSERT_EQ(PutStringProp(H.Item, u"C:\\work\\Plan b&c.txt", ItemPropName), S_OK);
    ASSERT_EQ(H.Put(Text(u"Budget"), Text(u"4000")), S_OK);
    ASSERT_EQ(H.Put(Text(u"Pages"), Typed(VT_I4, 12)), S_OK);
    LvBstr Mail(u"Mail");
    LvVariant Sent;
    Sent.Value = Text(u"sent");
    ASSERT_EQ(H.Item->put_ClientProp(Mail.Get(), Sent.Value), S_OK);
    Sent.Reset();
    ASSERT_EQ(LvxInfo_SetProperty(u"LVXAttrib MailAttachType", u"attachment", 1, &H.Item->m_infoBlock), S_OK);
    // LvxInfo_SetProperty gets the address of m_infoBlock and so can replace the block; the
    // version is written through the member after that call, not through a pointer saved earlier.
    Lvx_Put16(H.Item->m_infoBlock + LvxAtVersion, 0);

    struct Case {
        const char16_t* Name;
        HRESULT Hr;
        const char16_t* Shown;
    } Cases[] = {
        {u"Budget", S_OK, u"4000"},
        {u"Pages", S_OK, u"12"},
        {u"$Mail", S_OK, u"sent"},
        // A name no property has falls to the client-side properties.
        {u"Mail", S_OK, u"sent"},
        {u"LVXAttrib MailAttachType", S_OK, u"attachment"},
        {u"!Document", S_OK, u"Plan b&c.txt"},
        {u"!URLCanonicalizedFilename", S_OK, u"Plan%20b%26c.txt"},
        {u"!LatestVersionNum", S_FALSE, u""},
        {u"!VersionNum", E_INVALIDARG, u"(failed)"},
        {u"Nowhere", E_INVALIDARG, u"(failed)"},
    };
    for (const Case& C : Cases) {
        // Starts as a failure no row expects; Read must run before the check of Hr, as it fills it
        // in.
        HRESULT Hr = E_FAIL;
        EXPECT_EQ(H.Read(C.Name, &Hr), C.Shown) << std::string(C.Name, C.Name + 6);
        EXPECT_EQ(Hr, C.Hr) << std::string(C.Name, C.Name + 6);
    }

    // Nothing put under a custom name removes it.
    ASSERT_EQ(H.Put(Text(u"Budget"), VARIANT{}), S_OK);
    EXPECT_EQ(LvxInfo_HasNamedProp(H.Item->m_infoBlock, u"Budget"), 1);
}

TEST_F(ItemPropTest, IdsAndPropertyNamesWriteTheirFixedTypes)
{
    ItemHolder User;
    User.OfType(14);
    ASSERT_EQ(User.Put(Text(u"first_name"), Text(u"Ann")), S_OK);
    LvVariant Value;
    // Written by name and read by id, so both must lead to the same stored value.
    ASSERT_EQ(User.Get(Id(0x10000002), Value.Get()), S_OK);
    EXPECT_EQ(Shown(Value.Value), u"Ann");
    Value.Reset();

    ItemHolder Event;
    Event.OfType(10);
    // Id and Type say how the stored value is read back, past get_Prop. A NULL in Stored marks a
    // text that must be refused. For has_time, unknown words store 0 with S_OK and nonzero numbers
    // store -1; for year, 2026.6 is rounded to 2027 and a word is an error.
    struct Case {
        const char16_t* Name;
        VARIANT Value;
        DWORD Id;
        int Type;
        HRESULT Hr;
        const char16_t* Stored;
    } Cases[] = {
        {u"has_time", Text(u"YES"), 0x30000100, 4, S_OK, u"-1"},
        {u"has_time", Text(u"maybe"), 0x30000100, 4, S_OK, u"0"},
        {u"has_time", Text(u"-2"), 0x30000100, 4, S_OK, u"-1"},
        {u"has_time", Text(u"0"), 0x30000100, 4, S_OK, u"0"},
        {u"year", Text(u"2026"), 0x30000002, 5, S_OK, u"2026"},
        {u"year", Typed(VT_R8, 2026.6), 0x30000002, 5, S_OK, u"2027"},
        {u"year", Text(u"soon"), 0x30000002, 5, E_INVALIDARG, NULL},
    };
    // The rows share one Event and run in order. The refused "soon" must leave the 2027 of the row
    // before it in place, and the last check of this test relies on that value.
    for (Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Name, C.Name + 4));
        EXPECT_EQ(Event.Put(Text(C.Name), C.Value), C.Hr);
        if (C.Stored == NULL)
            continue;
        LvVariant Read;
        ASSERT_EQ(GetCustomProp(Event.Item, C.Id, (DWORD)C.Type, NULL, Read.Get()), S_OK);
        EXPECT_EQ(Shown(Read.Value), C.Stored);
    }

    // Names and values of other types are refused as such.
    EXPECT_EQ(Event.Put(Typed(VT_R8, 2), Text(u"x")), E_INVALIDARG);
    // Ref owns nothing: it points first at Number and then at Name, locals that outlive the calls.
    // A number is accepted as a name directly, but not through a reference.
    VARIANT Ref;
    VariantInit(&Ref);
    VARIANT Number = Typed(VT_I4, 2);
    Ref.vt = VT_BYREF | VT_VARIANT;
    Ref.pvarVal = &Number;
    EXPECT_EQ(Event.Item->get_Prop(Ref, Value.Get()), E_INVALIDARG);
    EXPECT_EQ(Event.Item->get_Prop(Typed(VT_I4, 2), NULL), E_POINTER);
    // By reference to a text, the name is read through it.
    LvVariant Name;
    Name.Value = Text(u"year");
    Ref.pvarVal = Name.Get();
    EXPECT_EQ(Event.Item->get_Prop(Ref, Value.Get()), S_OK);
    EXPECT_EQ(Shown(Value.Value), u"2027");
}

TEST_F(ItemPropTest, FixedAccessorsAnswerTheirIdsAndNames)
{
    ItemHolder H;
    H.OfType(3);
    ASSERT_EQ(H.Put(Text(u"displayname"), Text(u"Harbour bridge")), S_OK);
    ASSERT_EQ(H.Put(Id(0x80000002), Text(u"Plan.txt")), S_OK);
    ASSERT_EQ(H.Put(Text(u"private"), Text(u"YES")), S_OK);
    // The number 2 must reach the display name as VT_I4 and as VT_I2 alike.
    struct Case {
        VARIANT Name;
        const char16_t* Shown;
    } Cases[] = {
        {Text(u"displayname"), u"Harbour bridge"},
        {Typed(VT_I4, 2), u"Harbour bridge"},
        {Typed(VT_I2, 2), u"Harbour bridge"},
        {Id(0x80000002), u"Plan.txt"},
        {Text(u"private"), u"True"},
    };
    for (Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&C - Cases));
        LvVariant Value;
        EXPECT_EQ(H.Get(C.Name, Value.Get()), S_OK);
        // Shown would turn this value into -1, so a VT_BOOL is compared by its boolVal and not
        // with the text in the row.
        if (Value.Value.vt == VT_BOOL) {
            EXPECT_EQ(Value.Value.boolVal, VARIANT_TRUE);
        } else {
            EXPECT_EQ(Shown(Value.Value), C.Shown);
        }
    }
    // Text accessors take texts alone.
    EXPECT_EQ(H.Put(Typed(VT_I4, 2), Typed(VT_I4, 5)), E_INVALIDARG);

    // A length past 2 GiB comes from the exact 64-bit attribute.
    ASSERT_EQ(H.Item->put_Length(0x7FFFFFFF), S_OK);
    // 5000000000 does not fit into 32 bits, while the length put before it, 0x7FFFFFFF, is the
    // largest a LONG can hold.
    ASSERT_EQ(LvxInfo_SetProperty(u"LVCLIENT GCL64", u"5000000000", 1, &H.Item->m_infoBlock), S_OK);
    VARIANT Length;
    VariantInit(&Length);
    ASSERT_EQ(H.Get(Id(0x80000040), &Length), S_OK);
    EXPECT_EQ(Length.vt, VT_I8);
    EXPECT_EQ(Length.llVal, 5000000000LL);
    // The test does not remove the 64-bit attribute itself, yet the small length must win over it
    // from here on. Length still holds VT_I8 from the first read and must come back as VT_I4.
    ASSERT_EQ(H.Item->put_Length(1234), S_OK);
    ASSERT_EQ(H.Get(Id(0x80000040), &Length), S_OK);
    EXPECT_EQ(Length.vt, VT_I4);
    EXPECT_EQ(Length.lVal, 1234);
}

TEST_F(ItemPropTest, TextsCoerceIntoDatesByTheirProperty)
{
    // The third field is the weekday, 4 for Thursday, and the day of the month follows it. The
    // HTTP dates below name the same weekday.
    SYSTEMTIME Moment = {2026, 12, 4, 17, 7, 30, 0, 0};
    DATE When = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&Moment, &When));
    // Every accepted notation must give the same moment, so neither Z nor GMT may shift the time
    // to a local zone.
    struct Case {
        DWORD Id;
        const char16_t* Text;
        HRESULT Hr;
        DATE Expected;
    } Cases[] = {
        {0x80, u"2026-12-17T07:30:00Z", S_OK, When},
        {0x10000200, u"2026-12-17T07:30:00Z", S_OK, When},
        {0x100, u"Thu, 17 Dec 2026 07:30:00 GMT", S_OK, When},
        {0x100, u"thu, 17 dec 2026 07:30:00 GMT", S_OK, When},
        // An unknown weekday is no HTTP date; nor is it a date of the locale.
        {0x100, u"Xyz, 17 Dec 2026 07:30:00 GMT", E_INVALIDARG, 0},
        {0x100, u"12/17/2026 7:30 AM", S_OK, When},
        {0x80, u"2026-12-17 07:30", S_OK, When},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Text, C.Text + std::char_traits<char16_t>::length(C.Text)));
        LvVariant Source;
        Source.Value = Text(C.Text);
        LvVariant Out;
        EXPECT_EQ(CoerceValue(C.Id, Source.Get(), VT_DATE, Out.Get()), C.Hr);
        if (C.Hr == S_OK) {
            EXPECT_EQ(Out.Value.vt, VT_DATE);
            // The tolerance is about 0.09 seconds, as a DATE counts days; being one second off,
            // about 0.0000116, would fail.
            EXPECT_NEAR(Out.Value.date, C.Expected, 1e-6);
        }
    }
    // A target type that is not supported for this id answers E_NOTIMPL, which differs from the
    // E_INVALIDARG of an unreadable date.
    LvVariant Source;
    Source.Value = Text(u"x");
    VARIANT Out;
    EXPECT_EQ(CoerceValue(0x2, Source.Get(), VT_R8, &Out), E_NOTIMPL);
}

TEST_F(ItemPropTest, ValuesShowAsTextsOfTheUsersLocale)
{
    // 0x0407 is German (Germany), hence the day-first dates and Ja and Nein; it must be set before
    // anything is formatted.
    Win32Test_SetUserLocale(0x0407);
    SYSTEMTIME Moment = {2026, 12, 4, 17, 7, 30, 45, 0};
    DATE When = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&Moment, &When));
    // The whole dates 29190 and 173581 count as no date and show nothing. Half a day after the
    // first, 29190.5 is an ordinary moment and is shown. The 45 seconds of When are dropped from
    // the text.
    struct Case {
        VARIANT Value;
        HRESULT Hr;
        const char16_t* Text;
    } Cases[] = {
        {Typed(VT_DATE, When), S_OK, u"17.12.26 07:30"},
        {Typed(VT_DATE, 29190.0), S_FALSE, u""},
        {Typed(VT_DATE, 173581.0), S_FALSE, u""},
        {Typed(VT_DATE, 29190.5), S_OK, u"01.12.79 12:00"},
        {Typed(VT_BOOL, 1), S_OK, u"Ja"},
        {Typed(VT_BOOL, 0), S_OK, u"Nein"},
        {Typed(VT_I4, -5), S_OK, u"-5"},
    };
    for (Case& C : Cases) {
        EXPECT_EQ(FormatAsText(&C.Value, VT_BSTR), C.Hr);
        // Holds for the S_FALSE rows too: the value is replaced by an empty text, not left as a
        // date.
        EXPECT_EQ(C.Value.vt, VT_BSTR);
        EXPECT_EQ(Shown(C.Value), C.Text);
        // FormatAsText works in place and the rows are bare VARIANTs, so the text it made has to
        // be freed here.
        VariantClear(&C.Value);
    }
    VARIANT Number = Text(u"7");
    EXPECT_EQ(FormatAsText(&Number, VT_I4), S_OK);
    EXPECT_EQ(Number.vt, VT_I4);

    // An event's dates in the locale; without a time the end shows nothing.
    ItemHolder Event;
    // The start is given in minutes after midnight: 9 * 60 + 5 = 545 shows as 09:05. Turning
    // has_time off later leaves the stored start alone, but the display drops the time.
    Event.OfType(10);
    ASSERT_EQ(Event.Put(Text(u"year"), Typed(VT_I4, 2026)), S_OK);
    ASSERT_EQ(Event.Put(Text(u"month"), Typed(VT_I4, 12)), S_OK);
    ASSERT_EQ(Event.Put(Text(u"day"), Typed(VT_I4, 17)), S_OK);
    ASSERT_EQ(Event.Put(Text(u"has_time"), Typed(VT_BOOL, 1)), S_OK);
    ASSERT_EQ(Event.Put(Text(u"start"), Typed(VT_I4, 9 * 60 + 5)), S_OK);
    EXPECT_EQ(Event.Read(u"!EventStartDateTime"), u"17.12.26 09:05");
    EXPECT_EQ(Event.Read(u"!EventStartTime"), u"09:05");
    ASSERT_EQ(Event.Put(Text(u"has_time"), Typed(VT_BOOL, 0)), S_OK);
    EXPECT_EQ(Event.Read(u"!EventStartDateTime"), u"17.12.26");
    EXPECT_EQ(Event.Read(u"!EventEndDateTime"), u"");
    EXPECT_EQ(Event.Read(u"!EventEndTime"), u"");
    VARIANT Date;
    VariantInit(&Date);
    ASSERT_EQ(Event.Get(Text(u"!EventStartDateTime"), &Date), S_OK);
    EXPECT_EQ(Date.vt, VT_DATE);
    ItemHolder Undated;
    Undated.OfType(10);
    // Differs from the expected S_FALSE, so the result must come from the call.
    HRESULT Hr = S_OK;
    Undated.Read(u"!EventStartDateTime", &Hr);
    EXPECT_EQ(Hr, S_FALSE);
}

TEST_F(ItemPropTest, FileTypesComeFromTheTables)
{
    // The lookup ignores case. Unknown and NULL types must still yield a pointer to an empty text,
    // because a std::u16string cannot be built from a null pointer.
    EXPECT_EQ(std::u16string(LvMimeTypeDescription(u"APPLICATION/PDF")), u"Adobe Acrobat Document");
    EXPECT_EQ(std::u16string(LvMimeTypeDescription(u"application/x-unknown")), u"");
    EXPECT_EQ(std::u16string(LvMimeTypeDescription(NULL)), u"");
    EXPECT_EQ(LvFileTypeName(u"C:\\a\\Report.pdf"), u"Adobe Acrobat Document");
    EXPECT_EQ(LvFileTypeName(u"*.*"), u"All files");
    // An extension missing from the tables is shown in capitals, and a name without one gives an
    // empty text.
    EXPECT_EQ(LvFileTypeName(u"notes.zzq"), u"ZZQ");
    EXPECT_EQ(LvFileTypeName(u"plain"), u"");

    ItemHolder Document;
    Document.OfType(3);
    ASSERT_EQ(PutStringProp(Document.Item, u"Report.pdf", 0x2), S_OK);
    ASSERT_EQ(PutStringProp(Document.Item, u"application/pdf", 0x80000004), S_OK);
    // The description is joined to the word Datei with a hyphen; with neither name nor type, the
    // word stands alone. Here the extension and the MIME type lead to the same description.
    EXPECT_EQ(Document.Read(u"!MediaType"), u"Adobe Acrobat Document-Datei");
    ItemHolder Untyped;
    Untyped.OfType(3);
    EXPECT_EQ(Untyped.Read(u"!MediaType"), u"Datei");
}
}
