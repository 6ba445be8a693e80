/*
 * Fills the hook tables with the kernel-to-user request routines, so that other layers call them
 * through pointers.
 */
#include "plvk2u.h"

#include "serveropshooks.h"
#include "sessionhooks.h"

namespace {

// The hook passes no device state, so this adapter supplies the global PlvDevice.
NTSTATUS CheckinDlg(PlvMapSession* Session, PlvFobxExtension* Open, PlvServerOp* Op)
{
    return K2uRequest_CheckinDlg(PlvDevice, Session, Open, Op);
}

}  // namespace

void K2U_SetHooks()
{
    PlvK2U.ChangeNotification = K2uRequest_ChangeNotification;
    PlvK2U.LoginDlg = K2uRequest_LoginDlg;
    PlvSessionHooks.SmAuth = K2uRequest_SmAuth;
    PlvK2U.UserAuth = K2uRequest_UserAuth;
    PlvK2U.SSLCertQuery = K2uRequest_SSLCertQuery;
    PlvK2U.ClearHistory = History_Clear;
    PlvServerOpHooks.CheckinDlg = CheckinDlg;
    K2uActivity_SetHooks();
}
