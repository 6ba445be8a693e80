/*
 * Turns a version-history reply into records: first one for the document, then one per version
 * with the document as its parent. Interpret walks the responses, takes the document's type and
 * number from HREF and hands each PROPSTAT of status 200 to ReadVersions, which therefore relies
 * on HREF coming first. ReadVersions gathers the versions and the version tree before it commits
 * any version, so the order of those two elements does not matter. The item count, the display
 * name and the document's handle are members that carry over between these steps.
 */
#include "xml/history.h"

#include "xml/itemprops.h"
#include "xml/textcells.h"

#include "support/records/itemhandle.h"

CXmlHistoryParser::CXmlHistoryParser(CXmlFilter* filter, DWORD parentType, DWORD parentHandle)
    : CXmlParser(filter, parentType, parentHandle, 0)
{
    ParentList.Add(parentType, parentHandle);
}

CXmlHistoryParser::~CXmlHistoryParser() { FreeGlobalText(&DisplayName); }

int CompareVersionHandle(DocVersion& entry, DWORD type, DWORD number)
{
    LVXITEM_StringHandleOfCustomClass Handle(entry.Handle.GetText());
    int Difference = Handle.GetType() - (int)type;
    return Difference != 0 ? Difference : Handle.GetNumber() - (int)number;
}

DocVersion* FindVersionBranch(DocVersionList& tree, DWORD type, DWORD handle)
{
    // Empty slots are skipped and the first match wins; the returned entry still belongs to the
    // tree.
    for (int i = 0; i < tree.GetCapacity(); i++) {
        DocVersion* Entry = NULL;
        if (tree.GetAt(i, &Entry) == S_OK && CompareVersionHandle(*Entry, type, handle) == 0)
            return Entry;
    }
    return NULL;
}

DWORD CXmlHistoryParser::ReadVersions(CSafeXmlDomElement& prop)
{
    DocVersionList Tree;
    CppObjList<CItemPropsVer> Versions;
    // Remains 13 unless a name, a version or a tree is read.
    DWORD Result = 13;
    XmlDom_ForEachChild(prop, [&](CSafeXmlDomElement& Child) {
        if (Child.IsNamed(u"DISPLAYNAME")) {
            FreeGlobalText(&DisplayName);
            Result = (DWORD)Child.CopyTextToGlobal(&DisplayName);
            if (Result == 0 && EscapeDecoding && !UnescapeHexText(&DisplayName))
                Result = 24;
            return Result == 0;
        }
        if (Child.IsNamed(u"VERSIONS")) {
            XmlDom_ForEachChild(Child, [&](CSafeXmlDomElement& Element) {
                if (!Element.IsNamed(u"VERSION"))
                    return true;
                CItemPropsVer* Version = new CItemPropsVer(*this);
                Version->TypeNumber = ItemClassFileVersionRoot;
                Version->DocumentHandle = ItemHandle;
                // The reader decodes the document's name itself.
                Version->Parents.NamesDecoded = true;
                Version->Parents.Add(ItemType, ItemHandle);
                if (DisplayName != NULL)
                    Version->Parents.SetCurrentName(DisplayName);
                // ItemCount is taken from each version read, so the document's own record is
                // written only while no version has counted properties yet.
                if (ItemCount == 0)
                    Version->WriteContainerRecord(ItemType, ItemHandle, 1);
                Result = (DWORD)Version->ReadPropElements(Element, FALSE);
                if (Result == 0) {
                    ItemCount = Version->ReadCount;
                    if (FAILED(Versions.Add(Version))) {
                        delete Version;
                        Result = 1;
                    }
                } else {
                    delete Version;
                }
                return true;
            });
            return true;
        }
        if (Child.IsNamed(u"DOCUMENT_TREE")) {
            Result = (DWORD)ReadVersionTree(Tree, Child);
            return Result == 0;
        }
        return true;
    });
    for (int i = 0; Result == 0 && i < Versions.GetCapacity(); i++) {
        CItemPropsVer* Version = NULL;
        if (Versions.GetAt(i, &Version) != S_OK)
            continue;
        // The branch is looked up by the version's own handle, which is replaced by the document's
        // just below; in the other order the search would be for the document.
        XPLvRef& Own = Version->Refs[CItemProps::RefHandle];
        DocVersion* Branch = FindVersionBranch(Tree, Own.ItemType, Own.HandleNumber);
        if (Branch != NULL)
            Version->AddCustomProperty(u"LVXAttrib VersionTree", Branch->Format());
        Own.ItemType = ItemClassFileVersionRoot;
        Own.HandleNumber = ItemHandle;
        Result = (DWORD)Version->Commit();
    }
    return Result;
}

DWORD CXmlHistoryParser::Interpret()
{
    DWORD Result = 0;
    DWORD Walk = XmlDom_ForEachResponse(m_document, [&](CSafeXmlDomElement& Response) {
        CItemPropsDir Document(*this);
        XmlDom_ForEachChild(Response, [&](CSafeXmlDomElement& Part) {
            if (Part.IsNamed(u"HREF")) {
                // The Href wrapper takes over a reference, and Part releases its own as well, so
                // one more is needed.
                Part.Element()->AddRef();
                CXmlDomHrefElement Href(Part.Element());
                Document.SetFromHref(Href);
                ItemType = Document.OwnHandle().ItemType;
                ItemHandle = Document.OwnHandle().HandleNumber;
                Document.TypeNumber = ItemClassFile;
            } else if (Part.IsNamed(u"PROPSTAT")) {
                CSafeXmlDomElement Prop;
                if (CXmlDirParser::FindPropForStatus(Part, 200, Prop))
                    Result = ReadVersions(Prop);
            }
            return true;
        });
        return Result == 0;
    });
    // Without a root element nothing was read and the output is not finished; a root of another
    // name (13) still goes through FinishOutput.
    if (Walk == 10)
        return 10;
    if (Walk != 0)
        Result = Walk;
    if (!FinishOutput())
        Result = 1;
    return Result;
}
