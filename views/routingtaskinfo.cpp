/*
 * Parses one task description into fields and derives the sentences, button labels and control
 * rules that follow from its type and due date. Parse has to run first: it searches the text
 * through GetValue, and the other methods work on the fields it filled. The type is looked up in
 * one table of resource ids, so an unlisted type gives an empty request sentence and empty labels,
 * not an error. Each derived text is built in m_text, so a caller must use or copy one before
 * asking for the next.
 */
#include "views/routingtaskinfo.h"

#include "views/viewtext.h"

#include "support/bstring.h"

namespace {

enum : UINT {
    TextNoDueDate = 9083,
    TextDueToday = 9084,
    TextOverdue = 9085,
    TextDueIn = 9086,
    TextOtherDocuments = 9087,
};

struct TypeTexts {
    const WCHAR* Type;
    UINT Request;
    UINT Labels[3];    // buttons 6, 7 and 8; 0: no label
};
// A 0 as the middle label goes with IsControlUsed, which answers FALSE for the negate button of
// the same three types. Change both together.
const TypeTexts Types[] = {
    {u"Approval", 9088, {9074, 9075, 9076}},
    {u"Review", 9089, {9077, 0, 9078}},
    {u"Acknowledge", 9090, {9079, 0, 9080}},
    {u"Information", 9091, {9081, 0, 9082}},
};

const TypeTexts* TextsOf(const WString& type)
{
    for (const TypeTexts& Entry : Types)
        if (type.GetText() != NULL && _wcsicmp(type.GetText(), Entry.Type) == 0)
            return &Entry;
    return NULL;
}

const WCHAR* TextOf(const WString& text) { return text.GetText() != NULL ? text.GetText() : u""; }

// The decimal number at the position, up to its first non-digit; FALSE
// when no digit stands there.
BOOL ReadNumber(const WCHAR* text, int at, WORD& value)
{
    if (text[at] < u'0' || text[at] > u'9')
        return FALSE;
    unsigned Number = 0;
    for (int I = at; text[I] >= u'0' && text[I] <= u'9' && Number < 100000; I++)
        Number = Number * 10 + (unsigned)(text[I] - u'0');
    // Clamped instead of cut: 65537 would otherwise become 1 and pass as a month, while 65535 is
    // refused later by SystemTimeToFileTime.
    value = (WORD)(Number > 0xFFFF ? 0xFFFF : Number);
    return TRUE;
}

// The due date (UTC at fixed positions) as local time; FALSE when it is
// shorter than its fields or one of them is no date.
BOOL ReadDueDate(const WString& due, SYSTEMTIME& local)
{
    const WCHAR* Text = due.GetText();
    // The seconds start at position 17, so with 18 characters the first position of each field
    // lies inside the text. A layout such as yyyy-mm-dd hh:mm:ss fits; the separators are not
    // checked.
    if (Text == NULL || due.GetLength() < 18)
        return FALSE;
    SYSTEMTIME Utc = {};
    if (!ReadNumber(Text, 0, Utc.wYear) || !ReadNumber(Text, 5, Utc.wMonth) || !ReadNumber(Text, 8, Utc.wDay) ||
        !ReadNumber(Text, 11, Utc.wHour) || !ReadNumber(Text, 14, Utc.wMinute) || !ReadNumber(Text, 17, Utc.wSecond))
        return FALSE;
    FILETIME Checked = {};
    // Used only as a check: the conversion fails for values such as month 13 or day 31 of a 30-day
    // month, and Checked is not read.
    if (!SystemTimeToFileTime(&Utc, &Checked))
        return FALSE;
    return SystemTimeToTzSpecificLocalTime(NULL, &Utc, &local);
}

// The local date and time read as UTC, in whole days since 1970.
LONGLONG DayNumber(const SYSTEMTIME& local) { return (LONGLONG)(SystemTimeToUnixSeconds(local) / 86400); }

}  // namespace

int UserTaskInfoString::GetValue(const WCHAR* name, int after, WString& out) const
{
    const WCHAR* Text = m_text;
    if (Text == NULL || name == NULL)
        return -1;
    size_t NameLength = wcslen(name);
    const WCHAR* Line = Text;
    for (int Skip = after + 1; Skip > 0; Skip--) {
        const WCHAR* End = wcsstr(Line, u"\r\n");
        if (End == NULL)
            return -1;
        Line = End + 2;
    }
    for (int Number = after + 1;; Number++) {
        const WCHAR* End = wcsstr(Line, u"\r\n");
        if (End == NULL)
            return -1;
        // The length test keeps the look at Line[NameLength] inside the line. The "=" must follow
        // the name directly, so recipientstatus does not match a recipientstatustime line.
        if ((size_t)(End - Line) > NameLength && wcsncmp(Line, name, NameLength) == 0 && Line[NameLength] == u'=') {
            const WCHAR* Value = Line + NameLength + 1;
            out.AssignCount(Value, (int)(End - Value));
            return Number;
        }
        Line = End + 2;
    }
}

int TrimBlanks(WString& text) { return text.TrimLeadingSpaces() && text.TrimTrailingBlanks(); }

int ParseOwnerValue(const WCHAR* value, WStringProp& pair)
{
    // Example: "H7;Sales Team [ab]" has its semicolon at 2 and its bracket at 14, so Value becomes
    // "H7" and the ten characters from 3 to 12 become Name. Without a bracket after the semicolon
    // Name stays as it was and the result is still 1.
    const WCHAR* Semicolon = value != NULL ? wcschr(value, u';') : NULL;
    if (Semicolon == NULL)
        return 0;
    pair.Value.AssignCount(value, (int)(Semicolon - value));
    const WCHAR* Bracket = wcsrchr(value, u'[');
    if (Bracket != NULL && Bracket > Semicolon) {
        // Up to the character before the bracket, normally the blank before it.
        const WCHAR* NameEnd = Bracket - 1 > Semicolon ? Bracket - 1 : Semicolon + 1;
        pair.Name.AssignCount(Semicolon + 1, (int)(NameEnd - (Semicolon + 1)));
        TrimBlanks(pair.Name);
    }
    return 1;
}

HRESULT RoutingTaskInfo2::Parse(IItemObj* item, const WCHAR* text)
{
    ItemHandle.Clear();
    LvBstr Handle;
    if (item != NULL && SUCCEEDED(item->get_Handle(Handle.Put())) && Handle.Get() != NULL)
        ItemHandle.Assign(Handle.Get());
    Owner.Name.Clear();
    Owner.Value.Clear();
    FurtherOwners.DeleteAll();
    OtherDocuments.DeleteAll();
    UserTaskInfoString Lines(text);
    struct Field {
        const WCHAR* Name;
        WString* Target;
    };
    const Field Required[] = {{u"taskid", &TaskId}, {u"subject", &Subject}, {u"requesttype", &RequestType}};
    for (const Field& F : Required)
        if (Lines.GetValue(F.Name, -1, *F.Target) < 0)
            return E_FAIL;
    WString Value;
    for (int Line = Lines.GetValue(u"owner", -1, Value); Line >= 0;
         Line = Lines.GetValue(u"owner", Line, Value)) {
        // The first line that yields a handle fills Owner. A line without ";" leaves the value
        // empty, so the next owner line is tried for it.
        if (Owner.Value.IsEmpty()) {
            ParseOwnerValue(Value.GetText(), Owner);
            continue;
        }
        auto* Further = new WStringProp;
        ParseOwnerValue(Value.GetText(), *Further);
        if (FAILED(FurtherOwners.Add(Further)))
            delete Further;
    }
    for (int Line = Lines.GetValue(u"lvref", -1, Value); Line >= 0;
         Line = Lines.GetValue(u"lvref", Line, Value)) {
        auto* Document = new WStringProp;
        int Semicolon = Value.FindChar(u';');
        if (Semicolon >= 0) {
            Document->Value.AssignCount(Value.GetText(), Semicolon);
            Document->Name.Assign(Value.GetText() + Semicolon + 1);
            TrimBlanks(Document->Name);
        }
        // An lvref line whose handle equals the item's own is dropped, so OtherDocuments holds
        // other documents only. Add is not tried then, and the one delete serves both cases.
        if ((Semicolon >= 0 && !ItemHandle.IsEmpty() && Document->Value.Compare(ItemHandle.GetText()) == 0) ||
            FAILED(OtherDocuments.Add(Document)))
            delete Document;
    }
    const Field Optional[] = {
        {u"tasktype", &TaskType},
        {u"action", &Action},
        {u"comment", &Comment},
        {u"description", &Description},
        {u"isprivate", &Private},
        {u"duedate", &DueDate},
        {u"body", &Body},
        {u"taskrequesttype", &TaskRequestType},
        {u"routingstatus", &RoutingStatus},
        {u"recipientstatus", &RecipientStatus},
        {u"recipientstatustime", &RecipientStatusTime},
    };
    for (const Field& F : Optional)
        Lines.GetValue(F.Name, -1, *F.Target);
    return S_OK;
}

BOOL RoutingTaskInfo2::IsType(const WCHAR* type) const
{
    return TaskType.GetText() != NULL && _wcsicmp(TaskType.GetText(), type) == 0;
}

const WCHAR* RoutingTaskInfo2::GetRequestText()
{
    m_text.Clear();
    WString Note;
    if (OtherDocuments.GetCount() > 0)
        Note.FormatResource(TextOtherDocuments);
    if (const TypeTexts* Texts = TextsOf(TaskType))
        m_text.FormatResource(Texts->Request, TextOf(Owner.Name), TextOf(Note));
    return TextOf(m_text);
}

const WCHAR* RoutingTaskInfo2::GetResponseLabel(int button)
{
    m_text.Clear();
    const TypeTexts* Texts = TextsOf(TaskType);
    // Buttons 6 to 8 map to indexes 0 to 2. The range test has to come before the table is read,
    // and a label of 0 leaves the text empty.
    if (Texts != NULL && button >= ResponseAffirm && button <= ResponseDefer && Texts->Labels[button - ResponseAffirm])
        m_text.FormatResource(Texts->Labels[button - ResponseAffirm]);
    return TextOf(m_text);
}

BOOL RoutingTaskInfo2::IsControlUsed(int control) const
{
    // Asked first because the document list depends on the count alone, whatever the type.
    if (control == ControlDocumentList)
        return OtherDocuments.GetCount() > 0;
    if (IsType(u"Review") || IsType(u"Acknowledge"))
        return control != ControlNegate;
    if (IsType(u"Information"))
        return control != ControlNegate && control != ControlDueDate;
    return TRUE;
}

const WCHAR* RoutingTaskInfo2::GetDueText(BOOL* overdue)
{
    m_text.Clear();
    SYSTEMTIME Due = {};
    if (!ReadDueDate(DueDate, Due)) {
        m_text.FormatResource(TextNoDueDate);
        return TextOf(m_text);
    }
    SYSTEMTIME Now = {};
    GetLocalTime(&Now);
    // Whole calendar days are compared, not 24-hour spans: due at 00:30 tomorrow, seen at 23:30
    // today, gives a difference of 1 although only an hour is left.
    LONGLONG DueDay = DayNumber(Due), Today = DayNumber(Now);
    if (DueDay == Today) {
        m_text.FormatResource(TextDueToday);
    } else if (DueDay < Today) {
        m_text.FormatResource(TextOverdue, (int)(Today - DueDay));
        if (overdue != NULL)
            *overdue = TRUE;
    } else {
        m_text.FormatResource(TextDueIn, (int)(DueDay - Today));
    }
    return TextOf(m_text);
}
