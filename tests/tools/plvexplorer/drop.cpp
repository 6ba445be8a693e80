/*
 * Plays a drop of files on a target of the view and records how each step went. Both entry points
 * first have Prepare fill a Dragged with the target's path, its attributes and the files' data
 * object. DropOnto then takes one drop handler through loading, entering, hovering and dropping or
 * leaving, while DropMenuOnto passes the same data to a ContextMenu.
 */
#include "drop.h"

#include "record.h"

#include "ole/dragdrop.h"
#include "shell/shelllink.h"

namespace {
// Owns one reference to Data and gives it up on every way out of the callers; a copy would release
// it twice, so pass it by reference.
struct Dragged {
    std::u16string Target;
    DWORD Attributes = INVALID_FILE_ATTRIBUTES;
    IDataObject* Data = NULL;
    ~Dragged()
    {
        if (Data != NULL)
            Data->Release();
    }
};

// The target's path and attributes and the files' data object; false when
// either is missing (recorded).
bool Prepare(const FolderView& View, const std::u16string& Target, const std::vector<std::u16string>& Files,
             Dragged& D)
{
    D.Target = Target == u"." ? View.Path() : Below(View.Path(), Target);
    D.Attributes = GetFileAttributesW(D.Target.c_str());
    if (D.Attributes == INVALID_FILE_ATTRIBUTES || Files.empty()) {
        Record({"drop", Utf8(D.Target), "no target or no files"});
        return false;
    }
    size_t Slash = Files.front().find_last_of(u'\\');
    // The root keeps its backslash: "C:\a.txt" has Slash 2 and gives "C:\", while "C:\d\a.txt" has
    // Slash 4 and gives "C:\d".
    std::u16string Folder = Files.front().substr(0, Slash == 2 ? 3 : Slash);
    std::vector<std::u16string> Names;
    for (const std::u16string& File : Files) {
        // The prefix must match exactly, case included, and no further backslash may follow: after
        // "C:\d\a", "C:\d\e\b" is turned away.
        if (File.compare(0, Slash + 1, Files.front(), 0, Slash + 1) != 0 || File.find(u'\\', Slash + 1) != File.npos) {
            Record({"drop", Utf8(File), "not in the folder of the first file"});
            return false;
        }
        Names.push_back(File.substr(Slash + 1));
    }
    HRESULT Hr = DataObjectOf(Folder, Names, &D.Data);
    if (FAILED(Hr)) {
        Record({"drop", Utf8(Folder), "no data object", HrText(Hr)});
        return false;
    }
    return true;
}

std::string EffectText(DWORD Effect)
{
    return FlagWords(Effect, {{DROPEFFECT_COPY, "copy"}, {DROPEFFECT_MOVE, "move"}, {DROPEFFECT_LINK, "link"}}, "none");
}
}

void DropOnto(const FolderView& View, const std::u16string& Target, const std::vector<std::u16string>& Files)
{
    Dragged D;
    if (!Prepare(View, Target, Files, D))
        return;
    Handler H;
    if (!DropHandlerOf(ClassesOf(D.Target, D.Attributes), H)) {
        Record({"drop", Utf8(D.Target), "no drop handler"});
        return;
    }
    std::string Name = GuidText(H.Class);
    IPersistFile* File = NULL;
    HRESULT Hr = CoCreateInstance(H.Class, NULL, CLSCTX_INPROC_SERVER, IID_IPersistFile, (void**)&File);
    Record({"load", "DropHandler", Name, Utf8(H.Key), HrText(Hr)});
    if (FAILED(Hr))
        return;
    Hr = File->Load(D.Target.c_str(), STGM_READ);
    Record({"Load", Name, Utf8(D.Target), HrText(Hr)});
    IDropTarget* Drop = NULL;
    // Asked for only once Load has succeeded; Drop then holds its own reference, so File can be
    // released either way.
    if (SUCCEEDED(Hr))
        Hr = File->QueryInterface(IID_IDropTarget, (void**)&Drop);
    File->Release();
    if (FAILED(Hr))
        return;
    const DWORD Allowed = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    POINTL At = {10, 10};
    // Effect carries the allowed effects in and the handler's choice out, so it is set afresh
    // before each call.
    DWORD Effect = Allowed;
    Hr = Drop->DragEnter(D.Data, MK_LBUTTON, At, &Effect);
    Record({"DragEnter", Name, HrText(Hr), EffectText(Effect)});
    if (SUCCEEDED(Hr) && Effect != DROPEFFECT_NONE) {
        Effect = Allowed;
        Hr = Drop->DragOver(MK_LBUTTON, At, &Effect);
        Record({"DragOver", Name, HrText(Hr), EffectText(Effect)});
    }
    // Judges the last call made: a refusal in DragEnter skips DragOver and lands in DragLeave too,
    // so a drag ends with either Drop or DragLeave.
    if (SUCCEEDED(Hr) && Effect != DROPEFFECT_NONE) {
        Effect = Allowed;
        Hr = Drop->Drop(D.Data, 0, At, &Effect);
        Record({"Drop", Name, HrText(Hr), EffectText(Effect)});
    } else {
        Hr = Drop->DragLeave();
        Record({"DragLeave", Name, HrText(Hr)});
    }
    Drop->Release();
}

void DropMenuOnto(ContextMenu& Menu, const FolderView& View, const std::u16string& Target,
                  const std::vector<std::u16string>& Files)
{
    // Comes before the checks, so that it also happens for a drop they turn away.
    Menu.Clear();
    Dragged D;
    if (!Prepare(View, Target, Files, D))
        return;
    if (!(D.Attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Record({"drop", Utf8(D.Target), "not a folder"});
        return;
    }
    LPITEMIDLIST Where = ListOf(D.Target);
    std::vector<std::u16string> Classes = ClassesOf(D.Target, D.Attributes);
    Menu.Build(View.Window(), u"DragDropHandlers", HandlersOf(Classes, u"DragDropHandlers"), Where, D.Data,
               Classes.front(), CMF_NORMAL);
    ILFree(Where);
    Menu.List();
}
