// The driver's check-in request: the server object and the parent item are
// bound, the outside check-in program or the web check-in user interface
// asks the user, and the properties chosen go into the answer. Properties
// another program prepared in a named section are taken without a dialog.
// The session token in the request is never logged.
#include "reflector/checkinreply.h"
#include "reflector/k2ureflector.h"
#include "reflector/k2usupport.h"
#include "reflector/logoninfo.h"

#include "itemcat.h"
#include "lvservermap.h"
#include "ole/clipboard.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/lvxcollect.h"
#include "support/texthelpers.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr NTSTATUS StatusInternalError = (NTSTATUS)0xC00000E5;
constexpr ULONG K2UTEXT_CHECKIN_QUESTION = 213;
constexpr LONG BaseCollection = 2;
constexpr LONG BaseWorkspace = 20;
// The kinds of check-in.
constexpr ULONG KindNewFile = 3;
constexpr ULONG KindNewVersion = 4;
constexpr ULONG KindSequential = 5;

// Prepared data: the header's four words, then the texts.
struct SharedCheckinHead {
    // The view is taken as the producer's when Start is exactly 8, the size of this header, above
    // End: Start 0x20 with End 0x18 passes, Start 0x20 with End 0x20 does not.
    USHORT Start;
    USHORT StringCount;
    USHORT Flags;
    USHORT End;
};
constexpr USHORT SharedFlagClass = 0x2;
constexpr DWORD ErrorObjectTooLarge = 8312;  // ERROR_DS_OBJ_TOO_LARGE

// Entries of an item's upload list that the driver sends on its own.
const char* const DriverProperties[] = {"title", "content_type", "parent", "file1_name"};

// The match is exact and minds case, so "Title" would go into the reply while "title" is held
// back.
bool IsDriverProperty(const WCHAR* Name)
{
    std::string Narrow = Wide_ToUtf8(Name);
    for (const char* Own : DriverProperties)
        if (Narrow == Own)
            return true;
    return false;
}

std::u16string SysuserText(const SysuserId& Id)
{
    // A name may fill its whole field without a NUL, so the length is bounded by the field before
    // the text is converted.
    return Narrow_ToWide(std::string(Id.Name, strnlen(Id.Name, sizeof Id.Name)), CP_ACP);
}

}  // namespace

// Returns TRUE only when the prepared texts became the reply, and the caller then shows no dialog.
// On FALSE the caller goes on with the dialogs and sets the status anew, so a failure noted here
// does not decide the request.
BOOL k2uReflector::TakeSharedCheckinData(const PlvServerMap* Map, const PlvK2UCheckin* Request,
                                         const k2uCheckinTexts& Texts)
{
    WString Name;
    // Both programs must build this name alike: handle 0x1A, type 2, number 345 and file a.txt
    // give "PLvChkinData_<user>@0x1A:2-345;a.txt". One differing character means that the section
    // is not found.
    Name.Format(u"PLvChkinData_%s@0x%X:%d-%d;%s", SysuserText(m_setup.SysuserId).c_str(), (unsigned)Map->Handle,
                (int)Request->HandleType, (int)Request->HandleNumber, Utf8_ToWide(Texts.FileName).c_str());
    HANDLE Section = OpenFileMappingW(FILE_MAP_READ, FALSE, Name.GetText());
    // No section is the ordinary case of a check-in nobody prepared; no event is touched then.
    if (Section == NULL)
        return FALSE;
    BOOL Taken = FALSE;
    const BYTE* View = (const BYTE*)MapViewOfFile(Section, FILE_MAP_READ, 0, 0, 0);
    MEMORY_BASIC_INFORMATION Region = {};
    // VirtualQuery supplies the bound for all reading below. It counts whole pages, so a block of
    // 100 bytes shows as 4096, and the zero bytes after the texts count as readable.
    if (View == NULL || VirtualQuery(View, &Region, sizeof Region) == 0) {
        m_lastError = GetLastError();
        Response()->Status = K2USTATUS_CANCELLED;
    } else {
        // Only what lies inside the view is read; a block whose texts pass
        // its end, or whose header is not the producer's, is ignored.
        SIZE_T Size = Region.RegionSize;
        // The header is copied out, so that the values tested are the same ones used later even if
        // the other program writes to the section meanwhile.
        SharedCheckinHead Head = {};
        if (Size >= sizeof Head)
            memcpy(&Head, View, sizeof Head);
        // All texts are found and measured before the reply is touched; a malformed block
        // therefore leaves the reply as it was.
        std::vector<std::pair<const char*, size_t>> Strings;
        SIZE_T At = sizeof Head;
        BOOL Sound = Size >= sizeof Head && Head.Start - Head.End == sizeof Head;
        for (USHORT i = 0; Sound && i < Head.StringCount; i++) {
            // After a text whose NUL is the view's last byte, At equals Size. The test keeps
            // memchr from starting at the end of the view, and a further text counts as malformed.
            const void* End = At < Size ? memchr(View + At, 0, Size - At) : NULL;
            if (End == NULL) {
                Sound = FALSE;
                break;
            }
            // The text "abc" at offset 8 has its NUL at 11, giving length 3, and the next text
            // starts at 12. Two NULs in a row give an empty text, which still counts towards
            // StringCount.
            size_t Length = (const BYTE*)End - (View + At);
            Strings.emplace_back((const char*)View + At, Length);
            At += Length + 1;
        }
        if (Sound) {
            k2uCheckinReply Reply(ResponseData());
            Reply.Clear();
            for (size_t i = 0; i < Strings.size(); i++) {
                // With the class flag set the first text is the item class; without it the first
                // text is a property line like the others.
                BOOL Fits = i == 0 && (Head.Flags & SharedFlagClass)
                                ? Reply.SetClass(Strings[i].first, Strings[i].second)
                                : Reply.AddLine(Strings[i].first, Strings[i].second);
                if (!Fits) {
                    m_lastError = ErrorObjectTooLarge;
                    break;
                }
            }
            Response()->DataLength = Reply.Finish();
            Response()->Status = 0;
            Response()->ServerMap.SysuserId = m_setup.SysuserId;
            Taken = TRUE;
        } else {
            m_host->LogText(K2ULOG_RESULT, u"TakeSharedCheckinData: malformed data ignored");
        }
    }
    if (View != NULL)
        UnmapViewOfFile(View);
    CloseHandle(Section);
    // The producer hears that the data was taken through the event named
    // as the section with its first character "_".
    WString EventName(Name.GetText());
    // WString hands out a const pointer, but the text written to is this function's own copy, so
    // the cast changes nothing else. "PLvChkinData_..." becomes "_LvChkinData_...".
    const_cast<WCHAR*>(EventName.GetText())[0] = u'_';
    HANDLE Done = CreateEventW(NULL, TRUE, FALSE, EventName.GetText());
    if (Done != NULL) {
        // CreateEventW opens the event if it exists, and only the last error tells the two cases
        // apart, so it must be read before another call. A newly made event has no waiting
        // producer and is just closed. This also runs when the block could not be used.
        if (GetLastError() == ERROR_ALREADY_EXISTS)
            SetEvent(Done);
        CloseHandle(Done);
    }
    return Taken;
}

// Fills the reply in one of two shapes: an item that already has a handle yields just its comment,
// and one without a handle yields its class and its property lines.
BOOL k2uReflector::BuildLvxPropSetFromItemObj(IDispatch* Object)
{
    k2uCheckinReply Reply(ResponseData());
    Reply.Clear();
    // Finishing the cleared reply at once gives a valid empty answer for the early return below.
    Response()->DataLength = Reply.Finish();
    LvComPtr<IItemObj> Item;
    if (Object == NULL || FAILED(Object->QueryInterface(IID_IItemObj, Item.PutVoid())) || !Item)
        return FALSE;
    LONG Handle = 0;
    Item->get_HandleNum(&Handle);
    if (Handle != 0) {
        LvBstr Comment;
        Item->get_Comment(Comment.Put());
        // A NULL BSTR stands for an empty string, so an item without a comment still sends the
        // line "comment:".
        std::string Line = "comment:" + Wide_ToUtf8(Comment.Get() != NULL ? Comment.Get() : u"");
        if (!Reply.AddLine(Line.data(), Line.size()))
            m_host->LogFormat(K2ULOG_RESULT, u"Prop %d: %s left out: too long for the reply", 0, u"comment");
        Response()->DataLength = Reply.Finish();
        return TRUE;
    }
    LvBstr Class;
    Item->get_typeId(Class.Put());
    // "File" and an empty class are not sent; the reply then carries no class.
    if (Class.Get() != NULL && Class.Get()[0] != 0 && wcscmp(Class.Get(), u"File") != 0) {
        std::string Text = Wide_ToUtf8(Class.Get());
        Reply.SetClass(Text.data(), Text.size());
    }
    // The ids the item holds values of.
    LvVariant Held;
    Held.Value.vt = VT_BOOL;
    Held.Value.boolVal = VARIANT_FALSE;
    LONG CoreIds = 0, ItemIds = 0, Type = 0, ParentType = 0, ParentNumber = 0;
    Item->get_CorePropIds(*Held.Get(), &CoreIds);
    Item->get_PropIds(*Held.Get(), &ItemIds);
    Item->get_TypeNum(&Type);
    Item->get_ParentTypeNum(&ParentType);
    Item->get_ParentHandleNum(&ParentNumber);
    LvxUploadItem Upload;
    Upload.ItemClass = (int)Type;
    Upload.ParentId = (DWORD)ParentNumber;
    Upload.ParentClass = (int)ParentType;
    Upload.NewItem = TRUE;
    LvxPropertySet Set;
    int Error = 0;
    // When collecting fails, the class set above stays in the reply, and FALSE tells the caller
    // that the properties are missing.
    if (!CollectItemUploadProperties((DWORD)CoreIds, (DWORD)ItemIds, Item.Get(), &Set, &Error, Upload)) {
        m_host->LogFormat(K2ULOG_RESULT, u"BuildLvxPropSetFromItemObj failed: RES=%d", Error);
        Response()->DataLength = Reply.Finish();
        return FALSE;
    }
    for (int i = 0; i < Set.Count; i++) {
        const WCHAR* Name = Set.Names[i];
        const WCHAR* Value = Set.Values[i];
        // Empty values are skipped, and so are the names the driver sends itself, which would
        // otherwise arrive twice.
        if (Name == NULL || Value == NULL || Value[0] == 0 || IsDriverProperty(Name))
            continue;
        // The driver reads the value as UTF-8, as it sends it on.
        std::string Line = Wide_ToNarrow(Name, CP_ACP) + ":" + Wide_ToUtf8(Value);
        // A property that is too long is skipped rather than ending the loop, since a shorter one
        // after it may still fit.
        if (!Reply.AddLine(Line.data(), Line.size())) {
            m_host->LogFormat(K2ULOG_RESULT, u"Prop %d: %s left out: too long for the reply", i, Name);
            continue;
        }
        m_host->LogFormat(K2ULOG_RESULT, u"Prop %d: %s='%s'", i, Name, Value);
    }
    Response()->DataLength = Reply.Finish();
    return TRUE;
}

// The return value and the response status are separate answers: a cancelled check-in returns TRUE
// with a cancelled status. The order matters: texts are read first, prepared data is tried before
// a server object is opened, and the token is set before the parent item is opened.
BOOL k2uReflector::RunCheckinDialog(const PlvServerMap* Map, const PlvK2UCheckin* Request, ULONG StatusHint)
{
    m_host->LogText(K2ULOG_RESULT, u"RunCheckinDialog");
    PlvK2UResponse* Resp = Response();
    // Starting from an error makes the early returns below report a failure unless they set
    // something else.
    Resp->Status = StatusInternalError;
    Resp->ServerMap.SysuserId = m_setup.SysuserId;
    k2uCheckinTexts Texts;
    // The texts lie behind the fixed part of the request, so the room for them is the buffer less
    // that part. Nothing may use Texts before this has succeeded.
    if (!Texts.Read(Request, PLV_K2U_REFLECTOR_BUFFER - PLV_K2U_REQUEST_PAYLOAD)) {
        m_host->LogText(K2ULOG_RESULT, u"RunCheckinDialog: malformed request");
        return FALSE;
    }
    // Once the request is answered the buffer keeps no session token.
    struct TokenWipe {
        const char* Token;
        // As a destructor this covers all the returns that follow. The token must stay readable
        // until then, because it is needed further down.
        ~TokenWipe() { WipeSecret(const_cast<char*>(Token), strlen(Token)); }
    } Wipe{Texts.Token};
    WString ParentClass;
    m_host->ClassNameOfType(ParentClass, Map->Handle, Request->HandleType, 0);
    // The driver's request carries no size: the local file tells it.
    std::u16string LocalPath = k2uCheckinLocalPath(Request);
    long long Size = 0;
    // An access mask of 0 asks for the file's metadata alone, so the open does not depend on the
    // editor sharing the file. A failure leaves the size at 0, which affects just the log line.
    HANDLE Local = LocalPath.empty() ? INVALID_HANDLE_VALUE
                                     : CreateFileW(LocalPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                                   OPEN_EXISTING, 0, NULL);
    if (Local != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER Bytes = {};
        if (GetFileSizeEx(Local, &Bytes))
            Size = Bytes.QuadPart;
        CloseHandle(Local);
    }
    m_host->LogFormat(K2ULOG_RESULT, u"File=%s (%I64dB); Parent=%s-%d; Server=%s (%X)",
                      Utf8_ToWide(Texts.FileName).c_str(), Size, ParentClass.GetText(),
                      (int)Request->HandleNumber, MapFieldText(Map->ServerName).GetText(), (unsigned)Map->Handle);
    if ((m_host->GetFlags() & K2UFRAME_ENABLEAUTOCHECKIN) && TakeSharedCheckinData(Map, Request, Texts)) {
        m_host->LogText(K2ULOG_RESULT, u"Auto-checkin completed successfully");
        return TRUE;
    }
    m_host->RemoveChangeNotification(Map, Request);
    LvComPtr<IServer> Server;
    if (FAILED(OpenServerObject(Map, Server.Put()))) {
        Resp->Status = StatusInternalError;
        return FALSE;
    }
    // The token exists in two more copies here, the wide string and the BSTR, and each is wiped as
    // soon as it has been handed on. The BSTR is measured in bytes because the wipe counts bytes.
    if (Request->CookieLength > 1) {
        std::u16string Token = Utf8_ToWide(Texts.Token);
        LvBstr Value(Token.c_str());
        WipeSecret(Token.data(), Token.size() * sizeof(WCHAR));
        Server->put_AuthToken(Value.Get());
        if (Value.Get() != NULL)
            WipeSecret(Value.Get(), SysStringByteLen(Value.Get()));
    }
    LvComPtr<IDispatch> Parent;
    if (FAILED(OpenItemObject(Server.Get(), Request->HandleNumber, Request->HandleType, Parent.Put()))) {
        m_host->LogFormat(K2ULOG_RESULT, u"CreatItemObj for Parent failed (Type=%d, Handle=%d)",
                          (int)Request->HandleType, (int)Request->HandleNumber);
        Resp->Status = StatusInternalError;
        return FALSE;
    }
    // If another window has the clipboard open, this step is skipped and the check-in goes on.
    if (OpenClipboard(m_host->GetWindowHandle())) {
        EmptyClipboard();
        CloseClipboard();
    }
    // Not handled by a dialog: nothing is checked in.
    Resp->Status = K2USTATUS_CANCELLED;
    // In each branch below RunCheckinDialogEx is tried first. S_OK means that it dealt with the
    // check-in; any other result, S_FALSE included, leads to the built-in user interface, whose
    // result becomes the return value.
    BOOL Done = TRUE;
    // Without a local file there is nothing to upload from disk, so the sequential kind is used
    // whatever the parent's type.
    if (LocalPath.empty()) {
        if (RunCheckinDialogEx(KindSequential, Parent.Get(), Server.Get(), Request, StatusHint) != S_OK)
            Done = CheckinSequentialFile(Parent.Get(), Server.Get(), Request, Texts, StatusHint);
    } else {
        LvComPtr<IItemObj> Item;
        LONG Base = 0;
        if (SUCCEEDED(Parent.As(IID_IItemObj, &Item)))
            Item->get_BaseTypeNum(&Base);
        // A collection (2) or workspace (20) receives a new file inside it; for other types the
        // parent is itself the document and gets a new version. Base stays 0 if the interface is
        // missing, which also means a new version.
        if (Base == BaseCollection || Base == BaseWorkspace) {
            if (RunCheckinDialogEx(KindNewFile, Parent.Get(), Server.Get(), Request, StatusHint) != S_OK)
                Done = CheckinNewFile(Parent.Get(), Server.Get(), Request, Texts, StatusHint);
        } else {
            WString Question;
            // While the editor's process is ending the question is left out and the dialog follows
            // directly. Otherwise "No" sets the pending status, which skips both dialogs below and
            // still returns TRUE.
            if (StatusHint != (ULONG)K2USTATUS_PROCESS_IS_TERMINATING) {
                k2uLoadText(K2UTEXT_CHECKIN_QUESTION, Question);
                if (m_host->ShowMessage(Question.GetText(), MB_YESNO | MB_SYSTEMMODAL) == IDNO)
                    Resp->Status = K2USTATUS_PENDING;
            }
            if (Resp->Status != K2USTATUS_PENDING &&
                RunCheckinDialogEx(KindNewVersion, Parent.Get(), Server.Get(), Request, StatusHint) != S_OK)
                Done = CheckinNewVersion(Parent.Get(), Server.Get(), Request, Texts, StatusHint);
        }
    }
    // This has to come last, when the dialogs have settled the status. The failing returns above
    // do not reach it, so the console hears nothing of them.
    m_host->PostToVekConsole((NTSTATUS)StatusHint, (NTSTATUS)Resp->Status, Server.Get(), Parent.Get());
    return Done;
}
