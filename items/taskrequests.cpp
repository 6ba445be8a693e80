// The task requests: PROPFIND bodies for the task list and task
// attributes, the PROPPATCH of a task update, and their replies read into
// task records and item properties.
#include "items/itemcustom.h"
#include "items/taskrequests.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/records/lvxinfoeditor.h"
#include "support/records/lvxinfovariant.h"
#include "support/variantholder.h"
#include "support/wstring.h"
#include "support/xmltext.h"

#include <algorithm>
#include <cstdio>

namespace {

// Goes with S_FALSE: there were no tasks to ask about, or none was left for the document.
constexpr LONG StatusEmptyTaskList = 4;
// Goes with E_FAIL when the request object could not be made, so nothing was sent.
constexpr LONG StatusNoResources = -202;

// The length comes from the BSTR itself, so an embedded NUL does not cut the text, and NULL gives
// an empty one.
std::u16string Text(const LvBstr& text)
{
    return text.Get() != NULL ? std::u16string(text.Get(), SysStringLen(text.Get())) : std::u16string();
}

// Only A to Z are folded, whatever the locale: "TaskID" equals "taskid", while accented letters
// must match exactly.
std::u16string LowerText(std::u16string text)
{
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    return text;
}

bool EqualNoCase(const std::u16string& a, const std::u16string& b) { return LowerText(a) == LowerText(b); }

// The element children of a node, in order, held.
std::vector<LvComPtr<IXMLDOMElement>> ChildElements(IXMLDOMNode* node)
{
    std::vector<LvComPtr<IXMLDOMElement>> Elements;
    LvComPtr<IXMLDOMNodeList> Children;
    if (node == NULL || FAILED(node->get_childNodes(Children.Put())) || !Children)
        return Elements;
    LONG Length = 0;
    Children->get_length(&Length);
    for (LONG I = 0; I < Length; I++) {
        LvComPtr<IXMLDOMNode> Child;
        if (Children->get_item(I, Child.Put()) != S_OK || !Child)
            continue;
        LvComPtr<IXMLDOMElement> Element;
        // Text nodes and comments have no IXMLDOMElement and drop out here, so white space between
        // the elements of a reply does no harm.
        if (SUCCEEDED(Child->QueryInterface(IID_IXMLDOMElement, Element.PutVoid())) && Element)
            Elements.push_back(std::move(Element));
    }
    return Elements;
}

std::u16string TagName(IXMLDOMElement* element)
{
    LvBstr Name;
    element->get_tagName(Name.Put());
    return Text(Name);
}

// The DOM gives the text of the node and its descendants run together, so an element with children
// does not come out empty.
std::u16string ElementText(IXMLDOMNode* node)
{
    LvBstr Value;
    node->get_text(Value.Put());
    return Text(Value);
}

std::u16string ElementXml(IXMLDOMNode* node)
{
    LvBstr Value;
    node->get_xml(Value.Put());
    return Text(Value);
}

// The text of the first child element of that name (without case); empty
// when there is none.
std::u16string ChildText(IXMLDOMNode* node, const char16_t* name)
{
    std::vector<LvComPtr<IXMLDOMElement>> Children = ChildElements(node);
    std::u16string Found;
    for (const LvComPtr<IXMLDOMElement>& Child : Children) {
        // Only direct children count, and the first match ends the search even when its text is
        // empty.
        if (EqualNoCase(TagName(Child.Get()), name)) {
            Found = ElementText(Child.Get());
            break;
        }
    }
    Children.clear();
    return Found;
}

void AddAttribute(UserTaskInfo& task, const std::u16string& name, const std::u16string& value)
{
    task.Attributes.emplace_back(name, value);
}

std::u16string Escaped(const std::u16string& text)
{
    WString Out;
    XmlText_AppendEscaped(Out, text.c_str());
    return Out.GetText() != NULL ? std::u16string(Out.GetText()) : std::u16string();
}

// The format must hold exactly two string places, filled in the order a, b.
std::u16string Formatted(const char16_t* format, const std::u16string& a, const std::u16string& b)
{
    WString Out;
    Out.Format(format, a.c_str(), b.c_str());
    return Out.GetText() != NULL ? std::u16string(Out.GetText()) : std::u16string();
}

// The multi-valued text property of the item's property block, its old
// values cleared first.
HRESULT PutTextValues(CItemObj* item, const WCHAR* name, const std::vector<std::u16string>& values)
{
    // The values live in the item's property block; an item without one cannot take them.
    LvxInfoEditor* Editor = item->m_infoBlock != NULL ? LvxInfoEditor_Open(item->m_infoBlock) : NULL;
    if (Editor == NULL)
        return E_UNEXPECTED;
    LvxProperty* Property = LvxInfoEditor_FindProperty(Editor, name);
    if (Property == NULL)
        Property = LvxInfoEditor_NewProperty(Editor, name);
    HRESULT Hr = E_OUTOFMEMORY;
    if (Property != NULL) {
        // Old values go before new ones are appended, or a second request would pile its tasks
        // onto the first one's. The type is written even when values is empty, so the property
        // then stays as a multi-valued text without values.
        LvxInfoEditor_ClearValues(Editor, Property);
        LvxValueList* Types = LvxInfoEditor_AddProperty(Editor, Property, LvxGroupType);
        if (Types != NULL && LvxInfoEditor_AddInt(Editor, Types, (LONG)(LvxTypeString | LvxMultiValued)))
            Hr = S_OK;
    }
    for (size_t I = 0; SUCCEEDED(Hr) && I < values.size(); I++) {
        LvVariant Value;
        Value.Get()->vt = VT_BSTR;
        Value.Get()->bstrVal = SysAllocStringLen(values[I].data(), (UINT)values[I].size());
        Hr = Value.Get()->bstrVal != NULL
                 ? LvxInfoEditor_AppendValuesFromVariant(Editor, Property, LvxTypeString, Value.Get())
                 : E_OUTOFMEMORY;
    }
    // The block is written back only once each value is in; a failure on the way skips this step.
    // The editor is closed either way.
    if (SUCCEEDED(Hr))
        Hr = LvxInfoEditor_Serialise(Editor, &item->m_infoBlock);
    LvxInfoEditor_Close(Editor);
    // Other success codes become S_OK here.
    return FAILED(Hr) ? Hr : S_OK;
}

// The two properties run in parallel: value N of one is the XML and value N of the other the text
// of the same task. If the second put fails, the first is already stored.
HRESULT StoreTasks(CItemObj* item, const WCHAR* xmlName, const WCHAR* textName, const std::vector<UserTaskInfo>& tasks)
{
    std::vector<std::u16string> Xml, Texts;
    for (const UserTaskInfo& Task : tasks) {
        Xml.push_back(Task.Xml);
        Texts.push_back(Task.ToText());
    }
    HRESULT Hr = PutTextValues(item, xmlName, Xml);
    return FAILED(Hr) ? Hr : PutTextValues(item, textName, Texts);
}

// Submits a request and gives the reply's XML document element.
HRESULT SubmitForXml(IGatewayHandler* handler, CItemObj* item, IClientRequest* request, IXMLDOMElement** root,
                     LONG* status)
{
    *root = NULL;
    *status = 0;
    HRESULT Hr = LvGuardedRequest(status, [&]() { return handler->Submit(request, status); });
    // The status is copied to the item before any return, so the item also shows why a request
    // failed. It is copied again below, since LvReplyRoot gets the same status to fill.
    item->m_operationStatus = *status;
    if (FAILED(Hr))
        return Hr;
    // The call went through but left a status other than 0. Callers get E_FAIL and find the reason
    // in status.
    if (*status != 0)
        return E_FAIL;
    Hr = LvReplyRoot(handler, item, root, status);
    item->m_operationStatus = *status;
    return Hr;
}

HRESULT NewRequest(CItemObj* item, bool, const std::u16string& body, IClientRequest** request)
{
    VARIANT Depth;
    VariantInit(&Depth);
    Depth.vt = VT_I4;
    // Depth 0 asks for properties of the item itself and not of its children.
    Depth.lVal = 0;
    return LvNewPropfindRequest(item, Depth, body.c_str(), request);
}

// POST "PROPPATCH/<the item's handle>" with the XML body and no Depth.
HRESULT NewPatchRequest(CItemObj* item, const std::u16string& body, IClientRequest** request)
{
    *request = NULL;
    LvComPtr<IClientRequest> Request;
    if (FAILED(CoCreateInstance(CLSID_ClientRequest, NULL, CLSCTX_INPROC_SERVER, IID_IClientRequest,
                                Request.PutVoid())))
        return E_FAIL;
    LvBstr Handle;
    item->get_Handle(Handle.Put());
    std::u16string Path = u"PROPPATCH/" + Text(Handle);
    Handle.Reset();
    LvBstr Method, Uri, Body;
    Method.Attach(SysAllocString(u"POST"));
    Uri.Attach(SysAllocString(Path.c_str()));
    Body.Attach(SysAllocString(body.c_str()));
    // The three allocations are checked together. Each later step runs only while Hr is good, so
    // the first failure skips the rest and still reaches the clean-up.
    HRESULT Hr = Method.Get() != NULL && Uri.Get() != NULL && Body.Get() != NULL ? S_OK : E_OUTOFMEMORY;
    if (SUCCEEDED(Hr))
        Hr = Request->put_Method(Method.Get());
    if (SUCCEEDED(Hr))
        Hr = Request->put_RequestURI(Uri.Get());
    LvComPtr<IDispatch> ContentDispatch;
    LvComPtr<IContentData> Content;
    if (SUCCEEDED(Hr))
        Hr = Request->get_ContentData(ContentDispatch.Put());
    // The content comes as a plain IDispatch and has to be asked for IContentData; success without
    // an object is turned into an error, since the calls below need one.
    if (SUCCEEDED(Hr))
        Hr = ContentDispatch.Get() != NULL ? ContentDispatch->QueryInterface(IID_IContentData, Content.PutVoid())
                                       : E_UNEXPECTED;
    if (SUCCEEDED(Hr)) {
        VARIANT Default;
        VariantInit(&Default);
        Hr = Content->DeclareXML(Default, Default);
    }
    if (SUCCEEDED(Hr))
        Hr = Content->put_Text(Body.Get());
    Method.Reset();
    Uri.Reset();
    Body.Reset();
    // On a failure request stays NULL, as set at the top, and the holder releases the half-made
    // object.
    LV_RETURN_IF_FAILED(Hr);
    *request = Request.Detach();
    return S_OK;
}

}  // namespace

// Gives one "name=value" line per fact, each ended by CR LF. Task 7 with the subject "Sign" starts
// "taskid=7", "subject=Sign", then its request type; these three lines come even when empty. The
// references follow, then the owner if it has a handle, then the attributes, whose values alone go
// through TStringEscaped.
std::u16string UserTaskInfo::ToText() const
{
    std::u16string Out = u"taskid=" + TaskId + u"\r\nsubject=" + Subject + u"\r\nrequesttype=" + RequestType + u"\r\n";
    for (const LvTaskRef& Ref : Refs)
        Out += u"lvref=" + Ref.Handle + u"; " + Ref.Display + u"\r\n";
    if (!Owner.Handle.empty())
        Out += u"owner=" + Owner.Handle + u"; " + Owner.Display + u"\r\n";
    for (const auto& Attribute : Attributes) {
        TStringEscaped Value(Attribute.second.c_str());
        Out += Attribute.first + u"=" + (Value.GetText() != NULL ? Value.GetText() : u"") + u"\r\n";
    }
    return Out;
}

bool LvReadTaskRef(IXMLDOMNode* node, LvTaskRef& ref)
{
    // Cleared first, so a false answer leaves an empty reference and nothing from an earlier use.
    ref = LvTaskRef();
    LvComPtr<IXMLDOMElement> Element;
    if (node == NULL || FAILED(node->QueryInterface(IID_IXMLDOMElement, Element.PutVoid())) || !Element)
        return false;
    {
        LvBstr Name(u"handle");
        LvVariant Handle;
        Element->getAttribute(Name.Get(), Handle.Put());
        Name.Reset();
        const VARIANT* Got = Handle.Get();
        // A missing attribute does not come as a BSTR, so it leaves the handle empty and the
        // reference is refused below.
        if (Got->vt == VT_BSTR && Got->bstrVal != NULL)
            ref.Handle.assign(Got->bstrVal, SysStringLen(Got->bstrVal));
    }
    if (ref.Handle.empty())
        return false;
    std::u16string Display = ChildText(Element.Get(), u"displayname");
    std::u16string User = ChildText(Element.Get(), u"username");
    // The display name "Clerk" with the user name "clerk1" gives "Clerk [clerk1]"; without a user
    // name it stays "Clerk".
    ref.Display = User.empty() ? Display : Formatted(u"%s [%s]", Display, User);
    return true;
}

// Tasks are appended to what the vector already holds. A NULL or empty list adds nothing and is
// still S_OK. A field with no member of its own becomes an attribute under its tag name, spelled
// as in the reply.
HRESULT LvParseTaskList(IXMLDOMNode* taskList, std::vector<UserTaskInfo>& tasks)
{
    std::vector<LvComPtr<IXMLDOMElement>> Children = ChildElements(taskList);
    for (const LvComPtr<IXMLDOMElement>& Child : Children) {
        if (!EqualNoCase(TagName(Child.Get()), u"task"))
            continue;
        UserTaskInfo Task;
        Task.Xml = ElementXml(Child.Get());
        std::vector<LvComPtr<IXMLDOMElement>> Fields = ChildElements(Child.Get());
        for (const LvComPtr<IXMLDOMElement>& Field : Fields) {
            std::u16string Name = TagName(Field.Get());
            if (EqualNoCase(Name, u"taskid"))
                Task.TaskId = ElementText(Field.Get());
            else if (EqualNoCase(Name, u"subject"))
                Task.Subject = ElementText(Field.Get());
            else if (EqualNoCase(Name, u"requesttype"))
                Task.RequestType = ElementText(Field.Get());
            else
                AddAttribute(Task, Name, ElementText(Field.Get()));
        }
        Fields.clear();
        tasks.push_back(std::move(Task));
    }
    Children.clear();
    return S_OK;
}

// Reads the answer to an attribute request, where references and the owner are elements with a
// handle. Like LvParseTaskList it appends. Fields other than the four tested below become
// attributes, in the order they come.
HRESULT LvParseTaskAttributes(IXMLDOMNode* answer, std::vector<UserTaskInfo>& tasks)
{
    std::vector<LvComPtr<IXMLDOMElement>> Children = ChildElements(answer);
    for (const LvComPtr<IXMLDOMElement>& Child : Children) {
        if (!EqualNoCase(TagName(Child.Get()), u"task"))
            continue;
        UserTaskInfo Task;
        Task.Xml = ElementXml(Child.Get());
        std::vector<LvComPtr<IXMLDOMElement>> Fields = ChildElements(Child.Get());
        for (const LvComPtr<IXMLDOMElement>& Field : Fields) {
            std::u16string Name = TagName(Field.Get());
            LvTaskRef Ref;
            if (EqualNoCase(Name, u"taskid")) {
                Task.TaskId = ElementText(Field.Get());
            } else if (EqualNoCase(Name, u"isprivate")) {
                // The element's presence is the mark: an empty one also gives "1".
                AddAttribute(Task, u"isprivate", u"1");
            } else if (EqualNoCase(Name, u"lvref")) {
                if (LvReadTaskRef(Field.Get(), Ref))
                    Task.Refs.push_back(Ref);
            } else if (EqualNoCase(Name, u"owner")) {
                std::vector<LvComPtr<IXMLDOMElement>> Refs = ChildElements(Field.Get());
                for (const LvComPtr<IXMLDOMElement>& Candidate : Refs) {
                    if (EqualNoCase(TagName(Candidate.Get()), u"lvref")) {
                        LvReadTaskRef(Candidate.Get(), Task.Owner);
                        // Only the first reference inside the owner is looked at. If it has no
                        // handle, the owner stays empty and ToText leaves its line out.
                        break;
                    }
                }
                Refs.clear();
            } else {
                AddAttribute(Task, Name, ElementText(Field.Get()));
            }
        }
        Fields.clear();
        tasks.push_back(std::move(Task));
    }
    Children.clear();
    return S_OK;
}

// Fills gaps in the listed tasks from the answers; what a listed task already has wins. Tasks are
// matched by their exact id, and an answer for an id that is not listed is ignored. The task's Xml
// stays as it was.
void LvMergeTaskAnswers(std::vector<UserTaskInfo>& listed, const std::vector<UserTaskInfo>& answered)
{
    for (const UserTaskInfo& Answer : answered) {
        for (UserTaskInfo& Task : listed) {
            if (Task.TaskId != Answer.TaskId)
                continue;
            if (Task.Subject.empty())
                Task.Subject = Answer.Subject;
            if (Task.RequestType.empty())
                Task.RequestType = Answer.RequestType;
            if (Task.Owner.Handle.empty())
                Task.Owner = Answer.Owner;
            for (const auto& Attribute : Answer.Attributes) {
                // Attribute names are compared with case. A listed "status" of "2" stays "2"
                // against an answer of "3"; an empty one becomes "3"; a missing one is added at
                // the end.
                auto Same = std::find_if(Task.Attributes.begin(), Task.Attributes.end(),
                                         [&](const auto& Own) { return Own.first == Attribute.first; });
                if (Same == Task.Attributes.end())
                    Task.Attributes.push_back(Attribute);
                else if (Same->second.empty())
                    Same->second = Attribute.second;
            }
            for (const LvTaskRef& Ref : Answer.Refs) {
                // The handle identifies a reference, so one that is already there gains at most a
                // display text and is not doubled.
                auto Same = std::find_if(Task.Refs.begin(), Task.Refs.end(),
                                         [&](const LvTaskRef& Own) { return Own.Handle == Ref.Handle; });
                if (Same == Task.Refs.end())
                    Task.Refs.push_back(Ref);
                else if (Same->Display.empty())
                    Same->Display = Ref.Display;
            }
            // Only the first listed task with this id takes the answer.
            break;
        }
    }
}

void LvKeepRequestTasks(std::vector<UserTaskInfo>& tasks)
{
    // The order of the remaining tasks is kept. A task without a request type is dropped too.
    tasks.erase(std::remove_if(tasks.begin(), tasks.end(),
                               [](const UserTaskInfo& Task) { return !EqualNoCase(Task.RequestType, u"Request"); }),
                tasks.end());
}

void LvKeepTasksOfDocument(std::vector<UserTaskInfo>& tasks, const std::u16string& handle)
{
    tasks.erase(std::remove_if(tasks.begin(), tasks.end(),
                               [&](const UserTaskInfo& Task) {
                                   // One matching reference is enough to keep a task. A task
                                   // without references is dropped, since none_of is true for an
                                   // empty range.
                                   return std::none_of(Task.Refs.begin(), Task.Refs.end(),
                                                       [&](const LvTaskRef& Ref) { return Ref.Handle == handle; });
                               }),
                tasks.end());
}

// Asks each named property about the same tasks: two names and the tasks 7 and 9 give two
// elements, each listing the values 7 and 9.
HRESULT LvTaskAttributesBody(const std::vector<std::u16string>& names, const std::vector<UserTaskInfo>& tasks,
                             std::u16string& body)
{
    body = u"<propfind><prop>\r\n";
    for (const std::u16string& Name : names) {
        // The name becomes an element name, where escaping cannot help, so it must be a valid XML
        // name. On this return body holds only a beginning and must not be sent.
        if (!XmlText_IsName(Name.c_str()))
            return E_INVALIDARG;
        body += u"<" + Name + u">\r\n<attributes>\r\n<taskids>\r\n";
        for (const UserTaskInfo& Task : tasks)
            body += u"<value>" + Escaped(Task.TaskId) + u"</value>\r\n";
        body += u"</taskids>\r\n</attributes>\r\n</" + Name + u">";
    }
    body += u"</prop></propfind>\r\n";
    return S_OK;
}

HRESULT LvTaskUpdateBody(const std::u16string& action, const std::u16string& taskId, const std::u16string& status,
                         const std::u16string& comment, const std::u16string& isPrivate, std::u16string& body)
{
    // Cleared first, so a refusal leaves no old text behind. The task id and the action are
    // required; the action also has to be a valid name because it becomes an element.
    body.clear();
    if (taskId.empty() || action.empty() || !XmlText_IsName(action.c_str()))
        return E_INVALIDARG;
    // The comment travels as CDATA, so its markup characters need no escaping. Its element is sent
    // even when the comment is empty, unlike the status.
    WString Comment;
    XmlText_AppendCData(Comment, comment.c_str());
    body = u"<propertyupdate><set><prop>\r\n<" + action + u">\r\n<task>\r\n<taskid>" + Escaped(taskId) +
           u"</taskid>\r\n";
    if (!status.empty())
        body += u"<status>" + Escaped(status) + u"</status>\r\n";
    body += u"<comment>" + std::u16string(Comment.GetText() != NULL ? Comment.GetText() : u"") + u"</comment>\r\n";
    // Presence is the mark here too, as in LvParseTaskAttributes: "1" or "true" in any case sends
    // the element, while "0", "yes" or nothing leaves it out.
    if (isPrivate == u"1" || EqualNoCase(isPrivate, u"true"))
        body += u"<isprivate/>\r\n";
    body += u"</task>\r\n</" + action + u">\r\n</prop></set></propertyupdate>\r\n";
    return S_OK;
}

// Reads one field from the item property "LVXTaskUpdate " plus the name, first by the given type
// and then as text. The integer 42 gives "42" and a true boolean "1". A missing property gives an
// empty text, which LvTaskUpdateBody refuses for the task id and the action.
std::u16string LvTaskUpdateField(CItemObj* item, const WCHAR* name, LONG typeId)
{
    std::u16string PropName = std::u16string(u"LVXTaskUpdate ") + name;
    LvVariant Held;
    // Points at the VARIANT inside Held, so it shows the result of whichever call filled it last.
    const VARIANT* Value = Held.Get();
    std::u16string Result;
    bool Done = false;
    if (GetCustomProp(item, 0, (DWORD)typeId, PropName.c_str(), Held.Put()) == S_OK) {
        if (Value->vt == VT_I4) {
            WString Out;
            Out.Format(u"%d", (int)Value->lVal);
            Result = Out.GetText() != NULL ? Out.GetText() : u"";
            Done = true;
        } else if (Value->vt == VT_BOOL) {
            Result = Value->boolVal != VARIANT_FALSE ? u"1" : u"0";
            Done = true;
        }
    }
    // Emptied before the second call fills it again, so a value of another type from the first is
    // not left behind.
    Held.Reset();
    if (Done)
        return Result;
    // Otherwise the property as text.
    if (GetCustomProp(item, 0, LvxTypeString, PropName.c_str(), Held.Put()) == S_OK &&
        Value->vt == VT_BSTR && Value->bstrVal != NULL)
        Result.assign(Value->bstrVal, SysStringLen(Value->bstrVal));
    return Result;
}

int LvTaskEntryMatches(const UserTaskInfo& task, CItemObj* item)
{
    if (task.Refs.empty())
        return 0;
    LvBstr Handle;
    item->get_Handle(Handle.Put());
    // Only the first reference counts here, whereas LvKeepTasksOfDocument accepts a match at any
    // place.
    return task.Refs.front().Handle == Text(Handle) ? 1 : 0;
}

// Fetches the item's task list, stores it on the item and gives it in tasks. Parsing appends, so
// tasks already in the vector would be stored again along with the new ones.
HRESULT LoadTasks(IGatewayHandler* handler, CItemObj* item, bool onlyRequests,
                  std::vector<UserTaskInfo>& tasks, LONG* status)
{
    LvComPtr<IClientRequest> Request;
    if (FAILED(NewRequest(item, true, u"<propfind><prop><gettasks/></prop></propfind>\r\n", Request.Put()))) {
        *status = StatusNoResources;
        return E_FAIL;
    }
    LvComPtr<IXMLDOMElement> Root, List;
    HRESULT Hr = SubmitForXml(handler, item, Request.Get(), Root.Put(), status);
    if (FAILED(Hr))
        return Hr;
    Hr = LvFindElementPath(List.Put(), u"response/propstat/prop/gettasks", Root.Get());
    if (FAILED(Hr))
        return Hr;
    LvParseTaskList(List.Get(), tasks);
    // Stored before the filter below, so the item's two properties list the tasks of every request
    // type even when the caller wants requests only.
    Hr = StoreTasks(item, u"LVX Tasks.XML", u"LVX Tasks", tasks);
    if (FAILED(Hr))
        return Hr;
    if (onlyRequests)
        LvKeepRequestTasks(tasks);
    return S_OK;
}

HRESULT LvRequestTaskAttributes(CItemObj* item, IGatewayHandler* handler, const std::vector<std::u16string>& names,
                                std::vector<UserTaskInfo>& tasks, LONG* status)
{
    // Without task ids there is nothing to ask; S_FALSE tells the caller that no request was sent.
    if (tasks.empty()) {
        *status = StatusEmptyTaskList;
        item->m_operationStatus = *status;
        return S_FALSE;
    }
    std::u16string Body;
    HRESULT Hr = LvTaskAttributesBody(names, tasks, Body);
    if (FAILED(Hr)) {
        *status = LVOSTR_E_BADPARAM;
        return Hr;
    }
    LvComPtr<IClientRequest> Request;
    if (FAILED(NewRequest(item, true, Body, Request.Put()))) {
        *status = StatusNoResources;
        return E_FAIL;
    }
    LvComPtr<IXMLDOMElement> Root;
    Hr = SubmitForXml(handler, item, Request.Get(), Root.Put(), status);
    if (FAILED(Hr))
        return Hr;
    std::u16string Descriptions;
    for (const std::u16string& Name : names) {
        LvComPtr<IXMLDOMElement> Answer;
        // A property missing from the reply is passed over, and the other names still count. As
        // merging only fills gaps, an earlier name wins over a later one that answers the same
        // attribute.
        if (FAILED(LvFindElementPath(Answer.Put(), (u"response/propstat/prop/" + Name).c_str(), Root.Get())))
            continue;
        std::vector<UserTaskInfo> Answered;
        LvParseTaskAttributes(Answer.Get(), Answered);
        LvMergeTaskAnswers(tasks, Answered);
        Descriptions += ElementXml(Answer.Get());
    }
    // The answers' XML is stored as one value, run together in the order of names; the text
    // property below has one value per task instead.
    Hr = PutTextValues(item, u"LVX TaskDescriptions.XML", {Descriptions});
    if (FAILED(Hr))
        return Hr;
    std::vector<std::u16string> Texts;
    // Made after all merging, so each text joins what the list and the answers said.
    for (const UserTaskInfo& Task : tasks)
        Texts.push_back(Task.ToText());
    Hr = PutTextValues(item, u"LVX TaskDescriptions", Texts);
    return FAILED(Hr) ? Hr : S_OK;
}

HRESULT LvRequestTaskDocuments(IGatewayHandler* handler, CItemObj* document, CItemObj* item,
                               std::vector<UserTaskInfo>& tasks, LONG* status)
{
    HRESULT Hr = LvRequestTaskAttributes(item, handler, {u"gettaskdocuments"}, tasks, status);
    // This returns S_FALSE for an empty list as well as errors. Without a document the tasks stay
    // unfiltered.
    if (Hr != S_OK || document == NULL)
        return Hr;
    LvBstr Handle;
    document->get_Handle(Handle.Put());
    LvKeepTasksOfDocument(tasks, Text(Handle));
    Handle.Reset();
    // The descriptions name only the document's own tasks, not those the
    // attribute request answered for other documents.
    std::vector<std::u16string> Texts;
    for (const UserTaskInfo& Task : tasks)
        Texts.push_back(Task.ToText());
    // Replaces the texts that LvRequestTaskAttributes has just stored; the XML property keeps the
    // whole answer.
    Hr = PutTextValues(item, u"LVX TaskDescriptions", Texts);
    if (FAILED(Hr))
        return Hr;
    // Tested only after storing, so a document without tasks also clears the descriptions on the
    // item.
    if (tasks.empty()) {
        *status = StatusEmptyTaskList;
        item->m_operationStatus = *status;
        return S_FALSE;
    }
    return S_OK;
}

// Sends the update described by the item's own properties. S_FALSE means refused, by the check of
// the fields or by a status other than 0 after the submit; a failure code means the request could
// not be made or submitted. In each case the item's operation status has the reason.
HRESULT SaveTaskUpdate(CItemObj* item, IGatewayHandler* handler, LONG* status)
{
    std::u16string TaskId = LvTaskUpdateField(item, u"taskid", LvxTypeInteger);
    std::u16string Action = LvTaskUpdateField(item, u"action", 0);
    std::u16string State = LvTaskUpdateField(item, u"status", 0);
    std::u16string Comment = LvTaskUpdateField(item, u"comment", 0);
    std::u16string Private = LvTaskUpdateField(item, u"isprivate", LvxTypeBoolean);
    std::u16string Body;
    if (FAILED(LvTaskUpdateBody(Action, TaskId, State, Comment, Private, Body))) {
        *status = LVOSTR_E_BADPARAM;
        item->m_operationStatus = *status;
        return S_FALSE;
    }
    LvComPtr<IClientRequest> Request;
    HRESULT Hr = NewPatchRequest(item, Body, Request.Put());
    if (FAILED(Hr) || Request.Get() == NULL) {
        *status = StatusNoResources;
        item->m_operationStatus = *status;
        return E_FAIL;
    }
    *status = 0;
    Hr = LvGuardedRequest(status, [&]() { return handler->Submit(Request.Get(), status); });
    item->m_operationStatus = *status;
    if (FAILED(Hr) || *status != 0)
        return FAILED(Hr) ? Hr : S_FALSE;
    LvComPtr<IServerResponse> Response;
    LONG Code = 0;
    // The HTTP code is only extra information: when it cannot be read, m_errorCode keeps its value
    // and the update still counts as done.
    if (SUCCEEDED(handler->get_ServerResponse(Response.Put())) && Response.Get() != NULL &&
        SUCCEEDED(Response->get_HTTPResultCode(&Code)))
        item->m_errorCode = Code;
    *status = 0;
    return S_OK;
}
