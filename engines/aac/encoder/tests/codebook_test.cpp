// The bit writer and the packed code tables, read back through the decoder's
// bit reader and Huffman tables.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/bit_writer.h"
#include "bitstream/codebook_words.h"
#include "bitstream/huffman.h"

namespace {

// Tests the bit writer and the packed code words by reading their output back. Random fields must
// return unchanged with the position exact after each write, and a full buffer must raise an error
// instead of overrunning. The code tables are checked in two ways: each word decodes to its own
// index, and no word begins another.
TEST(AacBitWriter, RandomFieldsReadBackAndPositionsCount) {
  std::mt19937 rng(7);
  std::vector<uint8_t> buf(4096);
  aac_bit_writer w;
  aac_writer_init(&w, buf.data(), static_cast<int32_t>(buf.size()));
  std::vector<std::pair<uint32_t, int32_t>> fields;
  int64_t bits = 0;
  for (int i = 0; i < 1500; ++i) {
    // Widths run from 0 to 24 and average 12, so 1500 fields need about 2250 of the 4096 bytes.
    const int32_t n = static_cast<int32_t>(rng() % 25);
    const uint32_t v = n ? static_cast<uint32_t>(rng()) & ((1u << n) - 1) : 0;
    aac_put_bits(&w, v, n);
    fields.emplace_back(v, n);
    bits += n;
    ASSERT_EQ(aac_writer_position(&w), bits);
  }
  // Padding to a whole byte lets the reader be given an exact byte count.
  aac_writer_align(&w);
  EXPECT_EQ(aac_writer_position(&w) % 8, 0);
  aac_bit_reader r;
  aac_reader_init(&r, buf.data(), static_cast<int32_t>(aac_writer_position(&w) / 8));
  for (const auto& [v, n] : fields)
    if (n) {
      ASSERT_EQ(aac_read_bits(&r, n), v);
    }
}

TEST(AacBitWriter, RaisesBeforeWritingPastTheCapacity) {
  std::vector<uint8_t> buf(8, 0xEE);
  aac_bit_writer w;
  // The writer is told of 4 bytes while the buffer has 8, so the last four show any overrun. Four
  // 7-bit fields use 28 bits; the fifth would end at bit 35, past the 32 available.
  aac_writer_init(&w, buf.data(), 4);
  const aac_error_code rc = aac_run_entry([&] {
    for (int i = 0; i < 100; ++i) aac_put_bits(&w, 0x5A, 7);
  });
  EXPECT_EQ(rc, AAC_ERR_BITSTREAM);
  for (size_t i = 4; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xEE) << "byte " << i;
}

struct Book {
  int32_t size;
  const uint32_t* words;
  const AacHuffTable* table;
};

// Gathers the eleven spectral codebooks and the scale factor book, whose 121 entries cover
// differences from -60 to 60.
std::vector<Book> allBooks() {
  std::vector<Book> books;
  for (int32_t b = 1; b <= 11; ++b)
    books.push_back({aacSpectralCodebook(b).size, aacSpectralWords(b), &aacSpectralTable(b)});
  books.push_back({121, aacScalefactorWords(), &aacScalefactorTable()});
  return books;
}

TEST(AacCodebookWords, EveryWordDecodesToItsOwnIndex) {
  for (const Book& book : allBooks()) {
    for (int32_t i = 0; i < book.size; ++i) {
      uint8_t buf[8] = {};
      aac_bit_writer w;
      aac_writer_init(&w, buf, sizeof buf);
      aac_put_word(&w, book.words[i]);
      aac_writer_align(&w);
      aac_bit_reader r;
      aac_reader_init(&r, buf, sizeof buf);
      ASSERT_EQ(aac_huff_decode(&r, *book.table), i) << "book size " << book.size;
      // The right index is not enough: using too many or too few bits would shift everything that
      // follows in a real stream.
      ASSERT_EQ(aac_reader_position(&r), aac_word_length(book.words[i]));
    }
  }
}

TEST(AacCodebookWords, PrefixFreeWithKraftSumAtMostOne) {
  for (const Book& book : allBooks()) {
    double kraft = 0.0;
    for (int32_t i = 0; i < book.size; ++i) {
      const int32_t li = aac_word_length(book.words[i]);
      ASSERT_GT(li, 0);
      // A word of length li takes up 2^-li of the code space; lengths 1, 2 and 2 fill it exactly,
      // and a sum above 1 cannot be decoded uniquely.
      kraft += std::ldexp(1.0, -li);
      for (int32_t j = 0; j < book.size; ++j) {
        const int32_t lj = aac_word_length(book.words[j]);
        if (i == j || lj < li) continue;
        // The code bits sit above the low 8 bits. Dropping the extra bits of the longer word
        // exposes a prefix: 1011 shifted by 2 is 10, so 10 and 1011 would clash. Words of equal
        // length are compared whole, which catches duplicates.
        ASSERT_NE(book.words[j] >> 8 >> (lj - li), book.words[i] >> 8)
            << "word " << i << " is a prefix of word " << j;
      }
    }
    EXPECT_LE(kraft, 1.0);
  }
}

}  // namespace
