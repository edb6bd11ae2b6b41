// The library frame: the frame allocator, the error model, the processor
// level and the start-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "dsp/frame_arena.h"
#include "frame/aac_alloc.h"
#include "frame/aac_error.h"
#include "frame/cpu_level.h"
#include "frame/startup.h"
#include "frame/tests/counting_alloc.h"

namespace {

// A recognisable non-null address that is never dereferenced. An out parameter that still holds it
// after a failure was not written.
aac_frame_alloc* const kUntouched = reinterpret_cast<aac_frame_alloc*>(uintptr_t(0x5151));

TEST(FrameAlloc, CreateRefusesUnitCountsOutsideOneToEight) {
  // 0x00080000 units would need 2^31 bytes, one more than an int32_t size can hold, so a range
  // check made after the multiplication could miss it.
  for (int32_t units : {0, -1, 9, 0x00080000, INT32_MIN, INT32_MAX}) {
    aac_frame_alloc* out = kUntouched;
    EXPECT_EQ(aac_frame_alloc_create(&out, units), AAC_ERR_UNSUPPORTED) << units;
    EXPECT_EQ(out, kUntouched);
  }
  for (int32_t units = 1; units <= 8; ++units) {
    aac_frame_alloc* out = nullptr;
    ASSERT_EQ(aac_frame_alloc_create(&out, units), AAC_OK);
    EXPECT_EQ(out->buffer_size, units * 4096);
    EXPECT_EQ(out->buffer_count, 0);
    EXPECT_EQ(out->free_list, nullptr);
    EXPECT_EQ(out->ops->destroy(out), AAC_OK);
  }
}

TEST(FrameAlloc, PutThenGetGivesTheSameBufferAndNewBuffersAreAlignedAndCounted) {
  aac_frame_alloc* a = nullptr;
  ASSERT_EQ(aac_frame_alloc_create(&a, 2), AAC_OK);
  void* b1 = nullptr;
  void* b2 = nullptr;
  ASSERT_EQ(a->ops->get(a, &b1), AAC_OK);
  ASSERT_EQ(a->ops->get(a, &b2), AAC_OK);
  EXPECT_NE(b1, b2);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b1) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b2) % 16, 0u);
  EXPECT_EQ(a->buffer_count, 2);
  // Two units are 2 * 4096 = 8192 bytes. Writing them all would damage neighbouring memory if the
  // aligned start had eaten into the usable size.
  std::memset(b1, 0x11, 8192);  // the whole buffer is usable
  EXPECT_EQ(a->ops->put(a, b1), AAC_OK);
  EXPECT_EQ(a->ops->put(a, nullptr), AAC_OK);
  // The null put before this must not disturb the list, so the head is still b1.
  EXPECT_EQ(a->free_list, b1);
  void* again = nullptr;
  ASSERT_EQ(a->ops->get(a, &again), AAC_OK);
  EXPECT_EQ(again, b1);
  EXPECT_EQ(a->buffer_count, 2);
  // Destroy frees the buffers on the free list, so both have to be put back first or they would
  // leak.
  a->ops->put(a, again);
  a->ops->put(a, b2);
  EXPECT_EQ(a->ops->destroy(a), AAC_OK);
}

// Whatever alignment the installed malloc gives, buffers start on 16 bytes
// and the word that holds the raw address lies inside the block (the
// counting table would see a foreign free otherwise, and ASan a bad write).
TEST(FrameAlloc, BuffersAreAlignedWhateverTheInstalledMallocGives) {
  for (size_t misalign = 0; misalign < 16; ++misalign) {
    // A new table for each misalignment restarts the live and free counts at zero, which the exact
    // numbers below rely on.
    CountingAlloc table;
    table.misalign(misalign);
    aac_frame_alloc* a = nullptr;
    ASSERT_EQ(aac_frame_alloc_create(&a, 1), AAC_OK);
    void* bufs[3];
    for (void*& b : bufs) {
      ASSERT_EQ(a->ops->get(a, &b), AAC_OK);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u) << misalign;
      std::memset(b, 0x7E, 4096);
    }
    for (void* b : bufs) a->ops->put(a, b);
    // One allocator record and three buffers. Putting buffers back only moves them to the free
    // list, so nothing has been freed yet.
    EXPECT_EQ(table.live(), 4u);
    a->ops->destroy(a);
    EXPECT_EQ(table.live(), 0u) << misalign;
    EXPECT_EQ(table.frees(), 4);
  }
}

TEST(FrameAlloc, FailuresReturnNoMemoryAndLeaveNothingBehind) {
  {
    CountingAlloc table;
    table.failCall(1);
    aac_frame_alloc* out = kUntouched;
    EXPECT_EQ(aac_frame_alloc_create(&out, 1), AAC_ERR_NO_MEMORY);
    EXPECT_EQ(out, kUntouched);
    EXPECT_EQ(table.live(), 0u);
  }
  {
    CountingAlloc table;
    table.failCall(3);  // the allocator, one buffer, then none
    aac_frame_alloc* a = nullptr;
    ASSERT_EQ(aac_frame_alloc_create(&a, 1), AAC_OK);
    void* b = nullptr;
    ASSERT_EQ(a->ops->get(a, &b), AAC_OK);
    void* c = kUntouched;
    EXPECT_EQ(a->ops->get(a, &c), AAC_ERR_NO_MEMORY);
    EXPECT_EQ(c, kUntouched);
    // The failed get must not be counted: only the one buffer that was really made is.
    EXPECT_EQ(a->buffer_count, 1);
    a->ops->put(a, b);
    a->ops->destroy(a);
    EXPECT_EQ(table.live(), 0u);
  }
}

// A test-only entry over the arena: every allocation failure along the way
// must come back as the entry's code with everything freed by the release.
aac_error_code arenaEntry(FrameArena** out, int blocks) {
  // Declared outside the lambda and captured by reference, so that an arena made before a later
  // allocation raises can still be reached and destroyed.
  FrameArena* made = nullptr;
  const aac_error_code rc = aac_run_entry([&] {
    made = frame_arena_create(1000, 16);
    // Each request asks for the full block size, so no two can share a block and every pass costs
    // one table call.
    for (int i = 0; i < blocks; ++i) frame_arena_allocate(made, 1000);
  });
  if (rc != AAC_OK) {
    // When the creation itself raises, `made` was never assigned and is still null, so this call
    // relies on the destroy function accepting null.
    frame_arena_destroy(made);
    return rc;
  }
  *out = made;
  return rc;
}

TEST(FrameAlloc, EveryFailingCallOfAnEntryIsReportedAndCleanedUp) {
  int failed = 0;
  // The loop has no fixed end: it moves the failing call one further each time until the entry
  // makes fewer calls than n. With one record and three blocks, n = 1 to 4 fail and n = 5 succeeds
  // and breaks out.
  for (int n = 1;; ++n) {
    CountingAlloc table;
    table.failCall(n);
    FrameArena* out = reinterpret_cast<FrameArena*>(uintptr_t(0x5151));
    const aac_error_code rc = arenaEntry(&out, 3);
    if (rc == AAC_OK) {
      frame_arena_destroy(out);
      EXPECT_EQ(table.live(), 0u);
      break;
    }
    ++failed;
    EXPECT_EQ(rc, AAC_ERR_NO_MEMORY) << n;
    EXPECT_EQ(out, reinterpret_cast<FrameArena*>(uintptr_t(0x5151)));
    EXPECT_EQ(table.live(), 0u) << n;
  }
  EXPECT_EQ(failed, 4);  // the arena record and three blocks
}

TEST(FrameArena, ResetReusesBlocksWithoutTheTableAndDestroyFreesEveryBlock) {
  CountingAlloc table;
  FrameArena* arena = nullptr;
  ASSERT_EQ(aac_run_entry([&] { arena = frame_arena_create(30720, 4); }), AAC_OK);
  void* first[3];
  ASSERT_EQ(aac_run_entry([&] {
              // Two requests of 20000 bytes need 40000 and a block holds 30720, so each request
              // takes a block of its own. With the arena record that makes the four live
              // allocations expected below.
              for (void*& p : first) p = frame_arena_allocate(arena, 20000);
            }),
            AAC_OK);
  for (void* p : first) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
  const int callsBefore = table.calls();
  EXPECT_EQ(table.live(), 4u);
  frame_arena_reset(arena);
  ASSERT_EQ(aac_run_entry([&] {
              for (int i = 0; i < 3; ++i) frame_arena_allocate(arena, 20000);
            }),
            AAC_OK);
  // An unchanged call count shows that the second round was served wholly from the blocks kept by
  // the reset.
  EXPECT_EQ(table.calls(), callsBefore);
  // Requests share a block while they fit, each rounded up to the alignment.
  frame_arena_reset(arena);
  uint8_t* a = nullptr;
  uint8_t* b = nullptr;
  ASSERT_EQ(aac_run_entry([&] {
              a = static_cast<uint8_t*>(frame_arena_allocate(arena, 5));
              b = static_cast<uint8_t*>(frame_arena_allocate(arena, 8));
            }),
            AAC_OK);
  // The arena was created with alignment 4, so the 5-byte request takes up 8 bytes and the next
  // one starts right behind it.
  EXPECT_EQ(b - a, 8);
  frame_arena_destroy(arena);
  EXPECT_EQ(table.live(), 0u);
  EXPECT_EQ(table.frees(), 4);
}

TEST(FrameArena, RequestLargerThanABlockIsRefused) {
  FrameArena* arena = nullptr;
  ASSERT_EQ(aac_run_entry([&] { arena = frame_arena_create(61440, 16); }), AAC_OK);
  EXPECT_EQ(aac_run_entry([&] { frame_arena_allocate(arena, 61441); }), AAC_ERR_UNSUPPORTED);
  void* p = nullptr;
  // The refusal must leave the arena usable, and a request of exactly the block size is still
  // allowed: the limit is 61440 inclusive.
  EXPECT_EQ(aac_run_entry([&] { p = frame_arena_allocate(arena, 61440); }), AAC_OK);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  std::memset(p, 1, 61440);
  frame_arena_destroy(arena);
}

// --- the error model ---

int raiseAtDepth(int depth, aac_error_code code) {
  // Ends the recursion if the raise at depth 0 ever came back. Starting from 40, the raise happens
  // in the 41st nested call, so the error has many frames to cross.
  if (depth < 0) return 0;
  if (depth == 0) aac_raise(code);
  return 1 + raiseAtDepth(depth - 1, code);
}

aac_error_code deepEntry(aac_error_code code) {
  return aac_run_entry([&] { raiseAtDepth(40, code); });
}

// An entry that calls a caller's callback, then raises `after` (or not).
using Callback = int32_t (*)(void* context);
aac_error_code callbackEntry(Callback cb, void* context, aac_error_code after) {
  return aac_run_entry([&] {
    // A negative answer leaves the entry here, so `after` is raised only when the callback
    // answered zero or more.
    aac_check_callback(cb(context));
    if (after != AAC_OK) aac_raise(after);
  });
}

TEST(ErrorModel, RaiseDeepInsideAnEntryReturnsItsCode) {
  EXPECT_EQ(deepEntry(AAC_ERR_BITSTREAM), AAC_ERR_BITSTREAM);
  // A code without a named constant must pass through unchanged as well, because callbacks may
  // answer with negative values of their own.
  EXPECT_EQ(deepEntry(-7), -7);
  EXPECT_EQ(aac_run_entry([] {}), AAC_OK);  // a later entry starts afresh
}

TEST(ErrorModel, NegativeCallbackAnswerIsTheEntrysResult) {
  auto answer = [](void* c) -> int32_t { return *static_cast<int32_t*>(c); };
  int32_t value = -7;
  EXPECT_EQ(callbackEntry(answer, &value, AAC_OK), -7);
  // Positive answers are not errors and are not passed on either: the entry's result is plain
  // success, not 5.
  value = 5;
  EXPECT_EQ(callbackEntry(answer, &value, AAC_OK), AAC_OK);
}

TEST(ErrorModel, NestedEntryFromACallbackLeavesTheOuterOneInForce) {
  struct Seen {
    aac_error_code inner = 0;
  } seen;
  // The lambda captures nothing, so that it converts to the plain function pointer the entry
  // takes. The result of the inner entry travels back through the context pointer instead.
  auto callback = [](void* c) -> int32_t {
    static_cast<Seen*>(c)->inner = deepEntry(AAC_ERR_UNSUPPORTED);
    return 0;
  };
  // The inner entry has raised and finished before the outer one raises. If it had replaced the
  // outer entry's state without restoring it, this second raise would not end up at the outer
  // entry.
  EXPECT_EQ(callbackEntry(callback, &seen, AAC_ERR_BITSTREAM), AAC_ERR_BITSTREAM);
  EXPECT_EQ(seen.inner, AAC_ERR_UNSUPPORTED);
  EXPECT_EQ(callbackEntry(callback, &seen, AAC_OK), AAC_OK);
}

TEST(ErrorModel, ThreadsRaisingAtOnceUnwindIndependently) {
  std::atomic<int> wrong{0};
  auto worker = [&](aac_error_code code) {
    for (int i = 0; i < 2000; ++i) {
      // The code changes with every pass, for example -100, -101, -102, so a result left over from
      // the previous pass shows up. The three threads use separate ranges, so a code that crossed
      // from one thread to another shows up too.
      if (deepEntry(code - i % 3) != code - i % 3) ++wrong;
      // An entry that raises nothing, run right after one that did, must not report the earlier
      // code.
      if (aac_run_entry([] {}) != AAC_OK) ++wrong;
    }
  };
  std::thread a(worker, -100), b(worker, -200), c(worker, AAC_ERR_NO_MEMORY + 10);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(wrong.load(), 0);
}

// --- processor level and start-up ---

TEST(CpuLevel, FromLeafOneFeatureWords) {
  constexpr uint32_t cmov = 1u << 15, mmx = 1u << 23, sse = 1u << 25, sse2 = 1u << 26;
  constexpr uint32_t sse3 = 1u << 0, ssse3 = 1u << 9;
  // The four EDX bits that level 3 needs. The cases below drop one at a time to show that a
  // missing lower feature caps the level, whatever higher bits are set.
  const uint32_t all = cmov | mmx | sse | sse2;
  struct {
    uint32_t edx, ecx;
    int level;
  } cases[] = {
      {0, 0, 0},
      {mmx, sse3 | ssse3, 0},               // no CMOV
      {cmov | sse | sse2, sse3, 0},         // no MMX
      {cmov | mmx, sse3, 1},                // no SSE
      {cmov | mmx | sse, sse3 | ssse3, 2},  // no SSE2
      {all, 0, 3},
      {all, ssse3, 3},  // SSSE3 without SSE3
      {all, sse3, 4},
      {all, sse3 | ssse3, 5},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(aac_cpu_level(c.edx, c.ecx), c.level) << c.edx << " " << c.ecx;
  EXPECT_GE(aac_detected_cpu_level(), kAacLevelSse2);  // x86-64 always has SSE2
}

// Saves the library's tables and puts them back afterwards.
struct SavedTables {
  // The member initialisers take the copies at the moment an object is declared, so where it
  // stands in a test decides which state it restores.
  aac_malloc_func_table alloc = aac_malloc_funcs;
  aac_transform_kernels transforms = aac_transforms;
  aac_vector_kernels vectors = aac_vectors;
  aac_pcm_routines pcm = aac_pcm;
  // Being a destructor, this also runs when a failed ASSERT leaves the test early, so later tests
  // do not inherit changed tables.
  ~SavedTables() {
    aac_malloc_funcs = alloc;
    aac_transforms = transforms;
    aac_vectors = vectors;
    aac_pcm = pcm;
  }
  bool unchanged() const {
    return std::memcmp(&alloc, &aac_malloc_funcs, sizeof alloc) == 0 &&
           std::memcmp(&transforms, &aac_transforms, sizeof transforms) == 0 &&
           std::memcmp(&vectors, &aac_vectors, sizeof vectors) == 0 &&
           std::memcmp(&pcm, &aac_pcm, sizeof pcm) == 0;
  }
};

int g_order[8];
int g_calls = 0;
template <int Id, int Answer>
int recordingHandler(int flag, AacLoadState* state) {
  // The sign records the flag, so one array shows both order and direction: handler 2 leaves 2 at
  // load and -2 at unload. Tests reset g_calls first, and a run may not exceed the array's eight
  // entries.
  g_order[g_calls++] = flag ? Id : -Id;
  // Work that must not reach the library when the load is refused.
  if (flag) {
    state->allocators.malloc_fn = nullptr;
    aacTransformInit(plat::CpuLevel::SSE2, &state->transforms);
    aacPcmInit(plat::CpuLevel::SSE2, &state->pcm);
  }
  return Answer;
}

TEST(Startup, BelowSse2OrAFailingHandlerRefusesAndInstallsNothing) {
  SavedTables saved;
  // The live tables start out plain so that SSE2 routines leaking from a refused load make a
  // difference. Had they been SSE2 already, the comparison could not tell.
  aacTransformInitPlain(&aac_transforms);
  aacPcmInitPlain(&aac_pcm);
  // Taken after the switch to plain, this is the reference for the checks below. It is destroyed
  // before `saved`, so the original tables are the last ones put back.
  const SavedTables plain;
  EXPECT_EQ(aac_library_attach(2, plat::CpuLevel::SSE2), 0);
  EXPECT_EQ(aac_library_attach(0, plat::CpuLevel::SSE2), 0);
  EXPECT_TRUE(plain.unchanged());

  const aac_startup_handler failing[] = {recordingHandler<1, 1>, recordingHandler<2, 1>,
                                         recordingHandler<3, 0>, recordingHandler<4, 1>};
  g_calls = 0;
  // Level 3 is the lowest one accepted, so this refusal comes from the third handler and not from
  // the level check.
  EXPECT_EQ(aac_library_attach(3, plat::CpuLevel::SSE2, failing, 4), 0);
  EXPECT_EQ(g_calls, 3);  // stops at the failing one
  EXPECT_EQ(g_order[0], 1);
  EXPECT_EQ(g_order[2], 3);
  EXPECT_TRUE(plain.unchanged());

  const aac_startup_handler passing[] = {recordingHandler<1, 1>, recordingHandler<2, 1>};
  g_calls = 0;
  aac_library_detach(passing, 2);
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(g_order[0], -2);  // backwards, with flag 0
  EXPECT_EQ(g_order[1], -1);
}

TEST(Startup, TablesFollowTheGivenLevel) {
  SavedTables saved;
  aac_transform_kernels plainTransforms, sse2Transforms;
  aacTransformInitPlain(&plainTransforms);
  aacTransformInit(plat::CpuLevel::SSE2, &sse2Transforms);
  aac_pcm_routines plainPcm;
  aacPcmInitPlain(&plainPcm);

  // The two levels are independent: the first only decides whether the load is accepted, the
  // second picks the routines. Plain tables are therefore expected although the processor level
  // passes.
  ASSERT_EQ(aac_library_attach(3, plat::CpuLevel::Plain), 1);
  EXPECT_EQ(std::memcmp(&aac_transforms, &plainTransforms, sizeof plainTransforms), 0);
  EXPECT_EQ(std::memcmp(&aac_pcm, &plainPcm, sizeof plainPcm), 0);
  EXPECT_EQ(aac_malloc_funcs.malloc_fn, aac_default_malloc_funcs().malloc_fn);

  // A second attach replaces what the first installed, and level 5 does not lift the tables above
  // the SSE2 level asked for.
  ASSERT_EQ(aac_library_attach(5, plat::CpuLevel::SSE2), 1);
  EXPECT_EQ(std::memcmp(&aac_transforms, &sse2Transforms, sizeof sse2Transforms), 0);
}

TEST(MallocTable, IncompleteTablesAreIgnored) {
  SavedTables saved;
  aac_set_malloc_func_table(nullptr);
  aac_malloc_func_table t = aac_default_malloc_funcs();
  // One missing required routine rejects the whole table, and the three valid ones are not taken
  // over either.
  t.free_fn = nullptr;
  aac_set_malloc_func_table(&t);
  EXPECT_TRUE(saved.unchanged());
  t = aac_default_malloc_funcs();
  t.realloc_fn = nullptr;  // never called, so not needed
  aac_set_malloc_func_table(&t);
  EXPECT_EQ(aac_malloc_funcs.realloc_fn, nullptr);
}

}  // namespace
