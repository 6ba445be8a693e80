// The task-control settings' block in the item persist stream and their
// named options reached through IDispatch.
#include "items/taskcontrol.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

using TaskControlTest = PlvRootTest;

// A stream holding the bytes, at its start.
IStream* StreamOf(const std::vector<BYTE>& bytes)
{
    IStream* Stream = nullptr;
    // TRUE lets the stream own its memory, which goes with the last release. The caller takes over
    // the reference returned here.
    EXPECT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &Stream), S_OK);
    ULONG Written = 0;
    Stream->Write(bytes.data(), (ULONG)bytes.size(), &Written);
    // Writing leaves the position at the end, so without the seek a load would find nothing to
    // read.
    LARGE_INTEGER Start = {};
    Stream->Seek(Start, STREAM_SEEK_SET, NULL);
    return Stream;
}

std::u16string TypesOf(CTaskControlSettings* settings)
{
    LvBstr Types;
    EXPECT_EQ(settings->get_RetrievableItemTypes(Types.Put()), S_OK);
    return Types.Get() != NULL ? Types.Get() : u"";
}

HRESULT PutOption(CTaskControlSettings* settings, DISPID id, VARIANT value)
{
    // IDispatch expects the new value of a property as a named argument with this id, hence one
    // argument in total and one of them named.
    DISPID Named = DISPID_PROPERTYPUT;
    DISPPARAMS Arguments = {&value, &Named, 1, 1};
    return settings->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &Arguments, nullptr, nullptr, nullptr);
}

HRESULT GetOption(CTaskControlSettings* settings, DISPID id, VARIANT* value)
{
    // Reading takes no arguments. The value pointer is passed on as it is, so a test can also hand
    // in NULL.
    DISPPARAMS None = {};
    return settings->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &None, value, nullptr, nullptr);
}

// The block is three 32-bit numbers, low byte first, for the mode and the two options, followed by
// the type list as single-byte text. The test saves it, loads it into a second object and compares
// both.
TEST_F(TaskControlTest, TheBlockCarriesModeOptionsAndTypesInTheAnsiCodePage)
{
    LvComPtr<CTaskControlSettings> Settings = LvComPtr_Make<CTaskControlSettings>();
    Settings->put_RetrievalMode(TCS_RETRIEVALMODE_IFCONTAINER);
    Settings->m_dontKeepClientPropsInXmlDom = 1;
    Settings->m_secondOption = 1;
    // The list mixes plain letters, an umlaut that the code page holds as the single byte 0xD6,
    // and a snowman that it does not hold.
    LvBstr Types(u"Dokument,\u00D6rtlich,Schnee\u2603");
    Settings->put_RetrievableItemTypes(Types.Get());
    std::vector<BYTE> Block = Settings->SaveToBlock();
    const BYTE Expected[] = {3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    // Checked first because the comparisons below step 12 bytes into the block.
    ASSERT_GE(Block.size(), 12u);
    EXPECT_EQ(std::vector<BYTE>(Block.begin(), Block.begin() + 12), std::vector<BYTE>(Expected, Expected + 12));
    // Outside the code page a character becomes "?"; the text ends with its NUL.
    EXPECT_EQ(std::string(Block.begin() + 12, Block.end()), std::string("Dokument,\xD6rtlich,Schnee?") + '\0');

    LvComPtr<CTaskControlSettings> Loaded = LvComPtr_Make<CTaskControlSettings>();
    LvComPtr<IStream> Stream;
    Stream.Attach(StreamOf(Block));
    EXPECT_EQ(Loaded->LoadFromStream(Stream.Get(), (ULONG)Block.size()), S_OK);
    Stream.Reset();
    TCS_RETRIEVALMODE Mode = TCS_RETRIEVALMODE_NONE;
    Loaded->get_RetrievalMode(&Mode);
    EXPECT_EQ(Mode, TCS_RETRIEVALMODE_IFCONTAINER);
    EXPECT_EQ(Loaded->m_dontKeepClientPropsInXmlDom, 1u);
    EXPECT_EQ(Loaded->m_secondOption, 1u);
    // The umlaut survives the round trip, while the snowman was lost on saving and comes back as a
    // question mark.
    EXPECT_EQ(TypesOf(Loaded.Get()), u"Dokument,\u00D6rtlich,Schnee?");

    // A changed list is saved in its new form.
    Types.Assign(u"Folder");
    Settings->put_RetrievableItemTypes(Types.Get());
    Types.Reset();
    Block = Settings->SaveToBlock();
    // Had the text of the first save been kept and reused, the old list would show up here.
    EXPECT_EQ(std::string(Block.begin() + 12, Block.end()), std::string("Folder") + '\0');
}

TEST_F(TaskControlTest, ABlockOfTwelveBytesOrShortReadsLeaveTheSettings)
{
    LvComPtr<CTaskControlSettings> Settings = LvComPtr_Make<CTaskControlSettings>();
    Settings->put_RetrievalMode(TCS_RETRIEVALMODE_BYITEMTYPE);
    LvBstr Types(u"Kept");
    Settings->put_RetrievableItemTypes(Types.Get());
    // Twelve bytes are just the numbers with no text behind them: the load succeeds but takes
    // nothing over. In the other case 13 bytes are there while 20 are announced, which fails,
    // again without a partial change.
    const struct {
        const char* Name;
        std::vector<BYTE> Bytes;
        ULONG Length;
        HRESULT Expected;
    } Cases[] = {
        {"twelve bytes", {4, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 12, S_OK},
        {"a stream shorter than the length", {4, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'X'}, 20, E_FAIL},
    };
    // Both cases load into the same object, so the second also shows that the first left it as it
    // was.
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        LvComPtr<IStream> Stream;
        Stream.Attach(StreamOf(C.Bytes));
        EXPECT_EQ(Settings->LoadFromStream(Stream.Get(), C.Length), C.Expected);
        Stream.Reset();
        // Set to another mode beforehand, so the check fails if the getter writes nothing.
        TCS_RETRIEVALMODE Mode = TCS_RETRIEVALMODE_NONE;
        Settings->get_RetrievalMode(&Mode);
        EXPECT_EQ(Mode, TCS_RETRIEVALMODE_BYITEMTYPE);
        EXPECT_EQ(TypesOf(Settings.Get()), u"Kept");
        // Both blocks carry a 1 for this option, so a 0 shows that not even the leading numbers
        // were applied.
        EXPECT_EQ(Settings->m_dontKeepClientPropsInXmlDom, 0u);
    }
}

TEST_F(TaskControlTest, NamedOptionsAreReachedByNameOrDispatchId)
{
    LvComPtr<CTaskControlSettings> Settings = LvComPtr_Make<CTaskControlSettings>();
    DISPID Id = 0;
    LPOLESTR Names[] = {(LPOLESTR)u"dontkeepclientpropsinxmldom", (LPOLESTR)u"second"};
    // The name is given in small letters and still found, so case does not matter.
    ASSERT_EQ(Settings->GetIDsOfNames(IID_NULL, Names, 1, 0, &Id), S_OK);
    EXPECT_EQ(Id, 0x20001);
    // The known name is refused when the count is 2: one name is looked up at a time.
    EXPECT_EQ(CTaskControlSettings::FindOptionName(Names[0], 2, &Id), E_NOTIMPL);
    // This option has no such name, although its id 0x20002 reaches the field m_secondOption
    // below.
    EXPECT_EQ(CTaskControlSettings::FindOptionName(u"SecondOption", 1, &Id), E_NOTIMPL);

    // The flag takes VT_BOOL by value, by reference and inside a VARIANT by reference.
    VARIANT_BOOL True = VARIANT_TRUE;
    LvVariant Value;
    VARIANT Inner;
    // A variant by reference owns nothing, so it can be refilled below without being cleared
    // first. The variable it points to has to outlive the call.
    Value.Value.vt = VT_BOOL | VT_BYREF;
    Value.Value.byref = &True;
    EXPECT_EQ(PutOption(Settings.Get(), 0x20001, Value.Value), S_OK);
    EXPECT_EQ(Settings->m_dontKeepClientPropsInXmlDom, 1u);
    VariantInit(&Inner);
    Inner.vt = VT_BOOL;
    Inner.boolVal = VARIANT_TRUE;
    // Here the flag lies one level deeper: the outer variant points to Inner, and the option has
    // to follow that pointer to reach the boolean.
    Value.Value.vt = VT_VARIANT | VT_BYREF;
    Value.Value.pvarVal = &Inner;
    EXPECT_EQ(PutOption(Settings.Get(), 0x20002, Value.Value), S_OK);
    EXPECT_EQ(Settings->m_secondOption, 1u);
    Value.Value.vt = VT_I4;
    Value.Value.lVal = 0;
    // An integer is not converted, not even 0. The read that follows still gives VARIANT_TRUE, so
    // the refused call changed nothing.
    EXPECT_EQ(PutOption(Settings.Get(), 0x20001, Value.Value), E_INVALIDARG);
    LvVariant Read;
    EXPECT_EQ(GetOption(Settings.Get(), 0x20001, Read.Get()), S_OK);
    EXPECT_EQ(Read.Value.vt, VT_BOOL);
    EXPECT_EQ(Read.Value.boolVal, VARIANT_TRUE);
    // Without a place for the result, reading is an error and not a silent success.
    EXPECT_EQ(GetOption(Settings.Get(), 0x20002, nullptr), E_INVALIDARG);

    // The text option is kept as a copy.
    Value.Value.vt = VT_BSTR;
    Value.Value.bstrVal = SysAllocString(u"memo");
    EXPECT_EQ(PutOption(Settings.Get(), 0x20003, Value.Value), S_OK);
    // Frees the caller's string before the option is read back, so "memo" can come only from the
    // copy.
    Value.Reset();
    EXPECT_EQ(GetOption(Settings.Get(), 0x20003, Read.Get()), S_OK);
    EXPECT_EQ(std::u16string(Read.Value.bstrVal), u"memo");
    Read.Reset();
    // The options have the ids 0x20001 to 0x20003. One id just above and one far below are
    // refused, asked of InvokeOption directly so that nothing else behind Invoke can answer.
    EXPECT_EQ(Settings->InvokeOption(0x20004, DISPATCH_PROPERTYGET, nullptr, Read.Get()), E_NOTIMPL);
    EXPECT_EQ(Settings->InvokeOption(2, DISPATCH_PROPERTYGET, nullptr, Read.Get()), E_NOTIMPL);
}

}  // namespace
