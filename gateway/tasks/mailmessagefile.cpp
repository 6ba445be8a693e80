/*
 * Turns a downloaded mail's folder into one message file next to it. BuildMailMessageFile derives
 * the target from the output path, tries to move the native message part there and otherwise lets
 * a COM converter write the file. The folder is deleted only after a result of 0, and hidden when
 * it cannot be removed. The registry flags that steer this sit in one atomic value shared by the
 * process, which also remembers that the user has accepted the missing-library warning.
 */
#include "gateway/tasks/mailmessagefile.h"

#include "gateway/base/gatewaytext.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/objects/listreply.h"
#include "gateway/objects/lvobjnonfile.h"
#include "gateway/objects/lvobjupload.h"
#include "gateway/base/lvostatus.h"
#include "gateway/objects/mailconverter.h"
#include "gateway/objects/mailitemprops.h"

#include "support/comptr.h"
#include "support/fileutil.h"
#include "support/regkey.h"
#include "support/safepath.h"
#include "support/texthelpers.h"
#include "support/treedeleter.h"

#include <atomic>
#include <string>

namespace {

// Marks the cached value as read, so that a registry value of 0 differs from a cache not yet
// filled.
constexpr DWORD FlagsRead = 0x80000000;
constexpr UINT MissingLibraryText = 2802;
constexpr size_t TitleChars = 40;
// The conversion's flags argument.
constexpr LONG ConvertFlags = 0x10000;

std::atomic<DWORD> CachedFlags{0};

// The caller clears the result. Its bstrVal is NULL when the allocation fails, so callers test it
// before use.
VARIANT Text(const WCHAR* text)
{
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_BSTR;
    Value.bstrVal = SysAllocString(text);
    return Value;
}

// The message file's name from the mail's title: one component, at most
// 40 characters before its ".msg".
std::u16string MessageFileName(IDispatch* mail)
{
    UnderscoredStringW Title(ItemLibrary_GetText(mail, u"Title").GetText());
    std::u16string Name = Title.IsEmpty() ? u"" : Title.GetText();
    if (Name.size() > TitleChars)
        Name.resize(TitleChars);
    // Cut, the name may end in a dot or blank again, or be a device's.
    WCHAR Component[MAX_PATH];
    Name = LocalName_SafeComponent(Name.c_str(), Component, MAX_PATH) ? Component : u"_";
    // A name without a usable form has become "_" and ends as "_.msg"; one that already holds
    // ".msg" gets no second one.
    if (Name.find(u".msg") == std::u16string::npos)
        Name += u".msg";
    return Name;
}

// The native message part's local file moved to path: TRUE when it was.
BOOL MoveNativeMessage(IDispatch* attachments, const WCHAR* folder, const WCHAR* path)
{
    if (attachments == NULL)
        return FALSE;
    // Found ends the search at the first native part, whether its move works or not; later parts
    // are passed over.
    BOOL Moved = FALSE, Found = FALSE;
    ItemLibrary_ForEachItem(attachments, [&](IDispatch* part) {
        if (Found || MailItemProps::GetAttachType(part) != Attachment_NativeMessage)
            return S_OK;
        Found = TRUE;
        // With flags of 0, MoveFileExW neither overwrites an existing file nor moves to another
        // volume. The caller then falls back to the conversion.
        WString Local = ItemLibrary_GetText(part, u"Name");
        // Only a file the download put into the mail's folder is moved.
        Moved = !Local.IsEmpty() && Path_StaysUnder(Local.GetText(), folder) && MoveFileExW(Local.GetText(), path, 0);
        return S_OK;
    });
    return Moved;
}

// The conversion object's work on the mail: its result.
int Convert(ILvMapiPropParser* parser, CLvObjMailMessageDownloader* downloader, const WCHAR* path)
{
    IDispatch* Mail = downloader->resultItem;
    LONG Opened = 0;
    HRESULT Hr = parser->Open(0, &Opened);
    if (FAILED(Hr))
        return (int)Hr;
    LONG Result = 0;
    if (downloader->attachments != NULL) {
        VARIANT List, Attached;
        VariantInit(&List);
        VariantInit(&Attached);
        // List borrows the downloader's pointer without a reference of its own, so it must not be
        // cleared; only the call's result is.
        List.vt = VT_DISPATCH;
        List.pdispVal = downloader->attachments;
        ItemLibrary_Call(Mail, u"Attach", DISPATCH_METHOD, {List}, &Attached);
        VariantClear(&Attached);
    }
    LvxPropertySet* Typed = downloader->typedNames;
    for (int i = 0; Typed != NULL && i < Typed->Count; i++) {
        // The value as the ANSI code page holds it.
        WString Stored(Wide_ToNarrow(Typed->Values[i] != NULL ? Typed->Values[i] : u"", CP_ACP).c_str());
        // A property whose name or value cannot be allocated is skipped, and the conversion goes
        // on without it.
        VARIANT Name = Text(Typed->Names[i]), Value = Text(WString_Text(Stored));
        if (Name.bstrVal != NULL && Value.bstrVal != NULL)
            ItemLibrary_Call(Mail, u"CustomProp", DISPATCH_PROPERTYPUT, {Name, ItemLibrary_Long(1), Value}, NULL);
        VariantClear(&Name);
        VariantClear(&Value);
    }
    VARIANT Path = Text(path), Flags = ItemLibrary_Long(ConvertFlags);
    Hr = Path.bstrVal == NULL ? E_OUTOFMEMORY : parser->Convert(Mail, Path, Flags, &Result);
    VariantClear(&Path);
    parser->Close();
    // A failure of the call itself comes first; the parser's own result counts only when the call
    // went through.
    return FAILED(Hr) ? (int)Hr : (int)Result;
}

}  // namespace

DWORD NonFileDownloadFlags_Get()
{
    DWORD Flags = CachedFlags.load();
    if ((Flags & FlagsRead) == 0) {
        // A registry value of 0x1 is kept and returned as 0x80000001, so callers must test single
        // bits and not compare the whole value.
        Flags = LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(u"NonFileDownloadFlags", 0) | FlagsRead;
        CachedFlags.store(Flags);
    }
    return Flags;
}

// This also drops a warning bit that was set only in memory, so the warning box can appear again.
void NonFileDownloadFlags_Reset() { CachedFlags.store(0); }

int BuildMailMessageFile(CLvObjMailMessageDownloader* downloader, WString& path, BOOL silent)
{
    DWORD Flags = NonFileDownloadFlags_Get();
    // Having nothing to build counts as success and leaves path as it was.
    if ((Flags & NonFileDownload_BuildFile) == 0 || downloader->resultItem == NULL)
        return 0;
    const WCHAR* Output = WString_Text(path);
    const WCHAR* Inner = Path_FileName(Output);
    if (Inner == Output)
        return LVOSTR_E_BADDIR;
    // For C:\Mail\M1\body.txt, Inner is body.txt, Folder C:\Mail\M1, Own M1 and Parent C:\Mail.
    // The -1 drops the separator. Output and Inner point into path's text and are used only before
    // path is assigned below.
    WString Folder;
    if (!Folder.AssignCount(Output, (int)(Inner - Output - 1)))
        return LVOSTR_E_SYSRES;
    const WCHAR* Own = Path_FileName(Folder.GetText());
    if (Own == Folder.GetText())
        return LVOSTR_E_BADDIR;
    WString Parent;
    if (!Parent.AssignCount(Folder.GetText(), (int)(Own - Folder.GetText() - 1)))
        return LVOSTR_E_SYSRES;
    // The file lies beside the folder, in its parent and nowhere else.
    WString Message(Folder.GetText());
    int Result = NonFile_ReplaceFileName(Message, MessageFileName(downloader->resultItem).c_str());
    if (Result != 0)
        return Result;
    if (!Path_StaysUnder(Message.GetText(), Parent.GetText()))
        return LVOSTR_E_BADDIR;
    // From here on path names the message file, even when a later step fails or the user cancels.
    if (!path.Assign(Message.GetText()))
        return LVOSTR_E_SYSRES;
    BOOL DeleteAfterwards = (Flags & NonFileDownload_KeepFolder) == 0;
    // After a successful move Result is still 0 from the naming step, so the folder's removal
    // below applies.
    if (!MoveNativeMessage(downloader->attachments, Folder.GetText(), path.GetText())) {
        // An unregistered ProgID and a failed creation both leave Parser empty and are handled
        // alike, as a missing library.
        CLSID Class;
        LvComPtr<ILvMapiPropParser> Parser;
        if (SUCCEEDED(CLSIDFromProgID(MailConverter_ProgId, &Class)))
            CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                             IID_ILvMapiPropParser, Parser.PutVoid());
        if (Parser.Get() == NULL) {
            // The folder keeps the mail's data and attachments.
            DeleteAfterwards = FALSE;
            if (silent)
                return 0;
            if ((NonFileDownloadFlags_Get() & NonFileDownload_NoLibraryWarning) == 0) {
                if (GatewayMessageBoxId(MB_TOPMOST | MB_ICONWARNING | MB_OKCANCEL, MissingLibraryText) != IDOK)
                    return LVOSTR_E_MODNOTFOUND;
                // The bit goes into the cached value only. The registry is not written, so the box
                // stays away until the cache is reset or the process ends.
                CachedFlags.fetch_or(NonFileDownload_NoLibraryWarning);
            }
            Result = 0;
        } else {
            // The object may move the process's current directory; it is put back.
            WCHAR Current[MAX_PATH];
            // A return of MAX_PATH or more means the buffer was too small and holds no directory
            // to go back to.
            DWORD Kept = GetCurrentDirectoryW(MAX_PATH, Current);
            Result = Convert(Parser.Get(), downloader, path.GetText());
            // The object is released before the directory is put back, so a change made during its
            // release is undone too.
            Parser.Reset();
            if (Kept != 0 && Kept < MAX_PATH)
                SetCurrentDirectoryW(Current);
        }
    }
    if (Result == 0 && DeleteAfterwards) {
        DirectoryTreeDeleter Deleter;
        int Failures = 0;
        int Walked = Deleter.DeleteTree(Parent.GetText(), Folder.GetText(), &Failures, TRUE);
        // The folder itself is removed only after a walk without failures. If it stays, it is
        // hidden and Result remains 0, since the message file is what the caller asked for.
        if (Walked == 0 || Failures != 0 || !RemoveDirectoryW(Folder.GetText())) {
            DWORD Attributes = GetFileAttributesW(Folder.GetText());
            if (Attributes != INVALID_FILE_ATTRIBUTES)
                SetFileAttributesW(Folder.GetText(), Attributes | FILE_ATTRIBUTE_HIDDEN);
        }
    }
    return Result;
}
