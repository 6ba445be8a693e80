// The outside message reader as a test double of the outside objects'
// server: it reads ".eml" files (header fields, multipart trees, base64 and
// quoted-printable parts) into message objects.
#pragma once

#include "com/com.h"

HRESULT MailReaderDouble_GetClassObject(REFCLSID clsid, REFIID riid, void** out);
HRESULT MailReaderDouble_Register();
