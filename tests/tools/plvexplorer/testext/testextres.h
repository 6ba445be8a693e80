// The test extension's property page (read by the resource compiler too).
#ifndef PLVTESTEXT_TESTEXTRES_H
#define PLVTESTEXT_TESTEXTRES_H

#define IDD_PLVTESTPAGE 200
#define IDC_PLVTESTPAGE_FILE 2001
#define IDC_PLVTESTPAGE_NOTE 2002

#endif
