// Property identifiers and their list: the name lookups, the list text,
// loads from names and from another list, the write-through to the
// settings' words, and the stream record with truncated and oversized
// streams refused.
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/propertyids.h"

#include "ole32/ole32.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"
#include "testing/plvtest.h"

#include <string>

namespace {

// Builds property lists from names, numbers, other lists and streams, and checks what comes out as
// text, as bits in the settings' words or as bytes. Arguments travel as VARIANTs made by the
// helpers below; those holding a string own it and must be released with Reset or VariantClear. A
// list taken from the settings is live, so changing it changes the settings' words, whereas the
// other lists here stand on their own.
VARIANT Long(LONG Value)
{
    VARIANT Out;
    VariantInit(&Out);
    Out.vt = VT_I4;
    Out.lVal = Value;
    return Out;
}

VARIANT Text(const WCHAR* Value)
{
    VARIANT Out;
    VariantInit(&Out);
    Out.vt = VT_BSTR;
    Out.bstrVal = SysAllocString(Value);
    return Out;
}

// A null BSTR counts as the empty string. Prefix and Suffix stay the caller's to clear.
std::u16string ListOf(CPropertyIDs* List, VARIANT Prefix, VARIANT Suffix)
{
    LvBstr Out;
    EXPECT_EQ(List->get_List(Prefix, Suffix, Out.Put()), S_OK);
    std::u16string Value = Out.Get() != NULL ? Out.Get() : u"";
    return Value;
}

class PropertyIdsTest : public PlvRootTest {};

TEST_F(PropertyIdsTest, AuthorOfNoTypeBecomesTheDocumentsAuthor)
{
    LvComPtr<CPropertyID> Id = LvComPtr_Make<CPropertyID>();
    LvBstr Name(u"author");
    EXPECT_EQ(Id->put_Text(Name.Get()), S_OK);
    // The name alone settles the rest: bit 0x8 in group 0x80000000, and item type 3, the number
    // under which the settings keep that group's word.
    EXPECT_EQ(Id->ID, 0x80000008u);
    EXPECT_EQ(Id->ItemType, 3);
    EXPECT_EQ(Id->PropType, 1);
}

TEST_F(PropertyIdsTest, LoadsOfNamesAndListsAndTheListText)
{
    LvComPtr<CPropertyIDs> List = LvComPtr_Make<CPropertyIDs>();
    LvVariant Names;
    Names.Value = Text(u"\"a,b\",custom1,custom1,other");
    // The item type sits in the upper half of the number: 5 << 16 comes back as ItemType 5 below.
    // Quotes keep the comma inside the first name.
    EXPECT_EQ(List->Load(Names.Value, Long(5 << 16)), S_OK);
    Names.Reset();
    LONG Count = 0;
    List->get_Count(&Count);
    // Both custom1 entries count, but the list text below writes that name once.
    EXPECT_EQ(Count, 4);
    LvComPtr<IDispatch> First;
    ASSERT_EQ(List->get_PropertyID(Long(0), First.Put()), S_OK);
    auto* Element = static_cast<CPropertyID*>(static_cast<IPropertyID*>(First.Get()));
    EXPECT_EQ(Element->ID, 0u);
    EXPECT_EQ(Element->ItemType, 5);
    EXPECT_EQ(std::u16string(Element->Text), u"a,b");
    First.Reset();
    VARIANT Missing;
    VariantInit(&Missing);
    EXPECT_EQ(ListOf(List.Get(), Missing, Missing), u"a,b,custom1,other,");
    VARIANT Open = Text(u"<"), Close = Text(u"/>");
    EXPECT_EQ(ListOf(List.Get(), Open, Close), u"<a,b/><custom1/><other/>");

    // Append to a list with a gap: the old elements stay, the gap closes.
    EXPECT_EQ(List->Remove(Long(1)), S_OK);
    // Index 9 is past the end. The removal above took only the first custom1, so its twin still
    // supplies the name in the text after the append.
    EXPECT_EQ(List->Remove(Long(9)), E_INVALIDARG);
    LvComPtr<CPropertyIDs> Other = LvComPtr_Make<CPropertyIDs>();
    VARIANT More = Text(u"extra");
    EXPECT_EQ(Other->Load(More, Long(0)), S_OK);
    VARIANT FromList;
    VariantInit(&FromList);
    FromList.vt = VT_DISPATCH;
    // The pointer is borrowed without an AddRef, so FromList is left out of the VariantClear loop
    // below; clearing it would release a reference that belongs to Other.
    FromList.pdispVal = static_cast<IPropertyIDs*>(Other.Get());
    VARIANT Append = Text(u"append");
    EXPECT_EQ(List->Load(FromList, Append), S_OK);
    EXPECT_EQ(ListOf(List.Get(), Missing, Missing), u"a,b,custom1,other,extra,");
    EXPECT_EQ(List->Load(Long(1), Missing), E_INVALIDARG);
    for (VARIANT* V : {&Open, &Close, &More, &Append})
        VariantClear(V);
}

TEST_F(PropertyIdsTest, TheSettingsListWritesThroughToTheWords)
{
    CLVGatewayApp App;
    LvComPtr<CGatewaySettings> Settings = LvComPtr_Make<CGatewaySettings>(App);
    LvComPtr<IDispatch> Queried;
    ASSERT_EQ(Settings->get_QueriedProperties(Queried.Put()), S_OK);
    LvComPtr<IPropertyIDs> List;
    ASSERT_EQ(Queried->QueryInterface(IID_IPropertyIDs, List.PutVoid()), S_OK);
    LONG Count = 0;
    List->get_Count(&Count);
    // One element per property bit of the default words.
    EXPECT_EQ(Count, 36);
    // 0x80000000 marks the group; 0x1C56 holds seven property bits, so this word accounts for
    // seven of the 36 elements.
    EXPECT_EQ(*Settings->QueriedWord(3), 0x80001C56u);
    LvComPtr<IDispatch> Again;
    ASSERT_EQ(Settings->get_QueriedProperties(Again.Put()), S_OK);
    // Asking twice gives the same list object, not a second copy.
    EXPECT_EQ(Again.Get(), Queried.Get());
    Again.Reset();

    EXPECT_EQ(List->Clear(), S_OK);
    // Clear takes out property bits only: the group mark 0x80000000 survives, while word 0, which
    // has none, drops to 0.
    EXPECT_EQ(*Settings->QueriedWord(3), 0x80000000u);
    EXPECT_EQ(*Settings->QueriedWord(0), 0u);
    LvComPtr<IDispatch> Added;
    EXPECT_EQ(List->Add(Long(0x40), Long(3), Added.Put()), S_OK);
    Added.Reset();
    LvVariant Custom;
    Custom.Value = Text(u"my.custom");
    EXPECT_EQ(List->Add(Custom.Value, Long(3), Added.Put()), S_OK);
    Custom.Reset();
    Added.Reset();
    // A name that is not a known property sets bit 0x1 and is kept by name: 0x80000000 | 0x40 |
    // 0x1 = 0x80000041.
    EXPECT_EQ(*Settings->QueriedWord(3), 0x80000041u);
    ASSERT_NE(Settings->CustomPropertyNames, nullptr);
    EXPECT_EQ(Settings->CustomPropertyNames->GetCount(), 1);
}

// The record of a list, and streams that end early or claim more than
// they hold.
TEST_F(PropertyIdsTest, StreamRecordRoundTripAndBounds)
{
    LvComPtr<CPropertyIDs> List = LvComPtr_Make<CPropertyIDs>();
    LvVariant Names;
    Names.Value = Text(u"title,custom");
    LvVariant Identify;
    Identify.Value = Text(u"identify");
    EXPECT_EQ(List->Load(Names.Value, Identify.Value), S_OK);
    Names.Reset();
    Identify.Reset();
    LvComPtr<IPersistStream> Persist;
    ASSERT_EQ(List->QueryInterface(IID_IPersistStream, Persist.PutVoid()), S_OK);
    CLSID Class;
    EXPECT_EQ(Persist->GetClassID(&Class), S_OK);
    EXPECT_EQ(Class, CLSID_PropertyIDs);
    EXPECT_EQ(Persist->IsDirty(), S_FALSE);
    ULARGE_INTEGER Max;
    EXPECT_EQ(Persist->GetSizeMax(&Max), E_NOTIMPL);
    LvComPtr<IStream> Stream;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
    ASSERT_EQ(Persist->Save(Stream.Get(), TRUE), S_OK);
    STATSTG Stat = {};
    Stream->Stat(&Stat, STATFLAG_NONAME);
    // 8 bytes of header, 20 for each of the two elements, and 2 per character of "title" and
    // "custom" without terminators: 8 + 40 + 22 = 70.
    EXPECT_EQ(Stat.cbSize.QuadPart, 8u + 2 * 20 + (5 + 6) * 2);
    HGLOBAL Block = NULL;
    GetHGlobalFromStream(Stream.Get(), &Block);
    // The bytes are copied before Stream.Reset, because the stream was created to free its block
    // on the last release.
    std::string Bytes((const char*)GlobalLock(Block), (size_t)Stat.cbSize.QuadPart);
    GlobalUnlock(Block);
    Stream.Reset();
    EXPECT_EQ(Bytes[0], 4);

    auto Load = [&](const std::string& Record) {
        LvComPtr<CPropertyIDs> Copy = LvComPtr_Make<CPropertyIDs>();
        LvComPtr<IPersistStream> Into;
        Copy->QueryInterface(IID_IPersistStream, Into.PutVoid());
        LvComPtr<IStream> Source;
        CreateStreamOnHGlobal(NULL, TRUE, Source.Put());
        Source->Write(Record.data(), (ULONG)Record.size(), NULL);
        LARGE_INTEGER Zero;
        Zero.QuadPart = 0;
        // Write leaves the position at the end; without this Seek the load would find nothing to
        // read.
        Source->Seek(Zero, STREAM_SEEK_SET, NULL);
        HRESULT Hr = Into->Load(Source.Get());
        std::u16string Listed;
        if (SUCCEEDED(Hr)) {
            VARIANT None;
            VariantInit(&None);
            Listed = ListOf(Copy.Get(), None, None);
        }
        Source.Reset();
        Into.Reset();
        Copy.Reset();
        return std::make_pair(Hr, Listed);
    };
    auto Good = Load(Bytes);
    EXPECT_EQ(Good.first, S_OK);
    EXPECT_EQ(Good.second, u"title,custom,");
    std::string WrongVersion = Bytes;
    // A wrong version answers E_INVALIDARG, while the short or inconsistent streams below answer
    // E_FAIL.
    WrongVersion[0] = 2;
    EXPECT_EQ(Load(WrongVersion).first, E_INVALIDARG);
    EXPECT_EQ(Load(Bytes.substr(0, 6)).first, E_FAIL);
    for (size_t Cut = 9; Cut < Bytes.size(); Cut += 7)
        EXPECT_EQ(Load(Bytes.substr(0, Cut)).first, E_FAIL) << Cut;
    // A count or a text length beyond the stream is refused before anything is made.
    std::string Huge = Bytes;
    // Three FF bytes turn the count of 2 into 0x00FFFFFF; the top byte stays 0, so it is positive
    // even if read as signed.
    Huge[4] = Huge[5] = Huge[6] = (char)0xFF;
    EXPECT_EQ(Load(Huge).first, E_FAIL);
    std::string LongText = Bytes;
    // The text length sits 8 bytes into the first element, behind the 8-byte header; it too
    // becomes 0x00FFFFFF.
    LongText[8 + 8] = (char)0xFF;
    LongText[8 + 9] = (char)0xFF;
    LongText[8 + 10] = (char)0xFF;
    EXPECT_EQ(Load(LongText).first, E_FAIL);
}

}  // namespace
