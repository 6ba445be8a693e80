// Check-ins that wait for the editor process to close the file.
#pragma once

class PlvChangeNotificationList {
public:
    // Every tick of the window's first timer.
    void PollAll();
};
