#ifndef TESSARWICK_LITERAL_STEP_H
#define TESSARWICK_LITERAL_STEP_H

#include "step/Step.h"
#include "table_access.h"

// The generation step place by place, exactly as the engine defines it
// (the engine's own plain step, under the global tables): the source's clip
// box widened by one (under a rule with birth on 0, the source's whole board
// instead), nine get()s and one put() per place, the target's box set around
// every live place (stored or not), or kept when none is live. The fast step
// must give the very same bytes and box.
inline void literal_step(const TABLE& src, TABLE& cible) {
  TableTestAccess::process_plain(src, cible, Rule::of_globals());
}

// The step's kernels of a scope's build (the widest this processor runs,
// or the portable one), the widest again afterwards.
class KernelScope {
 public:
  explicit KernelScope(step::Kernel kernel) { step::use_kernel(kernel); }
  ~KernelScope() { step::use_kernel(step::Kernel::Widest); }
  KernelScope(const KernelScope&) = delete;
  KernelScope& operator=(const KernelScope&) = delete;
};

// Keeps the birth and survival tables of a scope (optionally setting new
// ones) and puts the previous ones back afterwards.
class RuleScope {
 public:
  RuleScope() {
    std::copy(NumbToLive, NumbToLive + 10, saved_born_);
    std::copy(NumbToStay, NumbToStay + 10, saved_stays_);
  }
  RuleScope(const bool born[10], const bool stays[10]) : RuleScope() {
    std::copy(born, born + 10, NumbToLive);
    std::copy(stays, stays + 10, NumbToStay);
  }
  ~RuleScope() {
    std::copy(saved_born_, saved_born_ + 10, NumbToLive);
    std::copy(saved_stays_, saved_stays_ + 10, NumbToStay);
  }
  RuleScope(const RuleScope&) = delete;
  RuleScope& operator=(const RuleScope&) = delete;

 private:
  bool saved_born_[10];
  bool saved_stays_[10];
};

#endif  // TESSARWICK_LITERAL_STEP_H
