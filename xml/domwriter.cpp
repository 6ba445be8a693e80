// Rendered items are written through the system DOM: each property an
// element, its values texts, "value" children, "lvref" references or
// "ace" entries by the property's value type.
#include "xml/domwriter.h"

#include "msxml/msxml.h"
#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/gmttime.h"
#include "support/records/itemhandle.h"
#include "support/texthelpers.h"

#include <new>

namespace {
// The "type" attribute of types 1 to 13.
const WCHAR* const TypeNames[] = {u"",      u"string", u"text",     u"url",         u"boolean",
                                  u"integer", u"float", u"menu",    u"date",        u"email",
                                  u"password", u"handle list", u"handle reference", u"file"};

enum ValueForm { FormNone, FormText, FormNumber, FormFloat, FormDate, FormReference, FormAce };

ValueForm FormOfType(int type)
{
    // Types 14 and 19 have a form but no entry in TypeNames, so their elements never carry a type
    // attribute.
    switch (type) {
    case 1: case 2: case 3: case 7: case 9: case 10: case 14: return FormText;
    case 4: case 5: return FormNumber;
    case 6: return FormFloat;
    case 8: return FormDate;
    case 11: case 12: case 19: return FormReference;
    case 13: return FormAce;
    default: return FormNone;
    }
}
}

void XmlDomWriter_HandleText(int type, DWORD number, WString& out)
{
    LVXITEM_NumericHandleOfCustomClass Handle(type, number);
    const WCHAR* Name = Handle.GetClassName();
    if (Name == NULL || *Name == 0)
        out.Assign(u"");
    else
        out.Format(u"%s-%d", Name, (int)number);
}

XmlDomWriter::~XmlDomWriter()
{
    // The elements are let go before the document they were created from.
    m_stack.DeleteAll();
    m_current.Attach(NULL);
    if (m_document != NULL)
        m_document->Release();
}

HRESULT XmlDomWriter::StartDocument(bool withDeclaration)
{
    HRESULT Hr = CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                  (void**)&m_document);
    if (FAILED(Hr)) {
        m_document = NULL;
        return Hr;
    }
    CSafeXmlDomElement Root(m_document, u"multistatus");
    if (Root.Element() == NULL)
        return E_OUTOFMEMORY;
    if (withDeclaration) {
        LvBstr Target(u"xml");
        LvBstr Data(u"version=\"1.0\"");
        LvComPtr<IXMLDOMNode> Declaration;
        LV_RETURN_IF_FAILED(Target.Get() != NULL && Data.Get() != NULL
                                ? m_document->createProcessingInstruction(Target.Get(), Data.Get(), Declaration.Put())
                                : E_OUTOFMEMORY);
        LvComPtr<IXMLDOMNode> Added;
        // The declaration is appended before the root is set, because an XML declaration must come
        // first in the document.
        Hr = m_document->appendChild(Declaration.Get(), Added.Put());
        if (SUCCEEDED(Hr))
            Hr = m_document->putref_documentElement(Root.Element());
    } else {
        Hr = Root.AppendChild(m_document) ? S_OK : E_FAIL;
    }
    if (FAILED(Hr))
        return Hr;
    // From here AddElement writes below the root. After an earlier failure there is no current
    // element, and the document is left to the destructor.
    m_current.CopyFrom(Root);
    return Hr;
}

int XmlDomWriter::AddElement(const WCHAR* name, const WCHAR* text, bool descend)
{
    CSafeXmlDomElement Element(m_document, name != NULL ? name : u"");
    // The new element hangs in the tree before its text is set or it becomes current, and a failed
    // append leaves the current element and the stack as they were.
    if (!Element.AppendChild(m_current.Node()))
        return 0;
    if (text != NULL)
        Element.SetText(text);
    if (descend) {
        // The old position is saved before it is replaced, and each descending call needs one
        // PopCurrent to return to it.
        PushCurrent();
        m_current.CopyFrom(Element);
    }
    return 1;
}

void XmlDomWriter::PushCurrent()
{
    CSafeXmlDomElement* Saved = new (std::nothrow) CSafeXmlDomElement;
    if (Saved == NULL)
        return;
    Saved->CopyFrom(m_current);
    if (FAILED(m_stack.Add(Saved)))
        delete Saved;
}

void XmlDomWriter::PopCurrent()
{
    // Searches down from the highest slot for the first one still filled, which is the element
    // saved last. With nothing saved the current element stays as it is.
    for (int i = m_stack.GetCapacity() - 1; i >= 0; i--) {
        CSafeXmlDomElement* Top = NULL;
        if (m_stack.GetAt(i, &Top) == S_OK) {
            m_current.CopyFrom(*Top);
            m_stack.RemoveAt(i);
            return;
        }
    }
}

int XmlDomWriter::SetHandleAttribute(int type, DWORD number)
{
    WString Handle;
    XmlDomWriter_HandleText(type, number, Handle);
    return m_current.SetAttribute(Handle.GetText(), u"handle");
}

// The property's element is current while its values are written, so the value writers put their
// text or children into it, and PopCurrent at the end leads back to the parent. A NULL property, a
// type without a form or an empty value list leaves the element without content.
int XmlDomWriter::WriteProperty(LvxInfoEditor* editor, int type, const WCHAR* name, LvxProperty* property,
                                bool multiValued, bool writeType)
{
    if (!AddElement(name, NULL, true))
        return 0;
    // TypeNames has entries for 0 to 13 only, so the range is tested before the index.
    if (writeType && type >= 1 && type <= 13 && *TypeNames[type] != 0)
        m_current.SetAttribute(TypeNames[type], u"type");
    LvxValueList* Values = property != NULL ? LvxInfoEditor_GetValues(editor, property, LvxGroupValues) : NULL;
    ValueForm Form = FormOfType(type);
    int Result = 1;
    for (int i = 0; Values != NULL && Form != FormNone && i < LvxInfoEditor_ValueCount(Values); i++) {
        const BYTE* Value = LvxInfoEditor_ValueAt(Values, i);
        WCHAR Number[16];
        const WCHAR* Text = NULL;
        switch (Form) {
        case FormText:
            Text = LvxInfoEditor_GetText(Value);
            break;
        case FormNumber: {
            DWORD Word = 0;
            if (LvxInfo_ValueDword(Value, &Word)) {
                // The word is read as signed, so 0xFFFFFFFF becomes -1; the longest text,
                // -2147483648, takes 12 of the 16 characters with its NUL.
                WString_FormatBuffer(Number, 16, u"%d", (LONG)Word);
                Text = Number;
            }
            break;
        }
        // The continue belongs to the value loop, so these forms bypass the text handling below
        // the switch.
        case FormFloat: Result = WriteFloatValue(editor, Value); continue;
        case FormDate: Result = WriteDateValue(editor, Value); continue;
        case FormReference: Result = WriteReferenceValue(editor, Value); continue;
        default: Result = WriteAceValue(editor, Value); continue;
        }
        if (Text == NULL) {
            Result = 1;
            continue;
        }
        Result = multiValued ? AddElement(u"value", Text, false) : m_current.SetText(Text);
    }
    PopCurrent();
    return Result;
}

int XmlDomWriter::WriteFloatValue(LvxInfoEditor* editor, const BYTE* value)
{
    double Number = 0;
    if (!LvxInfo_ValueDouble(value, &Number))
        return 1;
    return m_current.SetText(Number);
}

int XmlDomWriter::WriteDateValue(LvxInfoEditor* editor, const BYTE* value)
{
    FILETIME Time = {0, 0};
    if (!LvxInfo_PairFields(value, &Time.dwHighDateTime, &Time.dwLowDateTime))
        return 1;
    // A FILETIME of zero would format as a day in 1601, so it is written as an empty text.
    if (Time.dwHighDateTime == 0 && Time.dwLowDateTime == 0)
        return m_current.SetText(u"");
    SYSTEMTIME Utc = {};
    FileTimeToSystemTime(&Time, &Utc);
    WCHAR Text[64];
    LvsupGMT2 Date(&Utc);
    // The current element is still the property's own, so its tag tells whether the
    // getlastmodified form of the date is wanted.
    Date.Format(Text, 64, _wcsicmp(m_current.GetTagName(), u"getlastmodified") == 0);
    return m_current.SetText(Text);
}

int XmlDomWriter::WriteReferenceValue(LvxInfoEditor* editor, const BYTE* value)
{
    int Type = 0;
    DWORD Number = 0;
    const WCHAR* Name = NULL;
    // Without type or number there is nothing to refer to: no lvref is added and 0 goes back, yet
    // WriteProperty continues with the next value.
    if (!LvxInfo_HandleFields(value, &Type, &Number, &Name) || Type == 0 || Number == 0)
        return 0;
    if (!AddElement(u"lvref", NULL, true))
        return 0;
    SetHandleAttribute(Type, Number);
    if (Name != NULL && *Name != 0)
        AddElement(u"displayname", Name, false);
    PopCurrent();
    return 1;
}

// Builds ace with principal, grant and perhaps CASCADE as its children. Each descending AddElement
// is matched by a PopCurrent, so the property's element is current again at the end.
int XmlDomWriter::WriteAceValue(LvxInfoEditor* editor, const BYTE* value)
{
    int Type = 0;
    DWORD Number = 0, Rights = 0;
    const WCHAR* Name = NULL;
    if (!LvxInfo_AceFields(value, &Type, &Number, &Name, &Rights))
        return 1;
    if (!AddElement(u"ace", NULL, true))
        return 0;
    AddElement(u"principal", NULL, true);
    AddElement(u"lvref", NULL, true);
    SetHandleAttribute(Type, Number);
    // Leaves lvref and then principal, so that grant lands beside principal under ace.
    PopCurrent();
    PopCurrent();
    AddElement(u"grant", NULL, true);
    static const struct {
        DWORD Bit;
        const WCHAR* Name;
    } Grants[] = {{0x4, u"MANAGERS"}, {0x2, u"WRITERS"}, {0x1, u"READERS"}};
    for (const auto& G : Grants) {
        if ((Rights & G.Bit) != 0)
            AddElement(G.Name, NULL, false);
    }
    PopCurrent();
    // The top bit is written outside grant: rights 0x80000003 give WRITERS and READERS inside
    // grant and CASCADE next to it.
    if ((Rights & 0x80000000) != 0)
        AddElement(u"CASCADE", NULL, false);
    PopCurrent();
    return 1;
}
