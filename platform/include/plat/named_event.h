#pragma once
// Events shared by processes under a name (the shared rings' "Push_%p_%u"
// and "Pull_%p_%u"). The event is a word in a small named mapping, waited
// for with a futex, so a waiter or setter that dies holds nothing.
// The kind of reset and the first state are the creator's; an opener of an
// existing event takes them as they are.
#include <cstdint>
#include <string_view>

#include "plat/event.h"
#include "plat/named_mapping.h"

namespace plat {

class NamedEvent {
 public:
  NamedEvent() = default;
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  bool open(std::string_view name, bool manualReset = false, bool initiallySet = false);
  bool alreadyExisted() const { return map_.alreadyExisted(); }
  bool isOpen() const { return map_.isOpen(); }
  void close() { map_.close(); }

  // manual reset: stays set until reset(); otherwise one waiter is released
  // per set() and the event resets itself. Without an open event, set()
  // does nothing and wait() times out at once.
  void set();
  void reset();
  WaitResult wait(uint32_t timeoutMs = kInfinite);

  const std::string& error() const { return map_.error(); }

 private:
  uint32_t* word(int i) const { return static_cast<uint32_t*>(map_.data()) + i; }
  NamedMapping map_;
};

}  // namespace plat
