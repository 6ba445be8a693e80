/*
 * Passes a warning to the console window unless a text is NULL.
 */
#include "servermap/mapalerts.h"

#include "support/consolealert.h"

void LvAlertConsole(const WCHAR* text, const WCHAR* caption)
{
    if (text == NULL || caption == NULL)
        return;
    SendConsoleAlert(FindConsoleWindow(), text, caption);
}
