// Resource IDs of the update program, shared by update.rc and the code.
#pragma once

#define IDD_UPDATE_DIALOG 102
#define IDR_MAINFRAME 152

#define IDC_PROGRESS 1003
#define IDC_USB_UPDATE 1007
#define IDC_INSTRUCTIONS 1008
#define IDC_MODEL_NOTE 1011

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
