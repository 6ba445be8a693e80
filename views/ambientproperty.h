// The ambient properties an item view gives the controls it hosts.
#pragma once

#include "views/itempaneview.h"

// The standard ambients (-716 to -701) from the view: its colours, font
// and caption, and the fixed answers of a container in user mode;
// DISP_E_MEMBERNOTFOUND for any other id.
HRESULT AnswerAmbientProperty(CItemPaneView* view, DISPID id, VARIANT* result);
