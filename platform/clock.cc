#include "platform/clock.h"

#include <chrono>

namespace zrn {

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace zrn
