// plvk2u: the reflector program.
#include "reflector/k2uwindow.h"

#include "win32/processenv.h"

int wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int)
{
    return k2uWinMain(hInstance, GetCommandLineA());
}
