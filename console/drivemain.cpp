// plvdrive: the console and tray program.
#include "console/drivewinmain.h"

int wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int)
{
    return PlvDriveWinMain(hInstance, lpCmdLine);
}
