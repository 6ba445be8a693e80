/*
 * Turns the DOM of an upload reply into records: Interpret picks a reader by the root element's
 * name, and the readers fill new models from HANDLE or property elements and commit them. The
 * parser's ItemType and ItemHandle carry the enclosing item from one step to the next, so a
 * message's HANDLE has to come before its parts. The callbacks return true after a failure too and
 * overwrite one shared result, so the number returned belongs to the last step that set it.
 */
#include "xml/upload.h"

#include "xml/itemprops.h"
#include "xml/textcells.h"
#include "xml/xmlfilter.h"

namespace {
// The model's only parent: the pair with the name (NULL for none).
void SetOnlyParent(CItemProps& model, DWORD type, DWORD number, const WCHAR* name)
{
    model.Parents.Reserve(1);
    model.Parents.Add(type, number);
    model.Parents.SetCurrentName(name);
}

// One mail part: its HANDLE children read, then its record with the
// message as parent when the last read succeeded.
int ReadMailPart(CXmlParser& reader, CSafeXmlDomElement& part, const WCHAR* messageName, int result)
{
    CItemPropsVer Part(reader);
    XmlDom_ForEachChild(part, [&](CSafeXmlDomElement& Child) {
        if (Child.IsNamed(u"HANDLE"))
            result = ReadOwnHandle(Part, Child);
        return true;
    });
    // A HANDLE child has replaced the result passed in, so a readable one lets the part be
    // committed even after an earlier failure. Without a HANDLE the earlier number decides: 0
    // commits the part, 12 comes straight back.
    if (result != 0)
        return result;
    SetOnlyParent(Part, reader.ItemType, reader.ItemHandle, messageName != NULL ? messageName : u"");
    return Part.Commit();
}

// The message gets no record here: its model only supplies the parent's name and item for the
// parts. A part met before the message's HANDLE would be given the item the reader held until
// then.
int ReadMailMessage(CXmlParser& reader, CSafeXmlDomElement& message)
{
    CItemPropsVer Message(reader);
    int Result = 0;
    XmlDom_ForEachChild(message, [&](CSafeXmlDomElement& Child) {
        if (Child.IsNamed(u"HANDLE")) {
            Result = ReadOwnHandle(Message, Child);
            if (Result == 0) {
                reader.ItemType = Message.OwnHandle().ItemType;
                reader.ItemHandle = Message.OwnHandle().HandleNumber;
            }
        } else if (Child.IsNamed(u"NATIVEMESSAGE")) {
            Result = ReadMailPart(reader, Child, Message.Text(CItemProps::TextDisplayName), Result);
        } else if (Child.IsNamed(u"ATTACHMENTS")) {
            XmlDom_ForEachChild(Child, [&](CSafeXmlDomElement& Attachment) {
                if (Attachment.IsNamed(u"ATTACHMENT-DOCUMENT") || Attachment.IsNamed(u"ATTACHMENT-MAILMESSAGE"))
                    Result = ReadMailPart(reader, Attachment, Message.Text(CItemProps::TextDisplayName), Result);
                return true;
            });
        }
        return true;
    });
    return Result;
}

int ReadRenditions(CXmlParser& reader, CSafeXmlDomElement& renditions)
{
    int Result = 0;
    XmlDom_ForEachChild(renditions, [&](CSafeXmlDomElement& Element) {
        if (!Element.IsNamed(u"RENDITION"))
            return true;
        CItemPropsVer Rendition(reader);
        XmlDom_ForEachChild(Element, [&](CSafeXmlDomElement& Child) {
            if (Child.IsNamed(u"HANDLE")) {
                Result = ReadOwnHandle(Rendition, Child);
            } else if (Child.IsNamed(u"RENDITION_TYPE")) {
                // Emptied first, so that the copy lands in an empty cell and a repeated
                // RENDITION_TYPE loses no block.
                FreeGlobalText(&Rendition.Texts[CItemProps::TextContentType]);
                Result = Child.CopyTextToGlobal(&Rendition.Texts[CItemProps::TextContentType]);
            }
            return true;
        });
        // Result lives outside the walk, so a RENDITION with neither HANDLE nor RENDITION_TYPE
        // inherits the number of the one before it.
        if (Result != 0)
            return true;
        // The parent comes from the caller through the filter, not from the reply. Only the first
        // pair is used, with an empty name; without a filter or pairs no parent is set.
        const LvxItemHandles* Given = reader.Filter != NULL ? &reader.Filter->ParentHandles() : NULL;
        if (Given != NULL && Given->Count() > 0)
            SetOnlyParent(Rendition, Given->TypeAt(0), Given->NumberAt(0), u"");
        Result = Rendition.Commit();
        return true;
    });
    return Result;
}
}

// One reference fills three places of the model: the reference itself, the type number and the
// display name. A failed read returns before the last two change.
int ReadOwnHandle(CItemProps& model, CSafeXmlDomElement& handle)
{
    XPLvRef& Own = model.Refs[CItemProps::RefHandle];
    int Result = Own.ReadFirstChild(handle);
    if (Result != 0)
        return Result;
    model.TypeNumber = Own.ItemType;
    WCHAR*& Name = model.Texts[CItemProps::TextDisplayName];
    // A reference without a name clears the model's, so the name of an earlier HANDLE cannot stay
    // beside the new item.
    if (Own.DisplayName == NULL) {
        FreeGlobalText(&Name);
        return 0;
    }
    return ReplaceGlobalText(&Name, Own.DisplayName) ? 0 : 1;
}

// Reads through a temporary model that is dropped without Commit. The out values are written only
// on success, so a failed read leaves the caller's item as it was.
int ReadContextHandle(CXmlParser& reader, CSafeXmlDomElement& handle, DWORD* type, DWORD* number)
{
    CItemPropsVer Model(reader);
    int Result = ReadOwnHandle(Model, handle);
    if (Result == 0) {
        *type = Model.OwnHandle().ItemType;
        *number = Model.OwnHandle().HandleNumber;
    }
    return Result;
}

int ReadPreferredVersion(CSafeXmlDomElement& preferred, CXmlParser& reader)
{
    int Result = 0;
    XmlDom_ForEachChild(preferred, [&](CSafeXmlDomElement& Child) {
        if (Child.IsNamed(u"HANDLE")) {
            XPLvRef Reference;
            Result = Reference.ReadFirstChild(Child);
            if (Result != 0)
                return true;
            CItemPropsVer Version(reader);
            XPLvRef& Own = Version.Refs[CItemProps::RefHandle];
            Own.Present = Reference.Present;
            Own.ItemType = Reference.ItemType;
            Own.HandleNumber = Reference.HandleNumber;
            // DuplicateGlobalText does not free what a target held, which fits here because
            // Version is new. The copies give it blocks of its own, apart from Reference's, and a
            // failed one leaves Version uncommitted.
            if (!DuplicateGlobalText(&Own.HandleText, &Reference.HandleText) ||
                !DuplicateGlobalText(&Own.DisplayName, &Reference.DisplayName) ||
                !DuplicateGlobalText(&Own.UserName, &Reference.UserName)) {
                Result = 1;
                return true;
            }
            Result = Version.Commit();
        } else if (Child.IsNamed(u"RENDITIONS")) {
            XmlDom_ForEachChild(Child, [&](CSafeXmlDomElement& Rendition) {
                if (!Rendition.IsNamed(u"RENDITION"))
                    return true;
                CItemPropsVer Model(reader);
                Model.ReadPropElements(Rendition, FALSE);
                Result = Model.Commit();
                return true;
            });
        }
        return true;
    });
    return Result;
}

DWORD CXmlUploadParser::Interpret()
{
    IXMLDOMElement* RootElement = NULL;
    // get_documentElement answers S_FALSE with a NULL element when there is no root, so the
    // pointer is tested as well as the HRESULT.
    if (m_document == NULL || FAILED(m_document->get_documentElement(&RootElement)) || RootElement == NULL)
        return 10;
    CSafeXmlDomElement Root(RootElement);
    int Result = 0;
    // The handle of a DOCUMENT root gives no record: it becomes the parser's item. Under
    // MULTIDOCUMENT the handle of each document is committed as a record instead, and the parser's
    // item is left alone.
    if (Root.IsNamed(u"DOCUMENT")) {
        XmlDom_ForEachChild(Root, [&](CSafeXmlDomElement& Child) {
            if (Child.IsNamed(u"HANDLE"))
                Result = ReadContextHandle(*this, Child, &ItemType, &ItemHandle);
            else if (Child.IsNamed(u"PREFERRED_VERSION"))
                Result = ReadPreferredVersion(Child, *this);
            return true;
        });
    } else if (Root.IsNamed(u"PREFERRED_VERSION")) {
        Result = ReadPreferredVersion(Root, *this);
    } else if (Root.IsNamed(u"RENDITIONS")) {
        Result = ReadRenditions(*this, Root);
    } else if (Root.IsNamed(u"MAILMESSAGE")) {
        Result = ReadMailMessage(*this, Root);
    } else if (Root.IsNamed(u"MULTIDOCUMENT")) {
        XmlDom_ForEachChild(Root, [&](CSafeXmlDomElement& Child) {
            if (Child.IsNamed(u"PREFERRED_VERSION")) {
                Result = ReadPreferredVersion(Child, *this);
            } else if (Child.IsNamed(u"DOCUMENT")) {
                XmlDom_ForEachChild(Child, [&](CSafeXmlDomElement& Part) {
                    if (Part.IsNamed(u"HANDLE")) {
                        CItemPropsVer Document(*this);
                        Result = ReadOwnHandle(Document, Part);
                        if (Result == 0)
                            Result = Document.Commit();
                    } else if (Part.IsNamed(u"PREFERRED_VERSION")) {
                        Result = ReadPreferredVersion(Part, *this);
                    }
                    return true;
                });
            }
            return true;
        });
    } else {
        Result = 13;
    }
    // The output is finished even after a failed step or an unknown root; if that fails, 1
    // replaces the number found so far, such as 13.
    if (!FinishOutput())
        return 1;
    return (DWORD)Result;
}
