// The user's tasks on the server as item properties: the task list, the
// attributes of given tasks, the tasks of a document, and a task update.
#pragma once

#include "items/gatewayrequest.h"

#include <string>
#include <utility>
#include <vector>

// A reference a task holds: the object's handle text and its display text.
struct LvTaskRef {
    std::u16string Handle;
    std::u16string Display;
};

struct UserTaskInfo {
    std::u16string Xml;
    std::u16string TaskId;
    std::u16string Subject;
    std::u16string RequestType;
    std::vector<std::pair<std::u16string, std::u16string>> Attributes;
    std::vector<LvTaskRef> Refs;
    LvTaskRef Owner;                    // empty handle: no owner

    // "taskid=..\r\nsubject=..\r\nrequesttype=..\r\n", the refs, the owner
    // and the attributes (values in their CR/LF-safe form).
    std::u16string ToText() const;
};

// An "lvref" element's entry: false for one without handle.
bool LvReadTaskRef(IXMLDOMNode* element, LvTaskRef& ref);
// The "task" children of a task list ("gettasks") appended to the list.
HRESULT LvParseTaskList(IXMLDOMNode* taskList, std::vector<UserTaskInfo>& tasks);
// The "task" children of an attribute answer appended to the list.
HRESULT LvParseTaskAttributes(IXMLDOMNode* answer, std::vector<UserTaskInfo>& tasks);
// The answered tasks merged into the listed tasks of the same taskid.
void LvMergeTaskAnswers(std::vector<UserTaskInfo>& listed, const std::vector<UserTaskInfo>& answered);
// Only the tasks whose requesttype is "Request" (without case) stay.
void LvKeepRequestTasks(std::vector<UserTaskInfo>& tasks);
// Only the tasks with a ref of that handle text stay.
void LvKeepTasksOfDocument(std::vector<UserTaskInfo>& tasks, const std::u16string& handle);

// The body that asks the tasks' attributes of those names; E_INVALIDARG
// for a name that cannot be an element name.
HRESULT LvTaskAttributesBody(const std::vector<std::u16string>& names, const std::vector<UserTaskInfo>& tasks,
                             std::u16string& body);
// The body of a task update. The action is the element's name and must be
// one; task id and status are written escaped, the comment as CDATA.
// E_INVALIDARG for an empty task id or an action that is no element name.
HRESULT LvTaskUpdateBody(const std::u16string& action, const std::u16string& taskId, const std::u16string& status,
                         const std::u16string& comment, const std::u16string& isPrivate, std::u16string& body);

// A field of a task update: the item's custom property "LVXTaskUpdate " +
// name read as that value type (an integer as "%d", a boolean as "1" or
// "0"), else the same property as text.
std::u16string LvTaskUpdateField(CItemObj* item, const WCHAR* name, LONG typeId);

// 1 when the task's first ref has the item's handle text, else 0.
int LvTaskEntryMatches(const UserTaskInfo& task, CItemObj* item);

// The requests (also LoadTasks and SaveTaskUpdate).
// The gateway status goes to *status (-202 without a request object, -232
// without an XML reply, -222 for an update without task id or action); the
// item's last status follows it.
HRESULT LvRequestTaskAttributes(CItemObj* item, IGatewayHandler* handler, const std::vector<std::u16string>& names,
                                std::vector<UserTaskInfo>& tasks, LONG* status);
HRESULT LvRequestTaskDocuments(IGatewayHandler* handler, CItemObj* document, CItemObj* item,
                               std::vector<UserTaskInfo>& tasks, LONG* status);

// The user's task list (only requests when asked); a task update from
// the item's "LVXTaskUpdate" custom properties.
HRESULT LoadTasks(IGatewayHandler* handler, CItemObj* item, bool onlyRequests,
                  std::vector<UserTaskInfo>& tasks, LONG* status);

HRESULT SaveTaskUpdate(CItemObj* item, IGatewayHandler* handler, LONG* status);
