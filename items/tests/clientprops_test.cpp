// The client-side properties of an item: the entries of the stored text,
// their value forms, the room of client_data and the keywords of servers
// without it.
#include "items/clientprops.h"
#include "items/itemfields.h"
#include "items/itemobj.h"
#include "itemtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Property ids for GetStringProp and PutStringProp. Stored and Store use this one unless told
// otherwise; the keywords id names the place where the entries share the text with the user's own
// words.
constexpr DWORD ClientDataId = 0x10000;
constexpr DWORD KeywordsId = 0x10;

// Pairs two views of one item: Put and Get go through the item's ClientProp methods, while Stored
// and Store touch the raw text behind them. A test can therefore write on one side and check on
// the other.
struct ItemHolder : TestItem {
    // Bound to a server older than client_data.
    void OnOldServer()
    {
        // The option goes with the pointer, marking that the item holds this server object.
        // Version 0x20001 is old enough for UsesClientData to answer FALSE.
        Item->m_server = new VersionedServer(0x20001);
        Item->m_options |= ItemOptHoldsServer;
    }
    // Tells a property that is not there, "(none)", from one that is there but empty, "". Tests
    // that remove the last entry rely on the difference.
    std::u16string Stored(DWORD id = ClientDataId) const
    {
        WString Text;
        if (GetStringProp(Item, id, Text) != 0)
            return u"(none)";
        return Text.GetText() != NULL ? Text.GetText() : u"";
    }
    // Returns void because ASSERT_EQ leaves the function with a plain return. A failure ends only
    // this helper; the calling test goes on.
    void Store(const char16_t* text, DWORD id = ClientDataId)
    {
        ASSERT_EQ(PutStringProp(Item, text, id), S_OK);
    }
    // Takes over value (a made test value) and lets it go after the call.
    HRESULT Put(const char16_t* name, VARIANT value)
    {
        LvBstr Name(name);
        LvVariant Value;
        // A plain struct copy: no text is duplicated and no reference added, so the caller must
        // neither clear nor reuse what it passed. The stream test hands over its one reference
        // this way.
        Value.Value = value;
        return Item->put_ClientProp(Name.Get(), Value.Value);
    }
    // Passes value on untouched, as its type on entry matters: preset to VT_UNKNOWN, it asks for
    // the entry as a stream.
    HRESULT Get(const char16_t* name, VARIANT* value)
    {
        LvBstr Name(name);
        HRESULT Hr = Item->get_ClientProp(Name.Get(), value);
        return Hr;
    }
};

VARIANT Text(const char16_t* text) { return TestText(text); }

// Types without a branch of their own land in lVal; VT_UI4 goes that way too and serves as the
// type that Put refuses.
VARIANT Typed(VARTYPE vt, double value)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = vt;
    // Clears all eight data bytes first, since the branches below may write as few as two of them.
    V.llVal = 0;
    if (vt == VT_R8)
        V.dblVal = value;
    else if (vt == VT_R4)
        V.fltVal = (FLOAT)value;
    else if (vt == VT_DATE)
        V.date = value;
    else if (vt == VT_I2)
        V.iVal = (SHORT)value;
    else if (vt == VT_BOOL)
        V.boolVal = (VARIANT_BOOL)value;
    else
        V.lVal = (LONG)value;
    return V;
}

// Takes the length from the BSTR itself. A value of another type gives a marker text, so a
// comparison fails with a readable message instead of reading a wrong union member.
std::u16string TextOf(const VARIANT& V) { return V.vt == VT_BSTR ? std::u16string(V.bstrVal, SysStringLen(V.bstrVal)) : u"(not a text)"; }

TEST(ClientPropsTest, EntriesAreWrittenBareOrPrefixedAndParsedKnownNamesFirst)
{
    ItemHolder H;
    // The name is a known one and is stored bare; Foo below is not and gets the LVC3_ prefix. The
    // number stands in braces, which tells it from the text "1".
    ASSERT_EQ(H.Put(u"W32FAHidden", Typed(VT_I4, 1)), S_OK);
    EXPECT_EQ(H.Stored(), u"W32FAHidden({1})");
    ASSERT_EQ(H.Put(u"Foo", Text(u"a")), S_OK);
    EXPECT_EQ(H.Stored(), u"W32FAHidden({1}), LVC3_Foo(a)");

    // Parsing puts the known names first, then the other kinds in text order.
    H.Store(u"LVC3_Foo(a), W32FAHidden({1})");
    ClientProps List(H.Item);
    ASSERT_EQ(List.Parse(), S_OK);
    ClientProp* Entry = NULL;
    EXPECT_EQ(List.Find(u"W32FAHidden", &Entry), 0);
    EXPECT_EQ(Entry->m_flags, ClientPropBare);
    EXPECT_EQ(List.Find(u"Foo", &Entry), 1);
    EXPECT_EQ(Entry->m_flags, ClientPropPrefixed);
    // Serialize writes in the order of the list, not of the text it was read from, so the stored
    // entries change places although no value changed.
    EXPECT_EQ(List.Serialize(), S_OK);
    EXPECT_EQ(H.Stored(), u"W32FAHidden({1}), LVC3_Foo(a)");
}

TEST(ClientPropsTest, ATextSetByNameIsReadBackWhetherItsNameIsKnownOrNot)
{
    ItemHolder H;
    // The text "0" is stored without braces; the number 0 would be stored as {0}.
    ASSERT_EQ(SetClientPropText(H.Item, u"ShowInOutlookClient", u"0"), S_OK);
    ASSERT_EQ(SetClientPropText(H.Item, u"LinkType", u"OLE"), S_OK);
    EXPECT_EQ(H.Stored(), u"ShowInOutlookClient(0), LVC3_LinkType(OLE)");
    LvVariant Kind;
    ASSERT_EQ(H.Get(u"LinkType", Kind.Put()), S_OK);
    EXPECT_EQ(TextOf(Kind.Value), u"OLE");
}

TEST(ClientPropsTest, ParseTakesEachEntryOnceAndSkipsMalformedOnes)
{
    // Entries stand in the order of their index in the parsed list. In the third row
    // ShowInOutlookClient comes last in the text but is found at 0, before OutlookPropFlag. In the
    // second, OutlookProp(a) and LVC3_(b) have nothing after their prefix and take no place, so
    // Kept is at 0.
    struct Case {
        const char16_t* Stored;
        std::vector<std::pair<std::u16string, std::u16string>> Entries;
    } Cases[] = {
        // A longer known name is not taken for the shorter one it begins with.
        {u"LVClientSourceObjectOf(x), LVClientSourceObject(y)",
         {{u"LVClientSourceObjectOf", u"x"}, {u"LVClientSourceObject", u"y"}}},
        {u"OutlookProp(a), LVC3_(b), LVC3_Kept(c)", {{u"Kept", u"c"}}},
        {u"OutlookPropFlag(1), OutlookPropToo Long(2), ShowInOutlookClient({1})",
         {{u"ShowInOutlookClient", u"{1}"}, {u"OutlookPropFlag", u"1"}}},
        {u"LVC3_Open(never closed", {}},
        {u"W32FASystem", {}},
        {u"", {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Stored, C.Stored + std::char_traits<char16_t>::length(C.Stored)));
        ItemHolder H;
        H.Store(C.Stored);
        ClientProps List(H.Item);
        // S_FALSE means there was no text at all. A text with nothing but malformed entries still
        // parses with S_OK and leaves the list empty, which GetText below reports.
        EXPECT_EQ(List.Parse(), C.Stored[0] != 0 ? S_OK : S_FALSE);
        for (size_t i = 0; i < C.Entries.size(); i++) {
            ClientProp* Entry = NULL;
            EXPECT_EQ(List.Find(C.Entries[i].first.c_str(), &Entry), (int)i);
            // A failed EXPECT does not stop the loop, so a name that was not found leaves Entry
            // NULL here.
            if (Entry != NULL) {
                EXPECT_EQ(std::u16string(Entry->m_value.GetText()), C.Entries[i].second);
            }
        }
        LvBstr Joined;
        EXPECT_EQ(List.GetText(Joined.Put()), C.Entries.empty() ? S_FALSE : S_OK);
    }
}

TEST(ClientPropsTest, ValuesKeepTheirTypesThroughTheStoredText)
{
    // The third field is the day of the week (4, Thursday), the fourth the day of the month: 17
    // December 2026, 07:30:05.
    SYSTEMTIME Moment = {2026, 12, 4, 17, 7, 30, 5, 0};
    DATE When = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&Moment, &When));
    // Several types share a stored form, so the type read back can differ from the one put.
    // VT_BOOL and VT_I2 come back as VT_I4 (TRUE, -1, as 1), and VT_R4 comes back as VT_R8. In the
    // encoded form each character is one byte: "é" is E9, so the seven characters of "café #1"
    // make twelve of Base64.
    struct Case {
        VARIANT Value;
        const char16_t* Stored;
        VARTYPE ReadType;
        double ReadNumber;
        const char16_t* ReadText;
    } Cases[] = {
        {Typed(VT_BOOL, -1), u"LVC3_P({1})", VT_I4, 1, NULL},
        {Typed(VT_BOOL, 0), u"LVC3_P({0})", VT_I4, 0, NULL},
        {Typed(VT_R8, 1.5), u"LVC3_P({1.500000e+000})", VT_R8, 1.5, NULL},
        {Typed(VT_R4, -0.25), u"LVC3_P({-2.500000e-001})", VT_R8, -0.25, NULL},
        {Typed(VT_I2, -2), u"LVC3_P({-2})", VT_I4, -2, NULL},
        {Typed(VT_DATE, When), u"LVC3_P(#2026-12-17T07:30:05Z#)", VT_DATE, When, NULL},
        {Text(u"plain text"), u"LVC3_P(plain text)", VT_BSTR, 0, u"plain text"},
        // Texts that could break the entry are encoded; what they decode to
        // is read by its first character as any stored value.
        {Text(u"x(y)z"), u"LVC3_P(EncodedValue=eCh5KXo=)", VT_BSTR, 0, u"x(y)z"},
        {Text(u"{7}"), u"LVC3_P(EncodedValue=ezd9)", VT_I4, 7, NULL},
        {Text(u"caf\u00e9 #1"), u"LVC3_P(EncodedValue=Y2Fm6SAjMQ==)", VT_BSTR, 0, u"caf\u00e9 #1"},
        // Beyond Latin-1 a text is kept as it stands when it needs no encoding.
        {Text(u"\u20ac 5"), u"LVC3_P(\u20ac 5)", VT_BSTR, 0, u"\u20ac 5"},
    };
    for (Case& C : Cases) {
        // Narrowing garbles the characters beyond ASCII, but only in the trace message.
        SCOPED_TRACE(std::string(C.Stored, C.Stored + std::char_traits<char16_t>::length(C.Stored)));
        ItemHolder H;
        // Put releases the value, so each row can be used once.
        ASSERT_EQ(H.Put(u"P", C.Value), S_OK);
        EXPECT_EQ(H.Stored(), C.Stored);
        LvVariant Read;
        ASSERT_EQ(H.Get(u"P", Read.Get()), S_OK);
        ASSERT_EQ(Read.Value.vt, C.ReadType);
        if (C.ReadType == VT_BSTR) {
            EXPECT_EQ(TextOf(Read.Value), C.ReadText);
        } else if (C.ReadType == VT_I4) {
            EXPECT_EQ(Read.Value.lVal, (LONG)C.ReadNumber);
        } else {
            // Dates are compared here too: DATE is a double at the same place in the union as
            // dblVal.
            EXPECT_DOUBLE_EQ(Read.Value.dblVal, C.ReadNumber);
        }
    }
}

TEST(ClientPropsTest, TextsThatCannotBeEncodedAndUnknownEntriesAreRefused)
{
    ItemHolder H;
    ASSERT_EQ(H.Put(u"Kept", Text(u"k")), S_OK);
    // The encoded form holds one byte per character: a text above Latin-1
    // that must be encoded is refused, and nothing is stored.
    EXPECT_EQ(H.Put(u"Euro", Text(u"(\u20ac)")), E_INVALIDARG);
    // The same refusal from an entry on its own, without an item: it comes from converting the
    // value, before anything is stored.
    ClientProp Entry;
    LvVariant Euro;
    Euro.Value = Text(u"(\u20ac)");
    EXPECT_EQ(Entry.SetValue(Euro.Get()), E_INVALIDARG);
    Euro.Reset();
    EXPECT_EQ(H.Put(u"Wrong", Typed(VT_UI4, 3)), E_FAIL);
    // Neither refused name left a trace, and the entry stored earlier is intact.
    EXPECT_EQ(H.Stored(), u"LVC3_Kept(k)");

    VARIANT Read;
    VariantInit(&Read);
    EXPECT_EQ(H.Get(u"Missing", &Read), E_INVALIDARG);
    // An entry without value reads as nothing.
    H.Store(u"LVC3_Empty(), LVC3_Bad(EncodedValue=abc)");
    EXPECT_EQ(H.Get(u"Empty", &Read), S_FALSE);
    EXPECT_EQ(Read.vt, VT_EMPTY);
    // Three characters are no whole Base64 group of four, so the value cannot be decoded and the
    // read fails instead of giving part of it.
    EXPECT_EQ(H.Get(u"Bad", &Read), E_FAIL);
}

TEST(ClientPropsTest, StreamsTravelAsEncodedBytes)
{
    ItemHolder H;
    IStream* Stream = NULL;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &Stream), S_OK);
    // Holds a zero byte and both brackets (28 and 29), which would cut or close an entry if
    // written as they are. In Base64, 00 FF 28 gives AP8o and 29 41 gives KUE=.
    const BYTE Bytes[] = {0x00, 0xFF, 0x28, 0x29, 0x41};
    ASSERT_EQ(Stream->Write(Bytes, sizeof Bytes, NULL), S_OK);
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_UNKNOWN;
    Value.punkVal = Stream;
    // Write left the stream at its end, yet all five bytes are stored: the caller need not rewind
    // it first.
    ASSERT_EQ(H.Put(u"Blob", Value), S_OK);
    EXPECT_EQ(H.Stored(), u"LVC3_Blob(EncodedBin=AP8oKUE=)");

    LvVariant Read;
    Read.Value.vt = VT_UNKNOWN;
    ASSERT_EQ(H.Get(u"Blob", Read.Get()), S_OK);
    ASSERT_EQ(Read.Value.vt, VT_UNKNOWN);
    LvComPtr<IStream> Back;
    ASSERT_EQ(Read.Value.punkVal->QueryInterface(IID_IStream, Back.PutVoid()), S_OK);
    BYTE Copy[8] = {};
    ULONG Got = 0;
    // The stream comes back positioned at its start. Asking for eight bytes of five is no error;
    // Got tells how many arrived.
    EXPECT_EQ(Back->Read(Copy, sizeof Copy, &Got), S_OK);
    EXPECT_EQ(Got, sizeof Bytes);
    EXPECT_EQ(memcmp(Copy, Bytes, sizeof Bytes), 0);
    Back.Reset();
    // The stream must be released before the type is preset again below, or its reference would be
    // lost.
    Read.Reset();

    // A text entry read as a stream has no bytes to give.
    ASSERT_EQ(H.Put(u"Plain", Text(u"p")), S_OK);
    Read.Value.vt = VT_UNKNOWN;
    EXPECT_EQ(H.Get(u"Plain", Read.Get()), E_FAIL);
}

TEST(ClientPropsTest, ClientDataKeepsBelowItsRoomAndCountsWhatIsLeftOut)
{
    ItemHolder H;
    ClientProps List(H.Item);
    ClientProp* Entry = NULL;
    // 990 characters of value take 1000 of the 1024; the next entry needs
    // 36 and is left out, the one after it 17 and fits.
    ASSERT_GE(List.Set(u"Big", 0, FALSE, &Entry), 0);
    ASSERT_TRUE(Entry->m_value.Assign(std::u16string(990, u'a').c_str()));
    ASSERT_GE(List.Set(u"Too", 0, FALSE, &Entry), 0);
    ASSERT_TRUE(Entry->m_value.Assign(std::u16string(20, u'b').c_str()));
    ASSERT_GE(List.Set(u"Fit", 0, FALSE, &Entry), 0);
    ASSERT_TRUE(Entry->m_value.Assign(u"c"));
    EXPECT_EQ(List.Serialize(), S_OK);
    // Serialize answers S_OK even when an entry did not fit; LeftOut is where a caller learns of
    // it.
    EXPECT_EQ(List.LeftOut(), 1u);
    std::u16string Stored = H.Stored();
    EXPECT_EQ(Stored, u"LVC3_Big(" + std::u16string(990, u'a') + u"), LVC3_Fit(c)");
    // The text has 1013 characters: 1000 for Big and 13 for the separator and LVC3_Fit(c).
    EXPECT_LT(Stored.size(), (size_t)ClientDataRoom);

    // An empty value is not written; VT_EMPTY empties an entry that way.
    ASSERT_EQ(H.Put(u"Fit", VARIANT{}), S_OK);
    // Put works from the stored text, so Too, which existed only in List, does not come back
    // although there would now be room for it.
    EXPECT_EQ(H.Stored(), u"LVC3_Big(" + std::u16string(990, u'a') + u")");
    ClientProps Again(H.Item);
    Again.Parse();
    EXPECT_EQ(Again.Remove(u"Big"), 1);
    EXPECT_EQ(Again.Serialize(), S_OK);
    // An emptied list is stored as an empty text; otherwise the old entries would remain.
    EXPECT_EQ(H.Stored(), u"");
}

TEST(ClientPropsTest, OldServersKeepTheEntriesInTheKeywordsBesideTheUsersOwn)
{
    ItemHolder H;
    H.OnOldServer();
    ClientProps Probe(H.Item);
    EXPECT_FALSE(Probe.UsesClientData());
    H.Store(u"budget, W32FAHidden({1}), LVC3_Mail(x), plans", KeywordsId);
    ASSERT_EQ(H.Put(u"Mail", Text(u"y")), S_OK);
    // The entries are gathered at the front and the user's words follow in their old order,
    // although the two were mixed before.
    EXPECT_EQ(H.Stored(KeywordsId), u"W32FAHidden({1}), LVC3_Mail(y), budget, plans");
    EXPECT_EQ(H.Stored(ClientDataId), u"(none)");

    // Removing the last entries leaves the user's keywords as they were.
    ClientProps List(H.Item);
    List.Parse();
    // 1 says that the entries were read from the keywords.
    EXPECT_EQ(List.Source(), 1);
    EXPECT_EQ(List.Remove(u"Mail") + List.Remove(u"W32FAHidden"), 2);
    EXPECT_EQ(List.Serialize(), S_OK);
    EXPECT_EQ(H.Stored(KeywordsId), u"budget, plans");

    // On a current server an entry read from the keywords moves to client_data.
    ItemHolder Current;
    Current.Store(u"LVC3_Old(o), mine", KeywordsId);
    ASSERT_EQ(Current.Put(u"New", Text(u"n")), S_OK);
    // One Put does both halves of the move: the old entry goes ahead of the new one in client_data
    // and is taken out of the keywords.
    EXPECT_EQ(Current.Stored(ClientDataId), u"LVC3_Old(o), LVC3_New(n)");
    EXPECT_EQ(Current.Stored(KeywordsId), u"mine");
}

TEST(ClientPropsTest, MergeAndTheSdksOwnLinkValues)
{
    ItemHolder From, To;
    ASSERT_EQ(From.Put(u"Shared", Text(u"from")), S_OK);
    ASSERT_EQ(From.Put(u"Only", Text(u"o")), S_OK);
    ASSERT_EQ(To.Put(u"Shared", Text(u"to")), S_OK);
    ClientProps Source(From.Item), Target(To.Item);
    Source.Parse();
    Target.Parse();
    // Entries of the source win: Shared takes the new value but keeps its place, and Only is added
    // at the end. Only the list changes; the item follows with Serialize.
    EXPECT_EQ(Source.MergeInto(Target), S_OK);
    EXPECT_EQ(Target.Serialize(), S_OK);
    EXPECT_EQ(To.Stored(), u"LVC3_Shared(from), LVC3_Only(o)");
    ItemHolder Empty;
    ClientProps Nothing(Empty.Item);
    EXPECT_EQ(Nothing.MergeInto(Target), S_FALSE);

    // Link values are stored bare and as given.
    ASSERT_EQ(SetClientPropText(To.Item, u"LVClientAttachObject", u"{raw}"), S_OK);
    EXPECT_EQ(To.Stored(), u"LVC3_Shared(from), LVC3_Only(o), LVClientAttachObject({raw})");
}
}
