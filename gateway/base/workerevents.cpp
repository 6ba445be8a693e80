/*
 * Creates and closes groups of events. A failed creation closes the whole list, so each variable
 * must hold NULL or an open handle before the call.
 */
#include "gateway/base/workerevents.h"

BOOL WorkerEvents_Create(std::initializer_list<HANDLE*> events)
{
    for (HANDLE* Event : events) {
        *Event = CreateEventW(NULL, TRUE, FALSE, NULL);
        if (*Event == NULL) {
            WorkerEvents_Close(events);
            return FALSE;
        }
    }
    return TRUE;
}

void WorkerEvents_Close(std::initializer_list<HANDLE*> events)
{
    for (HANDLE* Event : events) {
        if (*Event != NULL)
            ::CloseHandle(*Event);
        *Event = NULL;
    }
}
