// A property sheet of one page (dialog template 100 of the test) that hosts
// a control through a property-page site, as the shell extension's pages
// do: the site and control made at WM_INITDIALOG, the sheet's Apply asked
// of the site (a refusal keeps the page open), the control closed when the
// page goes.
#pragma once

#include "support/proppagesite.h"

#include "win32/win32player.h"
#include "win32/win32test.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

struct SitePage {
    // The site for the page window, with one reference for the page.
    std::function<PLvProppageAxSiteImpl*(HWND)> MakeSite;
    IID Events = {};
    CLSID Control = {};
    // What the page hands the control once it runs.
    std::function<void(IOleControl*)> Fill;

    PLvProppageAxSiteImpl* Site = nullptr;
    int Created = 0;
    // The site's answer to each of the sheet's Apply.
    std::vector<BOOL> Applied;
};

inline INT_PTR SitePage_Proc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* State = (SitePage*)GetWindowLongPtrW(page, GWLP_USERDATA);
    switch (message) {
    case WM_INITDIALOG:
        State = (SitePage*)((PROPSHEETPAGEW*)lParam)->lParam;
        SetWindowLongPtrW(page, GWLP_USERDATA, (LONG_PTR)State);
        State->Site = State->MakeSite(page);
        State->Created = PLvProppageAxSiteImpl::CreateControl(State->Events, State->Control, State->Site, page);
        if (State->Created && State->Fill)
            State->Fill(State->Site->Control());
        return TRUE;
    case WM_NOTIFY:
        if (((NMHDR*)lParam)->code == (UINT)PSN_APPLY) {
            BOOL Applied = State->Site->Apply();
            State->Applied.push_back(Applied);
            SetWindowLongPtrW(page, DWLP_MSGRESULT, Applied ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        if (State != nullptr && State->Site != nullptr) {
            PLvProppageAxSiteImpl::CloseControl(State->Site);
            State->Site->Release();
            State->Site = nullptr;
        }
        return FALSE;
    }
    return FALSE;
}

// The sheet titled caption with the page; the person's steps run on it
// while it is shown. The sheet's result.
inline INT_PTR SitePage_Show(SitePage& page, const std::u16string& caption,
                             std::function<void(Win32TestDialog&)> steps)
{
    Win32Test_Play(steps, caption.c_str());
    PROPSHEETPAGEW Page = {sizeof Page};
    Page.hInstance = GetModuleHandleW(NULL);
    Page.pszTemplate = MAKEINTRESOURCEW(100);
    Page.pfnDlgProc = SitePage_Proc;
    Page.lParam = (LPARAM)&page;
    PROPSHEETHEADERW Sheet = {sizeof Sheet};
    Sheet.dwFlags = PSH_PROPSHEETPAGE;
    Sheet.pszCaption = caption.c_str();
    Sheet.nPages = 1;
    Sheet.ppsp = &Page;
    INT_PTR Result = PropertySheetW(&Sheet);
    EXPECT_EQ(page.Created, 1) << "the control ran in place on the page";
    return Result;
}
