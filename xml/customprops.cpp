/*
 * Builds named properties with lists of owned texts, either from XML elements or from name and
 * value pairs, and hands the texts on for export, joining and decoding. ReadElement is the main
 * path: it takes the name from the tag, picks a reading by the element's children, gathers the
 * texts through AddValue and adds the finished property to the list. A block passed to AddValue or
 * AddOwned belongs to the callee even when the call fails. Slots can be empty, so the loops run to
 * the capacity and test each slot.
 */
#include "xml/customprops.h"

#include "xml/itemprops.h"
#include "xml/packing.h"
#include "xml/proppaths.h"
#include "xml/textcells.h"

#include "support/comptr.h"

#include <new>

XPString::~XPString() { FreeGlobalText(&Text); }

void XPStringList::CollectTexts(const WCHAR** out) const
{
    // Empty slots leave no gap in the output, so out needs room for GetCount() pointers. They are
    // borrowed and last no longer than the cells.
    int n = 0;
    for (int i = 0; i < m_capacity; i++) {
        if (m_slots[i] != NULL)
            out[n++] = m_slots[i]->Text != NULL ? m_slots[i]->Text : u"";
    }
}

int XPStringList::JoinedLength() const
{
    int Length = 0;
    for (int i = 0; i < m_capacity; i++) {
        if (m_slots[i] != NULL && m_slots[i]->Text != NULL)
            Length += (int)wcslen(m_slots[i]->Text);
    }
    // One separator goes between neighbours: texts of 2 and 3 characters give 5 + 2 - 1 = 6. The
    // terminator is not counted, and an empty list gives 0 instead of -1.
    return m_used > 0 ? Length + m_used - 1 : 0;
}

int XPStringList::AppendCopy(const WCHAR* text)
{
    WCHAR* Copy = CopyGlobalText(text);
    if (Copy == NULL)
        return 1;
    XPString* Entry = new (std::nothrow) XPString(Copy);
    if (Entry == NULL) {
        FreeGlobalText(&Copy);
        return 1;
    }
    if (FAILED(Add(Entry))) {
        // Entry owns Copy by now, so deleting it frees the text as well.
        delete Entry;
        return 1;
    }
    return 0;
}

XPCustomProp::~XPCustomProp() { FreeGlobalText(&Name); }

int XPCustomProp::ReadName(CSafeXmlDomElement& element)
{
    FreeGlobalText(&Name);
    if (element.CopyTagNameToGlobal(&Name) != 0)
        return 1;
    // The prefix test is case-sensitive, and underscores turn into blanks only in names that had
    // the prefix. The shift works in place because To stays nine characters behind From.
    if (wcsncmp(Name, u"LVCLIENT_", 9) == 0) {
        WCHAR* To = Name;
        for (const WCHAR* From = Name + 9; *From != 0; From++)
            *To++ = *From == u'_' ? u' ' : *From;
        *To = 0;
    }
    return 0;
}

int XPCustomProp::AddValue(WCHAR* block)
{
    XPString* Value = new (std::nothrow) XPString(block);
    if (Value == NULL) {
        // The caller has already given the block up, so it is freed here; after a failed Add the
        // cell's destructor does it.
        FreeGlobalText(&block);
        return 0;
    }
    if (FAILED(Add(Value))) {
        delete Value;
        return 0;
    }
    return 1;
}

int XPCustomProp::ExportEntry(LvxCustomValue& entry) const
{
    // The entry borrows the name and the texts, so it must not be used after this property is
    // gone. The pointer array alone is newly allocated for it.
    entry.Name = Name;
    entry.Type = 1;
    entry.Count = (DWORD)GetCount();
    entry.Values = NULL;
    if (entry.Count > 0) {
        entry.Values = new (std::nothrow) const WCHAR*[entry.Count];
        if (entry.Values == NULL)
            entry.Count = 0;
        else
            CollectTexts(entry.Values);
    }
    entry.MultiValued = MultiValued;
    return 0;
}

int XPStringList::DecodeValues(const CItemProps& owner)
{
    for (int i = 0; i < m_capacity; i++) {
        // The first failure ends the loop, so cells before it are already decoded and later ones
        // are untouched.
        if (m_slots[i] != NULL && !owner.DecodeText(&m_slots[i]->Text))
            return 0;
    }
    return 1;
}

int XPCustomPropList::ReadElement(CSafeXmlDomElement& element)
{
    XPCustomProp* Property = new (std::nothrow) XPCustomProp;
    if (Property == NULL)
        return 1;
    if (Property->ReadName(element) != 0) {
        delete Property;
        return 1;
    }
    // A name can end up empty when the tag is just "LVCLIENT_". Such an element is skipped and
    // counts as read.
    if (*Property->Name == 0) {
        delete Property;
        return 0;
    }
    LvComPtr<IXMLDOMNodeList> Nodes;
    LONG NodeCount = 0;
    if (element.Node() != NULL && SUCCEEDED(element.Node()->get_childNodes(Nodes.Put())) && Nodes)
        Nodes->get_length(&NodeCount);
    Nodes.Reset();
    int Result = 0;
    // An element without child nodes, or whose child count cannot be read, gets one empty text as
    // its value.
    if (NodeCount == 0) {
        if (wcscmp(Property->Name, u"isassociatedcollection") == 0)
            ReplaceGlobalText(&Property->Name, u"isAssociatedCollection");
        Result = Property->AddValue(CopyGlobalText(u"")) ? 0 : 1;
    } else if (wcscmp(Property->Name, u"paths_to_root") == 0) {
        Property->MultiValued = TRUE;
        bool Keep = true;
        // Returning false ends just the walk it is returned from, so Result and Keep carry the
        // outcome out of the callbacks and are tested after each walk.
        XmlDom_ForEachChild(element, [&](CSafeXmlDomElement& Path) {
            if (!Path.IsNamed(u"PATH_TO_ROOT"))
                return true;
            LVPropPathComponents Chain;
            XmlDom_ForEachChild(Path, [&](CSafeXmlDomElement& Reference) {
                if (!Reference.IsNamed(u"LVREF"))
                    return true;
                LVPropPathComponent* Component = new LVPropPathComponent;
                if (Component->Read(Reference) != 0 || FAILED(Chain.Add(Component))) {
                    delete Component;
                    Result = 1;
                    return false;
                }
                return true;
            });
            if (Result != 0)
                return false;
            WCHAR* Value = NULL;
            if (Chain.GetCount() == 0) {
                WString Orphan, Text;
                if (element.GetAttribute(Orphan, u"isOrphan") &&
                    Text.Format(u"<0|%s>", Orphan.GetText() != NULL ? Orphan.GetText() : u""))
                    Result = Property->AddValue(CopyGlobalText(Text.GetText())) ? 0 : 1;
                else
                    Keep = false;
                return false;
            }
            Chain.SortByPosition();
            Result = Chain.Format(&Value);
            if (Result == 0)
                Result = Property->AddValue(Value) ? 0 : 1;
            return Result == 0;
        });
        if (Result == 0 && !Keep) {
            delete Property;
            return 0;
        }
    } else {
        // The enumerator releases its parent node when destroyed, so it is given a reference of
        // its own.
        CXmlDomElementEnum Children(XmlDom_AddRefNode(element));
        int Cursor = Children.HasElements();
        // VALUE children are added one by one until Next sets the cursor to 0. At the first child
        // that is something else, such as the text node of a plain element, the element's whole
        // text is added as one value and the loop ends.
        while (Result == 0) {
            CSafeXmlDomElement Child(Children.Next(&Cursor));
            WCHAR* Value = NULL;
            if (Child.Element() != NULL && Child.IsNamed(u"VALUE")) {
                Result = Child.CopyTextToGlobal(&Value);
                if (Result == 0)
                    Result = Property->AddValue(Value) ? 0 : 1;
                Property->MultiValued = TRUE;
                if (Cursor == 0)
                    break;
                continue;
            }
            Result = element.CopyTextToGlobal(&Value);
            if (Result == 0)
                Result = Property->AddValue(Value) ? 0 : 1;
            break;
        }
    }
    // The list takes the property over only when Add succeeds; until then it has to be deleted
    // here, together with its texts.
    if (Result != 0 || FAILED(Add(Property))) {
        delete Property;
        return Result != 0 ? Result : 1;
    }
    return 0;
}

void XPCustomPropList::AddText(const WCHAR* name, const WCHAR* value)
{
    AddOwned(CopyGlobalText(name), CopyGlobalText(value));
}

void XPCustomPropList::AddOwned(WCHAR* name, WCHAR* value)
{
    XPCustomProp* Property = new (std::nothrow) XPCustomProp;
    if (Property == NULL) {
        FreeGlobalText(&name);
        FreeGlobalText(&value);
        return;
    }
    // The name is attached first so that deleting the property frees it after either failure. The
    // value needs no care here, since AddValue has taken it over.
    Property->Name = name;
    if (!Property->AddValue(value) || FAILED(Add(Property)))
        delete Property;
}

XPCustomProp* XPCustomPropList::FindLongContentLength() const
{
    for (int i = 0; i < m_capacity; i++) {
        XPCustomProp* Property = m_slots[i];
        if (Property != NULL && Property->Name != NULL && _wcsicmp(Property->Name, u"LVCLIENT GCL64") == 0)
            return Property;
    }
    return NULL;
}

int XPCustomPropList::DecodeValues(const CItemProps& owner)
{
    for (int i = 0; i < m_capacity; i++) {
        if (m_slots[i] != NULL && !m_slots[i]->DecodeValues(owner))
            return 0;
    }
    return 1;
}
