#pragma once
// Private to the screen source: the failure to raise when the X server gives no picture.

#include <xcb/xcb.h>

// "Out of system resources" when xcb ran out of memory, else "Canvas does not allow drawing"
// (no display, a broken connection, or a request the server refused).
[[noreturn]] void ThrowDisplayFailure(xcb_connection_t* connection);
