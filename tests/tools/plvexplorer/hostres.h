// The host's resources (read by the resource compiler too).
#ifndef PLVEXPLORER_HOSTRES_H
#define PLVEXPLORER_HOSTRES_H

#define IDD_GENERAL 100
#define IDC_GENERAL_NAME 1001
#define IDC_GENERAL_LOCATION 1002

#endif
