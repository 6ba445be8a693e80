// plvshextcmd: runs one command of the shell extension as the calling user,
// as its context menu would, on the server item of a drive path:
//
//   plvshextcmd checkout PATH
//
// The item comes from the user's server map of the path with the
// credentials the driver keeps; the command's result is printed as
// "result 0x%08X". Message boxes are answered from PLV_MESSAGEBOX_SCRIPT.
#include "shellext/checkout.h"
#include "shellext/serverresolve.h"

#include "support/comptr.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3 || strcmp(argv[1], "checkout") != 0) {
        fprintf(stderr, "Usage: plvshextcmd checkout PATH\n");
        return 2;
    }
    std::string Path = argv[2];
    std::u16string Wide(Path.begin(), Path.end());
    CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    HRESULT Result;
    {
        LvComPtr<IItemObj> Item;
        Result = ResolveServerObject(TRUE, Wide.c_str(), Item.Put());
        if (SUCCEEDED(Result))
            Result = CmdCheckoutAndEdit(NULL, Item.Get(), Wide.c_str());
    }
    CoUninitialize();
    printf("result 0x%08X\n", (unsigned)Result);
    return 0;
}
