// Terms added to a group of the real gateway's search terms: the name,
// operator and value as given, the handle term's empty text for no handle.
#include "console/serverstorebyhandle.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <gtest/gtest.h>

namespace {

// Creates a real search terms object through COM, adds terms with the helpers under test and reads
// them back as one line of text each. SetUp must register the modules before it can create the
// object, and TearDown releases it before asking COM to unload the libraries, because a live
// object keeps its library in use. TermText turns a term into "name operator value", so one
// comparison covers the three parts.
class SearchTermsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "LVGateway.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        ASSERT_EQ(CoCreateInstance(CLSID_SearchTerms, NULL, CLSCTX_INPROC_SERVER, IID_ISearchTerms, Terms.PutVoid()),
                  S_OK);
    }
    void TearDown() override
    {
        Terms.Reset();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // Name, operator and value (as text) of the group's term Index.
    std::u16string TermText(LONG Index)
    {
        LvComPtr<IDispatch> Dispatch;
        LvComPtr<ISearchTerm> Term;
        // The group hands out a plain IDispatch, so the term interface has to be asked for. A
        // failure becomes a text that matches no expected term.
        if (FAILED(Terms->get_Term(Index, Dispatch.Put())) || !Dispatch ||
            FAILED(Dispatch->QueryInterface(IID_ISearchTerm, Term.PutVoid())))
            return u"(none)";
        LvBstr Name, Op;
        LvVariant Value;
        Term->get_Name(Name.Put());
        Term->get_Operator(Op.Put());
        Term->get_Value(Value.Put());
        // A null BSTR counts as an empty string. A number is shown as "#" and one character, '0'
        // plus the value, so 7 gives "#7" and the form works for 0 to 9.
        std::u16string Shown = Value.Value.vt == VT_BSTR   ? std::u16string(Value.Value.bstrVal ? Value.Value.bstrVal : u"")
                               : Value.Value.vt == VT_I4 ? u"#" + std::u16string(1, (char16_t)(u'0' + Value.Value.lVal))
                                                         : u"?";
        return std::u16string(Name.Get() ? Name.Get() : u"") + u" " + (Op.Get() ? Op.Get() : u"") + u" " + Shown;
    }
    LvComPtr<ISearchTerms> Terms;
};

TEST_F(SearchTermsTest, TermsKeepTheirNameOperatorAndValue)
{
    ASSERT_EQ(AddHandleEqTerm(Terms.Get(), u"Document-12"), S_OK);
    // A missing handle still adds a term, which is why the count below is 3 and the second text
    // ends right after "eq ".
    ASSERT_EQ(AddHandleEqTerm(Terms.Get(), NULL), S_OK);
    VARIANT Number;
    VariantInit(&Number);
    Number.vt = VT_I4;
    Number.lVal = 7;
    ASSERT_EQ(AddSearchTerm(Terms.Get(), u"size", u"gte", Number), S_OK);
    LONG Count = 0;
    ASSERT_EQ(Terms->get_Count(&Count), S_OK);
    ASSERT_EQ(Count, 3);
    EXPECT_EQ(TermText(0), u"handle eq Document-12");
    EXPECT_EQ(TermText(1), u"handle eq ");
    EXPECT_EQ(TermText(2), u"size gte #7");
}

}
