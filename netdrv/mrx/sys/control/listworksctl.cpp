// LISTWORKS: the caller's open work files of one server's Home share and the
// work files his edit sessions keep; the system account sees every user's.
#include "ctlinput.h"

#include "workfilelist.h"

NTSTATUS PlvIoctlListWorks(PlvIoctlCall* Call) { return PlvIoctl_AnswerListRequest(Call, PlvWorkFileList_List); }
