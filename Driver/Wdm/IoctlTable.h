// The routing table of vanq.sys: one row per device-control code, giving how the dispatch hands
// the request to its handler (the code's kind), the block sizes the request must carry, and the
// handler. A handler plugs in by naming it in its code's row; a row without a handler behaves as
// a code the driver does not know: success and no data.
#pragma once

#include "Kernel/Wdm.h"

#include "DeviceExtension.h"
#include "RequestBlocks.h"

// How the dispatch treats a code.
enum class IoctlKind : UCHAR {
    // In place: the handler works in the request's buffer; Information is fixed per code.
    Dev,                 // DEV_REQUEST
    Process,             // PROCESS_REQUEST
    Dio,                 // DIO_REQUEST
    ModelInfo,           // MODEL_INFO_REQUEST
    IdRegister,          // ID_REGISTER_REQUEST on a local block; only its first 4 bytes come and go
    Cntm,                // counter-module block (own layout per code)
    CntmInputDiByte,     // counter-module block, then the digital-input step into byte 2
    CntmReadStatusEx,    // counter-module block, then the digital-input step into bit 0 of byte 4
    // Family: converted into the 64-bit block and back; Information is the caller's block size.
    Ai,
    Ao,
    Cnt,
    Tm,
    // Event waits: converted in, stored in the unit's slot and held pending; no data back.
    AiWait,
    AoWait,
    CntWait,
    TmWait,              // the handler decides under the device lock
    CntmWait,            // the counter module keeps the request itself
    // Bus master.
    BmTransfer,          // in-direct: the request's buffer is the transfer buffer; held pending
    BmCancel,            // no block; always success
};

// Handler forms, one per kind of block. Every handler returns 0, or STATUS_PENDING where its kind
// lets it keep the request; the API status goes into the block.
//   Event waits (AI, AO, counter): the request is already in its slot and pending; the handler
//     leaves it there or completes it through the unit's completion routine.
//   Timer wait: runs under `lock`; 0 has the dispatch complete the request at once, anything
//     else leaves it pending in its slot.
//   Counter-module wait: runs under `lock`; STATUS_PENDING when the module kept the request
//     (marked pending), otherwise the dispatch completes it at once.
//   Bus-master transfer: owns the request from the call on. It keeps it marked pending with its
//     own cancel routine, or, refusing it, marks it pending and completes it itself; the dispatch
//     returns STATUS_PENDING either way and does not look at the result.
using DevHandler = ULONG (*)(PDEVICE_EXTENSION, DEV_REQUEST*);
using ProcessHandler = ULONG (*)(PDEVICE_EXTENSION, PROCESS_REQUEST*);
using DioHandler = ULONG (*)(PDEVICE_EXTENSION, DIO_REQUEST*);
using ModelInfoHandler = ULONG (*)(PDEVICE_EXTENSION, MODEL_INFO_REQUEST*);
using IdRegisterHandler = ULONG (*)(PDEVICE_EXTENSION, ID_REGISTER_REQUEST*);
using CntmHandler = ULONG (*)(PDEVICE_EXTENSION, PVOID block);
using AiHandler = ULONG (*)(PDEVICE_EXTENSION, AI_REQUEST*);
using AoHandler = ULONG (*)(PDEVICE_EXTENSION, AO_REQUEST*);
using CntHandler = ULONG (*)(PDEVICE_EXTENSION, CNT_REQUEST*);
using TmHandler = ULONG (*)(PDEVICE_EXTENSION, TM_REQUEST*);
using CntmWaitHandler = ULONG (*)(PDEVICE_EXTENSION, PVOID block, PIRP);
using BmTransferHandler = ULONG (*)(PDEVICE_EXTENSION, PIRP);
using BmCancelHandler = USHORT (*)(BM_CONTEXT*, USHORT direction);

// Byte counts that depend on the caller's layout: [0] 64-bit caller, [1] 32-bit caller.
struct CallerSizes {
    ULONG bytes[2];
    constexpr ULONG For(bool caller32) const { return bytes[caller32 ? 1 : 0]; }
};

struct IoctlRow {
    ULONG code;
    IoctlKind kind;
    USHORT direction;        // BmCancel: 1 analog input, 2 analog output
    CallerSizes block;       // bytes the request's input must carry (the whole block)
    CallerSizes reply;       // Information when it completes; the output must have room for it
    union Handler {
        constexpr Handler() : none(nullptr) {}
        constexpr Handler(DevHandler h) : dev(h) {}
        constexpr Handler(ProcessHandler h) : process(h) {}
        constexpr Handler(DioHandler h) : dio(h) {}
        constexpr Handler(ModelInfoHandler h) : modelInfo(h) {}
        constexpr Handler(IdRegisterHandler h) : idRegister(h) {}
        constexpr Handler(CntmHandler h) : cntm(h) {}
        constexpr Handler(AiHandler h) : ai(h) {}
        constexpr Handler(AoHandler h) : ao(h) {}
        constexpr Handler(CntHandler h) : cnt(h) {}
        constexpr Handler(TmHandler h) : tm(h) {}
        constexpr Handler(CntmWaitHandler h) : cntmWait(h) {}
        constexpr Handler(BmTransferHandler h) : bmTransfer(h) {}
        constexpr Handler(BmCancelHandler h) : bmCancel(h) {}
        const void* none;
        DevHandler dev;
        ProcessHandler process;
        DioHandler dio;
        ModelInfoHandler modelInfo;
        IdRegisterHandler idRegister;
        CntmHandler cntm;
        AiHandler ai;
        AoHandler ao;
        CntHandler cnt;
        TmHandler tm;
        CntmWaitHandler cntmWait;
        BmTransferHandler bmTransfer;
        BmCancelHandler bmCancel;
    } handler;

    constexpr bool HasHandler() const;
};

// Row makers, one per kind; the handler's type must match the kind's block.
namespace ioctl_row {
constexpr CallerSizes Same(ULONG bytes) { return {{bytes, bytes}}; }
constexpr CallerSizes None() { return {{0, 0}}; }
inline constexpr CallerSizes kAi{{AI_REQUEST_SIZE, AI_REQUEST_SIZE32}};
inline constexpr CallerSizes kAo{{AO_REQUEST_SIZE, AO_REQUEST_SIZE32}};
inline constexpr CallerSizes kCnt{{CNT_REQUEST_SIZE, CNT_REQUEST_SIZE32}};
inline constexpr CallerSizes kTm{{TM_REQUEST_SIZE, TM_REQUEST_SIZE32}};

constexpr IoctlRow Dev(ULONG code, DevHandler h = nullptr)
{ return {code, IoctlKind::Dev, 0, Same(sizeof(DEV_REQUEST)), Same(sizeof(DEV_REQUEST)), h}; }
constexpr IoctlRow Process(ULONG code, ProcessHandler h = nullptr)
{ return {code, IoctlKind::Process, 0, Same(sizeof(PROCESS_REQUEST)), Same(sizeof(PROCESS_REQUEST)), h}; }
constexpr IoctlRow Dio(ULONG code, DioHandler h = nullptr)
{ return {code, IoctlKind::Dio, 0, Same(sizeof(DIO_REQUEST)), Same(sizeof(DIO_REQUEST)), h}; }
constexpr IoctlRow ModelInfo(ULONG code, ModelInfoHandler h = nullptr)
{ return {code, IoctlKind::ModelInfo, 0, Same(sizeof(MODEL_INFO_REQUEST)), Same(sizeof(MODEL_INFO_REQUEST)), h}; }
// The identification register: the caller's buffers need hold only the value that comes back.
constexpr IoctlRow IdRegister(ULONG code, IdRegisterHandler h = nullptr)
{ return {code, IoctlKind::IdRegister, 0, Same(ID_REGISTER_REPLY_SIZE), Same(ID_REGISTER_REPLY_SIZE), h}; }
// Counter-module blocks: bytes per code, per caller layout where it differs.
constexpr IoctlRow Cntm(ULONG code, CallerSizes bytes, CntmHandler h = nullptr)
{ return {code, IoctlKind::Cntm, 0, bytes, bytes, h}; }
constexpr IoctlRow CntmInputDiByte(ULONG code, ULONG bytes, CntmHandler h = nullptr)
{ return {code, IoctlKind::CntmInputDiByte, 0, Same(bytes), Same(bytes), h}; }
constexpr IoctlRow CntmReadStatusEx(ULONG code, ULONG bytes, CntmHandler h = nullptr)
{ return {code, IoctlKind::CntmReadStatusEx, 0, Same(bytes), Same(bytes), h}; }
constexpr IoctlRow Ai(ULONG code, AiHandler h = nullptr) { return {code, IoctlKind::Ai, 0, kAi, kAi, h}; }
constexpr IoctlRow Ao(ULONG code, AoHandler h = nullptr) { return {code, IoctlKind::Ao, 0, kAo, kAo, h}; }
constexpr IoctlRow Cnt(ULONG code, CntHandler h = nullptr) { return {code, IoctlKind::Cnt, 0, kCnt, kCnt, h}; }
constexpr IoctlRow Tm(ULONG code, TmHandler h = nullptr) { return {code, IoctlKind::Tm, 0, kTm, kTm, h}; }
constexpr IoctlRow AiWait(ULONG code, AiHandler h = nullptr) { return {code, IoctlKind::AiWait, 0, kAi, None(), h}; }
constexpr IoctlRow AoWait(ULONG code, AoHandler h = nullptr) { return {code, IoctlKind::AoWait, 0, kAo, None(), h}; }
constexpr IoctlRow CntWait(ULONG code, CntHandler h = nullptr) { return {code, IoctlKind::CntWait, 0, kCnt, None(), h}; }
constexpr IoctlRow TmWait(ULONG code, TmHandler h = nullptr) { return {code, IoctlKind::TmWait, 0, kTm, None(), h}; }
// The counter-module wait reports 8 bytes while kept, 0 once completed.
constexpr IoctlRow CntmWait(ULONG code, ULONG bytes, CntmWaitHandler h = nullptr)
{ return {code, IoctlKind::CntmWait, 0, Same(bytes), Same(bytes), h}; }
constexpr IoctlRow BmTransfer(ULONG code, BmTransferHandler h = nullptr)
{ return {code, IoctlKind::BmTransfer, 0, None(), None(), h}; }
constexpr IoctlRow BmCancel(ULONG code, USHORT direction, BmCancelHandler h = nullptr)
{ return {code, IoctlKind::BmCancel, direction, None(), None(), h}; }
}  // namespace ioctl_row

constexpr bool IoctlRow::HasHandler() const
{
    switch (kind) {
    case IoctlKind::Dev: return handler.dev != nullptr;
    case IoctlKind::Process: return handler.process != nullptr;
    case IoctlKind::Dio: return handler.dio != nullptr;
    case IoctlKind::ModelInfo: return handler.modelInfo != nullptr;
    case IoctlKind::IdRegister: return handler.idRegister != nullptr;
    case IoctlKind::Cntm:
    case IoctlKind::CntmInputDiByte:
    case IoctlKind::CntmReadStatusEx: return handler.cntm != nullptr;
    case IoctlKind::Ai:
    case IoctlKind::AiWait: return handler.ai != nullptr;
    case IoctlKind::Ao:
    case IoctlKind::AoWait: return handler.ao != nullptr;
    case IoctlKind::Cnt:
    case IoctlKind::CntWait: return handler.cnt != nullptr;
    case IoctlKind::Tm:
    case IoctlKind::TmWait: return handler.tm != nullptr;
    case IoctlKind::CntmWait: return handler.cntmWait != nullptr;
    case IoctlKind::BmTransfer: return handler.bmTransfer != nullptr;
    case IoctlKind::BmCancel: return handler.bmCancel != nullptr;
    }
    return false;
}

// A routing table: rows sorted by code, each code once.
struct IoctlRows {
    const IoctlRow* begin;
    const IoctlRow* end;
};
// The driver's table: every device-control code of vanq.sys.
IoctlRows IoctlAllRows();
// The row of a code in a table, or nullptr for a code it does not hold.
const IoctlRow* IoctlFind(IoctlRows Rows, ULONG Code);
inline const IoctlRow* IoctlFind(ULONG Code) { return IoctlFind(IoctlAllRows(), Code); }
