// The answer of an advance check-in dialog, kept on the open until its
// upload: the properties and the document class the dialog left in its
// operation. The record and its class text are pool blocks; the open owns
// the record (PlvFobxExtension.CheckinAnswer) until the upload hands it
// back to an operation or the open's owner frees it.
#pragma once

#include "nt/nt.h"

#include "buffers.h"
#include "serverop.h"

struct PlvCheckinAnswer {
    PtrVector Properties;  // NameValue records
    PCHAR ClassName;       // pool text, or NULL
};

// A new record that takes the operation's property list and ExtraPath text
// (a pool text, or NULL); the operation is left without both. NULL, and the
// operation unchanged, when memory is short.
PlvCheckinAnswer* PlvCheckinAnswer_Take(PlvServerOp* Op);
// Gives the record's properties and class to the operation (which must hold
// neither) and frees the record.
void PlvCheckinAnswer_GiveTo(PlvCheckinAnswer* Answer, PlvServerOp* Op);
// Frees the record with its properties and class; NULL is allowed.
void PlvCheckinAnswer_Free(PlvCheckinAnswer* Answer);
// Frees what an operation of the check-in holds beyond its own texts: the
// property list with its records and the pool class text in ExtraPath.
void PlvCheckinAnswer_FreeOpParts(PlvServerOp* Op);
