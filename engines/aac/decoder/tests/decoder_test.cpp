// The decoder's frame loop, its faults and its bad-input handling, on blocks
// built bit by bit here.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "aac/aaccodec.h"
#include "frame/tests/counting_alloc.h"

namespace {

// Drives aac_dec through creation, block decoding, end of stream and destruction, and checks the
// return codes, the consumed bytes and the statuses given to the output callback. The builder
// turns syntax fields into bytes, the Decoder wrapper hands those bytes to aac_dec_decode, and
// onOutput finds the wrapper's Calls through d->user and records each status there. Creation does
// not finish the set-up: the first decode call allocates more, so gains and the frame allocator
// are put in place between the two. Leak checks read the live allocation count after the decoder
// is destroyed.
class BlockBuilder {
 public:
  // Writes the most significant bit first and opens a new zero byte whenever the position is a
  // multiple of 8. The unwritten bits of the last byte therefore stay 0. On an empty builder
  // put(5, 3) gives 0xA0, and a width of 0 writes nothing.
  BlockBuilder& put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
    return *this;
  }
  // A silent long channel stream: max_sfb 0, no tools.
  BlockBuilder& silentIcs(int gain = 100, int sequence = 0) {
    put(gain, 8);
    put(0, 1).put(sequence, 2).put(0, 1);
    // Sequence 2 is eight short windows. Its header has a 4-bit max_sfb and 7 grouping bits but no
    // prediction bit, so a block built with the wrong branch would shift every later field.
    if (sequence == 2)
      put(0, 4).put(0, 7);  // max_sfb, grouping
    else
      put(0, 6).put(0, 1);                 // max_sfb, no prediction
    return put(0, 1).put(0, 1).put(0, 1);  // pulse, TNS, gain control
  }
  // Id and tag take 7 bits and the silent stream 22, so an SCE followed by END is exactly 32 bits,
  // or 4 bytes.
  BlockBuilder& sce(int tag = 0) { return put(0, 3).put(tag, 4).silentIcs(); }
  // The single 0 after the tag is the common window bit. With it clear, each channel brings its
  // own window header, so the two channel streams can be written by the same helper.
  BlockBuilder& cpe(int tag = 0) { return put(1, 3).put(tag, 4).put(0, 1).silentIcs().silentIcs(); }
  // With the default count of 0 this is 7 bits without payload, which lets a test stack well over
  // a hundred elements in a small block.
  BlockBuilder& fill(int count = 0) { return put(6, 3).put(count, 4).put(0, 8 * count); }
  BlockBuilder& end() { return put(7, 3); }
  std::vector<uint8_t> bytes() const { return bytes_; }
  int bits() const { return used_; }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

// Half record, half instruction: statuses is filled by the callback, while answer and takeBuffer
// are set by a test beforehand to choose how the callback behaves.
struct Calls {
  std::vector<int32_t> statuses;
  std::vector<float> firstSamples;
  int32_t answer = 0;
  bool takeBuffer = false;
};

// The slot's word carries two things, the buffer address and a status in its low bits. The mask
// separates them, and the status bits must be cleared before the word is used as a pointer.
int32_t onOutput(aac_dec* d, void** slot) {
  auto* c = static_cast<Calls*>(d->user);
  const auto word = reinterpret_cast<uintptr_t>(*slot);
  c->statuses.push_back(static_cast<int32_t>(word & AAC_BLOCK_STATUS_MASK));
  if (c->takeBuffer) {
    // Keeps the buffer and leaves the slot empty.
    d->frame_alloc->ops->put(d->frame_alloc,
                             reinterpret_cast<void*>(word & ~AAC_BLOCK_STATUS_MASK));
    *slot = nullptr;
  }
  // The decoder passes this value on as the result of the decode call; 0 lets decoding go on.
  return c->answer;
}

struct Decoder {
  aac_dec* d = nullptr;
  aac_frame_alloc* alloc = nullptr;
  Calls calls;
  // Builds a 48 kHz decoder for one channel configuration and connects the callback. A units value
  // of 0 or less picks buffers for 8 channels; a smaller positive value lets a test offer too few.
  // On failure it returns before touching d or making an allocator.
  aac_error_code create(int code, int units = -1) {
    aac_dec_config cfg{};
    cfg.profile = 1;
    cfg.sampling_index = 3;
    cfg.channel_config = code;
    const aac_error_code rc = aac_dec_create(&d, &cfg);
    if (rc) return rc;
    aac_frame_alloc_create(&alloc, units > 0 ? units : 8);
    // Gains are set before the first decode because the set-up in that call builds its windows
    // from them.
    for (float& g : d->gains) g = 1.0f;
    d->frame_alloc = alloc;
    d->output = onOutput;
    d->user = &calls;
    return rc;
  }
  // The decoder gets a pointer into the caller's vector, so the block must outlive this call. A
  // temporary is fine, since it lives to the end of the full expression.
  aac_error_code decode(const std::vector<uint8_t>& block) {
    d->input = block.data();
    d->input_length = static_cast<int32_t>(block.size());
    return aac_dec_decode(d);
  }
  // A null input of length 0 signals the end of the stream. Both fields are overwritten because
  // the last decode left them pointing at its block.
  aac_error_code finish() {
    d->input = nullptr;
    d->input_length = 0;
    return aac_dec_decode(d);
  }
  // The decoder holds a pointer to the allocator, so it is destroyed first. Both checks are needed
  // because a failed create can leave either one null.
  ~Decoder() {
    if (d) aac_dec_destroy(d);
    if (alloc) alloc->ops->destroy(alloc);
  }
};

// An output needs the overlap of two blocks, so n blocks give n - 1 outputs with status 0. The end
// of the stream adds a callback with status 15 and makes the decoder start over.
TEST(AacDecoder, FirstBlockDeliversNothingThenStatusZeroThenEnd) {
  Decoder dec;
  ASSERT_EQ(dec.create(1), 0);
  const auto block = BlockBuilder().sce().end().bytes();
  EXPECT_EQ(dec.decode(block), 0);
  EXPECT_TRUE(dec.calls.statuses.empty());
  EXPECT_EQ(dec.decode(block), 0);
  EXPECT_EQ(dec.calls.statuses, (std::vector<int32_t>{0}));
  EXPECT_EQ(dec.finish(), 0);
  EXPECT_EQ(dec.calls.statuses, (std::vector<int32_t>{0, 15}));
  // A new stream drops its first block again.
  EXPECT_EQ(dec.decode(block), 0);
  EXPECT_EQ(dec.calls.statuses.size(), 2u);
  EXPECT_EQ(dec.decode(block), 0);
  EXPECT_EQ(dec.calls.statuses.size(), 3u);
}

// Status 15 does not depend on earlier audio: ending a decoder that has seen no block still makes
// the callback, once.
TEST(AacDecoder, EndOnFreshDecoderDeliversStatus15) {
  Decoder dec;
  ASSERT_EQ(dec.create(2), 0);
  EXPECT_EQ(dec.finish(), 0);
  EXPECT_EQ(dec.calls.statuses, (std::vector<int32_t>{15}));
}

TEST(AacDecoder, ConsumedCountsUpToEnd) {
  Decoder dec;
  ASSERT_EQ(dec.create(1), 0);
  BlockBuilder b;
  b.sce().end();
  const int bits = b.bits();
  auto bytes = b.bytes();
  bytes.push_back(0xAA);  // trailing garbage is not consumed
  ASSERT_EQ(dec.decode(bytes), 0);
  // The count is rounded up to whole bytes. SCE and END take 32 bits, so (32 + 7) / 8 gives 4 and
  // the fifth byte stays unread.
  EXPECT_EQ(dec.d->consumed, (bits + 7) / 8);
}

// One malformed block with the channel configuration it is decoded under and the code it must
// return. The label doubles as the test's name suffix, so it has to be unique and made of letters,
// digits and underscores.
struct BadBlock {
  const char* label;
  int code;
  std::vector<uint8_t> block;
  aac_error_code expected;
};

// Gives n + 1 elements before END, the SCE being the first.
std::vector<uint8_t> manyFills(int n) {
  BlockBuilder b;
  b.sce();
  for (int i = 0; i < n; ++i) b.fill();
  return b.end().bytes();
}

// The rows separate two kinds of refusal: AAC_ERR_BITSTREAM for blocks that break the syntax or
// the channel map, AAC_ERR_UNSUPPORTED for features and limits the decoder does not take on. Each
// block is correct up to the field under test, so that an earlier check cannot produce the code
// instead.
std::vector<BadBlock> badBlocks() {
  std::vector<BadBlock> rows;
  rows.push_back({"cce", 1, BlockBuilder().put(2, 3).put(0, 4).end().bytes(), AAC_ERR_BITSTREAM});
  // END comes at once, so the one CPE that stereo needs is missing.
  rows.push_back({"missing_element", 2, BlockBuilder().end().bytes(), AAC_ERR_BITSTREAM});
  // The mono map has room for one SCE; the second is refused although it is well formed.
  rows.push_back({"second_sce", 1, BlockBuilder().sce().sce().end().bytes(), AAC_ERR_BITSTREAM});
  rows.push_back({"cpe_in_mono", 1, BlockBuilder().cpe().end().bytes(), AAC_ERR_BITSTREAM});
  // The 1 behind the 8-bit gain is the reserved bit that opens the window header.
  rows.push_back({"reserved_bit", 1,
                  BlockBuilder().put(0, 3).put(0, 4).put(100, 8).put(1, 1).put(0, 16).end().bytes(),
                  AAC_ERR_UNSUPPORTED});
  // The 4 zero bits are the reserved bit, the 2-bit sequence and the shape. After a 6-bit max_sfb
  // of 0, the last 1 asks for prediction.
  rows.push_back(
      {"prediction", 1,
       BlockBuilder().put(0, 3).put(0, 4).put(100, 8).put(0, 4).put(0, 6).put(1, 1).end().bytes(),
       AAC_ERR_UNSUPPORTED});
  // At 48 kHz a long window has 49 bands, so a max_sfb of 50 is one past the limit.
  rows.push_back(
      {"max_sfb_too_high", 1,
       BlockBuilder().put(0, 3).put(0, 4).put(100, 8).put(0, 4).put(50, 6).put(0, 1).end().bytes(),
       AAC_ERR_BITSTREAM});
  // The common window bit is 1 here, so one shared header follows and then the 2-bit mask field,
  // in which 3 is a reserved value.
  rows.push_back({"ms_mask_3", 2,
                  BlockBuilder()
                      .put(1, 3)
                      .put(0, 4)
                      .put(1, 1)
                      .put(0, 4)
                      .put(0, 6)
                      .put(0, 1)
                      .put(3, 2)
                      .end()
                      .bytes(),
                  AAC_ERR_BITSTREAM});
  // max_sfb 1, section codebook 12
  rows.push_back({"codebook_12", 1,
                  BlockBuilder()
                      .put(0, 3)
                      .put(0, 4)
                      .put(100, 8)
                      .put(0, 4)
                      .put(1, 6)
                      .put(0, 1)
                      .put(12, 4)
                      .put(1, 5)
                      .end()
                      .bytes(),
                  AAC_ERR_BITSTREAM});
  // Scale factor 255 + 1: outside the standard's range.
  rows.push_back({"scalefactor_256", 1,
                  BlockBuilder()
                      .put(0, 3)
                      .put(0, 4)
                      .put(255, 8)
                      .put(0, 4)
                      .put(1, 6)
                      .put(0, 1)
                      .put(1, 4)
                      .put(1, 5)
                      .put(0x0a, 4)
                      .put(0, 3)
                      .put(0, 1)
                      .end()
                      .bytes(),
                  AAC_ERR_BITSTREAM});
  // Intensity codebook in a single channel element.
  rows.push_back({"intensity_in_sce", 1,
                  BlockBuilder()
                      .put(0, 3)
                      .put(0, 4)
                      .put(100, 8)
                      .put(0, 4)
                      .put(1, 6)
                      .put(0, 1)
                      .put(15, 4)
                      .put(1, 5)
                      .put(0, 1)
                      .put(0, 3)
                      .end()
                      .bytes(),
                  AAC_ERR_BITSTREAM});
  // Pulse start band beyond the long band count (49 at 48 kHz).
  rows.push_back({"pulse_start", 1,
                  BlockBuilder()
                      .put(0, 3)
                      .put(0, 4)
                      .put(100, 8)
                      .put(0, 4)
                      .put(0, 6)
                      .put(0, 1)
                      .put(1, 1)
                      .put(0, 2)
                      .put(60, 6)
                      .put(0, 16)
                      .end()
                      .bytes(),
                  AAC_ERR_BITSTREAM});
  // Sequence 2 selects short windows, and pulse data is not allowed with them. The 1 after the
  // grouping bits is the pulse flag.
  rows.push_back({"pulse_short", 1,
                  BlockBuilder()
                      .put(0, 3)
                      .put(0, 4)
                      .put(100, 8)
                      .put(0, 1)
                      .put(2, 2)
                      .put(0, 1)
                      .put(0, 4)
                      .put(0, 7)
                      .put(1, 1)
                      .put(0, 16)
                      .end()
                      .bytes(),
                  AAC_ERR_BITSTREAM});
  {
    // The 127th element is a fill element; a data stream element after it
    // is the 128th.
    BlockBuilder b;
    // The SCE plus 126 fills makes 127 elements, which is still accepted; the id 4 element goes
    // one over.
    b.sce();
    for (int i = 0; i < 126; ++i) b.fill();
    rows.push_back({"elements_128", 1, b.put(4, 3).put(0, 4).put(0, 1).put(0, 8).end().bytes(),
                    AAC_ERR_UNSUPPORTED});
  }
  // The zero byte reads as an SCE with tag 0, and the zeros after it as more of the same. The next
  // zero id is then a second SCE, which mono has no room for.
  rows.push_back({"empty", 1, {0x00}, AAC_ERR_BITSTREAM});
  // The first three 1 bits are already END, so this fails for the missing CPE and the other bytes
  // do not matter.
  rows.push_back({"garbage", 2, std::vector<uint8_t>(64, 0xFF), AAC_ERR_BITSTREAM});
  return rows;
}

class AacBadBlock : public ::testing::TestWithParam<BadBlock> {};

// The inner scope destroys the decoder before the live count is read, so the count shows whether a
// refused block left memory behind. The empty status list shows that a refused block makes no
// callback.
TEST_P(AacBadBlock, GivesItsCodeAndLeaksNothing) {
  const BadBlock& row = GetParam();
  CountingAlloc counting;
  {
    Decoder dec;
    ASSERT_EQ(dec.create(row.code), 0);
    EXPECT_EQ(dec.decode(row.block), row.expected) << row.label;
    EXPECT_TRUE(dec.calls.statuses.empty());
  }
  EXPECT_EQ(counting.live(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, AacBadBlock, ::testing::ValuesIn(badBlocks()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(AacDecoder, ElementLimitAndFillAbsorption) {
  Decoder dec;
  ASSERT_EQ(dec.create(1), 0);
  EXPECT_EQ(dec.decode(manyFills(126)), 0);  // 127 elements before END
  // The 127th element is a fill element: the fills right behind it are
  // part of it.
  BlockBuilder b;
  // Here the SCE is element 127. The first fill behind it has no fill element to join, so it
  // counts as number 128 and the block is refused.
  for (int i = 0; i < 126; ++i) b.fill();
  b.sce();
  for (int i = 0; i < 5; ++i) b.fill();
  EXPECT_EQ(dec.decode(b.end().bytes()), AAC_ERR_UNSUPPORTED);
  BlockBuilder c;
  c.sce();
  // Here fill 126 is element 127, and the remaining four fills are absorbed into it, so the block
  // passes despite its 131 written elements.
  for (int i = 0; i < 130; ++i) c.fill();
  EXPECT_EQ(dec.decode(c.end().bytes()), 0);
}

// With a channel code, elements are placed by kind and order, so tag 5 is accepted. A map built
// from a program config element compares tags instead.
TEST(AacDecoder, CodeConfiguredIgnoresTags) {
  Decoder dec;
  ASSERT_EQ(dec.create(2), 0);
  EXPECT_EQ(dec.decode(BlockBuilder().cpe(5).end().bytes()), 0);
}

TEST(AacDecoder, CutShortReadsZerosThenFails) {
  Decoder dec;
  ASSERT_EQ(dec.create(1), 0);
  // The END's three bits are zeros of the pad: an SCE follows, which the
  // mono map has no place for... so cut a stream after its SCE instead: the
  // pad reads as an SCE id (0) and fails on the count.
  auto block = BlockBuilder().sce().end().bytes();
  // The kept byte holds the id, the tag and the top bit of the gain; every later field is read
  // from the zero pad.
  EXPECT_EQ(dec.decode(std::vector<uint8_t>(block.begin(), block.begin() + 1)), AAC_ERR_BITSTREAM);
  // A DSE that claims more bytes than the input plus the pad.
  EXPECT_EQ(dec.decode(BlockBuilder().sce().put(4, 3).put(0, 4).put(0, 1).put(40, 8).bytes()),
            AAC_ERR_BITSTREAM);
}

// The damaged block goes between good ones. Without concealment its call fails, makes no callback,
// and the next good block delivers status 0. With concealment its call returns 0 and delivers
// status 1.
TEST(AacDecoder, ConcealmentTurnsDamageIntoLostFrames) {
  for (int conceal : {0, 1}) {
    Decoder dec;
    ASSERT_EQ(dec.create(1), 0);
    dec.d->concealment = conceal;
    const auto good = BlockBuilder().sce().end().bytes();
    const auto cce = BlockBuilder().put(2, 3).put(0, 4).end().bytes();
    ASSERT_EQ(dec.decode(good), 0);
    ASSERT_EQ(dec.decode(good), 0);
    EXPECT_EQ(dec.decode(cce), conceal ? 0 : AAC_ERR_BITSTREAM);
    EXPECT_EQ(dec.decode(good), 0);
    if (conceal) {
      // One damaged block counts as one error but marks two outputs, its own and the next, because
      // each output overlaps two blocks.
      EXPECT_EQ(dec.d->error_count, 1);
      EXPECT_EQ(dec.calls.statuses, (std::vector<int32_t>{0, 1, 1}));
    } else {
      EXPECT_EQ(dec.calls.statuses, (std::vector<int32_t>{0, 0}));
    }
  }
}

// The refusal comes on the first block, before any output is due. Concealment must not hide it:
// this is a caller's mistake, not stream damage, so the error count stays 0.
TEST(AacDecoder, OutputWithoutAllocatorIsRefused) {
  for (int conceal : {0, 1}) {
    Decoder dec;
    ASSERT_EQ(dec.create(1), 0);
    dec.d->frame_alloc = nullptr;
    dec.d->concealment = conceal;
    EXPECT_EQ(dec.decode(BlockBuilder().sce().end().bytes()), AAC_ERR_UNSUPPORTED);
    EXPECT_EQ(dec.d->error_count, 0);
    // Restores the pointer that create set before the wrapper's destructor runs.
    dec.d->frame_alloc = dec.alloc;
  }
}

// The first call makes no callback, the second empties the slot from inside it, and the third then
// has no buffer to write to.
TEST(AacDecoder, EmptySlotIsRefusedAtTheWrite) {
  Decoder dec;
  ASSERT_EQ(dec.create(1), 0);
  dec.calls.takeBuffer = true;
  const auto good = BlockBuilder().sce().end().bytes();
  EXPECT_EQ(dec.decode(good), 0);
  EXPECT_EQ(dec.decode(good), 0);  // the callback empties the slot here
  EXPECT_EQ(dec.decode(good), AAC_ERR_UNSUPPORTED);
}

TEST(AacDecoder, SmallLibraryAllocatorIsRefused) {
  CountingAlloc counting;
  {
    Decoder dec;
    ASSERT_EQ(dec.create(6, 2), 0);  // 5.1 with two-channel buffers
    const auto block = BlockBuilder().bytes();
    // 0xE0 is a lone END, which by itself would be a bitstream error. Getting AAC_ERR_UNSUPPORTED
    // shows that the buffer size is checked before the block is parsed.
    EXPECT_EQ(dec.decode(std::vector<uint8_t>{0xE0}), AAC_ERR_UNSUPPORTED);
  }
  EXPECT_EQ(counting.live(), 0u);
}

// Set-up runs inside the first decode call and can stop halfway. A later call must then carry on
// without losing what was already allocated.
TEST(AacDecoder, FailedSetupRunAgainLeaksNothing) {
  CountingAlloc counting;
  {
    Decoder dec;
    ASSERT_EQ(dec.create(2), 0);
    // A window set is filled for one gain, so two different gains call for two sets and give the
    // set-up more allocations to fail.
    dec.d->gains[1] = 0.5f;
    // Fail each allocation of the set-up once, then let it run again.
    const auto block = BlockBuilder().cpe().end().bytes();
    const int before = counting.calls();
    // Call numbers count from the start of counting, so the target is given relative to the calls
    // already made.
    counting.failCall(before + 3);  // the second state buffer
    EXPECT_EQ(dec.decode(block), AAC_ERR_NO_MEMORY);
    counting.failCall(counting.calls() + 2);  // a window set
    EXPECT_EQ(dec.decode(block), AAC_ERR_NO_MEMORY);
    // Switches the failure off, so the third attempt can complete.
    counting.failCall(0);
    EXPECT_EQ(dec.decode(block), 0);
  }
  EXPECT_EQ(counting.live(), 0u);
}

// Moves a single failure through the allocations one by one, first those of create and then those
// of the set-up. Whichever one fails, nothing may stay allocated.
TEST(AacDecoder, AllocationFailureAtEveryCreateAndSetupCall) {
  for (int n = 1; n < 12; ++n) {
    CountingAlloc counting;
    counting.failCall(n);
    aac_dec_config cfg{};
    cfg.profile = 1;
    cfg.sampling_index = 4;
    cfg.channel_config = 3;
    // A marker value that is not a real pointer: a failed create has to leave the caller's
    // variable unchanged.
    aac_dec* d = reinterpret_cast<aac_dec*>(0x1);
    const aac_error_code rc = aac_dec_create(&d, &cfg);
    if (rc) {
      EXPECT_EQ(rc, AAC_ERR_NO_MEMORY);
      EXPECT_EQ(d, reinterpret_cast<aac_dec*>(0x1));
    } else {
      // Three different gains for three channels, so that no window set can be shared.
      d->gains[0] = 1.0f;
      d->gains[1] = 0.25f;
      d->gains[2] = 2.0f;
      const aac_error_code drc = aac_dec_decode(d);  // end of stream: set-up only
      // Success is also right here: once n is past the last allocation, nothing fails.
      EXPECT_TRUE(drc == 0 || drc == AAC_ERR_NO_MEMORY);
      aac_dec_destroy(d);
    }
    EXPECT_EQ(counting.live(), 0u) << n;
  }
}

// Starts from accepted settings and then moves one field at a time out of range. The second row
// sits at the upper edge, with index 11 and code 10 accepted where 12 and 11 are refused. Code 0
// fails because no program config element comes with it.
TEST(AacDecoder, ConfigurationTable) {
  struct Row {
    int id, profile, index, code;
    aac_error_code expected;
  };
  const Row rows[] = {{0, 1, 3, 2, 0},
                      {1, 1, 11, 10, 0},
                      {2, 1, 3, 2, AAC_ERR_UNSUPPORTED},
                      {0, 2, 3, 2, AAC_ERR_UNSUPPORTED},
                      {0, 1, 12, 2, AAC_ERR_UNSUPPORTED},
                      {0, 1, 3, 11, AAC_ERR_UNSUPPORTED},
                      {0, 1, 3, 0, AAC_ERR_UNSUPPORTED}};
  for (const Row& r : rows) {
    CountingAlloc counting;
    aac_dec_config cfg{};
    cfg.mpeg_id = r.id;
    cfg.profile = r.profile;
    cfg.sampling_index = r.index;
    cfg.channel_config = r.code;
    aac_dec* d = nullptr;
    EXPECT_EQ(aac_dec_create(&d, &cfg), r.expected);
    if (d) aac_dec_destroy(d);
    EXPECT_EQ(counting.live(), 0u);
  }
}

// A program config element: front/back/LFE lists as (is CPE, tag).
std::vector<uint8_t> pce(std::vector<std::pair<int, int>> front,
                         std::vector<std::pair<int, int>> side,
                         std::vector<std::pair<int, int>> back, std::vector<int> lfe,
                         int skip = 0) {
  BlockBuilder b;
  // The skipped bits are part of the buffer, so they also shift the byte alignment below. One
  // front CPE takes 39 bits, padded to 40; with skip 5 it takes 44, padded to 48.
  b.put(0, skip);
  b.put(0, 4).put(1, 2).put(3, 4);
  b.put(front.size(), 4).put(side.size(), 4).put(back.size(), 4).put(lfe.size(), 2);
  b.put(0, 3).put(0, 4).put(0, 1).put(0, 1).put(0, 1);
  for (auto list : {front, side, back})
    for (auto [cpe, tag] : list) b.put(cpe, 1).put(tag, 4);
  for (int tag : lfe) b.put(tag, 4);
  while (b.bits() % 8) b.put(0, 1);
  // A comment length of 0 ends the element.
  b.put(0, 8);
  return b.bytes();
}

// Speaker lists that match a known layout must yield that layout's channel code: a front CPE with
// one back SCE gives 8, with a back CPE 9. Other layouts, such as side speakers, and a negative
// skip are refused.
TEST(AacDecoder, ProgramConfigElementCodes) {
  struct Row {
    std::vector<uint8_t> bytes;
    int skip;
    aac_error_code expected;
    int code;
  };
  const Row rows[] = {
      {pce({{1, 0}}, {}, {{0, 1}}, {}), 0, 0, 8},
      {pce({{1, 0}}, {}, {{1, 1}}, {}), 0, 0, 9},
      {pce({{0, 0}, {0, 1}}, {}, {}, {}), 0, 0, 10},
      {pce({{0, 0}, {1, 0}}, {}, {{1, 1}}, {0}), 0, 0, 6},
      {pce({{0, 0}, {1, 0}}, {{1, 1}}, {}, {}), 0, AAC_ERR_UNSUPPORTED, 0},
      {pce({{1, 0}}, {}, {}, {0}), 0, AAC_ERR_UNSUPPORTED, 0},
      {pce({{1, 0}}, {}, {}, {}, 5), 5, 0, 2},
      {pce({{1, 0}}, {}, {}, {}), -1, AAC_ERR_UNSUPPORTED, 0},
  };
  for (const Row& r : rows) {
    CountingAlloc counting;
    aac_dec_config cfg{};
    cfg.skip_bits = r.skip;
    cfg.element_length = static_cast<int32_t>(r.bytes.size());
    cfg.element_bytes = r.bytes.data();
    aac_dec* d = nullptr;
    EXPECT_EQ(aac_dec_create(&d, &cfg), r.expected);
    if (d) {
      EXPECT_EQ(d->channel_config, r.code);
      // The count covers the whole element, including the skipped bits, the padding and the
      // comment length.
      EXPECT_EQ(cfg.consumed, static_cast<int32_t>(r.bytes.size()));
      aac_dec_destroy(d);
    }
    EXPECT_EQ(counting.live(), 0u);
  }
  // Matched by tag: a CPE with an unlisted tag has no place.
  const auto bytes = pce({{1, 3}}, {}, {}, {});
  aac_dec_config cfg{};
  cfg.element_length = static_cast<int32_t>(bytes.size());
  cfg.element_bytes = bytes.data();
  Decoder dec;
  dec.d = nullptr;
  // Created directly because the wrapper's create sets a channel code and passes no element. No
  // output callback is connected, so these calls check the parsing result alone.
  ASSERT_EQ(aac_dec_create(&dec.d, &cfg), 0);
  aac_frame_alloc_create(&dec.alloc, 2);
  dec.d->frame_alloc = dec.alloc;
  EXPECT_EQ(dec.decode(BlockBuilder().cpe(3).end().bytes()), 0);
  EXPECT_EQ(dec.decode(BlockBuilder().cpe(4).end().bytes()), AAC_ERR_BITSTREAM);
}

// Ending a fresh decoder is the shortest way to one callback, whose answer must come back
// unchanged.
TEST(AacDecoder, CallbackAnswerIsReturned) {
  Decoder dec;
  ASSERT_EQ(dec.create(1), 0);
  dec.calls.answer = -7;
  EXPECT_EQ(dec.finish(), -7);
}

// One long SCE at 48 kHz with max_sfb 1 and codebook 11 on band 0 (4
// lines): the pair (16, 0) with an escape, then the pair (0, 0).
std::vector<uint8_t> escapeBlock(bool nineOnes, uint32_t w) {
  // The block is 77 bits long, or 10 bytes, with either prefix: nine ones, or eight ones and a
  // zero, both take 9 bits.
  BlockBuilder b;
  b.put(0, 3).put(0, 4).put(100, 8).put(0, 1).put(0, 2).put(0, 1).put(1, 6).put(0, 1);
  b.put(11, 4).put(1, 5);           // section: codebook 11, one band
  b.put(0, 1);                      // scale factor delta 0
  b.put(0, 1).put(0, 1).put(0, 1);  // no pulse, TNS, gain control
  b.put(0x1c2, 9).put(0, 1);        // (16, 0), sign +
  if (nineOnes)
    b.put(0x1ff, 9);
  else
    b.put(0xff, 8).put(0, 1);
  // Eight ones mean a 12-bit word and a magnitude of 4096 + w, so w = 4095 gives 8191.
  b.put(w, 12);
  b.put(0, 4);  // (0, 0)
  return b.end().bytes();
}

// Uses a new decoder per block, so no earlier block has influence. EXPECT is used because ASSERT
// cannot return from a function with a result.
int32_t consumedOf(const std::vector<uint8_t>& block) {
  Decoder dec;
  dec.create(1);
  EXPECT_EQ(dec.decode(block), 0);
  return dec.d->consumed;
}

// If nine ones were taken as a longer escape, the parser would also expect a zero and a wider
// word, and END would be read from the wrong place. Return code and consumed size together catch
// that.
TEST(AacDecoderParse, NineOnesEscapeReadsLikeEightOnesAndItsZero) {
  for (uint32_t w : {0u, 1234u, 4095u}) {
    const auto eight = escapeBlock(false, w), nine = escapeBlock(true, w);
    ASSERT_EQ(eight.size(), nine.size());
    EXPECT_EQ(consumedOf(eight), static_cast<int32_t>(eight.size()));
    EXPECT_EQ(consumedOf(nine), static_cast<int32_t>(nine.size()));
  }
}

// The empty section must advance no band, and the codebook 0 section must bring neither scale
// factors nor spectral data, so the pulse bit follows directly.
TEST(AacDecoderParse, ZeroLengthSectionAndTnsOrder15) {
  Decoder dec;
  ASSERT_EQ(dec.create(1), 0);
  BlockBuilder b;
  b.put(0, 3).put(0, 4).put(100, 8).put(0, 1).put(0, 2).put(0, 1).put(1, 6).put(0, 1);
  b.put(1, 4).put(0, 5);  // a section of length 0: no entry
  b.put(0, 4).put(1, 5);  // codebook 0 over band 0
  b.put(0, 1);            // no pulse
  b.put(1, 1);            // TNS: one filter of order 15, 4-bit indices
  b.put(1, 2).put(1, 1).put(20, 6).put(15, 5).put(0, 1).put(0, 1);
  // The fifteen 4-bit indices alternate between 13, which is -3 in two's complement, and 3. They
  // bring the block to 126 bits with END, so 16 bytes are consumed.
  for (int i = 0; i < 15; ++i) b.put(i & 1 ? 3 : 13, 4);
  b.put(0, 1);  // no gain control
  const int bits = b.end().bits();
  ASSERT_EQ(dec.decode(b.bytes()), 0);
  EXPECT_EQ(dec.d->consumed, (bits + 7) / 8);
}

}  // namespace
