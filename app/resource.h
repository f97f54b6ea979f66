// Resource and control ids shared by the window's code and the Windows resource script.
#pragma once

#define IDD_ABOUT 100
#define IDS_ABOUT_ITEM 101
#define IDD_MAIN 102
#define IDI_MAIN 128

#define IDC_START 1000
#define IDC_RECURSIVE 1001
#define IDC_PATH 1002

// The About command; the system menu keeps the low four bits of a command id
// for itself, so the id is compared after masking with 0xFFF0.
#define IDM_ABOUT 0x0010
