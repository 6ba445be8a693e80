// The lineage request: a chain of parent collections from a server object
// up to the top of the repository, written as a file of packed item
// records for the item library. Objects may stand in several collections,
// so the request walks the parent graph one property read at a time,
// follows the first possible parent and backs out of dead ends; a cycle
// back onto the path is never followed. The form class reads with the form
// property getter, the XML class with the XML one. After the file is
// written the follow-up request (a listing) is started.
#pragma once

#include "gateway/objects/lvobject.h"
#include "gateway/content/propertytable.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class CLvObjectPropGetter;
struct LineageNode;

// One direction of a parent relation.
struct LineageLink {
    LineageNode* target;
    BOOL used;
};

enum LineageState { Lineage_NotVisited = 0, Lineage_OnPath = 1, Lineage_Exhausted = 2 };

struct LineageNode {
    DWORD number = 0;
    WORD type = 0;
    std::u16string title;
    std::vector<LineageLink> parentLinks, childLinks;
    int state = Lineage_NotVisited;
};

struct LineageGraph {
    // The node of the handle, made (not visited) when it is new.
    LineageNode* Node(DWORD number, WORD type);
    // Links the child to the parent both ways; used at once when the
    // parent is on the path, so that the walk never goes round a cycle.
    void Link(LineageNode* child, LineageNode* parent);

    std::map<std::pair<DWORD, WORD>, std::unique_ptr<LineageNode>> nodes;
    LineageNode* start = NULL;
    LineageNode* current = NULL;
    int depth = 0;
};

// A comma-separated list of item handles, read entry by entry: the number
// is -1 when the entry is missing or names no collection.
class HandleList {
public:
    explicit HandleList(std::u16string text);
    // The next entry; FALSE at the end.
    BOOL Next();
    LONG number = -1;
    int type = 0;

private:
    std::u16string m_text;
    size_t m_at = 0;
};

class CLvObjLineageGetter : public CLvObject {
public:
    CLvObjLineageGetter(CLVAccessData* accessData, CAdviseSink* owner, CLvObject* followUp,
                        CGatewaySettings* settings);
    ~CLvObjLineageGetter() override;

    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    // After each property read of the current node.
    void OnComplete(int status, int code) override;

protected:
    virtual CLvObjectPropGetter* CreatePropGetter();

private:
    // Reads the current node; the getter's start result.
    int ReadCurrent(DWORD readFlags);
    // Takes the read's title and parents into the graph; FALSE when no
    // parent counted (the top is reached).
    BOOL TakeRead();
    // The current node's next parent, backing out of dead ends; NULL when
    // the walk is over.
    LineageNode* ChooseParent();
    // FALSE when the list file asked for cannot be created.
    BOOL WriteLineageFile();
    // The walk's end: the file written, then the follow-up or the report.
    void Finish(int status, int code);

    PropertyTable lineageProps;
    WString baseUrl;
    DWORD startNumber = 0;
    DWORD depthLimit = 0;
    CLvObjectPropGetter* propReader = NULL;
    CLvObject* followUp;
    std::unique_ptr<LineageGraph> graph;
    DWORD savedKeepAlive = 0;
    // Whether Execute changed CanKeepAlive, so that the end restores it.
    BOOL changedKeepAlive = FALSE;
};

class CLvXmlLineageGetter : public CLvObjLineageGetter {
public:
    using CLvObjLineageGetter::CLvObjLineageGetter;

protected:
    CLvObjectPropGetter* CreatePropGetter() override;
};
