// The comment editor as a test double (commenteditordouble.cpp).
#pragma once

#include "com/com.h"

HRESULT CommentEditorDouble_GetClassObject(REFCLSID clsid, REFIID riid, void** out);
HRESULT CommentEditorDouble_Register();
