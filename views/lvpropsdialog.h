// The properties dialog of an item view: an empty dialog whose client area
// the properties control fills, hosted through the property-page site.
// Enter (OK) applies the edits and closes only when they were applied;
// Esc, Cancel and the close box discard them.
#pragma once

#include "views/mysimplemodaldialog.h"

#include "support/proppagesite.h"

#include "itemcat.h"

// The dialog's template in the module's resources.
constexpr UINT LvPropsDialogTemplate = 7100;
// The result when the properties control cannot be made.
constexpr INT_PTR LvPropsDialogNoControl = 3;

class LVPropsDialog : public MySimpleModalDialog, public PLvProppageLvPropsSiteImpl {
public:
    LVPropsDialog(HWND parent, IItemObj* item);
    ~LVPropsDialog() override;

    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    // The control's events change nothing here: the dialog has no Apply button.
    HRESULT OnEvent(DISPID dispId) override { return DISP_E_MEMBERNOTFOUND; }

private:
    LvComPtr<IItemObj> m_item;
};
