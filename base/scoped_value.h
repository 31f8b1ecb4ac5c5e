// ScopedValue: gives a variable a value for the lifetime of the guard and
// puts the value it had back when the guard goes, on every path.
//
//   ScopedValue<HashMode> raw(parser.hash_mode, HashMode::kRaw);
//
// Guards of one variable nest: each restores what the one outside it set.
#pragma once

namespace zrn {

template <typename T>
class ScopedValue {
 public:
  ScopedValue(T& slot, T value) : slot_(slot), saved_(slot) { slot_ = value; }
  ~ScopedValue() { slot_ = saved_; }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;

 private:
  T& slot_;
  T saved_;
};

}  // namespace zrn
