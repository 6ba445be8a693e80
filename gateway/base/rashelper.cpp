/*
 * Loads the two system libraries on demand and fills the function pointers, which may be called
 * only after Load has returned 1.
 */
#include "gateway/base/rashelper.h"


RasHelper::RasHelper() : m_api(u"rasapi32.dll"), m_dialogs(u"rasdlg.dll") {}

int RasHelper::Load()
{
    if (!m_api.Load() || !m_dialogs.Load())
        return 0;
    // Binding stops at the first missing export, and the pointers after it are not set.
    return BindExport(m_api.Module, "RasEnumEntriesW", RasEnumEntriesW) &&
           BindExport(m_api.Module, "RasEnumConnectionsW", RasEnumConnectionsW) &&
           BindExport(m_api.Module, "RasHangUpW", RasHangUpW) &&
           BindExport(m_api.Module, "RasGetConnectStatusW", RasGetConnectStatusW) &&
           BindExport(m_dialogs.Module, "RasDialDlgW", RasDialDlgW) &&
           BindExport(m_dialogs.Module, "RasPhonebookDlgW", RasPhonebookDlgW);
}
