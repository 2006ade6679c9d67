// SPDX-License-Identifier: MIT
// Requests of X extensions that libxcb was not built with (no -dev package is needed): the
// request's bytes are sent as they stand through xcb's generic interface.
#pragma once
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstddef>
#include <cstdint>

// Sends one request of `extension` of `bytes` (a multiple of 4; the header's opcodes and length
// are left for xcb); its sequence number.
inline unsigned int SendExtensionRequest(xcb_connection_t* connection, xcb_extension_t* extension,
                                         uint8_t opcode, void* request, size_t bytes,
                                         bool hasReply) {
  const xcb_protocol_request_t info{1, extension, opcode, hasReply ? uint8_t{0} : uint8_t{1}};
  iovec parts[3];  // xcb uses the two before the request's own
  parts[2].iov_base = request;
  parts[2].iov_len = bytes;
  return xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &info);
}
