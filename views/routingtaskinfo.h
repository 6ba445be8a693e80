// One routing task of the current user on a document, parsed from the
// description text the item library builds from the server's task
// attributes ("name=value" lines ended by CR LF), and the texts and rules
// the task page shows: the request sentence, the due-date sentence, the
// labels of the three answer buttons and which page controls apply to the
// task's type.
#pragma once

#include "support/objlist.h"
#include "support/wstring.h"

#include "itemcat.h"

// A description text that finds the value of a name.
class UserTaskInfoString : public WString {
public:
    explicit UserTaskInfoString(const WCHAR* text) : WString(text) {}
    // The value of the first line after line `after` (-1: from the first
    // line) that reads name "=" value CR LF; its line number, or -1 with
    // out untouched.
    int GetValue(const WCHAR* name, int after, WString& out) const;
};

// A name and a value, both empty at first.
struct WStringProp {
    WString Name;
    WString Value;
};

// The answer buttons of a task page.
enum RoutingTaskButton : int {
    ResponseAffirm = 6,
    ResponseNegate = 7,
    ResponseDefer = 8,
};
// The page controls whose use depends on the task.
enum RoutingTaskControl : int {
    ControlDocumentList = 1,
    ControlDueDate = 2,
    ControlNegate = ResponseNegate,
};

// The handle before the first ";" and the name between it and the last
// "[" after it, blanks trimmed; 0 and nothing changed without ";".
int ParseOwnerValue(const WCHAR* value, WStringProp& pair);
// Drops the blanks (U+0020 only) at both ends; 0 when it cannot be stored.
int TrimBlanks(WString& text);

class RoutingTaskInfo2 {
public:
    // Fills the record from the item's handle and the text: E_FAIL at the
    // first missing task id, subject or request type, the fields after it
    // left empty.
    HRESULT Parse(IItemObj* item, const WCHAR* text);

    // The derived texts share one buffer: each call replaces what the
    // previous one returned. Never NULL.
    const WCHAR* GetRequestText();
    // The due-date sentence; overdue is set (never cleared) when the day
    // has passed. A due date that cannot be read counts as none.
    const WCHAR* GetDueText(BOOL* overdue);
    const WCHAR* GetResponseLabel(int button);
    BOOL IsControlUsed(int control) const;

    WString ItemHandle;
    WString TaskId, Subject, RequestType, TaskType, Action, Comment, Description, Private, DueDate, Body,
        TaskRequestType, RoutingStatus, RecipientStatus, RecipientStatusTime;
    WStringProp Owner;
    CppObjList<WStringProp> FurtherOwners;
    CppObjList<WStringProp> OtherDocuments;

private:
    BOOL IsType(const WCHAR* type) const;

    WString m_text;
};
