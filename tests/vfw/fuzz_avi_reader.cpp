// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the AVI reader: every input is opened, copied and
// recompressed the way the final save does. Built with -DLUMORA_FUZZ=ON and
// clang; run e.g. `fuzz_avi_reader -max_total_time=600 corpus/`.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/vfw/icm.h"
#include "reader_exercise.h"

namespace {

std::string scratch(const char* name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/lumora-fuzz-" + std::to_string(getpid()) + "-" + name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string in = scratch("in.avi");
  static const std::string out = scratch("out.avi");
  FILE* f = std::fopen(in.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // Alternate the recompressing compressor with the input so that both our
  // own encoder and a libavcodec one see decoded damaged frames.
  const lumora::vfw::FOURCC with = (size & 1) ? lumora::vfw::mmioFOURCC('M', 'S', 'V', 'C')
                                              : lumora::vfw::mmioFOURCC('Z', 'M', 'B', 'V');
  const auto e = lumora::vfwtest::exerciseReader(in, out, with, 256 * 256);
  for (auto r : e.all) {
    if (!lumora::vfwtest::acceptableReadResults().count(r) && r != lumora::vfw::AVIERR_COMPRESSOR &&
        r != lumora::vfw::AVIERR_BADSIZE) {
      std::fprintf(stderr, "unexpected result 0x%08X\n", static_cast<unsigned>(r));
      std::abort();
    }
  }
  std::remove(in.c_str());
  return 0;
}
