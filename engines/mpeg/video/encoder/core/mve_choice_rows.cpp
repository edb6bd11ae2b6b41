#include "mve_choice_rows.h"

namespace mve {

bool choice_rows_off = false;
void (*choice_rows_delay)(int row, bool chooser) = nullptr;

SearchedRows::SearchedRows() : event_(sys_event_create()) {}

SearchedRows::~SearchedRows() { sys_handle_close(event_); }

void SearchedRows::finished(int d, int count) {
  if (choice_rows_delay) choice_rows_delay(count - 1, false);
  rows_[d].store(count);
  // Only the request's row wakes the chooser (rows reported by the other
  // direction or later ones find the request taken back).
  int w = want_.load();
  if (w > 0 && count >= w && want_.compare_exchange_strong(w, 0)) sys_event_set(event_);
}

}  // namespace mve
