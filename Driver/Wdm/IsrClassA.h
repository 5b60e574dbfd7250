// Interrupt-time processing of class-A boards: the ISR's class-A step and the two unit
// handlers it runs, which record events in the class-A board object, mark the units in
// `pendingEvents` and queue the DPC themselves.
#pragma once

#include "DeviceExtension.h"

// The ISR's class-A step, under the interrupt lock: reads the enabled sources and the status,
// claims the interrupt when the model group is not 0 (PC Card boards claim every interrupt)
// or an enabled source is set, acknowledges every status bit read and runs the unit handlers.
// A board that has left the bus is not read and claims nothing.
BOOLEAN IsrServeClassA(PDEVICE_EXTENSION Ext);

// Unit handlers: `Mask` the enabled sources as read at the start of the interrupt, `Active`
// the status AND the mask (normalised plan). ISR only.
VOID IsrAiClassA(PDEVICE_EXTENSION Ext, ULONG Mask, ULONG Active);
VOID IsrAoClassA(PDEVICE_EXTENSION Ext, ULONG Mask, ULONG Active);

// Moves what a FIFO board's analog-input FIFO holds into the driver ring as its data interrupt
// would, before a step that resets the FIFO while the unit samples. Inside the interrupt
// synchronisation only.
VOID IsrAiClassADrainFifo(PDEVICE_EXTENSION Ext);

// Samples one interrupt drains at most: the size of the interrupt-time buffer.
inline constexpr ULONG ISRA_DRAIN_SAMPLES = 1024;
