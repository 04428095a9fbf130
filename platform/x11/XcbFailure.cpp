/*
 * Turns the state of an xcb connection into one of two EClientErrors and never returns normally.
 */
#include "x11/XcbFailure.h"

#include "Errors.h"

void ThrowDisplayFailure(xcb_connection_t* connection)
{
    if (connection != nullptr && xcb_connection_has_error(connection) == XCB_CONN_CLOSED_MEM_INSUFFICIENT)
        throw EClientError("Out of system resources");
    throw EClientError("Canvas does not allow drawing");
}
