// SPDX-License-Identifier: GPL-3.0-or-later
// Damaged AVI files: the fixtures under fixtures/ (cut, with a wrong index,
// wrong headers, noise), and a mutation loop over intact files. Nothing may
// crash, every call answers with a fitting AVIERR code, and what can be
// saved is saved as a valid file.
#include <gtest/gtest.h>

#include <random>

#include "reader_exercise.h"
#include "vfw_test_util.h"

namespace lumora::vfwtest {
namespace {

std::string fixture(const std::string& name) {
  const char* src = std::getenv("LUMORA_SOURCE_DIR");
  return std::string(src ? src : LUMORA_SOURCE_DIR_FALLBACK) + "/tests/vfw/fixtures/" + name;
}

struct Case {
  const char* name;
  HRESULT open;
  std::set<HRESULT> copy;  // AVISaveV without compression, when opened
};

TEST(DamagedFiles, Fixtures) {
  TempDir dir("/dev/shm");
  const Case cases[] = {
      {"valid_msvc16.avi", AVIERR_OK, {AVIERR_OK}},
      {"valid_msvc8.avi", AVIERR_OK, {AVIERR_OK}},
      {"truncated_frames.avi", AVIERR_OK, {AVIERR_FILEREAD}},  // the last frame is cut
      {"bad_index.avi", AVIERR_OK, {AVIERR_OK, AVIERR_FILEREAD}},
      {"chunk_sizes.avi", AVIERR_OK, {AVIERR_OK, AVIERR_FILEREAD}},
      {"huge_frame.avi", AVIERR_OK, {AVIERR_OK}},
      {"bad_stream_header.avi", AVIERR_BADFORMAT, {}},
      {"short_palette.avi", AVIERR_BADFORMAT, {}},
      {"no_streams.avi", AVIERR_BADFORMAT, {}},
      {"noise.avi", AVIERR_BADFORMAT, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (FOURCC with : {mmioFOURCC('M', 'S', 'V', 'C'), mmioFOURCC('Z', 'M', 'B', 'V')}) {
      const auto e = exerciseReader(fixture(c.name), dir.file("out.avi"), with, 256 * 256);
      EXPECT_EQ(e.open, c.open);
      if (e.open == AVIERR_OK) {
        EXPECT_TRUE(c.copy.count(e.copy)) << std::hex << e.copy;
      }
      for (HRESULT r : e.all) EXPECT_TRUE(acceptableReadResults().count(r)) << std::hex << r;
    }
  }
}

TEST(DamagedFiles, WhatCanBeReadOfACutFileIsSaved) {
  TempDir dir;
  PAVISTREAM editable = nullptr;
  ASSERT_EQ(openEditable(fixture("truncated_frames.avi"), &editable), AVIERR_OK);
  AVICOMPRESSOPTIONS* none[1] = {nullptr};
  PAVISTREAM list[1] = {editable};
  const std::string out = dir.file("rescued.avi");
  EXPECT_EQ(AVISaveV(out.c_str(), nullptr, nullptr, 1, list, none), AVIERR_FILEREAD);
  AVIStreamRelease(editable);
  // The file ends inside its fourth frame: the three before it are saved.
  auto p = probe(out);
  EXPECT_EQ(p["codec_name"], "msvideo1");
  EXPECT_EQ(p["nb_frames"], "3");
  std::string errors;
  EXPECT_EQ(decodeRgb(out, 32, 32, false, &errors).size(), 3u);
  EXPECT_EQ(errors, "");
}

// Mutates an intact file in the ways damage takes: flipped bytes, fields set
// to edge values, cuts, repeated and zeroed ranges.
std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> d, std::mt19937& rng) {
  auto pick = [&](std::size_t n) { return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng) : 0; };
  const int edits = 1 + static_cast<int>(pick(4));
  for (int k = 0; k < edits && d.size() > 16; ++k) {
    switch (pick(5)) {
      case 0:
        for (int i = 0, n = 1 + static_cast<int>(pick(8)); i < n; ++i) d[pick(d.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1: {
        const std::uint32_t values[] = {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 16, 0xFFFF, 4096};
        const std::uint32_t v = values[pick(8)];
        const std::size_t at = pick(d.size() - 4) & ~std::size_t{3};
        std::memcpy(d.data() + at, &v, 4);
        break;
      }
      case 2: d.resize(12 + pick(d.size() - 12)); break;
      case 3: {
        const std::size_t at = pick(d.size()), n = std::min(pick(512), d.size() - at);
        std::vector<std::uint8_t> slice(d.begin() + static_cast<std::ptrdiff_t>(at),
                                        d.begin() + static_cast<std::ptrdiff_t>(at + n));
        d.insert(d.begin() + static_cast<std::ptrdiff_t>(pick(d.size())), slice.begin(), slice.end());
        break;
      }
      default: {
        const std::size_t at = pick(d.size()), n = std::min(pick(256), d.size() - at);
        std::fill(d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + n), 0);
        break;
      }
    }
  }
  return d;
}

TEST(DamagedFiles, MutatedFilesNeverCrashTheReader) {
  TempDir dir("/dev/shm");
  const std::vector<std::vector<std::uint8_t>> seeds = {readFile(fixture("valid_msvc16.avi")),
                                                        readFile(fixture("valid_msvc8.avi"))};
  ASSERT_FALSE(seeds[0].empty());
  std::mt19937 rng(20240611);
  const std::string in = dir.file("mutant.avi");
  int opened = 0, saved = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(writeFile(in, mutate(seeds[static_cast<std::size_t>(i) % seeds.size()], rng)));
    const FOURCC with = i % 3 == 0 ? mmioFOURCC('Z', 'M', 'B', 'V') : mmioFOURCC('M', 'S', 'V', 'C');
    const auto e = exerciseReader(in, dir.file("out.avi"), with, 256 * 256);
    for (HRESULT r : e.all) ASSERT_TRUE(acceptableReadResults().count(r)) << "mutant " << i << ": " << std::hex << r;
    opened += e.open == AVIERR_OK;
    saved += e.copy == AVIERR_OK;
  }
  // The loop reaches past the headers most of the time.
  EXPECT_GT(opened, 100);
  EXPECT_GT(saved, 50);
}

}  // namespace
}  // namespace lumora::vfwtest
