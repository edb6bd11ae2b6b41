/*
 * Tests the support layer through its public functions: suspended bodies, extension chains,
 * processor levels, aligned memory, events, locks, threads and the assembly of diagnostic lines.
 * The resume tests drive small bodies that log their progress into a record owned by the test, so
 * the order of steps can be read back after a switch. The diagnostic tests send formatted text
 * through emit, which gathers the finished lines in a global list. The forced processor count and
 * held diagnostic text outlast a call, so the tests that depend on them reset them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/cpu_level.h"
#include "support/dbg.h"
#include "support/io_head.h"
#include "support/resume_stack.h"
#include "support/sys.h"

namespace {

// The body receives a pointer to the whole record, so the record must stay at its address while
// the body is suspended.
struct counter_body {
  resume_stack rs{};
  std::vector<int> seen;
  int feeds = 0;
  std::thread::id thread;
};

// Needs four runs: the first three log 0, 1 and 2 and suspend, the fourth leaves the loop, logs 99
// and returns.
void count_body(void* arg) {
  auto* c = static_cast<counter_body*>(arg);
  for (int i = 0; i < 3; ++i) {
    c->seen.push_back(i);
    c->thread = std::this_thread::get_id();
    resume_suspend(&c->rs);
  }
  c->seen.push_back(99);
}

TEST(ResumeStack, ContinuesWhereItStoppedOnTheCallersThread) {
  counter_body c;
  EXPECT_FALSE(resume_pending(&c.rs));
  EXPECT_TRUE(resume_run(&c.rs, count_body, &c));
  EXPECT_EQ(c.seen, (std::vector<int>{0}));
  EXPECT_EQ(c.thread, std::this_thread::get_id());
  EXPECT_TRUE(resume_pending(&c.rs));
  EXPECT_TRUE(resume_run(&c.rs, count_body, &c));
  EXPECT_TRUE(resume_run(&c.rs, count_body, &c));
  EXPECT_FALSE(resume_run(&c.rs, count_body, &c));
  EXPECT_EQ(c.seen, (std::vector<int>{0, 1, 2, 99}));
  EXPECT_FALSE(resume_pending(&c.rs));
  // An idle stack starts the body afresh.
  EXPECT_TRUE(resume_run(&c.rs, count_body, &c));
  EXPECT_EQ(c.seen.back(), 0);
  // The fifth run left the body suspended, so a drop has to free its stack.
  resume_drop(&c.rs);
}

// Counts its own destruction, which shows whether a dropped stack was unwound.
struct guard_local {
  int* hits;
  ~guard_local() { ++*hits; }
};

struct drop_body {
  resume_stack rs{};
  int* hits;
  bool after = false;
};

void dropped_body(void* arg) {
  auto* d = static_cast<drop_body*>(arg);
  guard_local g{d->hits};
  std::vector<char> big(100000, 1);  // a heap block owned by the dropped stack
  resume_suspend(&d->rs);
  d->after = true;
}

// The record lies on the heap, outside the body's stack, so it can still be read after the drop.
TEST(ResumeStack, DropUnwindsOnlyTheBodysOwnFrames) {
  int hits = 0;
  auto* d = new drop_body;
  d->hits = &hits;
  EXPECT_TRUE(resume_run(&d->rs, dropped_body, d));
  resume_drop(&d->rs);
  EXPECT_EQ(hits, 1);      // the local's destructor ran, the vector was freed
  EXPECT_FALSE(d->after);  // the body did not go on past its suspension
  EXPECT_FALSE(resume_pending(&d->rs));
  delete d;
  resume_stack idle{};
  resume_drop(&idle);  // idle: nothing to do
}

// The vector has its final size from the start, because each suspended body holds a pointer to its
// element. The even ones are dropped after two runs; the odd ones must go on undisturbed and log 2
// and then 99, which makes four entries.
TEST(ResumeStack, ManyInstancesSuspendedAtOnce) {
  std::vector<counter_body> bodies(50);
  for (auto& b : bodies) EXPECT_TRUE(resume_run(&b.rs, count_body, &b));
  for (auto& b : bodies) EXPECT_TRUE(resume_run(&b.rs, count_body, &b));
  for (size_t i = 0; i < bodies.size(); i += 2) resume_drop(&bodies[i].rs);
  for (size_t i = 1; i < bodies.size(); i += 2) {
    EXPECT_TRUE(resume_run(&bodies[i].rs, count_body, &bodies[i]));
    EXPECT_FALSE(resume_run(&bodies[i].rs, count_body, &bodies[i]));
    EXPECT_EQ(bodies[i].seen.size(), 4u);
  }
}

// head comes first so that its address is also that of the whole node, and a copy of the full size
// takes value along.
struct node100 {
  ext_node head;
  int value;
};

// The chain runs a (1), b (2), c (3). Both a and c go into the slot while b's tag has none, so the
// count is 2 and c's 3 remains.
TEST(ExtChain, LaterNodeOfOneTagWinsAndUnknownTagsAreSkipped) {
  node100 c{{100, nullptr}, 3};
  node100 b{{555, &c.head}, 2};
  node100 a{{100, &b.head}, 1};
  node100 slot{};
  ext_slot slots[] = {{100, sizeof(node100), &slot}};
  EXPECT_EQ(ext_chain_copy(&a.head, slots, 1), 2);
  EXPECT_EQ(slot.value, 3);
  EXPECT_EQ(ext_chain_copy(nullptr, slots, 1), 0);
}

TEST(RoutineRow, EachLevelTakesItsMember) {
  simd_routine_row<int> row{10, 11, 12, 13};
  EXPECT_EQ(row.pick(cpu_plain), 10);
  EXPECT_EQ(row.pick(cpu_mmx), 11);
  EXPECT_EQ(row.pick(cpu_sse), 12);
  EXPECT_EQ(row.pick(cpu_sse2), 13);
  cpu_level levels[4];
  int n = sys_available_levels(levels);
  ASSERT_GE(n, 1);
  EXPECT_EQ(levels[0], cpu_plain);
  EXPECT_EQ(levels[n - 1], sys_cpu_level());
}

TEST(Sys, AlignedBlocksAndNulls) {
  for (size_t size : {0, 1, 15, 16, 17, 1000, 65536}) {
    auto* p = static_cast<uint8_t*>(sys_calloc_aligned(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0);
    // Touches the last byte, so that a block shorter than asked for can show up under a memory
    // checker.
    if (size) p[size - 1] = 1;
    sys_free_aligned(p);
  }
  sys_free_aligned(nullptr);
  sys_event_set(nullptr);
  sys_event_wait(nullptr);
  sys_lock_enter(nullptr);
  sys_lock_destroy(nullptr);
  sys_thread_resume(nullptr);
  sys_thread_join(nullptr);
  sys_handle_close(nullptr);
}

TEST(Sys, ThreadsOnlyWithMoreThanOneProcessor) {
  std::atomic<int> ran{0};
  auto start = [](void* a) { ++*static_cast<std::atomic<int>*>(a); };
  sys_set_processor_count_for_test(1);
  EXPECT_EQ(sys_thread_create(start, &ran), nullptr);
  sys_set_processor_count_for_test(4);
  sys_handle t = sys_thread_create(start, &ran);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(ran.load(), 0);  // created suspended
  sys_thread_resume(t);
  sys_thread_join(t);
  EXPECT_EQ(ran.load(), 1);
  // Back to the real processor count, so that later tests are not affected.
  sys_set_processor_count_for_test(0);

  sys_handle ev = sys_event_create();
  sys_lock lock = sys_lock_create();
  sys_lock_enter(lock);
  sys_lock_enter(lock);  // re-entrant
  sys_lock_leave(lock);
  sys_lock_leave(lock);
  // Set before the wait, so one thread is enough for the test.
  sys_event_set(ev);
  sys_event_wait(ev);  // auto-reset: returns once
  sys_handle_close(ev);
  sys_lock_destroy(lock);
}

// Global because collect is handed nothing but the line.
std::vector<std::string> g_lines;
void collect(const char* line) { g_lines.push_back(line); }

void emit(int width, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  dbg_format_lines(format, ap, width, collect);
  va_end(ap);
}

// Text without a newline is held and becomes the start of the next line. At width 70, 70
// characters complete a line although the text has no newline.
TEST(Dbg, LineAssembly) {
  dbg_reset_for_test();
  g_lines.clear();
  emit(130, "held ");
  EXPECT_TRUE(g_lines.empty());
  emit(130, "%d\nnext\n", 7);
  EXPECT_EQ(g_lines, (std::vector<std::string>{"held 7\n", "next\n"}));
  g_lines.clear();
  emit(70, "%s", std::string(70, 'x').c_str());
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], std::string(70, 'x') + "\n");
  dbg_printf("%s", "");  // an empty message prints nothing
}

// 1000 held characters and 10001 more would make 11001, yet a single line of at most 2048 comes
// out. It keeps the held part and still ends in a newline.
TEST(Dbg, MessageLongerThanTheRingIsCut) {
  dbg_reset_for_test();
  g_lines.clear();
  emit(5000, "%s", std::string(1000, 'a').c_str());  // held: no newline yet
  std::string huge(10000, 'b');
  emit(5000, "%s\n", huge.c_str());
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].substr(0, 1000), std::string(1000, 'a'));
  EXPECT_LE(g_lines[0].size(), 2048u);
  EXPECT_EQ(g_lines[0].back(), '\n');
  // The ring still works afterwards.
  g_lines.clear();
  emit(130, "ok\n");
  ASSERT_FALSE(g_lines.empty());
  EXPECT_EQ(g_lines.back(), "ok\n");
}

}  // namespace
