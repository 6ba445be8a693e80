/*
 * Carries a shell display name through its stages: Receive lends out the STRRET to be filled, the
 * first CopyTo or Detach converts it, and Free drops whatever is held.
 */
#include "support/shell/displayname.h"

LvsupStrRet::~LvsupStrRet() { Free(); }

void LvsupStrRet::Free()
{
    CoTaskMemFree(m_text);
    m_text = NULL;
    if (m_received && m_value.uType == STRRET_WSTR)
        CoTaskMemFree(m_value.pOleStr);
    m_value = {};
    m_item = NULL;
    m_received = false;
}

LPWSTR LvsupStrRet::Detach()
{
    if (!Convert())
        return NULL;
    LPWSTR Text = m_text;
    m_text = NULL;
    return Text;
}

STRRET* LvsupStrRet::Receive(PCUITEMID_CHILD item)
{
    Free();
    m_item = item;
    m_received = true;
    return &m_value;
}

bool LvsupStrRet::Convert()
{
    if (m_text != NULL)
        return true;
    if (!m_received)
        return false;
    // A wide STRRET hands its text over: from here the converted text is all there is.
    HRESULT Hr = StrRetToStrW(&m_value, m_item, &m_text);
    // Cleared on failure too, so Free does not release pOleStr a second time and a later Convert
    // stops early.
    m_received = false;
    return SUCCEEDED(Hr) && m_text != NULL;
}

int LvsupStrRet::CopyTo(WCHAR* buffer, int n)
{
    if (buffer == NULL || n <= 0)
        return 0;
    buffer[0] = 0;
    if (!Convert())
        return 0;
    int Copied = 0;
    // With n = 4, "Drive" is cut to "Dri" and 3 is returned.
    while (Copied < n - 1 && m_text[Copied] != 0) {
        buffer[Copied] = m_text[Copied];
        Copied++;
    }
    buffer[Copied] = 0;
    return Copied;
}
