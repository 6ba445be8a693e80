// The lineage walk: one property read per node, the parent graph built
// from the reads, the path written as packed records.
#include "gateway/objects/lineage.h"

#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/client/httpclient.h"
#include "gateway/objects/propgetter.h"

#include "support/records/itemhandle.h"
#include "support/records/lvxinfoeditor.h"

#include "xml/xmlentity.h"

#include <algorithm>
#include <new>

namespace {

// The value Execute gets when all three depth bits are set, 1 + 2 + 4.
constexpr DWORD NoDepthLimit = 7;
constexpr DWORD ReadNextFlags = 1;
constexpr DWORD TitleBit = 0x2;
constexpr DWORD ParentsBit = 0x400;

BOOL IsCollectionEntry(LVXITEM_StringHandleOfCustomClass& handle)
{
    int Type = handle.GetType();
    if (Type == ItemClassCollection)
        return TRUE;
    // A custom class counts as a collection when its base type is one.
    return Type > ItemClassCustomBase && Type < 256 && handle.GetBaseType() == ItemClassCollection;
}

// The title as the thread's XML filter decodes it, else unchanged.
std::u16string DecodedTitle(const WCHAR* text)
{
    std::u16string Title = text != NULL ? text : u"";
    GatewayThreadRecord* Record = GatewayApp.GetThreadData();
    if (Record == NULL || Record->XmlFilter == NULL || text == NULL)
        return Title;
    HGLOBAL Decoded = NULL;
    // The filter returns global memory that belongs to this function: the text is copied while
    // locked, and the block is freed below even when the conversion reports an error.
    if (Record->XmlFilter->ConvertHtmlText(text, &Decoded, 0) == 0 && Decoded != NULL) {
        const WCHAR* Chars = (const WCHAR*)GlobalLock(Decoded);
        if (Chars != NULL)
            Title = Chars;
        GlobalUnlock(Decoded);
    }
    if (Decoded != NULL)
        GlobalFree(Decoded);
    return Title;
}

// A node's packed record: its title, the next node on the path as its
// parent, its handle, and for the start object's parent the number of path
// records that follow. A node of number 0 is a 32-bit 0.
void WriteNode(HANDLE file, const LineageNode& node, const LineageNode* next, LONG ancestors)
{
    DWORD Done = 0;
    // This bare 0 is also what closes the file: WriteLineageFile passes an empty node last.
    if (node.number == 0) {
        DWORD Zero = 0;
        WriteFile(file, &Zero, sizeof Zero, &Done, NULL);
        return;
    }
    BYTE* Block = (BYTE*)GlobalAlloc(GPTR, LvxEmptyBlockBytes);
    if (Block == NULL)
        return;
    // The zeroed block gets its own size as its first field, which makes it an empty record the
    // editor can open.
    Lvx_Put32(Block, LvxHeaderSize);
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
    BOOL Built = Editor != NULL;
    // A node without a title, such as the parent at the depth limit, gets no title property at
    // all.
    if (Built && !node.title.empty()) {
        LvxValueList* Values = LvxInfoEditor_AddProperty(Editor, LvxInfoEditor_Insert(Editor, TitleBit), LvxGroupValues);
        Built = Values != NULL && LvxInfoEditor_AddString(Editor, Values, node.title.c_str());
    }
    if (Built && next != NULL) {
        LvxValueList* Values =
            LvxInfoEditor_AddProperty(Editor, LvxInfoEditor_Insert(Editor, ParentsBit), LvxGroupValues);
        Built = Values != NULL && LvxInfoEditor_AddText(Editor, Values, next->type, next->number, next->title.c_str());
    }
    if (Built)
        Built = SUCCEEDED(LvxInfoEditor_Serialise(Editor, &Block));
    LvxInfoEditor_Close(Editor);
    if (Built) {
        // Written after serialising, because the editor takes the block by address and may hand
        // back another one.
        Lvx_Put32(Block + LvxAtId, node.number);
        Lvx_Put16(Block + LvxAtClass, node.type);
        // The caller passes -1 for records that carry no count.
        if (ancestors >= 0)
            Lvx_Put32(Block + LvxAtParentCount, (DWORD)ancestors);
        DWORD Size = Lvx_Get32(Block);
        WriteFile(file, Block, Size != 0 ? Size : 4, &Done, NULL);
    }
    GlobalFree(Block);
}

LineageLink* FirstUnusedChild(LineageNode* node)
{
    // Child links lead back down towards the start object. Used ones are skipped: they were either
    // backed over already or belong to a cycle.
    for (LineageLink& Link : node->childLinks) {
        if (!Link.used)
            return &Link;
    }
    return NULL;
}

}  // namespace

LineageNode* LineageGraph::Node(DWORD number, WORD type)
{
    // Keyed by number and type together, so a collection reached through several children is one
    // node. The links hold plain pointers, which stay valid because the map owns each node through
    // a unique_ptr and nodes are dropped only with the graph.
    std::unique_ptr<LineageNode>& Slot = nodes[{number, type}];
    if (Slot == NULL) {
        Slot = std::make_unique<LineageNode>();
        Slot->number = number;
        Slot->type = type;
    }
    return Slot.get();
}

void LineageGraph::Link(LineageNode* child, LineageNode* parent)
{
    // Both directions get the same mark, so a cycle's link is neither chosen as a way up nor taken
    // as a way back.
    BOOL Used = parent->state == Lineage_OnPath;
    child->parentLinks.push_back({parent, Used});
    parent->childLinks.push_back({child, Used});
}

HandleList::HandleList(std::u16string text) : m_text(std::move(text))
{
    // With the blanks gone, a list that ends in a comma and spaces gives no empty last entry.
    while (!m_text.empty() && iswspace(m_text.back()))
        m_text.pop_back();
}

BOOL HandleList::Next()
{
    // Reset first, so a caller does not see the previous entry's values at the end of the list.
    number = -1;
    type = 0;
    if (m_at >= m_text.size())
        return FALSE;
    size_t Comma = m_text.find(u',', m_at);
    if (Comma == std::u16string::npos)
        Comma = m_text.size();
    std::u16string Entry = m_text.substr(m_at, Comma - m_at);
    // After the last entry this lies one past the text's end, hence the >= test above.
    m_at = Comma + 1;
    while (!Entry.empty() && iswspace(Entry.back()))
        Entry.pop_back();
    LVXITEM_StringHandleOfCustomClass Handle(Entry.c_str());
    type = Handle.GetType();
    // An entry that is no collection still returns TRUE but leaves the number at -1, and TakeRead
    // stops there.
    if (IsCollectionEntry(Handle))
        number = (LONG)Handle.GetNumber();
    return TRUE;
}

CLvObjLineageGetter::CLvObjLineageGetter(CLVAccessData* accessData, CAdviseSink* owner, CLvObject* followUp,
                                         CGatewaySettings* settings)
    : CLvObject(accessData, owner, settings), followUp(followUp)
{
    lineageProps.InitForLineage();
}

CLvObjLineageGetter::~CLvObjLineageGetter()
{
    graph.reset();
    delete propReader;
    // Only a walk that turned connection reuse on undoes it.
    if (changedKeepAlive) {
        // Reuse was off before the walk, so the thread's connection must not outlive it.
        if (savedKeepAlive == 0)
            GatewayApp.CloseThreadSocket(NULL, TRUE);
        settings->CanKeepAlive = savedKeepAlive;
    }
}

CLvObjectPropGetter* CLvObjLineageGetter::CreatePropGetter()
{
    // This object is the reader's owner, so each finished read arrives at OnComplete. NULL on lack
    // of memory becomes LVOSTR_E_SYSRES in Execute.
    return new (std::nothrow) CLvObjectPropGetter(accessData, this, settings);
}

CLvObjectPropGetter* CLvXmlLineageGetter::CreatePropGetter()
{
    return new (std::nothrow) CLvXmlPropGetter(accessData, this, settings);
}

int CLvObjLineageGetter::Execute(const WCHAR* base, int type, int number, DWORD requestFlags)
{
    // The walk makes one request per node, so the option lets them share a connection; the
    // destructor puts the old setting back.
    if (GatewayApp.Options().IsOn(HttpOption_KeepConnections)) {
        savedKeepAlive = settings->CanKeepAlive;
        settings->CanKeepAlive = 1;
        changedKeepAlive = TRUE;
    }
    SetTargetHandle(type, number, requestFlags);
    baseUrl.Assign(base != NULL ? base : u"");
    startNumber = (DWORD)number;
    graph = std::make_unique<LineageGraph>();
    graph->start = graph->current = graph->Node(startNumber, (WORD)type);
    graph->start->state = Lineage_OnPath;
    // Three flag bits form a number from 0 to 7: 0x180 gives 1 + 2 = 3, and 0x380 gives 7, no
    // limit.
    depthLimit = ((requestFlags & 0x80) ? 1 : 0) + ((requestFlags & 0x100) ? 2 : 0) + ((requestFlags & 0x200) ? 4 : 0);
    propReader = CreatePropGetter();
    int Started = propReader != NULL ? ReadCurrent(0) : LVOSTR_E_SYSRES;
    // Unless a read is running the walk is over already: reader and graph are dropped, and the
    // caller learns the result from the return value.
    if (Started != LVOSTR_INPROG) {
        lineageProps.Free();
        delete propReader;
        propReader = NULL;
        graph.reset();
    }
    return Started;
}

int CLvObjLineageGetter::ReadCurrent(DWORD readFlags)
{
    // Needed before each read, since TakeRead frees the table after the one before.
    if (!lineageProps.InitForLineage())
        return LVOSTR_E_SYSRES;
    propReader->SetResultList(&lineageProps);
    LineageNode* Node = graph->current;
    return propReader->Execute(baseUrl.IsEmpty() ? u"" : baseUrl.GetText(), Node->type, (int)Node->number, readFlags);
}

BOOL CLvObjLineageGetter::TakeRead()
{
    LineageNode* Current = graph->current;
    std::u16string Joined;
    lineageProps.FlattenedValue(1, Joined);
    Current->title = DecodedTitle(lineageProps.Values[0]);
    HandleList List(Joined);
    int Counted = 0;
    // Reading stops at the first entry that names no collection, so entries behind it are not
    // linked. Parents already on the path are counted too: a node with only such parents is a dead
    // end for ChooseParent, not the top.
    while (List.Next() && List.number != -1) {
        graph->Link(Current, graph->Node((DWORD)List.number, (WORD)List.type));
        Counted++;
    }
    // Freed only now that title and parents have been copied out.
    lineageProps.Free();
    return Counted != 0;
}

LineageNode* CLvObjLineageGetter::ChooseParent()
{
    for (;;) {
        LineageNode* Current = graph->current;
        LineageNode* Best = NULL;
        for (const LineageLink& Link : Current->parentLinks) {
            LineageNode* Target = Link.target;
            if (Link.used || Target->state == Lineage_Exhausted)
                continue;
            // The lowest type wins, then the lowest number, whatever order the server listed them
            // in: of two parents of the same type, 30 and 12, number 12 is taken.
            if (Best == NULL || Target->type < Best->type ||
                (Target->type == Best->type && Target->number < Best->number))
                Best = Target;
        }
        if (Best != NULL)
            return Best;
        LineageLink* Back = FirstUnusedChild(Current);
        if (Back == NULL)
            return NULL;
        // A dead end is marked so that no other child chooses it again. If start S has parents A
        // and B, and A leads only back to S, A becomes exhausted, depth falls from 1 to 0, and the
        // loop goes on at S with B.
        Current->state = Lineage_Exhausted;
        Back->used = TRUE;
        graph->depth--;
        graph->current = Back->target;
    }
}

void CLvObjLineageGetter::OnComplete(int readStatus, int code)
{
    if (readStatus != 0) {
        LineageNode* Failed = graph->current;
        // An unreadable node is treated as a dead end. With a child to return to, the walk goes on
        // there and looks for another parent below.
        Failed->state = Lineage_Exhausted;
        LineageLink* Back = FirstUnusedChild(Failed);
        if (Back != NULL) {
            graph->current = Back->target;
            graph->depth--;
        } else if (readStatus == LVOSTR_E_HTTP) {
            if (code == 404 && graph->depth == 0) {
                // The start object itself is missing: no file.
                delete propReader;
                propReader = NULL;
                if (owner != NULL)
                    owner->OnComplete(LVOSTR_E_HTTP, 404);
                return;
            }
            // Other HTTP failures with no child to go back to still finish with status 0, so the
            // file is written and the follow-up can start. Failures that are not HTTP errors run
            // on to ChooseParent, which finds nothing, and Finish gets their status.
            Finish(0, 0);
            return;
        }
    } else if (!TakeRead()) {
        Finish(0, 0);
        return;
    }
    LineageNode* Parent = ChooseParent();
    if (Parent == NULL) {
        Finish(readStatus, code);
        return;
    }
    // Set before the next read, because Link recognises a cycle by this state.
    Parent->state = Lineage_OnPath;
    graph->depth++;
    graph->current = Parent;
    // With limit 2 the start object and its parent are read. The grandparent brings depth to 2 and
    // ends the walk unread.
    if (depthLimit != NoDepthLimit && (DWORD)graph->depth >= depthLimit) {
        // The limit: the chosen parent is written without a title.
        Finish(readStatus, code);
        return;
    }
    if (ReadCurrent(ReadNextFlags) == LVOSTR_INPROG)
        return;
    if (owner != NULL)
        owner->OnComplete(readStatus, code);
}

BOOL CLvObjLineageGetter::WriteLineageFile()
{
    delete propReader;
    propReader = NULL;
    // No list file asked for is a success, so that Finish still starts the follow-up.
    if (settings->ListFile.IsEmpty())
        return TRUE;
    // Opened without sharing and replacing an older list. The handle is closed before Finish
    // starts the follow-up.
    HANDLE File = CreateFileW(settings->ListFile.GetText(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return FALSE;
    std::vector<const LineageNode*> Written;
    for (const LineageNode* Node = graph->start; Node != NULL;) {
        Written.push_back(Node);
        // The next node on the path; the links of a cycle (used at once)
        // lead back onto it and are not followed.
        const LineageNode* Next = NULL;
        for (const LineageLink& Link : Node->parentLinks) {
            if (!Link.used && Link.target->state == Lineage_OnPath &&
                std::find(Written.begin(), Written.end(), Link.target) == Written.end()) {
                Next = Link.target;
                break;
            }
        }
        // Only the second record, the start object's parent, carries a count. For the path S, A,
        // B, C depth is 3, and A's record gets 2, for B and C.
        BOOL StartsParent = Written.size() == 2;
        WriteNode(File, *Node, Next, StartsParent ? graph->depth - 1 : -1);
        Node = Next;
    }
    WriteNode(File, LineageNode(), NULL, -1);
    CloseHandle(File);
    return TRUE;
}

void CLvObjLineageGetter::Finish(int finalStatus, int code)
{
    // A walk whose list is lost is no success: the reader would find no file.
    BOOL Written = WriteLineageFile();
    if (!Written && finalStatus == 0)
        finalStatus = LVOSTR_E_CREATEFILE;
    // The follow-up needs the list, so it starts only when that was written. While it is in
    // progress the owner is not called from here; otherwise its start result replaces the walk's
    // status.
    if (followUp != NULL && Written) {
        int Started = followUp->Execute(baseUrl.IsEmpty() ? u"" : baseUrl.GetText(), targetType, (int)startNumber,
                                        flags);
        if (Started == LVOSTR_INPROG)
            return;
        finalStatus = Started;
    }
    if (owner != NULL)
        owner->OnComplete(finalStatus, code);
}
