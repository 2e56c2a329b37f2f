// The kernel services that the drivers call: include this one header.
#ifndef DRIVER_KERNEL_KERNEL_H
#define DRIVER_KERNEL_KERNEL_H

#include "driver/kernel/irp.h"
#include "driver/kernel/memory.h"
#include "driver/kernel/nt_types.h"
#include "driver/kernel/pnp.h"
#include "driver/kernel/power.h"
#include "driver/kernel/registry.h"
#include "driver/kernel/sync.h"
#include "driver/kernel/usb.h"
#include "driver/kernel/work_item.h"

#endif
