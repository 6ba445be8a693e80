// The property-reading task: one step reads the properties an item object
// asks for (its core and class masks, and the names its record already
// holds) and writes them back into the item as one packed record.
#pragma once

#include "gateway/tasks/lvtask.h"
#include "gateway/content/propertytable.h"

class CLvTaskGetProps : public CLvTask {
public:
    using CLvTask::CLvTask;
    ~CLvTaskGetProps() override;

    // The item (IItemObj, counted) and its TypeNum as the step's flags.
    void SetItem(IDispatch* item);
    // The XML or the form reader, its table filled from the item's masks;
    // 0, or -202 when it cannot be made.
    int CreateRequest() override;
    // A read that succeeded becomes the item's record first (-230 when no
    // record results, -202 with detail 14 when its array cannot be made).
    void OnComplete(int status, int code) override;

    IDispatch* item = NULL;
    PropertyTable propertyTable;

private:
    // The table's record handed to the item: 0, or a status with its detail.
    int WriteRecord(int* detail);
};
