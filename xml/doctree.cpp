/*
 * Reads a document's versions, renditions and content elements from XML into nested lists and
 * turns them into one length-prefixed text. ReadVersionTree fills the tree; DocTree_Format then
 * works from the top, where a node first has its children's texts gathered into a body and then
 * wraps that body with its own header. The nodes keep their finished text in Text, so a returned
 * pointer lasts until that node is formatted again or destroyed.
 */
#include "xml/doctree.h"

#include "xml/itemrefs.h"

namespace {
// A WString without text can give NULL from GetText(), so this helper and TextOf treat that as
// empty.
int Length(const WString& text) { return text.GetText() != NULL ? text.GetLength() : 0; }
const WCHAR* TextOf(const WString& text) { return text.GetText() != NULL ? text.GetText() : u""; }

template <typename T> void ForEachSlot(CppObjList<T>& list, void (*visit)(T&, void*), void* context)
{
    for (int i = 0; i < list.GetCapacity(); i++) {
        T* Element = NULL;
        if (list.GetAt(i, &Element) == S_OK)
            visit(*Element, context);
    }
}

// "<%u\%d:" header body ">".
void Compose(WString& out, const WString& header, const WString& body, int count)
{
    // The length covers header and body, but not the prefix itself or the closing '>'. A header of
    // 4 and a body of 6 characters start with "<10\".
    out.Format(u"<%u\\%d:%s%s>", (UINT)(Length(header) + Length(body)), count, TextOf(header), TextOf(body));
}

// Every child element, in order.
template <typename Visit> void ForEachChild(CSafeXmlDomElement& element, Visit visit)
{
    XmlDom_ForEachChild(element, [&](CSafeXmlDomElement& Child) {
        visit(Child);
        return true;
    });
}

int ReadHandle(XPLvRef& scratch, CSafeXmlDomElement& element, WString& handle, WString& title)
{
    int Result = scratch.ReadFirstChild(element);
    // After a failed read, handle and title keep what they held before.
    if (Result == 0) {
        handle.Assign(scratch.HandleText != NULL ? scratch.HandleText : u"");
        title.Assign(scratch.DisplayName != NULL ? scratch.DisplayName : u"");
    }
    return Result;
}

}

const WCHAR* DocRendition::Format()
{
    // The local Kind hides the member of that name, hence this->Kind below.
    WString Kind, Header, Body;
    Kind.Format(u"%u", (UINT)this->Kind);
    // The 3 stands for the backslashes between the four fields: "H-1", "1", "T" and "ab" give 3 +
    // 1 + 1 + 2 + 3 = 10.
    Header.Format(u"<%u:%s\\%s\\%s\\%s>", (UINT)(Length(Handle) + Length(Kind) + Length(RenditionType) + Length(Title) + 3),
                  TextOf(Handle), TextOf(Kind), TextOf(RenditionType), TextOf(Title));
    // The visitor is a plain function pointer and cannot capture, so Body travels through the
    // context argument.
    ForEachSlot<DocContElem>(*this, [](DocContElem& Element, void* Out) {
        Element.Text.Format(u"<%u:%s>", (UINT)Length(Element.Value), TextOf(Element.Value));
        ((WString*)Out)->Append(TextOf(Element.Text));
    }, &Body);
    // The header counts as an item too, so a rendition with two content elements gets the count 3.
    Compose(Text, Header, Body, GetCount() + 1);
    return TextOf(Text);
}

const WCHAR* DocVersion::Format()
{
    WString Kind, Header, Body;
    Kind.Format(u"%u", (UINT)this->Kind);
    Header.Format(u"<%u:%s\\%s>", (UINT)(Length(Handle) + 1 + Length(Kind)), TextOf(Handle), TextOf(Kind));
    ForEachSlot<DocRendition>(*this, [](DocRendition& Rendition, void* Out) {
        ((WString*)Out)->Append(Rendition.Format());
    }, &Body);
    Compose(Text, Header, Body, GetCount() + 1);
    return TextOf(Text);
}

const WCHAR* DocTree_Format(DocVersionList& versions)
{
    WString Body;
    ForEachSlot<DocVersion>(versions, [](DocVersion& Version, void* Out) {
        ((WString*)Out)->Append(Version.Format());
    }, &Body);
    // The top level has no header, so the count is that of the versions alone, and "dt1" lies
    // outside the length. An empty list gives "dt1<0\0:>".
    versions.Text.Format(u"dt1<%u\\%d:%s>", (UINT)Length(Body), versions.GetCount(), TextOf(Body));
    return TextOf(versions.Text);
}

int ReadVersionTree(DocVersionList& versions, CSafeXmlDomElement& documentTree)
{
    int Result = 0;
    ForEachChild(documentTree, [&](CSafeXmlDomElement& VersionElement) {
        bool Preferred = VersionElement.IsNamed(u"PREFERRED_VERSION");
        if (!Preferred && !VersionElement.IsNamed(u"VERSION"))
            return;
        DocVersion* Version = new DocVersion;
        Version->Kind = Preferred ? 0 : 1;
        // One scratch reference serves the handles of the version and its renditions, as
        // ReadHandle copies the texts out before the next read.
        XPLvRef Scratch;
        ForEachChild(VersionElement, [&](CSafeXmlDomElement& Part) {
            if (Part.IsNamed(u"HANDLE")) {
                // A handle that cannot be read does not stop the walk; the node still joins the
                // tree.
                Result = ReadHandle(Scratch, Part, Version->Handle, Version->Title);
                return;
            }
            bool PreferredRendition = Part.IsNamed(u"PREFERRED_RENDITION");
            if (!PreferredRendition && !Part.IsNamed(u"RENDITION"))
                return;
            DocRendition* Rendition = new DocRendition;
            Rendition->Kind = PreferredRendition ? 1 : 2;
            ForEachChild(Part, [&](CSafeXmlDomElement& Field) {
                if (Field.IsNamed(u"HANDLE")) {
                    Result = ReadHandle(Scratch, Field, Rendition->Handle, Rendition->Title);
                } else if (Field.IsNamed(u"RENDITION_TYPE")) {
                    Rendition->RenditionType.Assign(Field.GetText());
                } else if (Field.IsNamed(u"CONTENT_ELEMENT")) {
                    DocContElem* Element = new DocContElem;
                    Element->Value.Assign(Field.GetText());
                    if (FAILED(Rendition->Add(Element)))
                        delete Element;
                }
            });
            // The rendition joins its version after its fields are read; if that fails it has no
            // owner and is deleted here.
            if (FAILED(Version->Add(Rendition)))
                delete Rendition;
        });
        if (FAILED(versions.Add(Version)))
            delete Version;
    });
    return Result;
}
