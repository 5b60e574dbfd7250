// Window messages, notification codes, command ids and flags of the dialog layer: the values
// the programs send, post, handle and pass, by their Windows names.
#pragma once

#include "Mfc/Types.h"

// Window messages.
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_ICONERASEBKGND = 0x0027;
constexpr UINT WM_QUERYDRAGICON = 0x0037;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
// The low four bits of wParam are the system's own on Windows, so a handler masks with 0xFFF0
// before it compares with SC_CLOSE.
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
constexpr UINT WM_CTLCOLORDLG = 0x0136;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr UINT WM_CTLCOLOREDIT = 0x0133;
// A message a parent hands back to the child it concerns (reflection) is the message plus this.
constexpr UINT WM_REFLECT_BASE = 0xBC00;

// Button, combo box and trackbar messages.
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
constexpr UINT BM_SETIMAGE = 0x00F7;
constexpr UINT CB_GETEDITSEL = 0x0140;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_DELETESTRING = 0x0144;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
// The length leaves out the terminating null, so a buffer for CB_GETLBTEXT needs one character
// more than this returns.
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_INSERTSTRING = 0x014A;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_FINDSTRING = 0x014C;
constexpr UINT CB_SELECTSTRING = 0x014D;
constexpr UINT CB_GETITEMDATA = 0x0150;
constexpr UINT CB_SETITEMDATA = 0x0151;
constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
constexpr UINT CB_SETCURSEL = 0x014E;
// Values from WM_USER up have a meaning only to the window class that receives them: the same
// number sent to a control of another kind is a different message.
constexpr UINT TBM_GETPOS = WM_USER;
constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
constexpr UINT TBM_SETPOS = WM_USER + 5;
constexpr UINT TBM_SETRANGE = WM_USER + 6;
constexpr UINT TBM_SETRANGEMIN = WM_USER + 7;
constexpr UINT TBM_SETRANGEMAX = WM_USER + 8;

constexpr UINT EM_SETSEL = 0x00B1;

// Property sheet messages and flags.
constexpr UINT PSM_SETCURSEL = WM_USER + 101;
constexpr UINT PSM_PRESSBUTTON = WM_USER + 111;
constexpr UINT PSM_SETWIZBUTTONS = WM_USER + 112;
// The PSWIZB_ values are separate bits to be combined: Back and Next together are 0x1 | 0x2 = 0x3.
constexpr DWORD PSWIZB_BACK = 0x1;
constexpr DWORD PSWIZB_NEXT = 0x2;
constexpr DWORD PSWIZB_FINISH = 0x4;
constexpr DWORD PSWIZB_DISABLEDFINISH = 0x8;
constexpr DWORD PSH_WIZARD = 0x20;
constexpr DWORD PSP_USETITLE = 0x8;
// Button indexes for PSM_PRESSBUTTON and PressButton, neither bits nor command ids: Next is 1
// here, but its button's id is ID_WIZNEXT (0x3024).
constexpr int PSBTN_BACK = 0;
constexpr int PSBTN_NEXT = 1;
constexpr int PSBTN_FINISH = 2;
constexpr int PSBTN_CANCEL = 5;

// Notification codes: buttons and combo boxes in WM_COMMAND, property pages in WM_NOTIFY.
constexpr UINT BN_CLICKED = 0;
constexpr UINT CBN_SELCHANGE = 1;
constexpr UINT CBN_EDITCHANGE = 5;
constexpr UINT EN_CHANGE = 0x0300;
constexpr UINT PSN_FIRST = 0U - 200U;
// The codes count down from PSN_FIRST, which wraps round as an unsigned value to 0xFFFFFF38;
// PSN_WIZFINISH is thus 0xFFFFFF30. Keep them in a UINT, as NMHDR::code does: in a wider signed
// type they are large positive numbers, not -200 and below.
constexpr UINT PSN_SETACTIVE = PSN_FIRST - 0;
constexpr UINT PSN_KILLACTIVE = PSN_FIRST - 1;
constexpr UINT PSN_RESET = PSN_FIRST - 3;
constexpr UINT PSN_WIZBACK = PSN_FIRST - 6;
constexpr UINT PSN_WIZNEXT = PSN_FIRST - 7;
constexpr UINT PSN_WIZFINISH = PSN_FIRST - 8;
constexpr UINT PSN_QUERYCANCEL = PSN_FIRST - 9;

// The header that WM_NOTIFY's lParam points to. Notifications with more data put it first in a
// larger structure, so the order of these fields must stay.
struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
using LPNMHDR = NMHDR*;

// Trackbar scroll codes (low word of WM_HSCROLL's wParam).
constexpr UINT TB_THUMBTRACK = 5;
constexpr UINT TB_THUMBPOSITION = 4;
constexpr UINT TB_ENDTRACK = 8;

// Command ids.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDC_STATIC = -1;
constexpr int ID_WIZBACK = 0x3023;
constexpr int ID_WIZNEXT = 0x3024;
constexpr int ID_WIZFINISH = 0x3025;

// Message box types.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
// The button sets are numbers, not bits: 0x3 also contains MB_OKCANCEL's bit, so mask with
// MB_TYPEMASK and compare for equality.
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_TYPEMASK = 0xF;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x20;
// Equals MB_ICONHAND | MB_ICONQUESTION, so a test of single bits would mistake it for either;
// compare type & MB_ICONMASK instead. MB_YESNO | MB_ICONQUESTION is 0x24, which the two masks
// split into 0x4 and 0x20.
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_ICONASTERISK = MB_ICONINFORMATION;
constexpr UINT MB_ICONMASK = 0xF0;

// System commands and menu flags.
constexpr UINT SC_CLOSE = 0xF060;
constexpr UINT MF_STRING = 0x0;
constexpr UINT MF_SEPARATOR = 0x800;
// Zero, like MF_STRING: it is the default when no other flag is given, and an & test can't detect
// it.
constexpr UINT MF_BYCOMMAND = 0x0;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

// RedrawWindow flags.
constexpr UINT RDW_INVALIDATE = 0x0001;
// On Windows this takes effect only together with RDW_INVALIDATE.
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_UPDATENOW = 0x0100;

// File dialog flags.
constexpr DWORD OFN_READONLY = 0x1;
// CFileDialog's default flags are this and OFN_HIDEREADONLY (0x6); flags passed to its constructor
// replace them, so a caller that wants these too must include them.
constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;
constexpr DWORD OFN_HIDEREADONLY = 0x4;
constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;
