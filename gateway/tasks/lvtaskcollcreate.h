// The collection-creation task: one step creates a collection below its
// parent with the properties an item object holds, through the XML
// interface's MKCOL.
#pragma once

#include "gateway/tasks/lvtask.h"

class CLvTaskCollectionCreate : public CLvTask {
public:
    using CLvTask::CLvTask;
    ~CLvTaskCollectionCreate() override;

    // The item (IItemObj, counted); its TypeNum and BaseTypeNum the step's
    // flags.
    void SetItem(IDispatch* item);
    // The XML collection creator with the item's upload properties (its
    // defaults loaded first when the settings ask for them); -202 when it
    // cannot be made, -230 when the item yields no properties.
    int CreateRequest() override;

    IDispatch* item = NULL;
};
