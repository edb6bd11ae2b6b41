// aaccodec.so loads by its Windows name and exports exactly the library's
// interface of this stage plus the loader's attach function.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "aac/aaccodec.h"
#include "plat/module.h"
#include "plat/system.h"

namespace {

// The defined global symbols of a shared library's dynamic symbol table.
std::set<std::string> dynamicExports(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  // A file that is missing or too short gives an empty set, which then fails the comparison with
  // the expected names.
  if (f.size() < sizeof(Elf64_Ehdr)) return names;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(f.data());
  // The file is read as bytes, not mapped by the loader, so everything is located by file offset
  // and not by load address.
  const auto* sh = reinterpret_cast<const Elf64_Shdr*>(f.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_DYNSYM) continue;
    // The symbol section's sh_link is the index of its string table. Each st_name is an offset
    // into that table, where the name ends with a zero byte.
    const char* strings = f.data() + sh[sh[i].sh_link].sh_offset;
    const auto* sym = reinterpret_cast<const Elf64_Sym*>(f.data() + sh[i].sh_offset);
    const size_t count = sh[i].sh_size / sizeof(Elf64_Sym);
    for (size_t k = 0; k < count; ++k) {
      const int bind = ELF64_ST_BIND(sym[k].st_info);
      // Undefined entries are imports. Weak definitions can be bound by other modules just like
      // global ones, so they count as exports.
      if (sym[k].st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      names.insert(strings + sym[k].st_name);
    }
  }
  return names;
}

TEST(AacModule, LoadsByNameAndExportsExactlyItsInterface) {
  const std::set<std::string> expected = {
      "aac_frame_alloc_create",
      "aac_set_malloc_func_table",
      "aac_set_debug_trace",
      "aac_convert_single_to_raw",
      "aac_convert_single_from_raw",
      "aac_convert_pair_to_raw",
      "aac_convert_pair_from_raw",
      "aac_convert_single_to_raw_range",
      "aac_convert_single_from_raw_range",
      "aac_convert_pair_to_raw_range",
      "aac_convert_pair_from_raw_range",
      "aac_downmix_3_2_to_pair_raw",
      "aac_downmix_3_2_to_pair_raw_range",
      "aac_downmix_3_2_to_pair",
      "aac_fade_in_channels",
      "aac_fade_out_channels",
      "aac_mute_channels",
      "aac_mute_channels_range",
      "aac_calc_crc_bytes",
      "aac_calc_crc_syn_elems",
      "aac_dec_create",
      "aac_dec_decode",
      "aac_dec_destroy",
      "aac_enc_create",
      "aac_enc_encode",
      "aac_enc_destroy",
      plat::kModuleAttachEntry,
  };
  // Comparing whole sets catches an accidental extra export as well as a missing one.
  EXPECT_EQ(dynamicExports(plat::programFolder() + "/aaccodec.so"), expected);

  plat::Module m("aaccodec.dll");
  ASSERT_TRUE(m.loaded()) << m.error();
  for (const std::string& name : expected) EXPECT_NE(m.entry(name.c_str()), nullptr) << name;
  // The load-time constructor has already run, so this only reads the answer it stored.
  EXPECT_EQ(m.entry<int (*)()>(plat::kModuleAttachEntry)(), 1);

  // The loaded library works through its exports.
  auto create = m.entry<aac_error_code (*)(aac_frame_alloc**, int32_t)>("aac_frame_alloc_create");
  aac_frame_alloc* a = nullptr;
  ASSERT_EQ(create(&a, 2), AAC_OK);
  void* b = nullptr;
  ASSERT_EQ(a->ops->get(a, &b), AAC_OK);
  a->ops->put(a, b);
  a->ops->destroy(a);
  auto crc = m.entry<uint32_t (*)(uint32_t, int32_t, const uint8_t*)>("aac_calc_crc_bytes");
  const uint8_t one = 1;
  // The single 1 is the last bit of the byte. Entered as 0x0100, it reaches 0x8000 after seven
  // shifts, and the eighth shifts it out and leaves the polynomial itself.
  EXPECT_EQ(crc(0, 1, &one), 0x8005u);
}

}  // namespace
