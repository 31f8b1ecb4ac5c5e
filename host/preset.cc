#include "host/preset.h"

#include "base/text.h"
#include "host/packet.h"

namespace zrn {
namespace {

// Gives the preset to the request: the first submitted variable of that name
// takes its value, else it becomes variable *count. 0 when it cannot.
int merge_preset(const char* name, const char* value, Request& r, int32_t* count) {
  if (*count < 0 || *count > kMaxVariables) return 0;
  for (int32_t i = 0; i < *count; ++i) {
    SubmittedPair& pair = r.variables[i];
    if (!pair.name.is_null() && text_compare_nocase(pair.name.get(), name) == 0)
      return text_assign(pair.value, value);
  }
  if (*count >= kMaxVariables) return 0;
  SubmittedPair& pair = r.variables[*count];
  if (!text_assign(pair.name, name) || !text_assign(pair.value, value)) return 0;
  ++*count;
  return 1;
}

}  // namespace

int read_preset_variable(int socket) {
  PacketBlock address, name, value;
  if (tcp_recv_packet(socket, address) < 0) return 0;
  if (tcp_recv_packet(socket, name) < 0) return 0;
  if (tcp_recv_packet(socket, value) < 0) return 0;
  preset_variable_put(address.get(), name.get(), value.get());
  return 1;
}

int apply_preset_variables(const char* remote_address, Request& r) {
  int32_t count = r.variable_count;
  int merged = preset_visit(remote_address, [&](const char* name, const char* value) {
    return merge_preset(name, value, r, &count);
  });
  if (!merged) return 0;
  r.variable_count = count;
  return 1;
}

}  // namespace zrn
