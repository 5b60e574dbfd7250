// Conversion of the request blocks between a caller's layout and the 64-bit one.
#pragma once

#include "Kernel/Wdm.h"

#include "RequestBlocks.h"

// Conversion between the caller's layout and the 64-bit block (RequestCopy.cpp). Each reads or
// writes the request's system buffer in the caller's layout (IoIs32bitProcess) and returns the
// byte count of that layout. The dispatch has checked that the buffer holds the whole block.
// A 32-bit caller's block arrives in a zeroed 64-bit block, so bytes no field fills are 0.
ULONG DevCopyInAi(AI_REQUEST* Block, PIRP Irp);
ULONG DevCopyInAo(AO_REQUEST* Block, PIRP Irp);
ULONG DevCopyInCnt(CNT_REQUEST* Block, PIRP Irp);
ULONG DevCopyInTm(TM_REQUEST* Block, PIRP Irp);
ULONG DevCopyOutAi(const AI_REQUEST* Block, PIRP Irp);
ULONG DevCopyOutAo(const AO_REQUEST* Block, PIRP Irp);
ULONG DevCopyOutCnt(const CNT_REQUEST* Block, PIRP Irp);
ULONG DevCopyOutTm(const TM_REQUEST* Block, PIRP Irp);
