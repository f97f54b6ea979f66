// Resource and control ids shared by the window's code and the Windows resource script.
#pragma once

#define IDD_ABOUT 100
#define IDS_ABOUT_ITEM 101
#define IDD_MAIN 102
#define IDD_PROGRESS 103
#define IDI_MAIN 128

#define IDC_START 1000
#define IDC_RECURSIVE 1001
#define IDC_PATH 1002
#define IDC_PROGRESS_FILES 1003
#define IDC_PROGRESS_CURRENT 1004
#define IDC_PROGRESS_BYTES 1005
#define IDC_PROGRESS_BAR 1006

// The About command; the system menu keeps the low four bits of a command id
// for itself, so the id is compared after masking with 0xFFF0.
#define IDM_ABOUT 0x0010
