// Wire formats shared by the host's camera layer and the simulated camera:
// the USB device descriptor and both protocol generations. Header only.
#ifndef CAMERA_WIRE_ZARNWIRE_H
#define CAMERA_WIRE_ZARNWIRE_H

#include "camera/wire/byte_order.h"
#include "camera/wire/first_generation.h"
#include "camera/wire/second_generation.h"
#include "camera/wire/usb_device.h"

#endif
