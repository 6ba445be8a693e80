// Property identifiers and their list: the name lookups, the list text,
// loads from names and from another list, the write-through to the
// settings' words, and the stream record with truncated and oversized
// streams refused.
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/propertyids.h"

#include "ole32/ole32.h"

#include "testing/plvtest.h"

#include <string>

namespace {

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

std::u16string ListOf(CPropertyIDs* List, VARIANT Prefix, VARIANT Suffix)
{
    BSTR Out = NULL;
    EXPECT_EQ(List->get_List(Prefix, Suffix, &Out), S_OK);
    std::u16string Value = Out != NULL ? Out : u"";
    SysFreeString(Out);
    return Value;
}

class PropertyIdsTest : public PlvRootTest {};

TEST_F(PropertyIdsTest, AuthorOfNoTypeBecomesTheDocumentsAuthor)
{
    CPropertyID* Id = new CPropertyID;
    BSTR Name = SysAllocString(u"author");
    EXPECT_EQ(Id->put_Text(Name), S_OK);
    SysFreeString(Name);
    EXPECT_EQ(Id->ID, 0x80000008u);
    EXPECT_EQ(Id->ItemType, 3);
    EXPECT_EQ(Id->PropType, 1);
    Id->Release();
}

TEST_F(PropertyIdsTest, LoadsOfNamesAndListsAndTheListText)
{
    CPropertyIDs* List = new CPropertyIDs;
    VARIANT Names = Text(u"\"a,b\",custom1,custom1,other");
    EXPECT_EQ(List->Load(Names, Long(5 << 16)), S_OK);
    VariantClear(&Names);
    LONG Count = 0;
    List->get_Count(&Count);
    EXPECT_EQ(Count, 4);
    IDispatch* First = NULL;
    ASSERT_EQ(List->get_PropertyID(Long(0), &First), S_OK);
    auto* Element = static_cast<CPropertyID*>(static_cast<IPropertyID*>(First));
    EXPECT_EQ(Element->ID, 0u);
    EXPECT_EQ(Element->ItemType, 5);
    EXPECT_EQ(std::u16string(Element->Text), u"a,b");
    First->Release();
    VARIANT Missing;
    VariantInit(&Missing);
    EXPECT_EQ(ListOf(List, Missing, Missing), u"a,b,custom1,other,");
    VARIANT Open = Text(u"<"), Close = Text(u"/>");
    EXPECT_EQ(ListOf(List, Open, Close), u"<a,b/><custom1/><other/>");

    // Append to a list with a gap: the old elements stay, the gap closes.
    EXPECT_EQ(List->Remove(Long(1)), S_OK);
    EXPECT_EQ(List->Remove(Long(9)), E_INVALIDARG);
    CPropertyIDs* Other = new CPropertyIDs;
    VARIANT More = Text(u"extra");
    EXPECT_EQ(Other->Load(More, Long(0)), S_OK);
    VARIANT FromList;
    VariantInit(&FromList);
    FromList.vt = VT_DISPATCH;
    FromList.pdispVal = static_cast<IPropertyIDs*>(Other);
    VARIANT Append = Text(u"append");
    EXPECT_EQ(List->Load(FromList, Append), S_OK);
    EXPECT_EQ(ListOf(List, Missing, Missing), u"a,b,custom1,other,extra,");
    EXPECT_EQ(List->Load(Long(1), Missing), E_INVALIDARG);
    for (VARIANT* V : {&Open, &Close, &More, &Append})
        VariantClear(V);
    Other->Release();
    List->Release();
}

TEST_F(PropertyIdsTest, TheSettingsListWritesThroughToTheWords)
{
    CLVGatewayApp App;
    CGatewaySettings* Settings = new CGatewaySettings(App);
    IDispatch* Queried = NULL;
    ASSERT_EQ(Settings->get_QueriedProperties(&Queried), S_OK);
    IPropertyIDs* List = NULL;
    ASSERT_EQ(Queried->QueryInterface(IID_IPropertyIDs, (void**)&List), S_OK);
    LONG Count = 0;
    List->get_Count(&Count);
    // One element per property bit of the default words.
    EXPECT_EQ(Count, 36);
    EXPECT_EQ(*Settings->QueriedWord(3), 0x80001C56u);
    IDispatch* Again = NULL;
    ASSERT_EQ(Settings->get_QueriedProperties(&Again), S_OK);
    EXPECT_EQ(Again, Queried);
    Again->Release();

    EXPECT_EQ(List->Clear(), S_OK);
    EXPECT_EQ(*Settings->QueriedWord(3), 0x80000000u);
    EXPECT_EQ(*Settings->QueriedWord(0), 0u);
    IDispatch* Added = NULL;
    EXPECT_EQ(List->Add(Long(0x40), Long(3), &Added), S_OK);
    Added->Release();
    VARIANT Custom = Text(u"my.custom");
    EXPECT_EQ(List->Add(Custom, Long(3), &Added), S_OK);
    VariantClear(&Custom);
    Added->Release();
    EXPECT_EQ(*Settings->QueriedWord(3), 0x80000041u);
    ASSERT_NE(Settings->CustomPropertyNames, nullptr);
    EXPECT_EQ(Settings->CustomPropertyNames->GetCount(), 1);
    List->Release();
    Queried->Release();
    Settings->Release();
}

// The record of a list, and streams that end early or claim more than
// they hold.
TEST_F(PropertyIdsTest, StreamRecordRoundTripAndBounds)
{
    CPropertyIDs* List = new CPropertyIDs;
    VARIANT Names = Text(u"title,custom");
    VARIANT Identify = Text(u"identify");
    EXPECT_EQ(List->Load(Names, Identify), S_OK);
    VariantClear(&Names);
    VariantClear(&Identify);
    IPersistStream* Persist = NULL;
    ASSERT_EQ(List->QueryInterface(IID_IPersistStream, (void**)&Persist), S_OK);
    CLSID Class;
    EXPECT_EQ(Persist->GetClassID(&Class), S_OK);
    EXPECT_EQ(Class, CLSID_PropertyIDs);
    EXPECT_EQ(Persist->IsDirty(), S_FALSE);
    ULARGE_INTEGER Max;
    EXPECT_EQ(Persist->GetSizeMax(&Max), E_NOTIMPL);
    IStream* Stream = NULL;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &Stream), S_OK);
    ASSERT_EQ(Persist->Save(Stream, TRUE), S_OK);
    STATSTG Stat = {};
    Stream->Stat(&Stat, STATFLAG_NONAME);
    EXPECT_EQ(Stat.cbSize.QuadPart, 8u + 2 * 20 + (5 + 6) * 2);
    HGLOBAL Block = NULL;
    GetHGlobalFromStream(Stream, &Block);
    std::string Bytes((const char*)GlobalLock(Block), (size_t)Stat.cbSize.QuadPart);
    GlobalUnlock(Block);
    Stream->Release();
    EXPECT_EQ(Bytes[0], 4);

    auto Load = [&](const std::string& Record) {
        CPropertyIDs* Copy = new CPropertyIDs;
        IPersistStream* Into = NULL;
        Copy->QueryInterface(IID_IPersistStream, (void**)&Into);
        IStream* Source = NULL;
        CreateStreamOnHGlobal(NULL, TRUE, &Source);
        Source->Write(Record.data(), (ULONG)Record.size(), NULL);
        LARGE_INTEGER Zero;
        Zero.QuadPart = 0;
        Source->Seek(Zero, STREAM_SEEK_SET, NULL);
        HRESULT Hr = Into->Load(Source);
        std::u16string Listed;
        if (SUCCEEDED(Hr)) {
            VARIANT None;
            VariantInit(&None);
            Listed = ListOf(Copy, None, None);
        }
        Source->Release();
        Into->Release();
        Copy->Release();
        return std::make_pair(Hr, Listed);
    };
    auto Good = Load(Bytes);
    EXPECT_EQ(Good.first, S_OK);
    EXPECT_EQ(Good.second, u"title,custom,");
    std::string WrongVersion = Bytes;
    WrongVersion[0] = 2;
    EXPECT_EQ(Load(WrongVersion).first, E_INVALIDARG);
    EXPECT_EQ(Load(Bytes.substr(0, 6)).first, E_FAIL);
    for (size_t Cut = 9; Cut < Bytes.size(); Cut += 7)
        EXPECT_EQ(Load(Bytes.substr(0, Cut)).first, E_FAIL) << Cut;
    // A count or a text length beyond the stream is refused before anything is made.
    std::string Huge = Bytes;
    Huge[4] = Huge[5] = Huge[6] = (char)0xFF;
    EXPECT_EQ(Load(Huge).first, E_FAIL);
    std::string LongText = Bytes;
    LongText[8 + 8] = (char)0xFF;
    LongText[8 + 9] = (char)0xFF;
    LongText[8 + 10] = (char)0xFF;
    EXPECT_EQ(Load(LongText).first, E_FAIL);
    Persist->Release();
    List->Release();
}

}  // namespace
