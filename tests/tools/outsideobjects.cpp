// The gateway's outside objects as test doubles, in one in-process server:
// the status object keeps what it is given and, when told the user
// cancelled, sets Canceled and posts the cancel code to the event window; the error report object keeps
// its texts and shows nothing, reporting a message box unless silent; the
// default name-conflict resolver decides by its force switches; the change
// notifier appends each announcement and the end of each edit hand-over as
// a line to C:\IpcChangeNotifier.log, answers the hand-over's state from
// C:\IpcChangeNotifier.state, and queues each announcement as a namespace
// event for the windows of this process registered with it, posting each
// its message;
// the network-credential prompt notes each prompt in
// C:\CredentialPrompt.log and answers with the user name and password of
// C:\CredentialPrompt.answer (two lines; none: cancelled);
// the mail conversion object writes a message file that lists what the mail
// item gave it and notes each call in C:\LvMapiPropParser.log; the message
// reader (mailreaderdouble.cpp) reads ".eml" files; the permissions control
// (permissionsdouble.cpp) notes what its page gives it; the comment editor
// (commenteditordouble.cpp) asks for the comment in a dialog.
#include "lvgateway.h"
#include "gateway/objects/mailconverter.h"
#include "mailreaderdouble.h"
#include "commenteditordouble.h"
#include "permissionsdouble.h"
#include "vtabledouble.h"
#include "outside.h"

#include "support/classfactory.h"
#include "support/dispatch.h"
#include "support/dispatchroot.h"
#include "support/records/lvxinfoeditor.h"
#include "support/wstring.h"
#include "win32/win32window.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The conversion double's own class, found by the conversion object's ProgID.
const CLSID MapiPropParserClass = {0x6D2E41A7, 0x58C3, 0x4E0B, {0x9A, 0x61, 0x2F, 0x7C, 0x03, 0xB4, 0xD8, 0x15}};

// A line appended to a log file of the root.
HRESULT AppendLine(const WCHAR* path, WString& line)
{
    // OPEN_ALWAYS creates the log with its first line and keeps what an existing one holds.
    // Readers may have the file open meanwhile, but no second writer: a call that meets another
    // open write handle gets E_FAIL.
    HANDLE File = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return E_FAIL;
    LARGE_INTEGER End;
    End.QuadPart = 0;
    // A newly opened file is positioned at its start, so without this move each line would
    // overwrite the log's beginning.
    SetFilePointerEx(File, End, NULL, FILE_END);
    const char* Bytes = line.GetNarrow();
    DWORD Written = 0;
    // The text is written in its narrow form without the closing zero. When that form cannot be
    // had nothing is written, and the handle is still closed before E_FAIL is returned.
    BOOL Ok = Bytes != NULL && WriteFile(File, Bytes, (DWORD)strlen(Bytes), &Written, NULL);
    CloseHandle(File);
    return Ok ? S_OK : E_FAIL;
}

// An automation object without type information: its members go by name alone.
template <const IID& Iid> class NamedOnlyDispatch : public MyIUnknownImpl2<IDispatch, Iid> {
public:
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (count == NULL)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info != NULL)
            *info = NULL;
        return E_NOTIMPL;
    }
};

// The status object has no type library: its names are its own, every
// property keeps what was put, and ShowDialog, ShowProgress, Cancel and
// HideDialog (DialogShown back to 0) are its methods.
class CStatusObjDouble : public NamedOnlyDispatch<IID_IStatusObj> {
public:
    // The order of these names fixes the dispatch ids, since an id is a name's position plus one:
    // CanReportNetworkStatus is 1, DialogShown 4, IconPath 12 and Title 15. A client cannot add a
    // property, because a name that is not listed here gets no id.
    CStatusObjDouble()
    {
        for (const WCHAR* Name : {u"CanReportNetworkStatus", u"CanReportNetworkProgress"})
            Number(Name, 1);
        for (const WCHAR* Name : {u"CreateThread", u"DialogShown", u"ProgressShown", u"GatewayEventWindow",
                                  u"CancelCode", u"Progress", u"ParentWindow", u"TopMostDialog", u"Canceled"})
            Number(Name, 0);
        for (const WCHAR* Name : {u"IconPath", u"text", u"SubText", u"Title"}) {
            VARIANT Empty;
            VariantInit(&Empty);
            Empty.vt = VT_BSTR;
            Empty.bstrVal = SysAllocString(u"");
            // Store makes its own copy of the value, so the local string is freed right after it.
            Store(Name, Empty);
            VariantClear(&Empty);
        }
    }
    ~CStatusObjDouble() override
    {
        for (auto& Entry : m_values)
            VariantClear(&Entry.second);
    }

    BOOL FindInterface(REFIID riid, void** out) override
    {
        // The base is set up with IID_IStatusObj, so a request for plain IDispatch is answered
        // here. Automation clients that know nothing of the status interface ask for that one.
        if (riid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            return TRUE;
        }
        return MyIUnknownImpl2<IDispatch, IID_IStatusObj>::FindInterface(riid, out);
    }
    // Takes one name per call, so named arguments cannot be looked up. The comparison ignores
    // case, and the properties are searched before the methods.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (count != 1 || names == NULL || ids == NULL)
            return DISP_E_UNKNOWNNAME;
        for (size_t Index = 0; Index < m_names.size(); Index++)
            if (_wcsicmp(names[0], (const WCHAR*)m_names[Index].c_str()) == 0) {
                ids[0] = (DISPID)Index + 1;
                return S_OK;
            }
        for (size_t Index = 0; Index < MethodCount; Index++)
            if (_wcsicmp(names[0], Methods[Index]) == 0) {
                ids[0] = MethodBase + (DISPID)Index;
                return S_OK;
            }
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override
    {
        // The methods have ids from 0x100 on, clear of the fifteen property ids. ShowDialog is
        // 0x100, ShowProgress 0x101 and HideDialog 0x103; the remaining id, 0x102, is Cancel and
        // takes the last branch. The order must match the Methods array.
        if (id >= MethodBase && id < MethodBase + (DISPID)MethodCount) {
            if (id == MethodBase)
                Number(u"DialogShown", 1);
            else if (id == MethodBase + 1)
                Number(u"ProgressShown", 1);
            else if (id == MethodBase + 3)
                Number(u"DialogShown", 0);
            else
                return Cancel();
            return S_OK;
        }
        // Checked before the id is used as an index: ids start at 1, so 0 and negative ones such
        // as DISPID_VALUE end here too.
        if (id < 1 || (size_t)id > m_names.size())
            return DISP_E_MEMBERNOTFOUND;
        VARIANT& Value = m_values[m_names[(size_t)id - 1]];
        // A put replaces the value together with its type, without converting it: text put into
        // Progress is read back as text. Only NumberOf converts, at the moment a number is needed.
        if (flags & DISPATCH_PROPERTYPUT) {
            if (params == NULL || params->cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            VariantClear(&Value);
            return VariantCopy(&Value, &params->rgvarg[0]);
        }
        return result != NULL ? VariantCopy(result, &Value) : S_OK;
    }

private:
    static constexpr DISPID MethodBase = 0x100;
    static constexpr size_t MethodCount = 4;
    static constexpr const WCHAR* Methods[MethodCount] = {u"ShowDialog", u"ShowProgress", u"Cancel", u"HideDialog"};

    // Adds a name the first time it is seen and replaces its value after that, so a name is in
    // m_names once and its position, hence its id, does not move. The value is copied and stays
    // the caller's to clear.
    void Store(const WCHAR* name, const VARIANT& value)
    {
        std::u16string Key = name;
        if (m_values.find(Key) == m_values.end()) {
            m_names.push_back(Key);
            VariantInit(&m_values[Key]);
        }
        VariantClear(&m_values[Key]);
        VariantCopy(&m_values[Key], &value);
    }
    // Numbers are kept as VT_I8, which is wide enough for a window handle on a 64-bit system.
    void Number(const WCHAR* name, LONGLONG value)
    {
        VARIANT Value;
        VariantInit(&Value);
        Value.vt = VT_I8;
        Value.llVal = value;
        Store(name, Value);
    }
    // Clients may have put the number in another type, even as text: "1025" is read as 1025. What
    // cannot be converted counts as 0, which Cancel takes as not set.
    LONGLONG NumberOf(const WCHAR* name)
    {
        VARIANT Value;
        VariantInit(&Value);
        if (FAILED(VariantChangeType(&Value, &m_values[name], 0, VT_I8)))
            return 0;
        return Value.llVal;
    }
    // The user's cancel: Canceled is set, and the cancel code goes to the
    // event window, as the gateway relies on.
    HRESULT Cancel()
    {
        // Set before the message is posted, so that a window handling the cancel code already
        // finds Canceled at 1. It stays set when there is no window or code to post, in which case
        // the answer is S_FALSE.
        Number(u"Canceled", 1);
        HWND Window = (HWND)(INT_PTR)NumberOf(u"GatewayEventWindow");
        UINT Code = (UINT)NumberOf(u"CancelCode");
        if (Window == NULL || Code == 0)
            return S_FALSE;
        return PostMessageW(Window, Code, 0, 0) ? S_OK : E_FAIL;
    }

    // The names in the order of their ids. Nothing removes an entry, so an id once handed out
    // stays valid as long as the object lives.
    std::vector<std::u16string> m_names;
    std::map<std::u16string, VARIANT> m_values;
};

typedef MyIDispatchImpl<IErrorReportObj, IID_IErrorReportObj, LIBID_LVGATEWAYLib> ErrorReportBase;

// Saved and loaded through IPersistStream (its status, error code and
// phrase), as the item views carry a report from their worker thread.
class CErrorReportDouble : public ErrorReportBase, public IPersistStream {
public:
    // Gives back the references that Init took on the four objects.
    ~CErrorReportDouble() override
    {
        for (IDispatch* Held : m_parts)
            if (Held != NULL)
                Held->Release();
    }

    // Both base classes bring their own copy of the IUnknown methods. These three forwards join
    // them, so that a pointer to either interface works on the same reference count and finds the
    // same interfaces.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override { return ErrorReportBase::QueryInterface(riid, ppvObject); }
    ULONG AddRef() override { return ErrorReportBase::AddRef(); }
    ULONG Release() override { return ErrorReportBase::Release(); }
    BOOL FindInterface(REFIID riid, void** out) override
    {
        // The second base has its own place in the object, so the pointer has to be cast to it
        // before it is stored. IPersist is the base of IPersistStream, and the same pointer serves
        // for both.
        if (riid == IID_IPersistStream || riid == IID_IPersist) {
            *out = static_cast<IPersistStream*>(this);
            return TRUE;
        }
        return ErrorReportBase::FindInterface(riid, out);
    }
    HRESULT GetClassID(CLSID* pClassID) override
    {
        if (pClassID == NULL)
            return E_POINTER;
        *pClassID = CLSID_ErrorReportObj;
        return S_OK;
    }
    // The report says it is unchanged whatever was put into it; Save does not ask and writes in
    // any case.
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* pStm) override
    {
        // The stream starts with three LONGs, the status, the error code and the phrase's length
        // in characters, followed by the phrase without a closing zero. Save writes the same
        // layout, so the two have to be changed together.
        LONG Numbers[3] = {};
        ULONG Read = 0;
        // The length comes from the stream and sizes the buffer below, so it is checked first:
        // negative values and those above 65536 characters are refused.
        if (pStm == NULL || FAILED(pStm->Read(Numbers, sizeof Numbers, &Read)) || Read != sizeof Numbers ||
            Numbers[2] < 0 || Numbers[2] > 0x10000)
            return E_FAIL;
        std::u16string Phrase((size_t)Numbers[2], u'\0');
        ULONG Bytes = (ULONG)Numbers[2] * sizeof(WCHAR);
        if (Bytes != 0 && (FAILED(pStm->Read(Phrase.data(), Bytes, &Read)) || Read != Bytes))
            return E_FAIL;
        // The fields are set only after both reads have succeeded, so a stream that ends early
        // leaves the report as it was.
        m_status = Numbers[0];
        m_error = Numbers[1];
        return m_phrase.Assign(Phrase.c_str()) ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override
    {
        // For status 404, error 5 and the phrase "Gone" the numbers are 404, 5 and 4, and 8 bytes
        // of text follow. An empty phrase writes the twelve bytes of the numbers alone. The other
        // texts and the four objects are not saved.
        const WCHAR* Phrase = m_phrase.IsEmpty() ? u"" : m_phrase.GetText();
        LONG Numbers[3] = {m_status, m_error, (LONG)std::char_traits<char16_t>::length(Phrase)};
        ULONG Written = 0;
        if (pStm == NULL || FAILED(pStm->Write(Numbers, sizeof Numbers, &Written)))
            return E_FAIL;
        return Numbers[2] != 0 ? pStm->Write(Phrase, (ULONG)Numbers[2] * sizeof(WCHAR), &Written) : S_OK;
    }
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override { return E_NOTIMPL; }

    HRESULT Init(IDispatch* request, IDispatch* response, IDispatch* settings, IDispatch* access) override
    {
        // The places in this array are the indexes that get_ClientRequest, get_ServerResponse,
        // get_GatewaySettings and get_LVAccessData pass to Part.
        IDispatch* Given[4] = {request, response, settings, access};
        for (int Index = 0; Index < 4; Index++) {
            // The new object is held before the old one is released. Given the same object again,
            // the other order could destroy it in between. NULL is accepted and empties the place.
            if (Given[Index] != NULL)
                Given[Index]->AddRef();
            if (m_parts[Index] != NULL)
                m_parts[Index]->Release();
            m_parts[Index] = Given[Index];
        }
        return S_OK;
    }
    HRESULT SetErrorInfo(BSTR command, BSTR type, BSTR phrase, BSTR logFile) override
    {
        // The texts are assigned from left to right and the first failure ends the chain, so after
        // E_OUTOFMEMORY the earlier texts are already the new ones.
        return m_command.Assign(command) && m_type.Assign(type) && m_phrase.Assign(phrase) &&
                       m_logFile.Assign(logFile)
                   ? S_OK
                   : E_OUTOFMEMORY;
    }
    // Tells what the last Report or ShowDialog would have shown, and is ERRDISP_NONE before the
    // first of them. Changing Silent later does not alter it until one of the two is called again.
    HRESULT get_ErrorDisplayType(LVX_ERRDISP* value) override { return Out(value, m_display); }
    HRESULT Report() override { return Shown(); }
    HRESULT ShowDialog(VARIANT details) override { return Shown(); }
    HRESULT get_Silent(LONG* value) override { return Out(value, m_silent); }
    HRESULT put_Silent(LONG value) override { return In(m_silent, value); }
    HRESULT get_ErrorDescription(BSTR* value) override { return Text(m_description, value); }
    HRESULT put_ErrorDescription(BSTR value) override { return m_description.Assign(value) ? S_OK : E_OUTOFMEMORY; }
    HRESULT get_ErrorPhrase(BSTR* value) override { return Text(m_phrase, value); }
    HRESULT put_ErrorPhrase(BSTR value) override { return m_phrase.Assign(value) ? S_OK : E_OUTOFMEMORY; }
    HRESULT get_ErrorType(BSTR* value) override { return Text(m_type, value); }
    HRESULT put_ErrorType(BSTR value) override { return m_type.Assign(value) ? S_OK : E_OUTOFMEMORY; }
    HRESULT get_AttemptedCommand(BSTR* value) override { return Text(m_command, value); }
    HRESULT put_AttemptedCommand(BSTR value) override { return m_command.Assign(value) ? S_OK : E_OUTOFMEMORY; }
    HRESULT get_LogFile(BSTR* value) override { return Text(m_logFile, value); }
    HRESULT put_LogFile(BSTR value) override { return m_logFile.Assign(value) ? S_OK : E_OUTOFMEMORY; }
    HRESULT get_ClientRequest(IDispatch** value) override { return Part(0, value); }
    HRESULT get_ServerResponse(IDispatch** value) override { return Part(1, value); }
    HRESULT get_GatewaySettings(IDispatch** value) override { return Part(2, value); }
    HRESULT get_LVAccessData(IDispatch** value) override { return Part(3, value); }
    HRESULT get_GatewayInternalUse(LONG* value) override { return Out(value, m_internal); }
    HRESULT put_GatewayInternalUse(LONG value) override { return In(m_internal, value); }
    HRESULT get_StatusCode(LONG* value) override { return Out(value, m_status); }
    HRESULT put_StatusCode(LONG value) override { return In(m_status, value); }
    HRESULT get_errorCode(LONG* value) override { return Out(value, m_error); }
    HRESULT put_errorCode(LONG value) override { return In(m_error, value); }

private:
    // One template serves the LONG properties and the display type alike, as T must come out the
    // same from the pointer and the value.
    template <typename T> static HRESULT Out(T* out, T value)
    {
        if (out == NULL)
            return E_POINTER;
        *out = value;
        return S_OK;
    }
    static HRESULT In(LONG& field, LONG value)
    {
        field = value;
        return S_OK;
    }
    static HRESULT Text(const WString& text, BSTR* out)
    {
        if (out == NULL)
            return E_POINTER;
        *out = SysAllocString(text.IsEmpty() ? u"" : text.GetText());
        return *out != NULL ? S_OK : E_OUTOFMEMORY;
    }
    // The caller gets a reference of its own and has to release it. A place that Init left empty
    // is answered with NULL and S_OK, not with an error.
    HRESULT Part(int index, IDispatch** out)
    {
        if (out == NULL)
            return E_POINTER;
        *out = m_parts[index];
        if (*out != NULL)
            (*out)->AddRef();
        return S_OK;
    }
    // The silent switch is read at the time of the report, so put_Silent has to come before it to
    // have an effect.
    HRESULT Shown()
    {
        m_display = m_silent ? ERRDISP_NONE : ERRDISP_MSGBOX;
        return S_OK;
    }

    // Each pointer that is not NULL stands for one reference held by this object.
    IDispatch* m_parts[4] = {};
    WString m_command, m_type, m_phrase, m_logFile, m_description;
    LONG m_silent = 0, m_internal = 0, m_status = 0, m_error = 0;
    LVX_ERRDISP m_display = ERRDISP_NONE;
};

typedef MyIDispatchImpl<INameConflictResolver, IID_INameConflictResolver, LIBID_LVGATEWAYLib> ResolverBase;

// The decisions rest on the two force switches and, for a remote name, on whether always replacing
// is allowed. The names, sizes and items handed in are not looked at.
class CNameConflictDouble : public ResolverBase {
public:
    ~CNameConflictDouble() override
    {
        if (m_collection != NULL)
            m_collection->Release();
    }

    HRESULT ResolveRemoteName(BSTR, LONG, IDispatch*, LONG, LONG, LONG, LONG canAlwaysReplace,
                              NAMECONFRES* result) override
    {
        // The caller's permission only picks the kind of replacement. With ForceReplace at 0 it
        // has no effect, and the answer is still rename or skip.
        return Decide(result, canAlwaysReplace ? NAMECONFRES_ALWAYSREPLACE : NAMECONFRES_REPLACE);
    }
    HRESULT get_ReplacedItemHandle(BSTR* value) override { return Copy(u"", value); }
    HRESULT get_VersionComment(BSTR* value) override
    {
        return Copy(m_comment.IsEmpty() ? u"" : m_comment.GetText(), value);
    }
    HRESULT get_ErrorDisplayType(LVX_ERRDISP* value) override
    {
        if (value == NULL)
            return E_POINTER;
        *value = ERRDISP_NONE;
        return S_OK;
    }
    HRESULT ResolveLocalName(BSTR, LONG, DATE, LONG, LONG, LONG, LONG, NAMECONFRES* result) override
    {
        return Decide(result, NAMECONFRES_REPLACE);
    }
    HRESULT ResolveRemoteName2(IDispatch*, LONG, VARIANT, LONG* action) override
    {
        // This form hands its answer out as a LONG, so the decision is made in a local of the
        // enumeration's type and then converted. Decide cannot fail here, as its pointer is not
        // NULL; a NULL action is caught by Long.
        NAMECONFRES Result = NAMECONFRES_NONE;
        Decide(&Result, NAMECONFRES_REPLACE);
        return Long(action, Result);
    }
    HRESULT get_CollectionObject(IDispatch** value) override
    {
        if (value == NULL)
            return E_POINTER;
        *value = m_collection;
        if (*value != NULL)
            (*value)->AddRef();
        return S_OK;
    }
    HRESULT put_CollectionObject(IDispatch* value) override
    {
        // The new collection is held before the old one is let go, so putting the same object
        // again does not destroy it. NULL clears the property.
        if (value != NULL)
            value->AddRef();
        if (m_collection != NULL)
            m_collection->Release();
        m_collection = value;
        return S_OK;
    }
    HRESULT get_ForceReplace(LONG* value) override { return Long(value, m_forceReplace); }
    HRESULT put_ForceReplace(LONG value) override
    {
        m_forceReplace = value;
        return S_OK;
    }
    // No dialog is opened and the comment is left alone; the caller is told 1 straight away.
    HRESULT RunCommentDialog(IDispatch*, VARIANT, LONG* action) override { return Long(action, 1); }
    HRESULT get_ForceRename(LONG* value) override { return Long(value, m_forceRename); }
    HRESULT put_ForceRename(LONG value) override
    {
        m_forceRename = value;
        return S_OK;
    }
    // A rename is done at once: the action is never 0.
    HRESULT Rename(IDispatch*, VARIANT, LONG* action) override { return Long(action, 1); }
    // The fixed comment and the version comment are one text: what put_FixedComment stores is what
    // both getters return.
    HRESULT get_FixedComment(BSTR* value) override { return get_VersionComment(value); }
    HRESULT put_FixedComment(BSTR value) override { return m_comment.Assign(value) ? S_OK : E_OUTOFMEMORY; }
    HRESULT get_AutoComment(LONG* value) override { return Long(value, m_autoComment); }
    HRESULT put_AutoComment(LONG value) override
    {
        m_autoComment = value;
        return S_OK;
    }

private:
    // Replace (as given) when forced, rename when forced, else skip.
    HRESULT Decide(NAMECONFRES* result, NAMECONFRES replace)
    {
        if (result == NULL)
            return E_POINTER;
        *result = m_forceReplace ? replace : m_forceRename ? NAMECONFRES_RENAME : NAMECONFRES_SKIP;
        return S_OK;
    }
    static HRESULT Long(LONG* out, LONG value)
    {
        if (out == NULL)
            return E_POINTER;
        *out = value;
        return S_OK;
    }
    static HRESULT Copy(const WCHAR* text, BSTR* out)
    {
        if (out == NULL)
            return E_POINTER;
        *out = SysAllocString(text);
        return *out != NULL ? S_OK : E_OUTOFMEMORY;
    }

    // A counted reference, or NULL while no collection has been put.
    IDispatch* m_collection = NULL;
    WString m_comment;
    LONG m_forceReplace = 0, m_forceRename = 0, m_autoComment = 0;
};

// The windows registered with the notifiers of this process and the events
// queued for them: an announcement's flags are the event's code, its
// second argument the detail, and the event word a running number.
struct NamespaceEvent {
    // Announce fills the structure by position, so the order of these members matters. Process and
    // Window say for whom the event is queued, and Word tells it from the others.
    DWORD Process, Window, Word, Code, Detail;
    std::u16string Text;
};
struct NamespaceListener {
    // Filled by position in Register, with the message number that the window asked to be sent.
    DWORD Process, Window;
    UINT Message;
};
struct NamespaceEvents {
    // Guards the three members below it; code that reads or changes them holds it for as long as
    // it uses references into the lists.
    std::mutex Lock;
    std::vector<NamespaceListener> Listeners;
    std::vector<NamespaceEvent> Pending;
    DWORD NextWord = 1;
};
// The lists belong to the process and not to a notifier object, so a window registered through one
// object also hears what another one announces. The local static is created on first use, which
// C++ makes safe across threads.
NamespaceEvents& Namespace()
{
    static NamespaceEvents Shared;
    return Shared;
}
// Values of Notify's second argument which, together with a NULL text, turn the call from an
// announcement into a registration or a withdrawal.
constexpr DWORD NotifierRegister = 1;
constexpr DWORD NotifierWithdraw = 0x80000000;

// A copy of one window's events, taken at the time of GetEvents. Later announcements and releases
// do not change it, so it needs no lock.
class CChangeEventsDouble : public MyIUnknownImpl2<IIpcChangeEvents, IID_IIpcChangeEvents> {
public:
    explicit CChangeEventsDouble(std::vector<NamespaceEvent> events) : m_events(std::move(events)) {}
    HRESULT GetCount(LONG* count) override
    {
        if (count == NULL)
            return E_POINTER;
        *count = (LONG)m_events.size();
        return S_OK;
    }
    HRESULT GetItem(LONG index, DWORD* word, BSTR* text) override
    {
        if (word == NULL || text == NULL)
            return E_POINTER;
        // The index starts at 0 and is checked before either output is written.
        if (index < 0 || (size_t)index >= m_events.size())
            return E_INVALIDARG;
        *word = m_events[(size_t)index].Word;
        *text = SysAllocString(m_events[(size_t)index].Text.c_str());
        return *text != NULL ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::vector<NamespaceEvent> m_events;
};

class CChangeNotifierDouble : public MyIUnknownImpl2<IIpcChangeNotifier, IID_IIpcChangeNotifier> {
public:
    HRESULT GetEvents(DWORD process, DWORD window, DWORD, IIpcChangeEvents** events) override
    {
        if (events == NULL)
            return E_POINTER;
        // The events are copied and stay queued: a second GetEvents finds them again until
        // ReleaseEvent removes them or the window is withdrawn. No match gives an empty
        // collection, not an error.
        std::vector<NamespaceEvent> Found;
        {
            // The block ends the lock before the collection object is created, so that the list is
            // not held up by it.
            std::lock_guard<std::mutex> Guard(Namespace().Lock);
            for (const NamespaceEvent& Event : Namespace().Pending)
                if (Event.Process == process && Event.Window == window)
                    Found.push_back(Event);
        }
        *events = new CChangeEventsDouble(std::move(Found));
        return S_OK;
    }
    HRESULT DecodeEvent(DWORD process, DWORD word, const WCHAR*, DWORD* code, DWORD* detail) override
    {
        if (code == NULL || detail == NULL)
            return E_POINTER;
        // The word is enough to find the event within a process, since the running number is
        // shared by its windows. The event stays queued after it was decoded.
        std::lock_guard<std::mutex> Guard(Namespace().Lock);
        for (const NamespaceEvent& Event : Namespace().Pending)
            if (Event.Process == process && Event.Word == word) {
                *code = Event.Code;
                *detail = Event.Detail;
                return S_OK;
            }
        return E_INVALIDARG;
    }
    HRESULT ReleaseEvent(DWORD process, DWORD word, const WCHAR*, DWORD, DWORD) override
    {
        std::lock_guard<std::mutex> Guard(Namespace().Lock);
        auto& Pending = Namespace().Pending;
        // The sizes before and after show whether something was removed. An event that is unknown,
        // or was released before, gives S_FALSE, which still counts as success.
        size_t Before = Pending.size();
        Pending.erase(std::remove_if(Pending.begin(), Pending.end(),
                                     [&](const NamespaceEvent& E) { return E.Process == process && E.Word == word; }),
                      Pending.end());
        return Pending.size() < Before ? S_OK : S_FALSE;
    }
    // One entry point for three requests, told apart by the arguments. Each call is logged before
    // it is acted on, registrations and withdrawals included.
    HRESULT Notify(DWORD flags, DWORD reserved1, DWORD handle, DWORD reserved2, const WCHAR* text) override
    {
        WString Line;
        // Flags 8, second argument 2, handle 0x1F, fourth argument 0 and the text "a" give the
        // line "00000008 2 0000001F 0 a". The two %u fields are decimal, the other numbers
        // hexadecimal with eight digits.
        if (!Line.Format(u"%08X %u %08X %u %s\r\n", flags, reserved1, handle, reserved2, text != NULL ? text : u""))
            return E_OUTOFMEMORY;
        HRESULT Logged = AppendLine(u"C:\\IpcChangeNotifier.log", Line);
        // A registration is recognised by three things at once: no text, this process's own id in
        // the flags and 1 as second argument. The handle is then the window and the fourth
        // argument its message. Another process's id falls through to an announcement.
        if (text == NULL && flags == GetCurrentProcessId() && reserved1 == NotifierRegister)
            Register(flags, handle, reserved2);
        else if (text == NULL && reserved1 == NotifierWithdraw)
            Withdraw(flags, handle);
        else
            Announce(flags, reserved1, text != NULL ? text : u"");
        // The answer tells only whether the line was logged. The request itself has been carried
        // out even when this is a failure.
        return Logged;
    }
    HRESULT EndWait(DWORD, DWORD, DWORD, DWORD handle, const WCHAR* path) override
    {
        // Only the handle and the path are noted; the other arguments leave no trace in the log.
        WString Line;
        if (!Line.Format(u"EndWait %08X %s\r\n", handle, path != NULL ? path : u""))
            return E_OUTOFMEMORY;
        return AppendLine(u"C:\\IpcChangeNotifier.log", Line);
    }
    // The hand-over's state is what the test wrote as hexadecimal text to
    // C:\IpcChangeNotifier.state, 0 while there is none.
    HRESULT QueryState(DWORD, DWORD* state, DWORD* extra, DWORD, const WCHAR*) override
    {
        if (state == NULL || extra == NULL)
            return E_POINTER;
        *state = 0;
        *extra = 0;
        // Sharing for writing as well lets the file be opened while the test still has it open to
        // change the state. It is read anew on each call, so a change takes effect with the next
        // query.
        HANDLE File = CreateFileW(u"C:\\IpcChangeNotifier.state", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        if (File == INVALID_HANDLE_VALUE)
            return S_OK;
        // The last byte is not read into, so the text always ends with a zero. "1F" gives 31, and
        // an empty file or text that is no number gives 0.
        char Text[16] = {};
        DWORD Read = 0;
        ReadFile(File, Text, sizeof Text - 1, &Read, NULL);
        CloseHandle(File);
        *state = (DWORD)strtoul(Text, NULL, 16);
        return S_OK;
    }

private:
    void Register(DWORD process, DWORD window, UINT message)
    {
        std::lock_guard<std::mutex> Guard(Namespace().Lock);
        // There is no check for an earlier entry: a window registered twice is listed twice and
        // gets two events per announcement.
        Namespace().Listeners.push_back({process, window, message});
    }
    void Withdraw(DWORD process, DWORD window)
    {
        std::lock_guard<std::mutex> Guard(Namespace().Lock);
        // The parameter is generic because the same test runs over listeners and events, which
        // both have Process and Window. Events still pending go with the registration, so a window
        // that registers again later starts with none.
        auto Theirs = [&](const auto& Entry) { return Entry.Process == process && Entry.Window == window; };
        auto& Listeners = Namespace().Listeners;
        Listeners.erase(std::remove_if(Listeners.begin(), Listeners.end(), Theirs), Listeners.end());
        auto& Pending = Namespace().Pending;
        Pending.erase(std::remove_if(Pending.begin(), Pending.end(), Theirs), Pending.end());
    }
    // Each registered window gets the event and its message: wParam names
    // the window, lParam how many of its events are pending.
    void Announce(DWORD code, DWORD detail, const WCHAR* text)
    {
        // The messages are collected under the lock and posted after it is released, so no call
        // into the window system is made while other threads wait for the lists.
        std::vector<std::pair<NamespaceListener, LPARAM>> Posts;
        {
            std::lock_guard<std::mutex> Guard(Namespace().Lock);
            NamespaceEvents& Shared = Namespace();
            for (const NamespaceListener& L : Shared.Listeners) {
                // Each window gets an event of its own with its own word, so that one window's
                // release does not take it from another. Two listeners and a next word of 5 give
                // the words 5 and 6.
                Shared.Pending.push_back({L.Process, L.Window, Shared.NextWord++, code, detail, text});
                LPARAM Count = 0;
                // Counted after the new event was added, so lParam is at least 1: a window with
                // two events waiting is told 3.
                for (const NamespaceEvent& E : Shared.Pending)
                    Count += E.Process == L.Process && E.Window == L.Window ? 1 : 0;
                Posts.push_back({L, Count});
            }
        }
        // The window was kept as a DWORD and is widened without a sign, so a value with its top
        // bit set does not turn into a negative handle. A post that fails is ignored, and the
        // event stays queued.
        for (const auto& [L, Count] : Posts)
            PostMessageW((HWND)(ULONG_PTR)L.Window, L.Message, L.Window, Count);
    }
};

// A tray menu provider's automation class, found by its ProgID
// "PlvTest.TrayProvider": SystemTraySubMenu answers with the text after the
// popup's id and a tab in a line of C:\TrayProvider.menus ("|" for a line
// feed, "#" for a number instead of a text, no line: empty);
// OnSystemTraySubMenuRemoved answers 0. Each call is a line of
// C:\TrayProvider.log.
const CLSID TrayProviderClass = {0x2F68E2EE, 0x3A78, 0x4DF6, {0xA4, 0xC7, 0x4F, 0x30, 0x65, 0x62, 0x62, 0x31}};

// Works by name alone: a client turns a member's name into an id with GetIDsOfNames and then calls
// Invoke with it. The menus file is read for each request, so a test can change the answers
// between two calls.
class CTrayProviderDouble : public NamedOnlyDispatch<IID_IDispatch> {
public:
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (count != 1 || names == NULL || ids == NULL)
            return DISP_E_UNKNOWNNAME;
        // The ids are local to this class, and Invoke below has to use the same two numbers.
        if (_wcsicmp(names[0], u"SystemTraySubMenu") == 0)
            ids[0] = 1;
        else if (_wcsicmp(names[0], u"OnSystemTraySubMenuRemoved") == 0)
            ids[0] = 2;
        else
            return DISP_E_UNKNOWNNAME;
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override
    {
        // Both members take exactly one argument and return a value, so a call without a place for
        // the result is refused as well.
        if (params == NULL || params->cArgs != 1 || result == NULL)
            return DISP_E_BADPARAMCOUNT;
        const VARIANT& Argument = params->rgvarg[0];
        WString Line;
        // The popup's id must arrive as a reference to a VARIANT that holds a VT_I4; a plain
        // number is not accepted for this member. A call of another form is answered with
        // DISP_E_MEMBERNOTFOUND and is not logged.
        if (id == 1 && (flags & DISPATCH_PROPERTYGET) && Argument.vt == (VT_BYREF | VT_VARIANT) &&
            Argument.pvarVal != NULL && Argument.pvarVal->vt == VT_I4) {
            LONG Popup = Argument.pvarVal->lVal;
            Line.Format(u"menu %d\r\n", (int)Popup);
            AppendLine(u"C:\\TrayProvider.log", Line);
            std::string Answer = AnswerOf(Popup);
            // The whole answer has to be "#" for this case, which returns a number where text is
            // expected. In a longer text the sign is an ordinary character.
            if (Answer == "#") {
                result->vt = VT_I4;
                result->lVal = 7;
                return S_OK;
            }
            std::u16string Text;
            // Each byte becomes one character and "|" becomes a line feed, because a line feed in
            // the file itself ends the entry: "Open|Close" is answered as two lines.
            for (char C : Answer)
                Text.push_back(C == '|' ? u'\n' : (char16_t)(unsigned char)C);
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(Text.c_str());
            return S_OK;
        }
        // Unlike the menu request, this one needs the popup's id directly as VT_I4 and the call
        // made as a method.
        if (id == 2 && (flags & DISPATCH_METHOD) && Argument.vt == VT_I4) {
            Line.Format(u"removed %d\r\n", (int)Argument.lVal);
            AppendLine(u"C:\\TrayProvider.log", Line);
            result->vt = VT_I4;
            result->lVal = 0;
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    static std::string AnswerOf(LONG Popup)
    {
        HANDLE File = CreateFileW(u"C:\\TrayProvider.menus", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        if (File == INVALID_HANDLE_VALUE)
            return "";
        std::string Text;
        char Chunk[512];
        DWORD Read = 0;
        // The file may be longer than the buffer, so it is gathered piece by piece until a read
        // gives nothing more.
        while (ReadFile(File, Chunk, sizeof Chunk, &Read, NULL) && Read > 0)
            Text.append(Chunk, Read);
        CloseHandle(File);
        // The tab is part of the key, so popup 1 does not match a line for popup 12. For
        // "12\tOpen" and popup 12 the key is three characters long and the answer is "Open".
        std::string Key = std::to_string(Popup) + "\t";
        // The first matching line wins. A last line without a line feed is still examined, and
        // then the loop ends.
        for (size_t At = 0; At < Text.size();) {
            size_t End = Text.find('\n', At);
            std::string Entry = Text.substr(At, End == std::string::npos ? std::string::npos : End - At);
            if (Entry.rfind(Key, 0) == 0)
                return Entry.substr(Key.size());
            if (End == std::string::npos)
                break;
            At = End + 1;
        }
        return "";
    }
};

// The version history window: a line per call in C:\VersionHistory.log,
// "Owner <window>", "Item <handle>" and "Show"; it shows nothing.
class CVersionHistoryDouble : public VtableDouble<IVersionHistoryObj, IID_IVersionHistoryObj> {
public:
    // The result is set to 0 at once, as there is no window to wait for; the return value tells
    // whether the call was logged.
    HRESULT Show(LONG* result) override
    {
        if (result == NULL)
            return E_POINTER;
        *result = 0;
        WString Line(u"Show\r\n");
        return AppendLine(u"C:\\VersionHistory.log", Line);
    }
    HRESULT SetItem(IDispatch* item) override
    {
        // Stays NULL when there is no item or the property gives nothing, and the line then reads
        // "Item" with no handle after it.
        BSTR Handle = NULL;
        if (item != NULL)
            Dispatch_GetStringProperty(item, u"Handle", &Handle);
        WString Line;
        Line.Format(u"Item %s\r\n", Handle != NULL ? Handle : u"");
        SysFreeString(Handle);
        return AppendLine(u"C:\\VersionHistory.log", Line);
    }
    HRESULT Member3() override { return E_NOTIMPL; }
    HRESULT Member4() override { return E_NOTIMPL; }
    HRESULT Member5() override { return E_NOTIMPL; }
    HRESULT SetOwnerWindow(LONG window) override
    {
        WString Line;
        // The line says "set" or "none" in place of the number, since a window handle differs from
        // run to run and a test could not compare it.
        Line.Format(u"Owner %s\r\n", window != 0 ? u"set" : u"none");
        return AppendLine(u"C:\\VersionHistory.log", Line);
    }
};

// The network-credential prompt: a line "Prompt <flags> <host> <user>" per
// prompt (no password is written); the typed answer is the test's file.
class CCredentialPromptDouble : public VtableDouble<ICredentialPrompt, IID_ICredentialPrompt> {
public:
    ~CCredentialPromptDouble() override
    {
        SysFreeString(m_host);
        SysFreeString(m_user);
        if (m_password != NULL)
            memset(m_password, 0, SysStringByteLen(m_password));
        SysFreeString(m_password);
    }
    // The answer in result is 0 when a user name and password were found and 1 when the prompt
    // counts as cancelled. Both come with S_OK, so a caller has to look at result.
    HRESULT Prompt(LONG flags, LONG* result) override
    {
        if (result == NULL)
            return E_POINTER;
        WString Line;
        // The line is made before the answer is read, so it shows the user name that was set
        // beforehand and not the one typed.
        if (!Line.Format(u"Prompt %d %s %s\r\n", flags, m_host != NULL ? m_host : u"", m_user != NULL ? m_user : u""))
            return E_OUTOFMEMORY;
        AppendLine(u"C:\\CredentialPrompt.log", Line);
        *result = 1;
        HANDLE File = CreateFileW(u"C:\\CredentialPrompt.answer", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        if (File == INVALID_HANDLE_VALUE)
            return S_OK;
        char Text[256] = {};
        DWORD Read = 0;
        ReadFile(File, Text, sizeof Text - 1, &Read, NULL);
        CloseHandle(File);
        std::string Answer(Text, Read);
        // The line feed after the user name is required: without it the prompt stays cancelled and
        // the stored user name is kept. With "ann\npw\n" the user is "ann" and the password "pw";
        // the line feed after the password may be missing.
        size_t Line1 = Answer.find('\n');
        if (Line1 == std::string::npos)
            return S_OK;
        std::string User = Answer.substr(0, Line1), Password = Answer.substr(Line1 + 1);
        Password = Password.substr(0, Password.find('\n'));
        // The typed name replaces the one set before the prompt, so GetUserName afterwards returns
        // what was typed.
        SysFreeString(m_user);
        m_user = SysAllocString(std::u16string(User.begin(), User.end()).c_str());
        m_password = SysAllocString(std::u16string(Password.begin(), Password.end()).c_str());
        *result = 0;
        return S_OK;
    }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT SetHostName(BSTR host) override { return Keep(m_host, host); }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT GetUserName(BSTR* user) override { return Give(m_user, user); }
    HRESULT SetUserName(BSTR user) override { return Keep(m_user, user); }
    HRESULT GetPassword(BSTR* password) override { return Give(m_password, password); }

private:
    // Stores a copy in place of the old text. NULL is kept as an empty string, so a field that was
    // set once holds a string unless memory ran out.
    static HRESULT Keep(BSTR& field, BSTR value)
    {
        SysFreeString(field);
        field = SysAllocString(value != NULL ? value : u"");
        return field != NULL ? S_OK : E_OUTOFMEMORY;
    }
    // Hands out a copy that the caller frees. A field that was not set yet is given as an empty
    // string, so GetPassword before an answered prompt succeeds with no text.
    static HRESULT Give(BSTR field, BSTR* out)
    {
        if (out == NULL)
            return E_POINTER;
        *out = SysAllocString(field != NULL ? field : u"");
        return *out != NULL ? S_OK : E_OUTOFMEMORY;
    }

    BSTR m_host = NULL;
    BSTR m_user = NULL;
    BSTR m_password = NULL;
};

// The conversion object: the message file it writes holds the mail's
// title, each MAPI-typed custom property ("xps_"/"xpc_") with its text and
// each attached part's name, one line each; a message file it reads gives
// the item the text of its "Subject: " line as "subject".
class CMapiPropParserDouble : public VtableDouble<ILvMapiPropParser, IID_ILvMapiPropParser> {
public:
    HRESULT Reserved1() override { return E_NOTIMPL; }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Open(LONG flags, LONG* status) override
    {
        // The status is optional here, while the reading and converting calls below refuse a NULL
        // pointer for theirs.
        if (status != NULL)
            *status = 0;
        WString Line;
        Line.Format(u"Open %d\r\n", (int)flags);
        return AppendLine(u"C:\\LvMapiPropParser.log", Line);
    }
    HRESULT ReadMessageFile(VARIANT path, IDispatch* item, VARIANT options, LONG* status) override
    {
        // The arguments must already have these exact types, as nothing is converted. A call
        // refused here is not logged.
        if (item == NULL || path.vt != VT_BSTR || options.vt != VT_I4 || status == NULL)
            return E_INVALIDARG;
        WString Line;
        Line.Format(u"ReadFile %s %X\r\n", path.bstrVal, (unsigned)options.lVal);
        AppendLine(u"C:\\LvMapiPropParser.log", Line);
        *status = -232;
        // The status was set to -232 just before and stays so when the file cannot be opened. The
        // call itself still returns S_OK, so the outcome has to be read from the status.
        HANDLE File = CreateFileW(path.bstrVal, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        if (File == INVALID_HANDLE_VALUE)
            return S_OK;
        std::string Bytes;
        char Block[4096];
        DWORD Read = 0;
        while (::ReadFile(File, Block, sizeof Block, &Read, NULL) && Read != 0)
            Bytes.append(Block, Read);
        CloseHandle(File);
        // The first "Subject: " in the bytes is taken, wherever it is. A file without one leaves
        // the item untouched and still ends with status 0.
        size_t At = Bytes.find("Subject: ");
        if (At != std::string::npos) {
            size_t End = Bytes.find_first_of("\r\n", At);
            WString Subject;
            // The marker is 9 characters long. In "Subject: Hi\r\n" At is 0 and End is 11, which
            // leaves 2 characters, "Hi"; without a line end the rest of the file is taken.
            Subject.AssignAnsi(Bytes.substr(At + 9, End == std::string::npos ? End : End - At - 9).c_str());
            VARIANT Name, Type, Value;
            VariantInit(&Name);
            VariantInit(&Type);
            VariantInit(&Value);
            Name.vt = Value.vt = VT_BSTR;
            Name.bstrVal = SysAllocString(u"subject");
            Value.bstrVal = SysAllocString(Subject.IsEmpty() ? u"" : Subject.GetText());
            Type.vt = VT_I4;
            Type.lVal = 1;
            // Sets the item's property by name, with the new value as the last argument. The
            // outcome of this call is not passed on, so the status tells about the file and not
            // about the item.
            Dispatch_CallByName(item, u"CustomProp", DISPATCH_PROPERTYPUT, {Name, Type, Value}, NULL);
            // The two strings belong to this method and are freed after the call; Type holds a
            // plain number and has nothing to free.
            VariantClear(&Name);
            VariantClear(&Value);
        }
        *status = 0;
        return S_OK;
    }
    HRESULT Convert(IDispatch* mailItem, VARIANT path, VARIANT flags, LONG* result) override
    {
        if (mailItem == NULL || path.vt != VT_BSTR || flags.vt != VT_I4 || result == NULL)
            return E_INVALIDARG;
        WString Line;
        Line.Format(u"Convert %s %X\r\n", path.bstrVal, (unsigned)flags.lVal);
        AppendLine(u"C:\\LvMapiPropParser.log", Line);
        // The whole text is built before the file is created, so the calls into the mail item are
        // done by the time the file appears.
        WString Text(u"Message file (conversion double)\r\n");
        BSTR Title = NULL;
        Dispatch_GetStringProperty(mailItem, u"Title", &Title);
        Line.Format(u"Title: %s\r\n", Title != NULL ? Title : u"");
        // Line is used again for each entry; Append takes over its text before the next Format
        // replaces it.
        Text.Append(Line.GetText());
        SysFreeString(Title);
        AppendProperties(mailItem, Text);
        AppendParts(mailItem, Text);
        // CREATE_NEW refuses a path that already exists, so an earlier message file is not
        // overwritten; that case gives -211 like other failures to create the file. The return
        // value is S_OK all the same, and the caller has to check result.
        HANDLE File = CreateFileW(path.bstrVal, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (File == INVALID_HANDLE_VALUE) {
            *result = -211;
            return S_OK;
        }
        const char* Bytes = Text.GetNarrow();
        DWORD Written = 0;
        BOOL Ok = WriteFile(File, Bytes, (DWORD)strlen(Bytes), &Written, NULL);
        CloseHandle(File);
        *result = Ok ? 0 : -211;
        return S_OK;
    }
    HRESULT Close() override
    {
        WString Line(u"Close\r\n");
        return AppendLine(u"C:\\LvMapiPropParser.log", Line);
    }

private:
    static void AppendProperties(IDispatch* mail, WString& text)
    {
        // The item's record, asked for with an empty VARIANT.
        VARIANT Record, Ref;
        VariantInit(&Record);
        VariantInit(&Ref);
        // The item hands its record back through the argument: Ref points at Record, and the item
        // stores its byte array there.
        Ref.vt = VT_BYREF | VT_VARIANT;
        Ref.pvarVal = &Record;
        Dispatch_CallByName(mail, u"GetPropStruct", DISPATCH_METHOD, {Ref}, NULL);
        // A failed call leaves Record empty and ends here as well, so its return value needs no
        // check of its own. The message file then has no property lines.
        if (Record.vt != (VT_ARRAY | VT_UI1) || Record.parray == NULL) {
            VariantClear(&Record);
            return;
        }
        // The editor is opened directly on the array's bytes and not on a copy, so Record has to
        // stay alive until the editor is closed below.
        LvxInfoEditor* Editor = LvxInfoEditor_Open((BYTE*)Record.parray->pvData);
        int Position = Editor != NULL ? LvxInfoEditor_FirstProperty(Editor) : 0;
        const WCHAR* Name = NULL;
        // Position carries the place in the record from one step to the next, and a NULL return
        // ends the walk. When the editor could not be opened the loop is not entered.
        while (Editor != NULL && LvxInfoEditor_NextProperty(Editor, &Name, &Position) != NULL) {
            // Names are compared without case on their first four characters. Other properties are
            // skipped, so they do not appear in the message file.
            if (Name == NULL || (_wcsnicmp(Name, u"xps_", 4) != 0 && _wcsnicmp(Name, u"xpc_", 4) != 0))
                continue;
            VARIANT Key, Type, Value;
            VariantInit(&Key);
            VariantInit(&Type);
            VariantInit(&Value);
            Key.vt = VT_BSTR;
            Key.bstrVal = SysAllocString(Name);
            Type.vt = VT_I4;
            Type.lVal = 1;
            // The record is used for the names only; the text comes from the item itself. A value
            // that is not a string is written as empty after the "=".
            Dispatch_CallByName(mail, u"CustomProp", DISPATCH_PROPERTYGET, {Key, Type}, &Value);
            WString Line;
            Line.Format(u"Property: %s=%s\r\n", Name, Value.vt == VT_BSTR && Value.bstrVal != NULL ? Value.bstrVal : u"");
            text.Append(Line.GetText());
            VariantClear(&Key);
            VariantClear(&Value);
        }
        // The editor is closed before Record is cleared, since clearing frees the bytes it was
        // opened on.
        if (Editor != NULL)
            LvxInfoEditor_Close(Editor);
        VariantClear(&Record);
    }
    static void AppendParts(IDispatch* mail, WString& text)
    {
        VARIANT Flags, List;
        VariantInit(&Flags);
        VariantInit(&List);
        Flags.vt = VT_I4;
        Flags.lVal = 0xE;
        // The answer must be an automation object to be walked. Otherwise what came back is
        // cleared and the message file has no part lines.
        if (FAILED(Dispatch_CallByName(mail, u"EnumObjects", DISPATCH_METHOD, {Flags}, &List)) ||
            List.vt != VT_DISPATCH || List.pdispVal == NULL) {
            VariantClear(&List);
            return;
        }
        // Puts the collection at its start before the first Next.
        Dispatch_CallByName(List.pdispVal, u"reset", DISPATCH_METHOD, {}, NULL);
        // Next reports the end through End, which is looked at only after the loop's body. A part
        // that comes together with a nonzero End is therefore still listed.
        for (LONG End = 0; End == 0;) {
            IDispatch* Part = NULL;
            VARIANT EndOut, PartOut;
            VariantInit(&EndOut);
            VariantInit(&PartOut);
            EndOut.vt = VT_BYREF | VT_I4;
            EndOut.byref = &End;
            PartOut.vt = VT_BYREF | VT_DISPATCH;
            PartOut.byref = &Part;
            // Leaving on a missing part also keeps the loop from running on when Next succeeds
            // without setting End.
            if (FAILED(Dispatch_CallByName(List.pdispVal, u"Next", DISPATCH_METHOD, {EndOut, PartOut}, NULL)) ||
                Part == NULL)
                break;
            BSTR Name = NULL;
            Dispatch_GetStringProperty(Part, u"Name", &Name);
            WString Line;
            Line.Format(u"Part: %s\r\n", Name != NULL ? Name : u"");
            text.Append(Line.GetText());
            SysFreeString(Name);
            // Next stored a counted reference in Part, which is given back once the name has been
            // written. The collection is released by clearing List after the loop.
            Part->Release();
        }
        VariantClear(&List);
    }
};

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "OUTSIDEOBJECTS"); }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    // The classes are tried one after the other, and CLASS_E_CLASSNOTAVAILABLE means that the
    // class asked for was not this one. Another failure, such as an interface the object does not
    // have, ends the search and reaches the caller. A class no double serves comes out with
    // CLASS_E_CLASSNOTAVAILABLE.
    HRESULT Hr = Module_GetClassObject<CStatusObjDouble>(CLSID_StatusObj, c, i, o);
    if (Hr == CLASS_E_CLASSNOTAVAILABLE)
        Hr = Module_GetClassObject<CErrorReportDouble>(CLSID_ErrorReportObj, c, i, o);
    if (Hr == CLASS_E_CLASSNOTAVAILABLE)
        Hr = Module_GetClassObject<CNameConflictDouble>(CLSID_NameConflictResolver, c, i, o);
    if (Hr == CLASS_E_CLASSNOTAVAILABLE)
        Hr = Module_GetClassObject<CChangeNotifierDouble>(CLSID_IpcChangeNotifier, c, i, o);
    // The conversion double is served under two class ids, its own and that of the mail file
    // converter, so callers of either get the same behaviour from separate objects.
    if (Hr == CLASS_E_CLASSNOTAVAILABLE)
        Hr = Module_GetClassObject<CMapiPropParserDouble>(MapiPropParserClass, c, i, o);
    if (Hr == CLASS_E_CLASSNOTAVAILABLE)
        Hr = Module_GetClassObject<CMapiPropParserDouble>(CLSID_LvMailFileConverter, c, i, o);
    if (Hr == CLASS_E_CLASSNOTAVAILABLE)
        Hr = Module_GetClassObject<CCredentialPromptDouble>(CLSID_CredentialPrompt, c, i, o);
    if (Hr == CLASS_E_CLASSNOTAVAILABLE)
        Hr = Module_GetClassObject<CVersionHistoryDouble>(CLSID_VersionHistoryObj, c, i, o);
    if (Hr == CLASS_E_CLASSNOTAVAILABLE)
        Hr = Module_GetClassObject<CTrayProviderDouble>(TrayProviderClass, c, i, o);
    // The last three steps ask the doubles kept in their own source files, which follow the same
    // rule for a class they do not know.
    if (Hr == CLASS_E_CLASSNOTAVAILABLE)
        Hr = MailReaderDouble_GetClassObject(c, i, o);
    if (Hr == CLASS_E_CLASSNOTAVAILABLE)
        Hr = PermissionsDouble_GetClassObject(c, i, o);
    if (Hr == CLASS_E_CLASSNOTAVAILABLE)
        Hr = CommentEditorDouble_GetClassObject(c, i, o);
    return Hr;
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllRegisterServer()
{
    // Registration stops at the first failure and returns it; the classes entered before that stay
    // registered. A class added here also needs a step in DllGetClassObject and an entry in
    // DllUnregisterServer's list.
    HRESULT Hr = Module_RegisterServer(CLSID_StatusObj, u"Status object (test double)");
    if (SUCCEEDED(Hr))
        Hr = Module_RegisterServer(CLSID_ErrorReportObj, u"Error report object (test double)");
    if (SUCCEEDED(Hr))
        Hr = Module_RegisterServer(CLSID_NameConflictResolver, u"Name-conflict resolver (test double)");
    if (SUCCEEDED(Hr))
        Hr = Module_RegisterServer(CLSID_IpcChangeNotifier, u"Change notifier (test double)");
    if (SUCCEEDED(Hr))
        Hr = Module_RegisterServer(MapiPropParserClass, u"Mail conversion object (test double)");
    if (SUCCEEDED(Hr))
        Hr = Module_RegisterServer(CLSID_LvMailFileConverter, u"Mail file conversion object (test double)");
    if (SUCCEEDED(Hr))
        Hr = Module_RegisterServer(CLSID_CredentialPrompt, u"Network-credential prompt (test double)");
    if (SUCCEEDED(Hr))
        Hr = Module_RegisterServer(CLSID_VersionHistoryObj, u"Version history window (test double)");
    if (SUCCEEDED(Hr))
        Hr = Module_RegisterServer(TrayProviderClass, u"Tray menu provider (test double)");
    if (SUCCEEDED(Hr))
        Hr = MailReaderDouble_Register();
    if (SUCCEEDED(Hr))
        Hr = PermissionsDouble_Register();
    if (SUCCEEDED(Hr))
        Hr = CommentEditorDouble_Register();
    // Two of the doubles are looked up by ProgID, so their names are tied to the class ids here,
    // after the classes themselves are registered.
    if (SUCCEEDED(Hr)) {
        // The text form of a class id has 38 characters with its braces, so 40 leaves room for the
        // closing zero.
        WCHAR Class[40];
        StringFromGUID2(MapiPropParserClass, Class, 40);
        std::u16string Key = std::u16string(MailConverter_ProgId) + u"\\CLSID";
        if (Module_SetClassesText(Key, NULL, Class) != ERROR_SUCCESS)
            Hr = E_ACCESSDENIED;
        StringFromGUID2(TrayProviderClass, Class, 40);
        if (Module_SetClassesText(u"PlvTest.TrayProvider\\CLSID", NULL, Class) != ERROR_SUCCESS)
            Hr = E_ACCESSDENIED;
    }
    return Hr;
}
WIN32_EXPORT HRESULT DllUnregisterServer()
{
    // Unlike registration, this goes on after a failure so that as many classes as possible are
    // removed, and then returns the first error met.
    HRESULT First = S_OK;
    for (const CLSID* Class : {&CLSID_StatusObj, &CLSID_ErrorReportObj, &CLSID_NameConflictResolver,
                               &CLSID_IpcChangeNotifier, &MapiPropParserClass, &CLSID_LvMailFileConverter,
                               &CLSID_LvMessageReader, &CLSID_CredentialPrompt, &CLSID_PermissionsCtrl,
                               &CLSID_ItemCommentEditor, &CLSID_VersionHistoryObj, &TrayProviderClass}) {
        HRESULT Hr = Module_UnregisterServer(*Class);
        if (FAILED(Hr) && SUCCEEDED(First))
            First = Hr;
    }
    return First;
}
