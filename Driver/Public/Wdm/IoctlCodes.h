// Device-control codes of vanq.sys: device type 0x22 (FILE_DEVICE_UNKNOWN) throughout.
//   0x222000 + 4n   function 0x800 + n, any access, buffered: device, AI, AO, DIO, counter, timer
//   0x223800/04     functions 0xE00/0xE01, any access, buffered: device information
//   0x22400C-A4     functions 3-41, read access, buffered: counter module
//   0x22E251/3B9    functions 0x894/0x8EE, read and write access, in-direct: bus-master buffers
// IoctlTable.cpp routes each of them to its handler.
#pragma once

#include "Base/Types.h"

// Device-level and information requests (in place)
inline constexpr ULONG IOCTL_DEV_OPEN                = 0x222000;
// Codes step by 4 because the low two bits hold the transfer method and the function number starts
// at bit 2. Here 0x22 << 16 gives 0x220000 and function 0x801 << 2 gives 0x2004, which add up to
// 0x222004. An odd step would change the method instead of the function.
inline constexpr ULONG IOCTL_DEV_CLOSE               = 0x222004;
inline constexpr ULONG IOCTL_DEV_CHECK_IDLE          = 0x222008;
inline constexpr ULONG IOCTL_DEV_RESET_DEVICE        = 0x22200C;
inline constexpr ULONG IOCTL_DEV_PORT_IO             = 0x222010;
inline constexpr ULONG IOCTL_DEV_CONTROL_FILTER      = 0x222014;
inline constexpr ULONG IOCTL_ECU_SIGNAL              = 0x222018;
inline constexpr ULONG IOCTL_DEV_GET_PORT_BASES      = 0x22201C;
inline constexpr ULONG IOCTL_DEV_GET_REVISION        = 0x222020;
inline constexpr ULONG IOCTL_DEV_GET_PCI_CONFIG_BYTE = 0x222024;
// Starts a block of ten consecutive codes, 0x222400 to 0x222424 (n = 256 to 265), that is spread
// over several sections below: the wait and fetch pairs of AI, AO, counter and timer take 0x222404
// to 0x222420. Look through all sections before taking a number that seems free here.
inline constexpr ULONG IOCTL_DEV_CHECK_OWNER         = 0x222400;
// Closes the shared block at n = 265, directly after the timer's fetch code 0x222420.
inline constexpr ULONG IOCTL_DEV_RESET_PROCESS       = 0x222424;
// The two information codes lie far above the rest: 0x3800 >> 2 is function 0xE00, while the
// highest buffered code of the timer section, 0x2227F4, is function 0x9FD.
inline constexpr ULONG IOCTL_DEV_GET_MODEL_INFO      = 0x223800;
inline constexpr ULONG IOCTL_DEV_GET_ID_REGISTER     = 0x223804;

// Analog input
inline constexpr ULONG IOCTL_AI_INPUT_METHOD                    = 0x222190;
// Analog input begins at n = 100, so this is n = 101 (0x194 / 4). Up to the start trigger, each AO
// code with the same name has n larger by exactly 100, which is 0x190 in the code value.
inline constexpr ULONG IOCTL_AI_CHANNELS                        = 0x222194;
inline constexpr ULONG IOCTL_AI_RANGE                           = 0x222198;
inline constexpr ULONG IOCTL_AI_SET_RANGE_ALL                   = 0x22219C;
inline constexpr ULONG IOCTL_AI_MEMORY_TYPE                     = 0x2221A0;
inline constexpr ULONG IOCTL_AI_REPEAT_TIMES                    = 0x2221A4;
inline constexpr ULONG IOCTL_AI_CLOCK_TYPE                      = 0x2221A8;
inline constexpr ULONG IOCTL_AI_SAMPLING_CLOCK                  = 0x2221AC;
inline constexpr ULONG IOCTL_AI_START_TRIGGER                   = 0x2221B0;
inline constexpr ULONG IOCTL_AI_START_LEVEL                     = 0x2221B4;
inline constexpr ULONG IOCTL_AI_STOP_TRIGGER                    = 0x2221B8;
inline constexpr ULONG IOCTL_AI_STOP_TIMES                      = 0x2221BC;
inline constexpr ULONG IOCTL_AI_STOP_LEVEL                      = 0x2221C0;
inline constexpr ULONG IOCTL_AI_STOP_DELAY_TIMES                = 0x2221C4;
inline constexpr ULONG IOCTL_AI_EVENT                           = 0x2221C8;
inline constexpr ULONG IOCTL_AI_EVENT_SAMPLING_TIMES            = 0x2221CC;
inline constexpr ULONG IOCTL_AI_START                           = 0x2221D0;
inline constexpr ULONG IOCTL_AI_SINGLE                          = 0x2221D4;
inline constexpr ULONG IOCTL_AI_MULTI                           = 0x2221D8;
// n = 119 (0x2221DC) is skipped before this code, so a value cannot be found by counting lines
// from the start of the section.
inline constexpr ULONG IOCTL_AI_STOP                            = 0x2221E0;
inline constexpr ULONG IOCTL_AI_GET_STATUS                      = 0x2221E4;
inline constexpr ULONG IOCTL_AI_GET_SAMPLING_COUNT              = 0x2221E8;
inline constexpr ULONG IOCTL_AI_GET_REPEAT_COUNT                = 0x2221EC;
inline constexpr ULONG IOCTL_AI_GET_STOP_TRIGGER_COUNT          = 0x2221F0;
inline constexpr ULONG IOCTL_AI_GET_SAMPLING_DATA               = 0x2221F4;
inline constexpr ULONG IOCTL_AI_RESET_STATUS                    = 0x2221F8;
inline constexpr ULONG IOCTL_AI_RESET_MEMORY                    = 0x2221FC;
inline constexpr ULONG IOCTL_AI_QUERY_CHANNELS                  = 0x222200;
inline constexpr ULONG IOCTL_AI_GET_RESOLUTION                  = 0x222204;
inline constexpr ULONG IOCTL_AI_MEMORY_SIZE                     = 0x222208;
inline constexpr ULONG IOCTL_AI_EX_CONVERSION                   = 0x22220C;
inline constexpr ULONG IOCTL_AI_CHANNEL_SEQUENCE                = 0x222210;
inline constexpr ULONG IOCTL_AI_SET_CALLBACK_PROC               = 0x222214;
inline constexpr ULONG IOCTL_AI_TRANSFER_MODE                   = 0x222218;
inline constexpr ULONG IOCTL_AI_SET_TRANSFER_DATA               = 0x22221C;
inline constexpr ULONG IOCTL_AI_ATTACHED_DATA                   = 0x222220;
inline constexpr ULONG IOCTL_AI_GET_SAMPLING_DATA_SIZE          = 0x222224;
inline constexpr ULONG IOCTL_AI_START_IN_RANGE                  = 0x222228;
inline constexpr ULONG IOCTL_AI_START_OUT_RANGE                 = 0x22222C;
inline constexpr ULONG IOCTL_AI_STOP_IN_RANGE                   = 0x222230;
inline constexpr ULONG IOCTL_AI_STOP_OUT_RANGE                  = 0x222234;
inline constexpr ULONG IOCTL_AI_EVENT_TRANSFER_TIMES            = 0x222238;
inline constexpr ULONG IOCTL_AI_GET_TRANSFER_COUNT              = 0x22223C;
inline constexpr ULONG IOCTL_AI_GET_TRANSFER_LAP                = 0x222240;
inline constexpr ULONG IOCTL_AI_GET_STOP_TRIGGER_TRANSFER_COUNT = 0x222244;
inline constexpr ULONG IOCTL_AI_ADJUSTMENT                      = 0x222248;
inline constexpr ULONG IOCTL_AI_DEFAULT_ADJUSTMENT              = 0x22224C;
// The step from 0x22224C to 0x222254 leaves out 0x222250. Its function number, 0x894, is the one
// IOCTL_AI_BM_TRANSFER uses with other access and method bits, so the gap is not a spare number.
inline constexpr ULONG IOCTL_AI_BM_CANCEL                       = 0x222254;
// The suffix in this name and the next four is not the function number. This code has n = 150, and
// the five codes run on without a gap to n = 154 although the suffixes jump from 200 to 208. Take
// the value from here, never from the name.
inline constexpr ULONG IOCTL_AI_FUNC_200                        = 0x222258;
inline constexpr ULONG IOCTL_AI_FUNC_202                        = 0x22225C;
inline constexpr ULONG IOCTL_AI_FUNC_203                        = 0x222260;
inline constexpr ULONG IOCTL_AI_FUNC_205                        = 0x222264;
inline constexpr ULONG IOCTL_AI_FUNC_208                        = 0x222268;
// The wait and fetch pair sits in the shared block at n = 257 and 258, away from the other AI
// codes. The next number, 0x22240C, already belongs to analog output.
inline constexpr ULONG IOCTL_AI_WAIT_EVENT                      = 0x222404;
inline constexpr ULONG IOCTL_AI_FETCH_EVENT                     = 0x222408;
// Splits into 0x22 << 16, access 3 << 14 (0xC000), function 0x894 << 2 (0x2250) and method 1. The
// I/O manager rejects the request unless the handle was opened for both read and write. With the
// in-direct method the second buffer reaches the driver as an MDL rather than as a copy in the
// system buffer.
inline constexpr ULONG IOCTL_AI_BM_TRANSFER                     = 0x22E251;

// Analog output
inline constexpr ULONG IOCTL_AO_CHANNELS               = 0x222324;
// n = 202, against 102 for IOCTL_AI_RANGE. The AO section starts at n = 201, as 0x222320 (n = 200)
// is not used here.
inline constexpr ULONG IOCTL_AO_RANGE                  = 0x222328;
inline constexpr ULONG IOCTL_AO_SET_RANGE_ALL          = 0x22232C;
inline constexpr ULONG IOCTL_AO_MEMORY_TYPE            = 0x222330;
inline constexpr ULONG IOCTL_AO_REPEAT_TIMES           = 0x222334;
inline constexpr ULONG IOCTL_AO_CLOCK_TYPE             = 0x222338;
inline constexpr ULONG IOCTL_AO_SAMPLING_CLOCK         = 0x22233C;
inline constexpr ULONG IOCTL_AO_START_TRIGGER          = 0x222340;
// The fixed distance of 100 to the AI codes ends here: this is n = 209 while IOCTL_AI_STOP_TRIGGER
// is n = 110, because AI has a start level code in between. From here on an AO value cannot be
// worked out from its AI counterpart.
inline constexpr ULONG IOCTL_AO_STOP_TRIGGER           = 0x222344;
inline constexpr ULONG IOCTL_AO_SAMPLING_DATA          = 0x222348;
inline constexpr ULONG IOCTL_AO_EVENT                  = 0x22234C;
inline constexpr ULONG IOCTL_AO_EVENT_SAMPLING_TIMES   = 0x222350;
inline constexpr ULONG IOCTL_AO_START                  = 0x222354;
inline constexpr ULONG IOCTL_AO_SINGLE                 = 0x222358;
inline constexpr ULONG IOCTL_AO_MULTI                  = 0x22235C;
// Skips 0x222360 (n = 216), just as the AI section skips a number before its stop code.
inline constexpr ULONG IOCTL_AO_STOP                   = 0x222364;
inline constexpr ULONG IOCTL_AO_ENABLE                 = 0x222368;
inline constexpr ULONG IOCTL_AO_GET_STATUS             = 0x22236C;
inline constexpr ULONG IOCTL_AO_GET_SAMPLING_COUNT     = 0x222370;
inline constexpr ULONG IOCTL_AO_GET_REPEAT_COUNT       = 0x222374;
inline constexpr ULONG IOCTL_AO_RESET_STATUS           = 0x222378;
inline constexpr ULONG IOCTL_AO_RESET_MEMORY           = 0x22237C;
inline constexpr ULONG IOCTL_AO_QUERY_CHANNELS         = 0x222380;
inline constexpr ULONG IOCTL_AO_GET_RESOLUTION         = 0x222384;
inline constexpr ULONG IOCTL_AO_MEMORY_SIZE            = 0x222388;
inline constexpr ULONG IOCTL_AO_EX_CONVERSION          = 0x22238C;
inline constexpr ULONG IOCTL_AO_SET_CALLBACK_PROC      = 0x222390;
inline constexpr ULONG IOCTL_AO_TRANSFER_MODE          = 0x222394;
inline constexpr ULONG IOCTL_AO_SET_TRANSFER_DATA      = 0x222398;
inline constexpr ULONG IOCTL_AO_ATTACHED_DATA          = 0x22239C;
inline constexpr ULONG IOCTL_AO_GET_SAMPLING_DATA_SIZE = 0x2223A0;
inline constexpr ULONG IOCTL_AO_EVENT_TRANSFER_TIMES   = 0x2223A4;
inline constexpr ULONG IOCTL_AO_GET_TRANSFER_COUNT     = 0x2223A8;
inline constexpr ULONG IOCTL_AO_GET_TRANSFER_LAP       = 0x2223AC;
inline constexpr ULONG IOCTL_AO_ADJUSTMENT             = 0x2223B0;
inline constexpr ULONG IOCTL_AO_DEFAULT_ADJUSTMENT     = 0x2223B4;
// The number left out before this one, 0x2223B8, has function 0x8EE, which IOCTL_AO_BM_TRANSFER
// uses with different access and method bits.
inline constexpr ULONG IOCTL_AO_BM_CANCEL              = 0x2223BC;
// As with the AI codes of this kind, the suffix is not the function number: 357 is n = 240 and 358
// is n = 241.
inline constexpr ULONG IOCTL_AO_FUNC_357               = 0x2223C0;
inline constexpr ULONG IOCTL_AO_FUNC_358               = 0x2223C4;
// n = 243; 0x2223C8 (n = 242) is left out before it.
inline constexpr ULONG IOCTL_AO_QUERY_MEMORY_TYPE      = 0x2223CC;
// This pair continues the shared block at n = 259 and 260, right after the AI pair.
inline constexpr ULONG IOCTL_AO_WAIT_EVENT             = 0x22240C;
inline constexpr ULONG IOCTL_AO_FETCH_EVENT            = 0x222410;
// Same layout as the AI transfer code: 0x220000 + 0xC000 + (0x8EE << 2 = 0x23B8) + method 1 gives
// 0x22E3B9. A dispatcher has to compare the whole value, since masking off the access and method
// bits would lose what sets it apart from the buffered codes.
inline constexpr ULONG IOCTL_AO_BM_TRANSFER            = 0x22E3B9;

// Digital I/O (in place)
inline constexpr ULONG IOCTL_DIO_BIT       = 0x2224B0;
// Digital I/O takes only n = 300 to 302. Counter codes begin at n = 400, so new codes can be
// appended here without touching another section.
inline constexpr ULONG IOCTL_DIO_BYTE      = 0x2224B4;
inline constexpr ULONG IOCTL_DIO_DI_FILTER = 0x2224B8;

// Counter
inline constexpr ULONG IOCTL_CNT_WAIT_EVENT         = 0x222414;
inline constexpr ULONG IOCTL_CNT_FETCH_EVENT        = 0x222418;
// The counter's own run begins here at n = 400 (0x640 / 4) and goes to n = 413 without a gap; the
// pair above belongs to the shared block.
inline constexpr ULONG IOCTL_CNT_COMPARISON_MODE    = 0x222640;
inline constexpr ULONG IOCTL_CNT_SET_PRESET_REG     = 0x222644;
inline constexpr ULONG IOCTL_CNT_SET_COMPARISON_REG = 0x222648;
inline constexpr ULONG IOCTL_CNT_INPUT_SIGNAL       = 0x22264C;
inline constexpr ULONG IOCTL_CNT_EVENT              = 0x222650;
inline constexpr ULONG IOCTL_CNT_SET_CALLBACK_PROC  = 0x222654;
inline constexpr ULONG IOCTL_CNT_FILTER             = 0x222658;
inline constexpr ULONG IOCTL_CNT_START              = 0x22265C;
inline constexpr ULONG IOCTL_CNT_STOP               = 0x222660;
inline constexpr ULONG IOCTL_CNT_PRESET             = 0x222664;
inline constexpr ULONG IOCTL_CNT_GET_STATUS         = 0x222668;
inline constexpr ULONG IOCTL_CNT_GET_COUNT          = 0x22266C;
inline constexpr ULONG IOCTL_CNT_RESET_STATUS       = 0x222670;
inline constexpr ULONG IOCTL_CNT_QUERY_CHANNELS     = 0x222674;

// Timer
inline constexpr ULONG IOCTL_TM_WAIT_EVENT        = 0x22241C;
inline constexpr ULONG IOCTL_TM_FETCH_EVENT       = 0x222420;
// The timer's own run begins at n = 500 (0x7D0 / 4) and is unbroken up to n = 509.
inline constexpr ULONG IOCTL_TM_EVENT             = 0x2227D0;
inline constexpr ULONG IOCTL_TM_SET_CALLBACK_PROC = 0x2227D4;
inline constexpr ULONG IOCTL_TM_START_TIMER       = 0x2227D8;
inline constexpr ULONG IOCTL_TM_STOP_TIMER        = 0x2227DC;
inline constexpr ULONG IOCTL_TM_START_COUNT       = 0x2227E0;
inline constexpr ULONG IOCTL_TM_STOP_COUNT        = 0x2227E4;
inline constexpr ULONG IOCTL_TM_LAP_COUNT         = 0x2227E8;
inline constexpr ULONG IOCTL_TM_RESET_COUNT       = 0x2227EC;
inline constexpr ULONG IOCTL_TM_WAIT              = 0x2227F0;
// The suffix 710 is unrelated to the value, which is n = 509, function 0x9FD.
inline constexpr ULONG IOCTL_TM_FUNC_710          = 0x2227F4;

// Counter module (read access, in place)
inline constexpr ULONG IOCTL_CNTM_FUNC_3          = 0x22400C;
// In this section the decimal suffix is the function number itself: 0x220000 + 0x4000 for read
// access + (4 << 2) gives 0x224010. The 0x800 base of the other sections does not apply, and a
// handle opened without read access cannot send these codes.
inline constexpr ULONG IOCTL_CNTM_FUNC_4          = 0x224010;
inline constexpr ULONG IOCTL_CNTM_FUNC_5          = 0x224014;
inline constexpr ULONG IOCTL_CNTM_FUNC_6          = 0x224018;
inline constexpr ULONG IOCTL_CNTM_FUNC_7          = 0x22401C;
inline constexpr ULONG IOCTL_CNTM_FUNC_8          = 0x224020;
inline constexpr ULONG IOCTL_CNTM_FUNC_9          = 0x224024;
inline constexpr ULONG IOCTL_CNTM_FUNC_10         = 0x224028;
inline constexpr ULONG IOCTL_CNTM_FUNC_11         = 0x22402C;
inline constexpr ULONG IOCTL_CNTM_FUNC_12         = 0x224030;
inline constexpr ULONG IOCTL_CNTM_FUNC_13         = 0x224034;
inline constexpr ULONG IOCTL_CNTM_FUNC_14         = 0x224038;
inline constexpr ULONG IOCTL_CNTM_FUNC_15         = 0x22403C;
inline constexpr ULONG IOCTL_CNTM_INPUT_DI_BYTE   = 0x224040;
inline constexpr ULONG IOCTL_CNTM_GET_DEVICE_INFO = 0x224044;
inline constexpr ULONG IOCTL_CNTM_FUNC_18         = 0x224048;
// Function 19 (0x22404C) has no code, so the run goes from 18 to 20.
inline constexpr ULONG IOCTL_CNTM_FUNC_20         = 0x224050;
inline constexpr ULONG IOCTL_CNTM_FUNC_21         = 0x224054;
inline constexpr ULONG IOCTL_CNTM_FUNC_22         = 0x224058;
inline constexpr ULONG IOCTL_CNTM_FUNC_23         = 0x22405C;
inline constexpr ULONG IOCTL_CNTM_FUNC_24         = 0x224060;
inline constexpr ULONG IOCTL_CNTM_FUNC_25         = 0x224064;
inline constexpr ULONG IOCTL_CNTM_FUNC_26         = 0x224068;
inline constexpr ULONG IOCTL_CNTM_FUNC_27         = 0x22406C;
inline constexpr ULONG IOCTL_CNTM_FUNC_28         = 0x224070;
inline constexpr ULONG IOCTL_CNTM_FUNC_29         = 0x224074;
inline constexpr ULONG IOCTL_CNTM_FUNC_30         = 0x224078;
// Jumps from function 30 to 40 (0xA0 / 4); functions 31 to 39 have no code here.
inline constexpr ULONG IOCTL_CNTM_WAIT_NOTIFY     = 0x2240A0;
inline constexpr ULONG IOCTL_CNTM_FETCH_NOTIFY    = 0x2240A4;

// The sum of the sections: 14 device, 56 AI, 43 AO, 3 digital, 16 counter, 12 timer and 29 counter
// module codes. Nothing in this header ties the number to the list, so adding or removing a code
// means changing it by hand.
inline constexpr ULONG IOCTL_CODE_COUNT = 173;
