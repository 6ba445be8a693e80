// The modeless download progress dialogs of the reflector window.
#pragma once

#include "support/mywnd.h"

class SLSProgressDlg : public CMyWnd {};
