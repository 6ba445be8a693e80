// GetOpenFileNameW and GetSaveFileNameW (commdlg.h) over the shell's file
// dialog box.
#include "commdlg.h"

#include "filedialogbox.h"

namespace {
thread_local DWORD LastError = 0;

BOOL Failed(DWORD Code)
{
    LastError = Code;
    return FALSE;
}

// The OPENFILENAME flags in the file dialog's options.
FILEOPENDIALOGOPTIONS OptionsOf(DWORD Flags)
{
    FILEOPENDIALOGOPTIONS Options = 0;
    if (Flags & OFN_OVERWRITEPROMPT)
        Options |= FOS_OVERWRITEPROMPT;
    if (Flags & OFN_PATHMUSTEXIST)
        Options |= FOS_PATHMUSTEXIST;
    if (Flags & OFN_FILEMUSTEXIST)
        Options |= FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST;
    if (Flags & OFN_NOCHANGEDIR)
        Options |= FOS_NOCHANGEDIR;
    return Options;
}

BOOL Run(LPOPENFILENAMEW Ofn, bool Save)
{
    LastError = 0;
    if (Ofn == NULL || Ofn->lStructSize != sizeof(OPENFILENAMEW))
        return Failed(CDERR_STRUCTSIZE);
    if (Ofn->lpstrFile == NULL || Ofn->nMaxFile == 0)
        return Failed(CDERR_INITIALIZATION);
    FileDialogState State;
    State.Save = Save;
    State.Title = Ofn->lpstrTitle != NULL ? Ofn->lpstrTitle : u"";
    for (LPCWSTR At = Ofn->lpstrFilter; At != NULL && *At != 0;) {
        std::u16string Label = At;
        At += Label.size() + 1;
        std::u16string Spec = At;
        At += Spec.size() + (*At != 0 ? 1 : 0);
        State.Types.emplace_back(Label, Spec);
    }
    State.TypeIndex = Ofn->nFilterIndex != 0 ? Ofn->nFilterIndex : 1;
    State.DefaultExtension = Ofn->lpstrDefExt != NULL ? Ofn->lpstrDefExt : u"";
    State.Options = OptionsOf(Ofn->Flags);
    // A path given as the name opens its folder.
    std::u16string Given(Ofn->lpstrFile, std::char_traits<char16_t>::length(Ofn->lpstrFile));
    size_t Slash = Given.rfind(u'\\');
    State.FileName = Slash == std::u16string::npos ? Given : Given.substr(Slash + 1);
    if (Slash != std::u16string::npos)
        State.Folder = FileDialogBox_FullPath(u"", Given.substr(0, Slash + 1));
    else if (Ofn->lpstrInitialDir != NULL)
        State.Folder = FileDialogBox_FullPath(u"", Ofn->lpstrInitialDir);

    struct NoEvents : FileDialogEvents {
    } Events;
    if (FileDialogBox_Run(Ofn->hwndOwner, State, Events) != IDOK)
        return FALSE;
    const std::u16string& Chosen = State.Choice;
    if (Chosen.size() + 1 > Ofn->nMaxFile) {
        if (Ofn->nMaxFile >= 2)
            *(WORD*)Ofn->lpstrFile = (WORD)std::min<size_t>(Chosen.size() + 1, 0xFFFF);
        return Failed(FNERR_BUFFERTOOSMALL);
    }
    memcpy(Ofn->lpstrFile, Chosen.c_str(), (Chosen.size() + 1) * sizeof(WCHAR));
    size_t NameAt = Chosen.rfind(u'\\') + 1;
    size_t Dot = Chosen.rfind(u'.');
    Ofn->nFileOffset = (WORD)NameAt;
    Ofn->nFileExtension = (WORD)(Dot != std::u16string::npos && Dot >= NameAt ? Dot + 1 : Chosen.size());
    Ofn->nFilterIndex = State.TypeIndex;
    if (Ofn->lpstrFileTitle != NULL && Ofn->nMaxFileTitle > 0) {
        std::u16string Name = Chosen.substr(NameAt);
        size_t Length = std::min<size_t>(Name.size(), Ofn->nMaxFileTitle - 1);
        memcpy(Ofn->lpstrFileTitle, Name.c_str(), Length * sizeof(WCHAR));
        Ofn->lpstrFileTitle[Length] = 0;
    }
    return TRUE;
}
}  // namespace

BOOL GetOpenFileNameW(LPOPENFILENAMEW lpofn) { return Run(lpofn, false); }

BOOL GetSaveFileNameW(LPOPENFILENAMEW lpofn) { return Run(lpofn, true); }

DWORD CommDlgExtendedError() { return LastError; }
