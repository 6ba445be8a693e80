/*
 * Answers a form script's requests for icon addresses, valid file names, new files from shell
 * templates, a check for files in a folder, and the options of a file-type list. Items and pages
 * are reached late-bound, by property and method names through IDispatch. For a picture, the
 * option text is cut into values first, and these choose between a web path built here and a local
 * file that the utility object writes. CToolBox declares no fields, so its methods share no state
 * and can be called in any order.
 */
#include "webcheckin/toolbox.h"
#include "webcheckin/templates.h"

#include "gdi/picture.h"
#include "itemcat.h"
#include "outside.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/filesbelow.h"
#include "support/fileutil.h"
#include "support/contenttype.h"
#include "support/regkey.h"
#include "support/variantholder.h"

#include <new>
#include <string>

namespace {

const WCHAR DefaultIcons[] = u".txt,.htm,.html,.bmp,.doc,.docx,.xls,.xlsx,.ppt,.pptx,.pdf,.gif,.vsd,.zip,.msg";
constexpr DWORD IconListChars = 256;
constexpr int FileNameChars = 259;
constexpr int MaxRenames = 64;

// The caller owns the new string. A NULL result is reported as E_OUTOFMEMORY.
HRESULT NewText(const WCHAR* text, BSTR* out)
{
    *out = SysAllocString(text);
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

const WCHAR* IconOfBase(LONG base)
{
    switch (base) {
    case 2:
        return u"collection.gif";
    case 5:
        return u"calendar.gif";
    case 6:
        return u"bboard.gif";
    case 8:
        return u"bulletin.gif";
    case 10:
        return u"event.gif";
    case 14:
        return u"user.gif";
    case 15:
        return u"group.gif";
    default:
        return u"unknown.gif";
    }
}

// The first listed extension that ends the file name gives
// "file<extension>.gif".
bool IconOfFileName(const WCHAR* name, WString& icon)
{
    // The buffer holds 256 characters with the terminator. The list is read again on each call,
    // with DefaultIcons as the fallback.
    WCHAR List[IconListChars] = {};
    RegistryKey Service(HKEY_CLASSES_ROOT, u"LvWebCheckinUI.CheckinUIService");
    Service.QueryStringDefault(List, IconListChars, u"AvailableIcons", DefaultIcons);
    std::u16string All = List, Name = name != NULL ? name : u"";
    size_t Start = 0;
    while (Start < All.size()) {
        size_t End = All.find(u',', Start);
        if (End == std::u16string::npos)
            End = All.size();
        std::u16string Extension = All.substr(Start, End - Start);
        // Compares the end of the name without regard to case. "Q3 plan.DOCX" fails at ".doc",
        // since its last four characters are "DOCX", and matches at ".docx", giving
        // "file.docx.gif".
        if (!Extension.empty() && Name.size() >= Extension.size() &&
            _wcsicmp(Name.c_str() + Name.size() - Extension.size(), Extension.c_str()) == 0) {
            for (char16_t& c : Extension)
                if (c >= u'A' && c <= u'Z')
                    c = (char16_t)(c - u'A' + u'a');
            return icon.Format(u"file%s.gif", Extension.c_str()) != 0;
        }
        Start = End + 1;
    }
    return false;
}

// A picture name must be a bare file name of the folder it lands in.
bool IsBareFileName(const WCHAR* name)
{
    // ".." is refused anywhere, so "x..png" fails too, and the colon rules out drive forms such as
    // "C:x.png". An empty name passes, so callers test the length first.
    return wcschr(name, u'\\') == NULL && wcschr(name, u'/') == NULL && wcsstr(name, u"..") == NULL &&
           wcschr(name, u':') == NULL;
}

// The local file the utility object names, moved to the picture name in
// its folder when one is given.
HRESULT LocalPicture(const WCHAR* method, IDispatch* argument, const WString& pictureName, BSTR* url)
{
    LvComPtr<IDispatch> Utility;
    LV_RETURN_IF_FAILED(CoCreateInstance(CLSID_UtilityObject, NULL, CLSCTX_ALL, IID_IDispatch, Utility.PutVoid()));
    // The variant borrows the caller's pointer without a reference of its own, so it must not be
    // cleared.
    VARIANT Argument;
    VariantInit(&Argument);
    Argument.vt = VT_DISPATCH;
    Argument.pdispVal = argument;
    LvVariant Path;
    LV_RETURN_IF_FAILED(Dispatch_CallByName(Utility.Get(), method, DISPATCH_METHOD, {Argument}, Path.Put()));
    // S_FALSE means that no file was named. GetPictureURL compares with S_OK and can then fall
    // back to a plain icon for an item.
    if (Path.Get()->vt != VT_BSTR || SysStringLen(Path.Get()->bstrVal) == 0)
        return S_FALSE;
    const WCHAR* Given = Path.Get()->bstrVal;
    const WCHAR* Slash = wcsrchr(Given, u'\\');
    LV_RETURN_HR_IF_NULL(E_FAIL, Slash);
    if (pictureName.GetLength() == 0)
        return NewText(Given, url);
    WString Moved;
    // The count takes in the backslash: for "C:\T\a.gif" the first five characters, "C:\T\", are
    // kept and "thumb.png" is put after them.
    LV_RETURN_HR_IF(E_OUTOFMEMORY, !Moved.AssignCount(Given, (int)(Slash - Given) + 1) || !Moved.Append(pictureName.GetText()));
    // A file that already has the picture name is replaced, so repeated calls with one name leave
    // the latest picture.
    if (!MoveFileExW(Given, Moved.GetText(), MOVEFILE_REPLACE_EXISTING))
        return HRESULT_FROM_WIN32(GetLastError());
    return NewText(Moved.GetText(), url);
}

}  // namespace

bool ToolBox_Option(const WCHAR* options, const WCHAR* name, WString& value)
{
    if (options == NULL)
        return false;
    // Case counts in the name. In "Remote=0;PictureName=x.png" the value of "Remote" ends at the
    // semicolon, and that of "PictureName" at the end of the text.
    std::u16string Key = std::u16string(name) + u"=";
    const WCHAR* At = wcsstr(options, Key.c_str());
    if (At == NULL)
        return false;
    At += Key.size();
    const WCHAR* End = wcschr(At, u';');
    return value.AssignCount(At, End != NULL ? (int)(End - At) : (int)wcslen(At)) != 0;
}

HRESULT ToolBox_Create(IToolBox** out)
{
    LvComPtr<CToolBox> Made;
    Made.Attach(new (std::nothrow) CToolBox);
    LV_RETURN_HR_IF(E_FAIL, !Made);
    // QueryInterface takes the caller's reference before Made gives up its own, so the object
    // outlives this function.
    return Made->QueryInterface(IID_IToolBox, (void**)out);
}

HRESULT CToolBox::GetPictureURL(IDispatch* Picture, VARIANT flags, BSTR* URL)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(URL));
    // Script engines may pass a variable as a reference to another VARIANT; one such level is
    // unwrapped.
    const VARIANT& F = flags.vt == (VT_VARIANT | VT_BYREF) && flags.pvarVal != NULL ? *flags.pvarVal : flags;
    const WCHAR* Options = NULL;
    // An empty or omitted argument (VT_ERROR) leaves Options NULL, so each option lookup below
    // finds nothing.
    if (F.vt == VT_BSTR)
        Options = F.bstrVal;
    else if (F.vt != VT_EMPTY && F.vt != VT_ERROR)
        return E_INVALIDARG;
    WString Remote, Protocol, PictureName, HomeUrl;
    // Remote decides when it is present. Otherwise a Protocol of exactly "http:" selects the local
    // file, and with neither entry the answer is a web path.
    bool IsRemote = true;
    if (ToolBox_Option(Options, u"Remote", Remote))
        IsRemote = _wtoi(Remote.GetText()) != 0;
    else if (ToolBox_Option(Options, u"Protocol", Protocol) && wcscmp(Protocol.GetText(), u"http:") == 0)
        IsRemote = false;
    ToolBox_Option(Options, u"PictureName", PictureName);
    ToolBox_Option(Options, u"HomeURL", HomeUrl);
    // Checked before any object is asked, because LocalPicture makes this name part of the target
    // path of a move.
    if (PictureName.GetLength() != 0 && !IsBareFileName(PictureName.GetText()))
        return E_INVALIDARG;

    LvComPtr<IUnknown> Item, Pic;
    if (Picture == NULL)
        return E_INVALIDARG;
    // The two queries just tell an item from a picture. A picture gets a local file whatever
    // Remote says.
    if (FAILED(Picture->QueryInterface(IID_IItemObj, Item.PutVoid()))) {
        if (FAILED(Picture->QueryInterface(IID_IPicture, Pic.PutVoid())))
            return E_INVALIDARG;
        return LocalPicture(u"GetPicturePath", Picture, PictureName, URL);
    }
    LvVariant Base;
    Dispatch_GetProperty(Picture, u"BaseTypeNum", VT_I4, Base.Put());
    // A failed read of the property ends as base type 0, which gives "unknown.gif".
    LONG BaseType = Base.Get()->vt == VT_I4 ? Base.Get()->lVal : 0;
    WString Icon;
    // These two base types take their icon from the file name. When no listed extension fits, or
    // the local file can't be had, Icon is still empty and becomes "file.gif".
    if (BaseType == 3 || BaseType == 19) {
        if (IsRemote) {
            LvBstr Name;
            Dispatch_GetStringProperty(Picture, u"ValidatedFileName", Name.Put());
            IconOfFileName(Name.Get(), Icon);
        } else if (LocalPicture(u"GetIconPath", Picture, PictureName, URL) == S_OK) {
            return S_OK;
        }
        if (Icon.GetLength() == 0)
            Icon.Assign(u"file.gif");
    } else {
        Icon.Assign(IconOfBase(BaseType));
    }
    // HomeURL is used as given and must bring its own trailing slash.
    WString Url(HomeUrl.GetLength() != 0 ? HomeUrl.GetText() : u"icons/");
    LV_RETURN_HR_IF(E_OUTOFMEMORY, !Url.Append(Icon.GetText()));
    return NewText(Url.GetText(), URL);
}

HRESULT CToolBox::CreateValidFileName(BSTR FileTitle, BSTR FileType, VARIANT_BOOL NameMustNotExist, BSTR* Filename)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(Filename));
    std::u16string Extension = Mime_ExtensionText(FileType != NULL ? FileType : u"");
    std::u16string Title = FileTitle != NULL ? FileTitle : u"";
    // "a:b" with text/plain gives "a_b.txt"; if that exists, the next round sanitises "_a:b.txt"
    // to "_a_b.txt". After 64 taken names the call fails.
    for (int Round = 0; Round < MaxRenames; Round++) {
        std::u16string Name = (Title + Extension).substr(0, FileNameChars);
        FileName_Sanitize(Name.data());
        // The name has no folder, so the check looks in the current directory.
        if (NameMustNotExist == VARIANT_FALSE || !File_Exists(Name.c_str()))
            return NewText(Name.c_str(), Filename);
        Title = u"_" + Title;
    }
    return E_FAIL;
}

HRESULT CToolBox::FolderContainsFile(IDispatch* FolderObj, LONG* Result)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, Result);
    *Result = 0;
    // The item's Name is used as the folder path. Result is already 0 here, so a refused call
    // leaves a defined value.
    LvBstr Name;
    if (FolderObj == NULL || Dispatch_GetStringProperty(FolderObj, u"Name", Name.Put()) != S_OK ||
        SysStringLen(Name.Get()) == 0)
        return E_INVALIDARG;
    *Result = HasFilesBelow(Name.Get()) ? 1 : 0;
    return S_OK;
}

HRESULT CToolBox::SetTemplateFile(IDispatch* FileObj, BSTR FileType, VARIANT_BOOL UseEmptyFile)
{
    LvBstr Title;
    if (FileObj == NULL || FAILED(Dispatch_GetStringProperty(FileObj, u"Title", Title.Put())))
        return E_INVALIDARG;
    std::u16string Extension = FileType != NULL ? FileType : u"";
    std::u16string Name = Title.Get() != NULL ? Title.Get() : u"";
    // Title and extension share 79 characters: ".lvdoc" takes 6 and leaves 73 for the title.
    size_t Room = Extension.size() < 79 ? 79 - Extension.size() : 0;
    if (Name.size() > Room)
        Name.resize(Room);
    // Just the title is sanitised, before the extension is added: "Plan: Q3" becomes "Plan__Q3",
    // then "Plan__Q3.lvdoc".
    FileName_Sanitize(Name.data());
    Name += Extension;
    CShellNewTemplate Template;
    wcsncpy(Template.Extension, Extension.c_str(), CShellNewTemplate::ExtensionChars - 1);
    // TargetName points into Name, which must stay unchanged until CreateFile returns.
    Template.TargetName = Name.c_str();
    WCHAR Path[MAX_PATH] = {};
    if (FAILED(Template.CreateFile(Path, UseEmptyFile != VARIANT_FALSE)))
        return E_FAIL;
    // The file is made before the item is told its path. A type without a template leaves Path
    // empty, and the item's Name is then set to empty text.
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_BSTR;
    Value.bstrVal = SysAllocString(Path);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Value.bstrVal);
    HRESULT Hr = Dispatch_PutProperty(FileObj, u"Name", Value);
    VariantClear(&Value);
    return Hr;
}

HRESULT CToolBox::BuildFileTypeList(IDispatch* SelectOptions, IDispatch* Document)
{
    LV_RETURN_HR_IF(E_INVALIDARG, SelectOptions == NULL || Document == NULL);
    ShellNewTemplateList List;
    if (FAILED(List.Scan(true)))
        return E_UNEXPECTED;
    // Runs over the capacity, not a count of templates, so At may give NULL for a slot.
    for (int i = 0; i < List.Templates.GetCapacity(); i++) {
        CShellNewTemplate* T = List.At(i);
        WString Friendly;
        WCHAR Type[80] = {};
        if (T == NULL || !GetFileTypeName(T->Extension, Friendly) ||
            LvGetExtensionContentType(T->Extension, Type, 80)[0] == 0)
            continue;
        // These holders own the strings that the variants below borrow, so they must live until
        // the calls are done and the variants are not cleared.
        LvBstr Tag(u"OPTION"), Text(Friendly.GetText()), Value(Type);
        VARIANT TagArg;
        VariantInit(&TagArg);
        TagArg.vt = VT_BSTR;
        TagArg.bstrVal = Tag.Get();
        LvVariant Option;
        if (FAILED(Dispatch_CallByName(Document, u"createElement", DISPATCH_METHOD, {TagArg}, Option.Put())) ||
            Option.Get()->vt != VT_DISPATCH || Option.Get()->pdispVal == NULL)
            return E_FAIL;
        VARIANT TextArg, ValueArg, OptionArg;
        VariantInit(&TextArg);
        VariantInit(&ValueArg);
        VariantInit(&OptionArg);
        TextArg.vt = ValueArg.vt = VT_BSTR;
        TextArg.bstrVal = Text.Get();
        ValueArg.bstrVal = Value.Get();
        OptionArg.vt = VT_DISPATCH;
        OptionArg.pdispVal = Option.Get()->pdispVal;
        // Text and value are set before the option joins the list. A failure ends the call, but
        // options added in earlier rounds stay.
        if (FAILED(Dispatch_PutProperty(Option.Get()->pdispVal, u"text", TextArg)) ||
            FAILED(Dispatch_PutProperty(Option.Get()->pdispVal, u"value", ValueArg)) ||
            FAILED(Dispatch_CallByName(SelectOptions, u"add", DISPATCH_METHOD, {OptionArg}, NULL)))
            return E_FAIL;
    }
    return S_OK;
}
