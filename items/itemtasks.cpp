// The task loads of LVLoadProps2: a user's task list with the tasks'
// documents and attributes, kept in the user's item, in the document it
// was asked for or as its children; and a document's task descriptions,
// asked through the current user's item.
#include "items/enumobj.h"
#include "items/itembinding.h"
#include "items/itemcustom.h"
#include "items/itemfind.h"
#include "items/itemframe.h"
#include "items/taskrequests.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/lvxinfoblock.h"
#include "support/variantholder.h"

#include <string>
#include <vector>

// A task's fields as the item's "LVXTask" custom properties, its first
// document as the item's handle and title.
static HRESULT StoreTaskProps(CItemObj* item, const UserTaskInfo& task);

namespace {

constexpr LONG WithDocuments = 0x200;
constexpr LONG WithAttributes = 0x400;
constexpr LONG AsChildren = 0x800;

// Every attribute request; the documents come last, so that they can be
// left out when a document's own tasks were asked for already.
const std::vector<std::u16string>& AttributeNames()
{
    static const std::vector<std::u16string> Names{
        u"gettaskactions", u"gettaskcomments", u"gettaskdescriptions", u"gettasktypes",    u"gettaskstatus",
        u"gettaskowners",  u"gettaskduedates", u"gettaskbodies",       u"gettaskdocuments"};
    return Names;
}

// The tasks as the user's child list: one new item per task, bound as the
// user is.
HRESULT TasksAsChildren(CItemObj* user, const std::vector<UserTaskInfo>& tasks)
{
    LvComPtr<CEnumObj> Children;
    Children.Attach(CEnumObj::CEnumObjForItem(user, false));
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Children.Get());
    LvSetChildList(user, Children.Get());
    HRESULT Hr = S_OK;
    for (const UserTaskInfo& Task : tasks) {
        LvComPtr<IDispatch> Made;
        Hr = Children->newItem(Made.Put());
        if (FAILED(Hr) || !Made)
            break;
        CItemObj* Child = LvOwnItemOf(Made.Get());
        if (Child != NULL) {
            CopyServerBinding(user, static_cast<IItemObj*>(Child));
            Hr = StoreTaskProps(Child, Task);
        }
        Made.Reset();
        if (FAILED(Hr))
            break;
    }
    Children.Reset();
    return Hr;
}

}  // namespace

static HRESULT StoreTaskProps(CItemObj* item, const UserTaskInfo& task)
{
    HRESULT Hr = LvPutCustomText(item, u"LVXTask taskid", task.TaskId.c_str());
    if (SUCCEEDED(Hr))
        Hr = LvPutCustomText(item, u"LVXTask subject", task.Subject.c_str());
    if (SUCCEEDED(Hr))
        Hr = LvPutCustomText(item, u"LVXTask requesttype", task.RequestType.c_str());
    if (SUCCEEDED(Hr) && !task.Owner.Handle.empty())
        Hr = LvPutCustomText(item, u"LVXTask owner", (task.Owner.Display + u" (" + task.Owner.Handle + u")").c_str());
    for (size_t At = 0; SUCCEEDED(Hr) && At < task.Attributes.size(); At++)
        Hr = LvPutCustomText(item, (u"LVXTask " + task.Attributes[At].first).c_str(),
                             task.Attributes[At].second.c_str());
    if (SUCCEEDED(Hr) && !task.Refs.empty()) {
        LvBstr Handle, Title;
        Handle.Attach(SysAllocString(task.Refs.front().Handle.c_str()));
        Title.Attach(SysAllocString(task.Refs.front().Display.c_str()));
        Hr = Handle.Get() != NULL && Title.Get() != NULL ? item->put_Handle(Handle.Get()) : E_OUTOFMEMORY;
        if (SUCCEEDED(Hr))
            Hr = item->put_Title(Title.Get());
    }
    return FAILED(Hr) ? Hr : S_OK;
}

HRESULT CItemObj::LoadUserTasks(IGatewayHandler* handler, LONG flags, LONG* status)
{
    CItemObj* Referrer = m_referrerItem;
    std::vector<UserTaskInfo> Tasks;
    BeginGatewayRequest(handler, this);
    HRESULT Hr = LvGuardedRequest(status, [&]() {
        HRESULT Made = LoadTasks(handler, this, (flags & WithDocuments) != 0, Tasks, status);
        bool DocumentsAsked = false;
        if (Made == S_OK && (flags & WithDocuments) && (Referrer != NULL || !(flags & WithAttributes))) {
            Made = LvRequestTaskDocuments(handler, Referrer, this, Tasks, status);
            DocumentsAsked = Referrer != NULL;
        }
        if (Made == S_OK && (flags & WithAttributes)) {
            std::vector<std::u16string> Names = AttributeNames();
            if (DocumentsAsked)
                Names.pop_back();
            Made = LvRequestTaskAttributes(this, handler, Names, Tasks, status);
        }
        if (Made == S_OK && Referrer != NULL)
            for (const UserTaskInfo& Task : Tasks)
                if (LvTaskEntryMatches(Task, Referrer) && FAILED(Made = StoreTaskProps(Referrer, Task)))
                    break;
        if (SUCCEEDED(Made) && (flags & AsChildren))
            Made = TasksAsChildren(this, Tasks);
        return Made;
    });
    HRESULT Ended = EndGatewayRequest(this, handler);
    if (SUCCEEDED(Hr) && FAILED(Ended))
        Hr = Ended;
    *status = m_operationStatus;
    return LvRequestResult(Hr, *status);
}

HRESULT CItemObj::LoadTaskDescriptions(IGatewayHandler* handler, LONG flags, LONG* status)
{
    LvComPtr<IDispatch> Server;
    LONG Error = 0;
    LV_RETURN_HR_IF(E_UNEXPECTED, FAILED(GetServerMap(this, Server.Put(), &Error)) || !Server);
    LvVariant Made;
    HRESULT Hr;
    {
        LvVariant Handle;
        Handle.Get()->vt = VT_BSTR;
        Handle.Get()->bstrVal = SysAllocString(u"ThisUser");
        Hr = Dispatch_CallByName(Server.Get(), u"CreateObject", DISPATCH_METHOD, {*Handle.Get()}, Made.Put());
    }
    Server.Reset();
    // The user's item lives as long as Made holds it.
    CItemObj* User = SUCCEEDED(Hr) && Made.Get()->vt == VT_DISPATCH ? LvOwnItemOf(Made.Get()->pdispVal) : NULL;
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, User);
    // This item itself, not a copy, is the referrer: the tasks it matches
    // store their fields in it.
    AddRef();
    if (User->m_referrerItem != NULL)
        User->m_referrerItem->Release();
    User->m_referrerItem = this;
    User->m_gatewayMode = m_gatewayMode;
    Hr = User->LoadPropsFromServer(handler, flags & ~AsChildren, status);
    m_operationStatus = User->m_operationStatus;
    m_errorCode = User->m_errorCode;
    if (Hr == S_OK && *status == 0) {
        LvVariant Texts;
        HRESULT Read = GetCustomProp(User, 0, LvxTypeString | LvxMultiValued, u"LVX TaskDescriptions", Texts.Put());
        if (Read != S_OK || FAILED(PutCustomProp(this, 0, LvxTypeString | LvxMultiValued, u"LVX TaskDescriptions",
                                                 Texts.Get()))) {
            *status = LVOSTR_E_PROPSNOTFOUND;
            m_operationStatus = *status;
            Hr = S_FALSE;
        }
    }
    // The user's item holds this item as its referrer: the link goes
    // before the user's item does.
    User->put_ReferrerItemObject(NULL);
    Made.Reset();
    return Hr;
}
