// plvdialogs DIR: every dialog template of every module's compiled
// resources, created as the dialog manager creates it with no program
// behind it (its controls show the texts the template gives them), as a
// snapshot DIR/<module>.<id>.html (a template of several languages once
// per language after the first, DIR/<module>.<id>-<language>.html).
// tools/uishot --gallery renders and checks them.
//
// Exit status: 0 when every template made its snapshot; 1 for a bad command
// line, 2 when a template could not be created or written (each named).
#include "tools/dialogmodules.h"
#include "win32/win32player.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace {
INT_PTR Shown(HWND, UINT Message, WPARAM, LPARAM) { return Message == WM_INITDIALOG; }

// A control a template names by its class id ("{8856F961-...}") is made by
// its module's program, which registers a class of that name hosting the
// object in place. Here no program and no object stand behind the
// template, so the control stands as an empty pane of its place and size.
void RegisterClassIdPanes(const WIN32_DIALOG_TEMPLATE* T)
{
    for (UINT i = 0; i < T->ItemCount; i++) {
        LPCWSTR Class = T->Items[i].Class;
        if (IS_INTRESOURCE(Class) || Class[0] != L'{')
            continue;
        WNDCLASSW Pane = {};
        Pane.lpfnWndProc = DefWindowProcW;
        Pane.lpszClassName = Class;
        // Fails for a name already registered, which serves as well; a
        // class that still is not there fails the template's creation below.
        RegisterClassW(&Pane);
    }
}
}

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        printf("usage: plvdialogs DIR\nWrites a snapshot of every dialog template of every module into DIR.\n");
        return 0;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: plvdialogs DIR\n");
        return 1;
    }
    int Status = 0;
    for (unsigned m = 0; m < PlvDialogModuleCount; m++) {
        const PlvDialogModule& Module = PlvDialogModules[m];
        // The tables' address stands for the module's handle.
        HMODULE Handle = (HMODULE)Module.Tables;
        Win32_SetModuleResources(Handle, Module.Tables);
        std::set<WORD> Seen;
        for (UINT i = 0; i < Module.Tables->DialogCount; i++) {
            const WIN32_DIALOG_TEMPLATE* T = &Module.Tables->Dialogs[i];
            std::string Name = std::string(Module.Name) + "." + std::to_string(T->Id);
            if (!Seen.insert(T->Id).second) {
                char Language[8];
                snprintf(Language, sizeof Language, "-%04X", T->Language);
                Name += Language;
            }
            // A page (WS_CHILD) in a frame of its own size, as a sheet holds it.
            HWND Frame = nullptr;
            if (T->Style & WS_CHILD) {
                WIN32_DIALOG_TEMPLATE Host = {};
                Host.Style = WS_POPUP | DS_SETFONT;
                Host.Cx = T->Cx;
                Host.Cy = T->Cy;
                Host.FontName = T->FontName;
                Host.FontSize = T->FontSize;
                Frame = CreateDialogIndirectParamW(nullptr, &Host, nullptr, Shown, 0);
            }
            RegisterClassIdPanes(T);
            HWND Dialog = CreateDialogIndirectParamW(Handle, T, Frame, Shown, 0);
            if (Dialog == nullptr) {
                if (Frame != nullptr)
                    DestroyWindow(Frame);
                fprintf(stderr, "plvdialogs: %s: the dialog could not be created (error %u)\n", Name.c_str(),
                        (unsigned)GetLastError());
                Status = 2;
                continue;
            }
            std::string File = std::string(argv[1]) + "/" + Name + ".html";
            if (!Win32Test_Snapshot(Dialog, File)) {
                fprintf(stderr, "plvdialogs: %s: cannot write it\n", File.c_str());
                Status = 2;
            }
            DestroyWindow(Frame != nullptr ? Frame : Dialog);
        }
        Win32_SetModuleResources(Handle, nullptr);
    }
    return Status;
}
