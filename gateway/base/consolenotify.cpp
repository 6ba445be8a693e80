/*
 * Finds the drive console's window and hands it a text and caption.
 */
#include "gateway/base/consolenotify.h"

#include "support/consolealert.h"

int NotifyDriveConsole(const WCHAR* text, const WCHAR* caption)
{
    if (text == NULL || caption == NULL)
        return 0;
    return SendConsoleAlert(FindConsoleWindow(), text, caption);
}
