/*
 * Turns query replies into item records, for a listing reply and for a ZTQ result set. Both
 * parsers add items through one helper, which puts a container record before the first. The
 * listing parser also takes the index range from the response description. The ZTQ parser walks
 * the children of RESULTSET, using a fresh model for each: a QUERY hands its parameters to the
 * caller's enumeration and becomes an item itself, and a RESULT becomes a found item. The first
 * nonzero code ends the walk, and the output is finished afterwards.
 */
#include "xml/query.h"

#include "xml/enumdisp.h"
#include "xml/itemprops.h"
#include "xml/textcells.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/variantholder.h"

#include <cwchar>

namespace {
// The element's markup.
void ElementXml(CSafeXmlDomElement& element, WString& out)
{
    out.Assign(u"");
    LvBstr Xml;
    if (element.Element() != NULL && SUCCEEDED(element.Element()->get_xml(Xml.Put())) && Xml.Get() != NULL)
        out.Assign(Xml.Get());
}

// A found item's record, the first after a Server record without name.
DWORD AddFoundItem(CXmlParser& reader, CItemProps& properties)
{
    // The count goes up before anything is written, so the container record is tried once, even if
    // writing it or the item fails.
    if (reader.ItemCount++ == 0) {
        if (DWORD Result = (DWORD)properties.WriteContainerRecord(0, 0, 1))
            return Result;
    }
    return (DWORD)properties.Commit();
}

// The decimal number at the start of the text (blanks and a sign first).
LONG LeadingDecimal(const WCHAR* text, const WCHAR** end)
{
    // "12-40" gives 12 with the end at the dash. Text without digits gives 0, which the caller
    // takes as no number.
    while (*text == u' ' || *text == u'\t')
        text++;
    bool Negative = *text == u'-';
    if (*text == u'-' || *text == u'+')
        text++;
    LONG Value = 0;
    for (; *text >= u'0' && *text <= u'9'; text++)
        Value = Value * 10 + (*text - u'0');
    *end = text;
    return Negative ? -Value : Value;
}
}

void SetRefFromHandleText(XPLvRef& reference, const WCHAR* handleText)
{
    LVXITEM_StringHandleOfCustomClass Handle(handleText != NULL ? handleText : u"");
    reference.ItemType = (DWORD)Handle.GetType();
    reference.HandleNumber = (DWORD)Handle.GetNumber();
}

DWORD CXmlQueryParser::AddItem(CItemProps& properties) { return AddFoundItem(*this, properties); }

// For "1-50 of 200" the numbers are 1 and 50, and the whole text becomes the custom property. Text
// without a leading number or a dash adds no property and still returns 0, so it is not an error.
DWORD CXmlQueryParser::OnOtherElement(CSafeXmlDomElement& element, CItemProps& properties)
{
    if (!element.IsNamed(u"RESPONSEDESCRIPTION"))
        return 0;
    const WCHAR* Text = element.GetText();
    if (Text == NULL || *Text == 0)
        return 0;
    const WCHAR* End = NULL;
    FirstNumber = LeadingDecimal(Text, &End);
    if (FirstNumber == 0)
        return 0;
    const WCHAR* Dash = wcschr(Text, u'-');
    if (Dash == NULL)
        return 0;
    SecondNumber = LeadingDecimal(Dash + 1, &End);
    // The reader's item type carries the end of the range here, not a class.
    ItemType = (DWORD)SecondNumber;
    properties.AddCustomProperty(u"LVXQuery Index", Text);
    return 0;
}

CXmlZtqQueryParser::CXmlZtqQueryParser(CXmlFilter* filter, DWORD parentType, DWORD parentHandle, DWORD options,
                                       IEnumDisp* enumeration)
    : CXmlDirParser(filter, parentType, parentHandle, options), m_enumeration(enumeration)
{
    // The parser holds its own reference until its destructor; a null enumeration is allowed and
    // means that no parameters are collected.
    if (m_enumeration != NULL)
        m_enumeration->AddRef();
}

CXmlZtqQueryParser::~CXmlZtqQueryParser()
{
    if (m_enumeration != NULL)
        m_enumeration->Release();
}

DWORD CXmlZtqQueryParser::AddItem(CItemProps& properties) { return AddFoundItem(*this, properties); }

// Wraps one child as a name and text pair: "<scope>H</scope>" becomes the name "scope" with the
// data "H". The caller checks first that there is an enumeration.
bool CXmlZtqQueryParser::AddParameter(CSafeXmlDomElement& child)
{
    LvComPtr<IDataWrapper> Wrapper;
    if (FAILED(CoCreateInstance(CLSID_DataWrapperObject, NULL, CLSCTX_INPROC_SERVER, IID_IDataWrapper,
                                Wrapper.PutVoid())) ||
        !Wrapper)
        return false;
    LvBstr Name(child.GetTagName());
    Wrapper->put_Name(Name.Get());
    LvVariant Data;
    Data.Value.vt = VT_BSTR;
    Data.Value.bstrVal = SysAllocString(child.GetText());
    Wrapper->put_Data(Data.Value);
    m_enumeration->Add(Wrapper.Get());
    return true;
}

DWORD CXmlZtqQueryParser::ReadQuery(CSafeXmlDomElement& query)
{
    CItemPropsDir Model(*this);
    XmlDom_ForEachChild(query, [&](CSafeXmlDomElement& Child) {
        // A child that cannot be handed over is skipped without ending the walk. The scope is
        // looked at only after this, so without an enumeration the reader's item stays unchanged.
        if (m_enumeration == NULL || !AddParameter(Child))
            return true;
        // The scope names the query's item; its tag is matched exactly.
        if (wcscmp(Child.GetTagName(), u"scope") == 0) {
            XPLvRef& Own = Model.Refs[CItemProps::RefHandle];
            SetRefFromHandleText(Own, Child.GetText());
            ItemHandle = Own.HandleNumber;
            ItemType = Own.ItemType;
        }
        return true;
    });
    if (SetGlobalText(&Model.Texts[CItemProps::TextDisplayName], u"ZTQ Query Scope") != 0)
        return 1;
    WString Xml;
    ElementXml(query, Xml);
    // The query's whole markup is kept under the property name that the results use for their
    // values.
    Model.AddCustomProperty(u"ZTQQuery Result", Xml.GetText() != NULL ? Xml.GetText() : u"");
    return AddItem(Model);
}

DWORD CXmlZtqQueryParser::ReadResult(CSafeXmlDomElement& result)
{
    CItemPropsDir Model(*this);
    WString Values(u"");
    // Counts the handles, titles and values found; a result with none of them is refused below
    // with 12.
    int Counter = 0;
    DWORD Failed = 0;
    XmlDom_ForEachChild(result, [&](CSafeXmlDomElement& Child) {
        if (Child.IsNamed(u"META")) {
            XmlDom_ForEachChild(Child, [&](CSafeXmlDomElement& Meta) {
                if (Meta.IsNamed(u"HANDLE")) {
                    XPLvRef& Own = Model.Refs[CItemProps::RefHandle];
                    SetRefFromHandleText(Own, Meta.GetText());
                    // A found item of a custom class counts as a document.
                    Model.TypeNumber = Own.ItemType >= 33 && Own.ItemType <= 255 ? ItemClassFile : Own.ItemType;
                    Counter++;
                } else if (Meta.IsNamed(u"TITLE")) {
                    if (SetGlobalText(&Model.Texts[CItemProps::TextDisplayName], Meta.GetText()) != 0)
                        Failed = 1;
                    Counter++;
                }
                // Stops the inner walk after a title that could not be stored; the outer walk
                // tests the same flag.
                return Failed == 0;
            });
        } else if (Child.IsNamed(u"VALUE")) {
            WString Xml;
            ElementXml(Child, Xml);
            // The markup of several VALUE elements is joined without a separator, each keeping its
            // own tags.
            Values.Append(Xml.GetText());
            Counter++;
        }
        return Failed == 0;
    });
    if (Failed != 0)
        return Failed;
    if (Counter == 0)
        return 12;
    Model.AddCustomProperty(u"ZTQQuery Result", Values.GetText() != NULL ? Values.GetText() : u"");
    return AddItem(Model);
}

DWORD CXmlZtqQueryParser::Interpret()
{
    IXMLDOMElement* RootElement = NULL;
    if (m_document == NULL || FAILED(m_document->get_documentElement(&RootElement)))
        return 10;
    // A document that answers but has no root gives 2, apart from the 10 for a missing document or
    // a failed call.
    if (RootElement == NULL)
        return 2;
    CSafeXmlDomElement Root(RootElement);
    DWORD Result = 0;
    if (!Root.IsNamed(u"RESULTSET")) {
        Result = 13;
    } else {
        XmlDom_ForEachChild(Root, [&](CSafeXmlDomElement& Child) {
            if (Child.IsNamed(u"QUERY"))
                Result = ReadQuery(Child);
            else if (Child.IsNamed(u"RESULT"))
                Result = ReadResult(Child);
            return Result == 0;
        });
    }
    // Runs after a refused root or a failed child too, and its own failure replaces the earlier
    // code with 1. The two early returns above do not reach it.
    if (!FinishOutput())
        Result = 1;
    return Result;
}
