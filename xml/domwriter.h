// The DOM writer of rendered items: a multistatus document built element
// by element, a stack of the elements written into, and the element forms
// of each property value type of an item record.
#pragma once

#include "xml/domaccess.h"

#include "support/records/lvxinfoeditor.h"
#include "support/objlist.h"

class XmlDomWriter {
public:
    XmlDomWriter() = default;
    XmlDomWriter(const XmlDomWriter&) = delete;
    XmlDomWriter& operator=(const XmlDomWriter&) = delete;
    ~XmlDomWriter();

    // A new document whose "multistatus" element becomes current.
    HRESULT StartDocument(bool withDeclaration);
    // Appends an element (with the text when not NULL) to the current one,
    // with descend making it current: 1, or 0 when it cannot be appended.
    int AddElement(const WCHAR* name, const WCHAR* text, bool descend);
    void PushCurrent();
    void PopCurrent();
    // The property as an element of that name holding its values in the
    // form of the value type: 1 or the last value writer's result; 0 when
    // the element cannot be added.
    int WriteProperty(LvxInfoEditor* editor, int type, const WCHAR* name, LvxProperty* property, bool multiValued,
                      bool writeType);
    int WriteFloatValue(LvxInfoEditor* editor, const BYTE* value);
    int WriteDateValue(LvxInfoEditor* editor, const BYTE* value);
    int WriteReferenceValue(LvxInfoEditor* editor, const BYTE* value);
    int WriteAceValue(LvxInfoEditor* editor, const BYTE* value);

    CSafeXmlDomElement& Current() { return m_current; }
    IXMLDOMDocument* Document() const { return m_document; }

private:
    // Sets the current element's "handle" to the type's handle text.
    int SetHandleAttribute(int type, DWORD number);

    CSafeXmlDomElement m_current;
    CppObjList<CSafeXmlDomElement> m_stack;
    IXMLDOMDocument* m_document = NULL;
};

// The handle text "Class-n" of a type and number; "" for a type without
// a class name.
void XmlDomWriter_HandleText(int type, DWORD number, WString& out);
