// The outside utility object as a test double: its version query reads the
// file's version block as the system's version functions do, and the root
// block's product version fields by their names. By dispatch it
// answers the note window (method 0x1002B): a static child of the given
// window showing the text, whose handle it answers; and by name
// "GetPicturePath" (a picture) and "GetIconPath" (an item object): each
// writes a new one-pixel bitmap into the temporary folder and answers its
// path, noting the call in UtilityObject.log there ("GetIconPath
// <TypeNum>-<HandleNum>" for an item). Method 0x10002 answers a folder
// chooser (owner window dispid 2, prompt dispid 4, and its own method
// 0x10002 the folder-browse dialog's choice), "GetOpenFileName" with a
// prompt the file-open dialog's; either answers the path, or nothing when
// the user cancels. Method 0x10005 answers a picture object: its method
// 0x10002 loads a file the platform's picture reader takes (status 0, else
// the reader's error), its 0x10005 draws it unscaled with its top left at
// x, y, clipped to the width and height from 0, 0; both are noted in the
// log ("LoadPicture <path> <status>", "DrawPicture <x> <y> <w> <h>").
#include "doublefiles.h"
#include "gdi/picture.h"
#include "shell/commdlg.h"
#include "shell/namespace.h"
#include "shell/shellfolder.h"
#include "support/classfactory.h"
#include "outside.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/variantholder.h"
#include "support/texthelpers.h"
#include "support/wstring.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr DISPID NoteWindow = 0x1002B;
// These three ids are this object's own: callers learn them from GetIDsOfNames, so they can change
// freely as long as they stay distinct from the ids that callers use by number.
constexpr DISPID PicturePath = 0x2001;
constexpr DISPID IconPath = 0x2002;
constexpr DISPID OpenFileName = 0x2003;
// The number 0x10002 serves twice: on the utility object it answers a chooser, on that chooser it
// opens the dialog. The two never meet, as each object has its own Invoke.
constexpr DISPID FolderChooser = 0x10002, ChooserOwner = 2, ChooserPrompt = 4;
// Here too the numbers depend on the object called: 0x10005 asks the utility object for a picture
// object, and asks the picture object to draw, while 0x10002 makes it load.
constexpr DISPID PictureObject = 0x10005, PictureLoad = 0x10002, PictureDraw = 0x10005;

// Notes are best effort: without a temporary folder the line is dropped and the call being noted
// goes on.
void NoteCall(const std::string& note)
{
    WCHAR Folder[MAX_PATH + 1] = {};
    // The path GetTempPathW gives ends in a backslash, which is why the file name is joined on
    // directly.
    if (GetTempPathW(MAX_PATH, Folder) == 0)
        return;
    WString Log;
    Log.Format(u"%sUtilityObject.log", Folder);
    DoubleFile_Append(Log.GetText(), note + "\n");
}

// A null path stands for a cancelled dialog and gives S_FALSE with an empty variant; otherwise the
// caller owns the copied text. The variant is initialised without being cleared, so it must not
// hold anything on entry.
HRESULT AnswerPath(const WCHAR* path, VARIANT* result)
{
    if (result == NULL)
        return E_INVALIDARG;
    VariantInit(result);
    if (path == NULL)
        return S_FALSE;
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString(path);
    return result->bstrVal != NULL ? S_OK : E_OUTOFMEMORY;
}

// The folder-browse dialog with an owner and a prompt.
class CFolderChooser : public MyIUnknownImpl2<IDispatch, IID_IDispatch> {
public:
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // No names are known here, so the chooser can be driven by its numeric ids only.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        // The puts come first and only store what the dialog needs; the dialog method then uses
        // whatever was put before it. Without any put it opens with no owner and an empty prompt.
        if ((flags & DISPATCH_PROPERTYPUT) && params != NULL && params->cArgs == 1) {
            const VARIANT& Value = params->rgvarg[0];
            // The handle travels as a 32-bit number and is widened back to a pointer, which works
            // because window handles have no more than 32 significant bits.
            if (id == ChooserOwner && Value.vt == VT_I4)
                m_owner = (HWND)(LONG_PTR)Value.lVal;
            else if (id == ChooserPrompt && Value.vt == VT_BSTR)
                m_prompt = Value.bstrVal != NULL ? Value.bstrVal : u"";
            else
                return DISP_E_TYPEMISMATCH;
            return S_OK;
        }
        if (id != FolderChooser)
            return DISP_E_MEMBERNOTFOUND;
        WCHAR Name[MAX_PATH] = {};
        BROWSEINFOW Info = {};
        Info.hwndOwner = m_owner;
        // The dialog writes the display name into this buffer and expects room for MAX_PATH
        // characters; the answer is taken from the item list instead.
        Info.pszDisplayName = Name;
        Info.lpszTitle = m_prompt.c_str();
        // Limits the choice to file system folders, the ones that SHGetPathFromIDListW can turn
        // into a path.
        Info.ulFlags = BIF_RETURNONLYFSDIRS;
        LPITEMIDLIST Chosen = SHBrowseForFolderW(&Info);
        WCHAR Path[MAX_PATH] = {};
        // False both for a cancelled dialog and for a choice without a path, so the caller gets
        // the same empty answer for either.
        BOOL Got = Chosen != NULL && SHGetPathFromIDListW(Chosen, Path);
        // The item list belongs to the caller of the dialog and may be freed only after the path
        // has been taken from it.
        if (Chosen != NULL)
            ILFree(Chosen);
        return AnswerPath(Got ? Path : NULL, result);
    }

private:
    HWND m_owner = NULL;
    // A copy, since the BSTR belongs to the caller of the put and the dialog opens in a later
    // call.
    std::u16string m_prompt;
};

// Keeps two kinds of outcome apart: the call itself succeeds, while the status of the work goes
// into the result as a number. A file not found, 0x80070002, arrives as -2147024894. Without a
// result the status is lost.
HRESULT AnswerStatus(HRESULT status, VARIANT* result)
{
    if (result != NULL) {
        VariantInit(result);
        result->vt = VT_I4;
        result->lVal = status;
    }
    return S_OK;
}

// Holds a picture between calls: a load must succeed before a draw has anything to show, and a
// draw without one puts E_UNEXPECTED into the result.
class CPictureDouble : public MyIUnknownImpl2<IDispatch, IID_IDispatch> {
public:
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    // The arguments come last first.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        if (id == PictureLoad) {
            if (params == NULL || params->cArgs != 1 || params->rgvarg[0].vt != VT_BSTR)
                return E_INVALIDARG;
            // The load is noted after it ran because the line carries its status, as eight hex
            // digits: 00000000 for success, 80070002 for a file that gave no bytes.
            HRESULT Status = Load(params->rgvarg[0].bstrVal);
            char Text[16];
            snprintf(Text, sizeof Text, "%08X", (unsigned)Status);
            NoteCall("LoadPicture " + Wide_ToUtf8(params->rgvarg[0].bstrVal) + " " + Text);
            return AnswerStatus(Status, result);
        }
        if (id != PictureDraw)
            return DISP_E_MEMBERNOTFOUND;
        if (params == NULL || params->cArgs != 5)
            return E_INVALIDARG;
        LONG Values[5];
        // Turns the reversed arguments into reading order: Values[0] is rgvarg[4], the device
        // context, and Values[4] is rgvarg[0], the height. One argument of another type refuses
        // the whole call before anything is noted or drawn.
        for (UINT I = 0; I < 5; I++) {
            if (params->rgvarg[4 - I].vt != VT_I4)
                return DISP_E_TYPEMISMATCH;
            Values[I] = params->rgvarg[4 - I].lVal;
        }
        // Noted before drawing, so the line appears even if no picture is loaded or the drawing
        // fails.
        NoteCall("DrawPicture " + std::to_string(Values[1]) + " " + std::to_string(Values[2]) + " " +
                 std::to_string(Values[3]) + " " + std::to_string(Values[4]));
        // Going through ULONG widens the handle with zeros: 0x8A010123 stays that value in a
        // 64-bit pointer, where a direct cast from LONG would fill the upper half with ones.
        return AnswerStatus(Draw((HDC)(ULONG_PTR)(ULONG)Values[0], Values[1], Values[2], Values[3], Values[4]),
                            result);
    }

private:
    HRESULT Load(const WCHAR* path)
    {
        std::string Bytes = DoubleFile_Read(path);
        // An empty file and one that can't be read look the same here, and both count as not
        // found.
        if (Bytes.empty())
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        // CreateStreamOnHGlobal requires a movable block, hence the lock around the copy.
        HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE, Bytes.size());
        if (Block == NULL)
            return E_OUTOFMEMORY;
        memcpy(GlobalLock(Block), Bytes.data(), Bytes.size());
        GlobalUnlock(Block);
        LvComPtr<IStream> Stream;
        // TRUE makes the stream the owner of the block, which is freed with it. Only if no stream
        // came about is the block still ours to free.
        HRESULT Hr = CreateStreamOnHGlobal(Block, TRUE, Stream.Put());
        if (FAILED(Hr)) {
            GlobalFree(Block);
            return Hr;
        }
        return OleLoadPicture(Stream.Get(), (LONG)Bytes.size(), FALSE, IID_IPicture, m_picture.PutVoid());
    }
    // Draws the part of the picture that falls into the area from 0, 0 to width, height. The
    // clipping is done in pixels on the target side and then carried over to the picture's own
    // units.
    HRESULT Draw(HDC dc, LONG x, LONG y, LONG width, LONG height)
    {
        if (!m_picture)
            return E_UNEXPECTED;
        OLE_XSIZE_HIMETRIC Wide = 0;
        OLE_YSIZE_HIMETRIC High = 0;
        m_picture->get_Width(&Wide);
        m_picture->get_Height(&High);
        // The picture gives its size in hundredths of a millimetre, while the target rectangle is
        // in pixels.
        LONG W = Picture_HimetricToPixels(Wide), H = Picture_HimetricToPixels(High);
        // A picture of 20 by 20 pixels at x = -5, y = 0 in an area of 10 by 10 gives Left 0, Top
        // 0, Right min(15, 10) = 10 and Bottom min(20, 10) = 10, and the source starts 0 - (-5) =
        // 5 pixels in.
        LONG Left = std::max<LONG>(x, 0), Top = std::max<LONG>(y, 0);
        LONG Right = std::min<LONG>(x + W, width), Bottom = std::min<LONG>(y + H, height);
        // A picture wholly outside the area leaves nothing to draw, which counts as success.
        if (Right <= Left || Bottom <= Top)
            return S_OK;
        // The source's vertical axis runs upwards from the bottom edge: the first row shown is at
        // the full height less the rows cut off at the top, and the negative height makes Render
        // read downwards. With a positive height the picture would come out upside down.
        return m_picture->Render(dc, Left, Top, Right - Left, Bottom - Top, Picture_PixelsToHimetric(Left - x),
                                 High - Picture_PixelsToHimetric(Top - y), Picture_PixelsToHimetric(Right - Left),
                                 -Picture_PixelsToHimetric(Bottom - Top), NULL);
    }

    LvComPtr<IPicture> m_picture;
};

// A new one-pixel bitmap file in the temporary folder, its path; the call
// noted in the log beside it.
HRESULT WritePicture(const std::string& note, VARIANT* result)
{
    WCHAR Folder[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH, Folder) == 0)
        return E_FAIL;
    // Shared by all objects in the process; the interlocked increment gives each call its own
    // number, starting with UtilityPicture-1.bmp.
    static LONG Made = 0;
    WString Path;
    Path.Format(u"%sUtilityPicture-%d.bmp", Folder, (int)InterlockedIncrement(&Made));
    static const BYTE Bitmap[] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                                  1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0x20, 0x40, 0x80, 0};
    // CREATE_NEW never overwrites. As the numbering starts again in each process and nothing here
    // deletes the files, a leftover of the same name makes the call fail with the system's error.
    HANDLE File = CreateFileW(Path.GetText(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    DWORD Written = 0;
    BOOL Ok = WriteFile(File, Bitmap, sizeof Bitmap, &Written, NULL);
    CloseHandle(File);
    if (!Ok)
        return E_FAIL;
    // Noted only once the file is written, so the log has no line for a call that failed before.
    WString Log;
    Log.Format(u"%sUtilityObject.log", Folder);
    DoubleFile_Append(Log.GetText(), note + "\n");
    // The result isn't checked here; Invoke refuses a null one before it calls this.
    VariantInit(result);
    result->vt = VT_BSTR;
    return Path.ToBstr(&result->bstrVal);
}

// The root block's product version fields, asked for by name.
bool IsRootField(const WCHAR* query)
{
    // Only these two whole queries match, in any case of letters; every other query goes to
    // VerQueryValueW as it stands.
    return _wcsicmp(query, u"\\ProductVersionMS") == 0 || _wcsicmp(query, u"\\ProductVersionLS") == 0;
}

// Reached in two ways, through IDispatch for the windows, pictures and dialogs and through the
// interface's own QueryVersionInfo. The object keeps no state: what a chooser or a picture must
// remember lives in the separate object answered for it.
class CUtilityObjectDouble : public MyIUnknownImpl2<IUtilityObject, IID_IUtilityObject> {
public:
    BOOL FindInterface(REFIID riid, void** out) override
    {
        // IDispatch is answered here as a base of IUtilityObject; other interface ids are left to
        // the base class.
        if (riid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            return TRUE;
        }
        return MyIUnknownImpl2<IUtilityObject, IID_IUtilityObject>::FindInterface(riid, out);
    }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        // Takes a single name, so a request that also asks for the names of arguments is refused.
        if (names == NULL || ids == NULL || count != 1)
            return E_INVALIDARG;
        if (_wcsicmp(names[0], u"GetPicturePath") == 0)
            ids[0] = PicturePath;
        else if (_wcsicmp(names[0], u"GetIconPath") == 0)
            ids[0] = IconPath;
        else if (_wcsicmp(names[0], u"GetOpenFileName") == 0)
            ids[0] = OpenFileName;
        else
            return DISP_E_UNKNOWNNAME;
        return S_OK;
    }
    // The flags aren't looked at, so a method call and a property read with the same id do the
    // same.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        if (id == PicturePath || id == IconPath) {
            if (params == NULL || params->cArgs != 1 || result == NULL)
                return E_INVALIDARG;
            const VARIANT& Argument = params->rgvarg[0];
            // Both kinds of object can be read through punkVal, because IDispatch derives from
            // IUnknown and the members share their place in the variant. A null object or one
            // passed by reference is a type mismatch.
            IUnknown* Given = Argument.vt == VT_DISPATCH || Argument.vt == VT_UNKNOWN ? Argument.punkVal : NULL;
            if (Given == NULL)
                return DISP_E_TYPEMISMATCH;
            // A picture only has to be some object and is asked nothing; an item below must offer
            // IDispatch, since its numbers are read by name.
            if (id == PicturePath)
                return WritePicture("GetPicturePath", result);
            LvComPtr<IDispatch> Item;
            if (FAILED(Given->QueryInterface(IID_IDispatch, Item.PutVoid())) || !Item)
                return DISP_E_TYPEMISMATCH;
            // An item of type 2 with handle 15 is noted as "GetIconPath 2-15".
            return WritePicture("GetIconPath " + std::to_string(DoubleObject_Number(Item.Get(), u"TypeNum")) + "-" +
                                    std::to_string(DoubleObject_Number(Item.Get(), u"HandleNum")),
                                result);
        }
        if (id == PictureObject) {
            if (result == NULL)
                return E_INVALIDARG;
            VariantInit(result);
            result->vt = VT_DISPATCH;
            // Each call makes a new object whose first reference goes to the caller, so pictures
            // loaded into two of them don't disturb each other.
            result->pdispVal = new CPictureDouble;
            return S_OK;
        }
        if (id == FolderChooser) {
            if (result == NULL)
                return E_INVALIDARG;
            VariantInit(result);
            result->vt = VT_DISPATCH;
            result->pdispVal = new CFolderChooser;
            return S_OK;
        }
        if (id == OpenFileName) {
            if (params == NULL || params->cArgs != 1 || params->rgvarg[0].vt != VT_BSTR)
                return E_INVALIDARG;
            // Zeroed because the dialog reads the buffer as the initial file name; an empty one
            // means no suggestion.
            WCHAR Path[MAX_PATH] = {};
            OPENFILENAMEW Open = {};
            Open.lStructSize = sizeof Open;
            Open.lpstrFile = Path;
            Open.nMaxFile = MAX_PATH;
            Open.lpstrTitle = params->rgvarg[0].bstrVal;
            Open.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
            // GetOpenFileNameW gives zero for a cancelled dialog and for a failed one, so both end
            // as the empty answer.
            return AnswerPath(GetOpenFileNameW(&Open) ? Path : NULL, result);
        }
        // The arguments come last first: owner, text, topmost, and three numbers.
        if (id != NoteWindow)
            return E_NOTIMPL;
        // All six arguments must be there, but only the owner in rgvarg[5] and the text in
        // rgvarg[4] are checked and used.
        if (params == NULL || params->cArgs != 6 || params->rgvarg[5].vt != VT_I4 || params->rgvarg[4].vt != VT_BSTR ||
            result == NULL)
            return E_INVALIDARG;
        HWND Owner = (HWND)(LONG_PTR)params->rgvarg[5].lVal;
        // Place and size are fixed and don't follow the three numbers given. As a child, the note
        // is destroyed together with its owner, and with a null owner it can't be created, which
        // gives E_FAIL.
        HWND Note = CreateWindowExW(0, u"Static", params->rgvarg[4].bstrVal, WS_CHILD | WS_VISIBLE, 10, 120, 300, 30,
                                    Owner, NULL, NULL, NULL);
        if (Note == NULL)
            return E_FAIL;
        VariantInit(result);
        result->vt = VT_I4;
        result->lVal = (LONG)(LONG_PTR)Note;
        return S_OK;
    }
    HRESULT Member1() override { return E_NOTIMPL; }
    HRESULT Member2() override { return E_NOTIMPL; }
    HRESULT Member3() override { return E_NOTIMPL; }
    HRESULT Member4() override { return E_NOTIMPL; }
    HRESULT Member5() override { return E_NOTIMPL; }
    HRESULT Member6() override { return E_NOTIMPL; }
    HRESULT Member7() override { return E_NOTIMPL; }
    HRESULT Member8() override { return E_NOTIMPL; }
    HRESULT Member9() override { return E_NOTIMPL; }
    HRESULT Member10() override { return E_NOTIMPL; }
    HRESULT Member11() override { return E_NOTIMPL; }
    HRESULT Member12() override { return E_NOTIMPL; }
    HRESULT Member13() override { return E_NOTIMPL; }
    HRESULT Member14() override { return E_NOTIMPL; }

    HRESULT QueryVersionInfo(BSTR path, VARIANT query, VARIANT* size, VARIANT* text) override
    {
        if (path == NULL || query.vt != VT_BSTR || query.bstrVal == NULL || size == NULL || text == NULL)
            return E_INVALIDARG;
        // Both outputs are made empty before the file is touched, so from here on a caller can
        // clear them after any failure.
        VariantInit(size);
        VariantInit(text);
        // Zero for a missing file as well as for one without version data; the system's error
        // tells them apart.
        DWORD Bytes = GetFileVersionInfoSizeW(path, NULL);
        if (Bytes == 0)
            return HRESULT_FROM_WIN32(GetLastError());
        BYTE* Block = new BYTE[Bytes];
        // Stays S_FALSE if the block is read but lacks the value asked for; size and text are then
        // empty.
        HRESULT Hr = S_FALSE;
        void* Value = NULL;
        UINT Length = 0;
        if (!GetFileVersionInfoW(path, 0, Bytes, Block)) {
            Hr = HRESULT_FROM_WIN32(GetLastError());
        } else if (IsRootField(query.bstrVal)) {
            // The field names aren't paths within a version block, so the whole root structure is
            // fetched and the field picked from it.
            if (VerQueryValueW(Block, u"\\", &Value, &Length) && Length >= sizeof(VS_FIXEDFILEINFO)) {
                const VS_FIXEDFILEINFO* Root = (const VS_FIXEDFILEINFO*)Value;
                bool Low = _wcsicmp(query.bstrVal, u"\\ProductVersionLS") == 0;
                text->vt = VT_I4;
                text->lVal = (LONG)(Low ? Root->dwProductVersionLS : Root->dwProductVersionMS);
                size->vt = VT_I4;
                size->lVal = 4;
                Hr = S_OK;
            }
        } else if (VerQueryValueW(Block, query.bstrVal, &Value, &Length)) {
            WString Text;
            bool Translation = _wcsicmp(query.bstrVal, u"\\VarFileInfo\\Translation") == 0;
            // The translation is binary, pairs of words, and only the first pair is used. Any
            // other value is taken as zero-terminated text, so a query for another binary value
            // doesn't belong here.
            if (Translation && Length >= 4) {
                const WORD* Words = (const WORD*)Value;
                // The words 0x0409 and 0x04B0 become "040904b0", the form in which a
                // StringFileInfo table is named, so the answer can go straight into the next
                // query.
                Text.Format(u"%04x%04x", Words[0], Words[1]);
            } else if (!Translation) {
                Text.Assign((const WCHAR*)Value);
            }
            size->vt = VT_I4;
            // The length as VerQueryValueW counts it: characters for a text, bytes for the
            // translation.
            size->lVal = (LONG)Length;
            Hr = Text.ToBstr(&text->bstrVal);
            // The type is set only after the copy succeeded, so on a failure the text variant
            // stays empty and can be cleared.
            if (SUCCEEDED(Hr))
                text->vt = VT_BSTR;
        }
        // Value points into this block, so everything must be copied out before it is freed; all
        // paths after the allocation come through here.
        delete[] Block;
        return Hr;
    }
};

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "UTILITYOBJECT"); }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    return Module_GetClassObject<CUtilityObjectDouble>(CLSID_UtilityObject, c, i, o);
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllRegisterServer() { return Module_RegisterServer(CLSID_UtilityObject, u"Utility object (test double)"); }
WIN32_EXPORT HRESULT DllUnregisterServer() { return Module_UnregisterServer(CLSID_UtilityObject); }
