// Handles that headless windows only pass along in their messages: a
// device context (WM_ERASEBKGND, WM_PAINT) and dropped files (WM_DROPFILES).
#pragma once

typedef struct HDC__* HDC;
typedef struct HDROP__* HDROP;
