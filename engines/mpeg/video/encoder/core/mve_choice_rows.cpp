#include "mve_choice_rows.h"

namespace mve {

bool choice_rows_off = false;
void (*choice_rows_delay)(int row, bool chooser) = nullptr;

SearchedRows::SearchedRows() : event_(sys_event_create()) {}

SearchedRows::~SearchedRows() { sys_handle_close(event_); }

void SearchedRows::finished(int d, int count) {
  if (choice_rows_delay) choice_rows_delay(count - 1, false);
  rows_[d].store(count, std::memory_order_release);
  sys_event_set(event_);
}

}  // namespace mve
