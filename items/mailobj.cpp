// A message file read into an item through the outside message reader:
// its header fields, its body, its attachments as files beside it and the
// message file itself as the item's parts.
#include "items/clientprops.h"
#include "items/mailobj.h"
#include "items/downloadhelpers.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/pathtests.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/gmttime.h"
#include "support/records/lvxinfoblock.h"
#include "support/variantholder.h"

#include <string>

namespace {
// Body() stores this, with the type text/html, when the message has no part that FindBody accepts.
const WCHAR EmptyBody[] = u"<html><!-- LUMAVAULT OUTLOOK CLIENT EMPTY MESSAGE --><body></body></html>";
// The longest path AttachmentPath gives out, counted without the terminating zero.
constexpr size_t PathChars = 259;
constexpr LONG ListContents = 0x1000;

// A null source, a failed getter and a null string all come back as empty text, so callers treat
// an unreadable field like an absent one and fall back to their defaults.
template <class Source> std::u16string TextOf(Source* source, HRESULT (Source::*get)(BSTR*))
{
    LvBstr Text;
    if (source == NULL || FAILED((source->*get)(Text.Put())) || Text.Get() == NULL)
        return u"";
    return Text.Get();
}

// Only the letters A to Z change, each in its place, so an offset found in the lowered copy is
// valid in the original too. LvDeclareUtf8Body depends on that.
std::u16string Lower(std::u16string text)
{
    for (WCHAR& Character : text)
        if (Character >= u'A' && Character <= u'Z')
            Character = (WCHAR)(Character + 32);
    return text;
}

HRESULT PutCustom(CItemObj* item, const WCHAR* name, LONG type, VARIANT value)
{
    LvBstr Name(name);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Name.Get());
    return item->put_CustomProp(Name.Get(), type, value);
}

HRESULT PutCustomText(CItemObj* item, const WCHAR* name, const std::u16string& text)
{
    LvVariant Value;
    Value.Value.vt = VT_BSTR;
    // Empty text still gives an allocated BSTR of length zero, so a null here can only mean that
    // memory ran out.
    Value.Value.bstrVal = SysAllocStringLen(text.data(), (UINT)text.size());
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Value.Value.bstrVal);
    return PutCustom(item, name, LvxTypeString, Value.Value);
}

// The part a message shows as its body: the first HTML part that is no
// attachment, multiparts searched in depth, else the first other text part
// that is no attachment.
LvComPtr<ILvMailPart> FindBody(ILvMailPart* part, bool html)
{
    std::u16string Type = Lower(TextOf(part, &ILvMailPart::get_ContentType));
    std::u16string Disposition = Lower(TextOf(part, &ILvMailPart::get_Disposition));
    // rfind with position 0 is a test for the prefix: "multipart/mixed" and
    // "multipart/alternative" both pass.
    if (Type.rfind(u"multipart/", 0) == 0) {
        LONG Count = 0;
        part->get_PartCount(&Count);
        for (LONG Index = 0; Index < Count; Index++) {
            LvComPtr<ILvMailPart> Inner;
            // An inner part that cannot be had is skipped, so it does not hide a body that comes
            // after it.
            if (FAILED(part->GetPart(Index, Inner.Put())) || !Inner)
                continue;
            // Parts are searched in order and in depth, and the first match wins. In a multipart
            // of text/plain followed by text/html, the search with html set passes over the plain
            // part and returns the second.
            if (LvComPtr<ILvMailPart> Found = FindBody(Inner.Get(), html))
                return Found;
        }
        return nullptr;
    }
    if (!Disposition.empty() && Disposition != u"inline")
        return nullptr;
    // With html false any "text/" type will do, HTML included; callers run that search only after
    // the one for HTML has found nothing.
    if (html ? Type == u"text/html" : Type.rfind(u"text/", 0) == 0)
        return LvComPtr<ILvMailPart>(part);
    return nullptr;
}
}  // namespace

// Rewrites the first content-type META tag of the head in place. Text without a head, or without
// such a tag in the spelling sought, stays as it was.
void LvDeclareUtf8Body(std::u16string& html)
{
    std::u16string Lowered = Lower(html);
    size_t Head = Lowered.find(u"<head");
    if (Head == std::u16string::npos)
        return;
    // Without a closing head tag this is npos, and the scan below then runs to the end of the
    // text.
    size_t HeadEnd = Lowered.find(u"</head", Head);
    const std::u16string Sought = u"meta http-equiv=content-type ";
    for (size_t Open = Lowered.find(u'<', Head + 1); Open != std::u16string::npos && Open < HeadEnd;
         Open = Lowered.find(u'<', Open + 1)) {
        // A tag that is not closed, or closes only after the head has ended, stops the search with
        // nothing changed.
        size_t Close = Lowered.find(u'>', Open);
        if (Close == std::u16string::npos || (HeadEnd != std::u16string::npos && Close > HeadEnd))
            return;
        if (Lowered.substr(Open, Close - Open).find(Sought) == std::u16string::npos)
            continue;
        // Only the text between the angle brackets is replaced. The offsets in Lowered no longer
        // fit html afterwards, so the search must end here.
        html.replace(Open + 1, Close - Open - 1, u"META Http-Equiv=Content-Type content=text/html; charset=utf-8");
        return;
    }
}

LvMailObj::LvMailObj() = default;

// Both pointers are raw references owned by this object: the reader is made once and kept, the
// message is replaced at each successful parse.
LvMailObj::~LvMailObj()
{
    if (m_message != NULL)
        m_message->Release();
    if (m_reader != NULL)
        m_reader->Release();
}

// Returns 1 with m_message set, or 0 with the reason in m_lastResult. It has to succeed before the
// other steps, which give up without a message or use the path kept here.
int LvMailObj::Open(const WCHAR* path)
{
    m_state = Opened;
    if (!m_path.Assign(path)) {
        m_lastResult = E_OUTOFMEMORY;
        return 0;
    }
    // A second Open reuses the reader of the first.
    if (m_reader == NULL) {
        m_lastResult = CoCreateInstance(CLSID_LvMessageReader, NULL, CLSCTX_INPROC_SERVER, IID_ILvMessageReader,
                                        (void**)&m_reader);
        if (FAILED(m_lastResult))
            return 0;
    }
    LvBstr Path(path);
    if (Path.Get() == NULL) {
        m_lastResult = E_OUTOFMEMORY;
        return 0;
    }
    // Whether the file loaded shows in the parse.
    m_reader->LoadFile(Path.Get());
    Path.Reset();
    m_lastResult = m_reader->Parse();
    if (FAILED(m_lastResult))
        return 0;
    WIN32_FIND_DATAW Entry;
    // The directory entry gives the size without opening the file. When no entry is found
    // m_fileSize is left alone and the opening goes on.
    HANDLE Found = FindFirstFileW(path, &Entry);
    if (Found != INVALID_HANDLE_VALUE) {
        // The two halves form one 64-bit number: high 1 and low 5 give 4294967301.
        m_fileSize = ((ULONGLONG)Entry.nFileSizeHigh << 32) | Entry.nFileSizeLow;
        FindClose(Found);
    }
    // GetMessage overwrites the pointer, so the reference from an earlier Open has to go first.
    if (m_message != NULL) {
        m_message->Release();
        m_message = NULL;
    }
    m_lastResult = m_reader->GetMessage(&m_message);
    // A success code without a message counts as failure too, so a return of 0 does not always
    // come with a failing m_lastResult.
    return SUCCEEDED(m_lastResult) && m_message != NULL ? 1 : 0;
}

// In the base class a step only records itself in m_state and returns 0; LvMailObjToItemObj2 has
// the versions that fill an item.
int LvMailObj::Headers()
{
    m_state = HeadersRead;
    return 0;
}

int LvMailObj::Body()
{
    m_state = BodyRead;
    return 0;
}

int LvMailObj::Parts()
{
    m_state = PartsRead;
    return 0;
}

int LvMailObj::NativeMessage()
{
    m_state = NativeRead;
    return 0;
}

int LvMailObj::Attachment(const WCHAR*, const WCHAR*, const WCHAR*)
{
    m_lastResult = E_NOTIMPL;
    return 0;
}

// Zero is S_OK, so a caller that tests with FAILED goes on as if the recipient had been stored.
HRESULT LvMailObj::SetRecipientProperty(const WCHAR*, const WCHAR*) { return 0; }

// The item is kept referenced for the life of this object. It must not be null, as neither the
// constructor nor the destructor tests it.
LvMailObjToItemObj::LvMailObjToItemObj(CItemObj* item) : m_item(item) { m_item->AddRef(); }

LvMailObjToItemObj::~LvMailObjToItemObj() { m_item->Release(); }

// Returns 1 when the fields are stored and 0 at the first one that fails; the fields stored before
// that stay in the item.
int LvMailObjToItemObj2::Headers()
{
    m_state = HeadersRead;
    if (m_message == NULL)
        return 0;
    std::u16string Subject = TextOf(m_message, &ILvMailMessage::get_Subject);
    if (Subject.empty())
        Subject = u"(Unspecified)";
    // Kept for NativeMessage, which uses it as the title of its part.
    m_subject.Assign(Subject.c_str());
    if (FAILED(m_lastResult = PutCustomText(m_item, u"subject", Subject)) ||
        FAILED(m_lastResult = LvPutItemText(m_item, &CItemObj::put_Title, Subject)))
        return 0;
    // The display name is preferred, then the address, then a fixed text, so "from" is never
    // stored empty.
    std::u16string From = TextOf(m_message, &ILvMailMessage::get_SenderName);
    if (From.empty())
        From = TextOf(m_message, &ILvMailMessage::get_SenderAddress);
    if (From.empty())
        From = u"(Unknown)";
    if (FAILED(m_lastResult = PutCustomText(m_item, u"from", From)))
        return 0;
    std::u16string To = TextOf(m_message, &ILvMailMessage::get_To);
    if (FAILED(m_lastResult = SetRecipientProperty(u"to", To.empty() ? u"(Unknown)" : To.c_str())))
        return 0;
    // Unlike "to", which gets a fixed text when empty, "cc" is stored only when the message has
    // one.
    std::u16string Cc = TextOf(m_message, &ILvMailMessage::get_Cc);
    if (!Cc.empty() && FAILED(m_lastResult = SetRecipientProperty(u"cc", Cc.c_str())))
        return 0;
    std::u16string Date = TextOf(m_message, &ILvMailMessage::get_Date);
    // A message with a date stores it as both "postedDate" and "received"; one without gets the
    // current GMT time as "received" alone.
    if (!Date.empty()) {
        if (FAILED(m_lastResult = PutCustomText(m_item, u"postedDate", Date)))
            return 0;
    } else {
        // Received now, when the message does not say when it was sent.
        SYSTEMTIME Now;
        GetSystemTime(&Now);
        LvsupGMT2 Time(&Now);
        WCHAR Text[128] = {};
        Time.Format(Text, 128, FALSE);
        Date = Text;
    }
    if (FAILED(m_lastResult = PutCustomText(m_item, u"received", Date)))
        return 0;
    LvBstr Importance;
    if (SUCCEEDED(m_message->get_Importance(Importance.Put())) && SysStringLen(Importance.Get()) != 0) {
        std::u16string Level = Lower(Importance.Get());
        // "high" gives 2, "low" gives 0 and any other text gives 1. A message that states no
        // importance leaves the item's own untouched.
        SetMailImportance(m_item, Level == u"high" ? 2 : Level == u"low" ? 0 : 1);
    }
    return 1;
}

HRESULT LvMailObjToItemObj2::SetRecipientProperty(const WCHAR* name, const WCHAR* value)
{
    return PutCustomText(m_item, name, value);
}

int LvMailObjToItemObj2::Body()
{
    m_state = BodyRead;
    if (m_message == NULL)
        return 0;
    LvComPtr<ILvMailPart> Found;
    {
        LvComPtr<ILvMailPart> Content;
        m_message->get_Content(Content.Put());
        if (Content)
            Found = FindBody(Content.Get(), true);
        // Plain text or another text type is taken only when the whole tree holds no HTML body.
        if (!Found && Content)
            Found = FindBody(Content.Get(), false);
    }
    std::u16string Type = u"text/html", Text = EmptyBody;
    if (Found) {
        Type = Lower(TextOf(Found.Get(), &ILvMailPart::get_ContentType));
        Text = TextOf(Found.Get(), &ILvMailPart::get_Text);
        Found.Reset();
        if (Type == u"text/html")
            LvDeclareUtf8Body(Text);
    }
    m_bodyType.Assign(Type.c_str());
    m_body.Assign(Text.c_str());
    VARIANT Size;
    VariantInit(&Size);
    Size.vt = VT_I4;
    // This is the size of the message file as Open found it, not the length of the body text.
    Size.lVal = (LONG)m_fileSize;
    // The conditions run from left to right and stop at the first failure, so m_lastResult holds
    // the result of the property that failed.
    if (FAILED(m_lastResult = PutCustomText(m_item, u"body", Text)) ||
        FAILED(m_lastResult = PutCustomText(m_item, u"contentType", Type)) ||
        FAILED(m_lastResult = SetClientPropText(m_item, u"OutlookMessageClass", u"IPM.Note")) ||
        FAILED(m_lastResult = PutCustom(m_item, u"size", LvxTypeInteger, Size)))
        return 0;
    return 1;
}

// Puts a file name into the folder of the message file. With m_path "C:\Mail\a.msg" the folder is
// "C:\Mail\", separator included, and the name is appended directly.
HRESULT LvMailObjToItemObj2::AttachmentPath(const std::u16string& name, std::u16string& path)
{
    const WCHAR* Whole = m_path.IsEmpty() ? u"" : m_path.GetText();
    const WCHAR* Last = Whole;
    for (const WCHAR* At = Whole; *At != 0; At++)
        if (*At == u'\\' || *At == u'/')
            Last = At + 1;
    std::u16string Folder(Whole, (size_t)(Last - Whole));
    // A path without any separator names no folder to save into.
    if (Folder.empty())
        return E_INVALIDARG;
    // A name from the message is one component of the message's folder.
    std::u16string Component = LvSafeComponent(name);
    if (Folder.size() + Component.size() > PathChars) {
        // At least two characters must be left for the name: a folder of 257 characters still
        // passes, one of 258 does not.
        if (Folder.size() + 1 >= PathChars)
            return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
        // The excess is cut from the front so that the extension at the end survives. A folder of
        // 200 and a name of 70 make 270, so 11 characters go and 59 stay.
        Component.erase(0, Folder.size() + Component.size() - PathChars);
    }
    path = Folder + Component;
    return S_OK;
}

// Saves the parts of one multipart and calls itself for nested ones. outer is 0 at the top and the
// number of the enclosing top-level part below it; mails points to one counter shared by all
// levels, so embedded messages are numbered through.
int LvMailObjToItemObj2::SaveParts(ILvMailPart* multipart, ILvMailPart* body, LONG outer, LONG* mails)
{
    LONG Count = 0;
    multipart->get_PartCount(&Count);
    for (LONG Index = 0; Index < Count; Index++) {
        LvComPtr<ILvMailPart> Part;
        if (FAILED(m_lastResult = multipart->GetPart(Index, Part.Put())) || !Part)
            return 0;
        LONG Number = Index + 1;
        std::u16string Type = Lower(TextOf(Part.Get(), &ILvMailPart::get_ContentType));
        std::u16string Disposition = Lower(TextOf(Part.Get(), &ILvMailPart::get_Disposition));
        std::u16string Name = TextOf(Part.Get(), &ILvMailPart::get_FileName);
        WCHAR Prefix[40];
        // The third part at the top becomes "Attach-3_"; the third part inside top-level part 2
        // becomes "Attach-2-3_".
        if (outer == 0)
            swprintf_s(Prefix, 40, u"Attach-%d_", (int)Number);
        else
            swprintf_s(Prefix, 40, u"Attach-%d-%d_", (int)outer, (int)Number);
        // A part that no branch below takes, such as an unnamed plain text alternative, is passed
        // over and counts as done.
        int Done = 1;
        if (Type.rfind(u"multipart/", 0) == 0) {
            // Deeper levels keep the first outer number, so a prefix never has more than two
            // numbers.
            Done = SaveParts(Part.Get(), body, outer == 0 ? Number : outer, mails);
        } else if (Type == u"message/rfc822" && Disposition != u"attachment") {
            std::u16string Subject;
            {
                LvComPtr<ILvMailMessage> Inner;
                if (SUCCEEDED(Part->GetMessage(Inner.Put())) && Inner)
                    Subject = TextOf(Inner.Get(), &ILvMailMessage::get_Subject);
            }
            if (Subject.empty())
                Subject = u"Unspecified";
            WCHAR File[64];
            // The counter is raised before use: the first embedded message, as third part at the
            // top, is saved as "Attach-3_mail1.eml". Its subject serves only as title and file
            // title.
            swprintf_s(File, 64, u"%smail%d.eml", Prefix, (int)++*mails);
            std::u16string Path;
            LvBstr Target;
            // The file is written before Attachment is called, so a part is added to the item only
            // for a file that was saved.
            if (SUCCEEDED(m_lastResult = AttachmentPath(File, Path)) && Target.Assign(Path.c_str()) &&
                Target.Get() != NULL && SUCCEEDED(m_lastResult = Part->SaveTo(Target.Get())))
                Done = Attachment(Path.c_str(), (Subject + u".eml").c_str(), (Subject + u".eml").c_str());
            else
                Done = 0;
        } else if (Part.Get() != body && (Disposition == u"attachment" || !Name.empty())) {
            if (Name.empty())
                Name = u"attachment";
            std::u16string Path;
            LvBstr Target;
            if (SUCCEEDED(m_lastResult = AttachmentPath(Prefix + Name, Path)) && Target.Assign(Path.c_str()) &&
                Target.Get() != NULL && SUCCEEDED(m_lastResult = Part->SaveTo(Target.Get())))
                Done = Attachment(Path.c_str(), Name.c_str(), Name.c_str());
            else
                Done = 0;
        }
        Part.Reset();
        // One part that fails ends the whole run, as the 0 passes up through the outer levels;
        // files and parts made before it stay.
        if (!Done)
            return 0;
    }
    return 1;
}

int LvMailObjToItemObj2::Parts()
{
    m_state = PartsRead;
    if (m_message == NULL)
        return 0;
    LvComPtr<ILvMailPart> Content;
    if (FAILED(m_lastResult = m_message->get_Content(Content.Put())) || !Content)
        return 0;
    // The same two searches as in Body(), so the part shown as the body is the one not saved as an
    // attachment.
    LvComPtr<ILvMailPart> Body = FindBody(Content.Get(), true);
    if (!Body)
        Body = FindBody(Content.Get(), false);
    LONG Mails = 0;
    // A message that is a single part has nothing to walk through and succeeds without
    // attachments.
    if (Lower(TextOf(Content.Get(), &ILvMailPart::get_ContentType)).rfind(u"multipart/", 0) == 0)
        return SaveParts(Content.Get(), Body.Get(), 0, &Mails);
    return 1;
}

namespace {
// A new part of the message item of that kind, added to its contents.
int AddPart(CItemObj* message, const WCHAR* kind, const WCHAR* path, const WCHAR* title, const WCHAR* fileTitle,
            HRESULT* result)
{
    LvComPtr<IDispatch> Made;
    HRESULT Hr;
    {
        LvBstr Kind(kind);
        Hr = Kind.Get() != NULL ? message->CreateObject(Kind.Get(), Made.Put()) : E_OUTOFMEMORY;
    }
    // Part is used only while Made holds the object, and it is not released here.
    CItemObj* Part = SUCCEEDED(Hr) && Made ? LvOwnItemOf(Made.Get()) : NULL;
    if (Part == NULL && SUCCEEDED(Hr))
        Hr = E_FAIL;
    if (SUCCEEDED(Hr))
        Hr = LvPutItemText(Part, &CItemObj::put_Name, path);
    // The file title is optional; NativeMessage passes none.
    if (SUCCEEDED(Hr) && fileTitle != NULL && *fileTitle != 0)
        Hr = LvPutItemText(Part, &CItemObj::put_Filename, fileTitle);
    if (SUCCEEDED(Hr))
        Hr = LvPutItemText(Part, &CItemObj::put_Title, title != NULL ? title : u"");
    LvComPtr<IDispatch> List;
    if (SUCCEEDED(Hr))
        Hr = message->EnumObjects(ListContents, List.Put());
    LvComPtr<IEnumObj> Contents;
    if (SUCCEEDED(Hr))
        Hr = List ? List.As(IID_IEnumObj, &Contents) : E_FAIL;
    LONG Attached = 0;
    // Attaching comes last, so a part whose name or title could not be set never enters the
    // message's contents.
    if (SUCCEEDED(Hr))
        Hr = Contents->Attach(Made.Get(), &Attached);
    *result = Hr;
    return SUCCEEDED(Hr) ? 1 : 0;
}
}  // namespace

int LvMailObjToItemObj2::Attachment(const WCHAR* path, const WCHAR* title, const WCHAR* fileTitle)
{
    return AddPart(m_item, u"attachment", path, title, fileTitle, &m_lastResult);
}

// Names the message file itself as the part, not a copy. Open must have run for the path and
// Headers for the title; without them these are empty.
int LvMailObjToItemObj2::NativeMessage()
{
    m_state = NativeRead;
    return AddPart(m_item, u"nativemessage", m_path.IsEmpty() ? u"" : m_path.GetText(),
                   m_subject.IsEmpty() ? u"" : m_subject.GetText(), NULL, &m_lastResult);
}
