// Owners of render states that an operation holds for its own use.
//
//   RenderStatePtr temporary(RIPCreateRS(context));     // always destroyed
//   FlaggedRenderState rs(callerRs);                    // the caller's, or one made here
//   if (!rs) return RIP_ERR_OUT_OF_MEMORY;
//   Work(rs.get());                                     // destroyed only when made here
#pragma once

#include <memory>

#include "qmkrip/render_state.h"

struct CleanupRS {
  void operator()(_RS* rs) const {
    if (rs) RIPDestroyRS(rs);
  }
};

// A render state the holder made and destroys.
using RenderStatePtr = std::unique_ptr<_RS, CleanupRS>;

// Either the caller's render state, left alone, or, when the caller gave
// none, one made here with the active colour context and the active view's
// proof settings, destroyed with the owner.
class FlaggedRenderState {
 public:
  explicit FlaggedRenderState(_RS* callers)
      : rs_(callers ? callers : RIPCreateRS()), made_(!callers) {}
  FlaggedRenderState(const FlaggedRenderState&) = delete;
  FlaggedRenderState& operator=(const FlaggedRenderState&) = delete;
  ~FlaggedRenderState() {
    if (made_ && rs_) RIPDestroyRS(rs_);
  }

  _RS* get() const { return rs_; }
  bool madeHere() const { return made_; }
  explicit operator bool() const { return rs_ != nullptr; }

 private:
  _RS* rs_;
  bool made_;
};
