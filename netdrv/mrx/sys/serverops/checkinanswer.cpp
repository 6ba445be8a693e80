/*
 * Moves a property list and a class text between an operation and a pool record by copying the
 * vector header and the pointer, never the contents. The giving side drops its references as it
 * hands over, so the property records and the text are freed once.
 */
#include "checkinanswer.h"

#include "astring.h"
#include "pool.h"

PlvCheckinAnswer* PlvCheckinAnswer_Take(PlvServerOp* Op)
{
    auto* Answer = static_cast<PlvCheckinAnswer*>(Pool_Alloc(sizeof(PlvCheckinAnswer), PLV_TAG_MISC));
    if (Answer == NULL)
        return NULL;
    Answer->Properties = Op->PropertyList;
    Answer->ClassName = const_cast<PCHAR>(Op->ExtraPath);
    // Without this clearing, PlvCheckinAnswer_FreeOpParts on the operation would free records that
    // the answer now owns.
    RtlZeroMemory(&Op->PropertyList, sizeof Op->PropertyList);
    Op->ExtraPath = NULL;
    return Answer;
}

void PlvCheckinAnswer_GiveTo(PlvCheckinAnswer* Answer, PlvServerOp* Op)
{
    Op->PropertyList = Answer->Properties;
    Op->ExtraPath = Answer->ClassName;
    Pool_Free(Answer);
}

void PlvCheckinAnswer_Free(PlvCheckinAnswer* Answer)
{
    if (Answer == NULL)
        return;
    PtrVector_FreeItemsWith(&Answer->Properties, NameValue_DeleteItem);
    if (Answer->ClassName != NULL)
        Pool_Free(Answer->ClassName);
    Pool_Free(Answer);
}

void PlvCheckinAnswer_FreeOpParts(PlvServerOp* Op)
{
    PtrVector_FreeItemsWith(&Op->PropertyList, NameValue_DeleteItem);
    if (Op->ExtraPath != NULL)
        Pool_Free(const_cast<PCHAR>(Op->ExtraPath));
    Op->ExtraPath = NULL;
}
