/*
 * Collects a registration's three packets before storing anything; a result of 1 means they
 * arrived, even if the list refused them.
 */
#include "host/preset.h"

#include "proto/packet.h"

namespace zrn {

int read_preset_variable(int socket) {
  PacketBlock address, name, value;
  if (tcp_recv_packet(socket, address) < 0) return 0;
  if (tcp_recv_packet(socket, name) < 0) return 0;
  if (tcp_recv_packet(socket, value) < 0) return 0;
  preset_variable_put(address.get(), name.get(), value.get());
  return 1;
}

}  // namespace zrn
