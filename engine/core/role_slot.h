// A role's part of the request context: the request state that one role
// above core (forms/, db/, render/, the file tags of tags/) declares in its
// own folder and the context holds for it.
//
// The context names each role's state only by a forward declaration and
// holds it in a RoleSlot: owned, typed, empty until the role first uses it.
// The role's accessor (db_session of engine/db/db_session.h, say) makes the
// state on first use, one allocation per role and request at most, and
// after that only looks at a pointer. The state derives from RoleState, the
// one interface core knows it by: end_request (engine/core/context.h) calls
// end on each role's state in a fixed order, and the context frees it
// through the virtual destructor, so core includes no higher folder.
#pragma once

#include <memory>

namespace zrn {

struct RequestContext;

class RoleState {
 public:
  RoleState() = default;
  virtual ~RoleState() = default;
  RoleState(const RoleState&) = default;
  RoleState& operator=(const RoleState&) = default;
  // Ends what the request started in the role (end_request); the state
  // stays, for the rest of the context's clean-up. Nothing by default.
  virtual void end(RequestContext& ctx) { (void)ctx; }
};

template <class State>
class RoleSlot {
 public:
  RoleSlot() = default;
  RoleSlot(const RoleSlot&) = delete;
  RoleSlot& operator=(const RoleSlot&) = delete;

  // The state, or null before the role first used it.
  State* get() const { return state_; }
  // The state, made on first use. Only the role calls it, where State is
  // complete (its accessor). Roles call it per row: the making stays out of
  // line, the look stays a pointer test.
  State& get_or_make() { return state_ != nullptr ? *state_ : make(); }
  // Ends the role's part of the request, when it has one.
  void end(RequestContext& ctx) {
    if (owner_) owner_->end(ctx);
  }
  // Frees the state; the next use makes a fresh one.
  void reset() {
    state_ = nullptr;
    owner_.reset();
  }

 private:
  [[gnu::noinline]] State& make() {
    auto made = std::make_unique<State>();
    state_ = made.get();
    owner_ = std::move(made);
    return *state_;
  }

  std::unique_ptr<RoleState> owner_;  // the state, as core ends and frees it
  State* state_ = nullptr;            // the same state, as its role reads it
};

}  // namespace zrn
