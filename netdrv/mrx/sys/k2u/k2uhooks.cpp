#include "plvk2u.h"

#include "sessionhooks.h"

void K2U_SetHooks()
{
    PlvK2U.ChangeNotification = K2uRequest_ChangeNotification;
    PlvK2U.LoginDlg = K2uRequest_LoginDlg;
    PlvSessionHooks.SmAuth = K2uRequest_SmAuth;
    PlvK2U.UserAuth = K2uRequest_UserAuth;
    PlvK2U.SSLCertQuery = K2uRequest_SSLCertQuery;
    PlvK2U.ClearHistory = History_Clear;
    K2uActivity_SetHooks();
}
