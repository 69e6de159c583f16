#ifndef TESSARWICK_LITERAL_STEP_H
#define TESSARWICK_LITERAL_STEP_H

#include "table_access.h"

// The generation step place by place, exactly as the engine defines it: the
// source's clip box widened by one (under a rule with birth on 0, the
// source's whole board instead), nine get()s and one put() per place, the
// target's box set around every live place (stored or not), or kept when
// none is live. The fast step must give the very same bytes and box.
inline void literal_step(const TABLE& src, TABLE& cible) {
  bool begin = true;
  Box box = box_of(cible);
  const bool whole_board = NumbToLive[0];
  const int y_from = whole_board ? 0 : src.get_CLIP_MIN_Y() - 1;
  const int y_to = whole_board ? src.get_h() - 1 : src.get_CLIP_MAX_Y() + 1;
  const int x_from = whole_board ? 0 : src.get_CLIP_MIN_X() - 1;
  const int x_to = whole_board ? src.get_w() - 1 : src.get_CLIP_MAX_X() + 1;
  for (int y = y_from; y <= y_to; ++y) {
    for (int x = x_from; x <= x_to; ++x) {
      int living = 0;
      living += src.get(x - 1, y - 1);
      living += src.get(x, y - 1);
      living += src.get(x + 1, y - 1);
      living += src.get(x - 1, y);
      living += src.get(x + 1, y);
      living += src.get(x - 1, y + 1);
      living += src.get(x, y + 1);
      living += src.get(x + 1, y + 1);
      const bool val = src.get(x, y) ? NumbToStay[living] : NumbToLive[living];
      cible.put(x, y, val);
      if (!val) continue;
      if (begin) {
        box = {x, y, x, y};
        begin = false;
      } else {
        box = {std::min(box.min_x, x), std::min(box.min_y, y), std::max(box.max_x, x),
               std::max(box.max_y, y)};
      }
    }
  }
  TableTestAccess::set_box(cible, box.min_x, box.min_y, box.max_x, box.max_y);
}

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
