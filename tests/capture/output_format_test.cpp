// SPDX-License-Identifier: GPL-3.0-or-later
// The file type a name asks for, what each type carries, the GIF's limits
// and the words of a successful save.
#include <gtest/gtest.h>

#include "capture/output_format.h"

using namespace lumora::capture;
namespace vfw = lumora::vfw;
using vfw::mmioFOURCC;

// The lookup ignores case and reads just the last suffix of the last path component, so
// clip.mp4.txt is not an MP4. A missing or unknown extension, and an empty path, fall back to Avi,
// while a name that is nothing but an extension still counts as one.
TEST(OutputFormat, TheExtensionPicksTheType) {
  const struct {
    const char* path;
    TOutputFormat format;
  } cases[] = {
      {"/home/u/clip.avi", TOutputFormat::Avi},
      {"/home/u/clip.mp4", TOutputFormat::Mp4},
      {"/home/u/Clip.MP4", TOutputFormat::Mp4},
      {"clip.mkv", TOutputFormat::Matroska},
      {"/tmp/a.b/clip.Gif", TOutputFormat::Gif},
      {"/tmp/a.mp4/clip", TOutputFormat::Avi},  // a dot in a folder's name is no extension
      {"/home/u/clip", TOutputFormat::Avi},
      {"/home/u/clip.mp4.txt", TOutputFormat::Avi},
      {"/home/u/.mkv", TOutputFormat::Matroska},
      {"", TOutputFormat::Avi},
  };
  for (const auto& c : cases) EXPECT_EQ(OutputFormatOf(c.path), c.format) << c.path;
  // Round trip between the two functions: FormatExtension has to include the dot, because it is
  // appended straight to "x". The list is written by hand, so a new format is not checked until it
  // is added here.
  for (const TOutputFormat f : {TOutputFormat::Avi, TOutputFormat::Mp4, TOutputFormat::Matroska, TOutputFormat::Gif}) {
    EXPECT_EQ(OutputFormatOf(std::string("x") + FormatExtension(f)), f) << FormatName(f);
  }
}

TEST(OutputFormat, Mp4CarriesOnlyWhatPlayersReadInIt) {
  const vfw::FOURCC msvc = mmioFOURCC('M', 'S', 'V', 'C'), zmbv = mmioFOURCC('Z', 'M', 'B', 'V'),
                    ffv1 = mmioFOURCC('F', 'F', 'V', '1'), mjpg = mmioFOURCC('M', 'J', 'P', 'G'),
                    h264 = mmioFOURCC('H', '2', '6', '4'), fmp4 = mmioFOURCC('F', 'M', 'P', '4');
  // A refusal belongs to the pair, not to the codec: msvc is refused for Mp4 but accepted for
  // Matroska, Gif and Avi.
  const struct {
    TOutputFormat format;
    vfw::FOURCC codec;
    bool carried;
  } cases[] = {
      {TOutputFormat::Mp4, h264, true},       {TOutputFormat::Mp4, fmp4, true},
      {TOutputFormat::Mp4, mjpg, true},       {TOutputFormat::Mp4, msvc, false},
      {TOutputFormat::Mp4, zmbv, false},      {TOutputFormat::Mp4, ffv1, false},
      {TOutputFormat::Matroska, msvc, true},  {TOutputFormat::Matroska, zmbv, true},
      {TOutputFormat::Matroska, ffv1, true},  {TOutputFormat::Matroska, h264, true},
      {TOutputFormat::Gif, msvc, true},       {TOutputFormat::Gif, ffv1, true},
      {TOutputFormat::Avi, zmbv, true},       {TOutputFormat::Avi, msvc, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatCarries(c.format, c.codec), c.carried) << FormatName(c.format) << " " << c.codec;
  }
}

TEST(OutputFormat, AGifBeyond1280x720Or60SecondsIsTooMuch) {
  // Each side has its own inclusive limit; the pixel count does not decide. 720x1280 has the same
  // 921600 pixels as 1280x720 but is too large, since 1280 rows exceed 720.
  const struct {
    int w, h;
    bool tooLarge;
  } sizes[] = {{1280, 720, false}, {1281, 720, true}, {1280, 721, true}, {320, 240, false}, {1920, 1080, true},
               {720, 1280, true}};
  for (const auto& s : sizes) EXPECT_EQ(GifTooLarge(s.w, s.h), s.tooLarge) << s.w << "x" << s.h;
  EXPECT_FALSE(GifTooLong(60));
  // The fraction has to count: cut to whole seconds, 60.1 would pass as 60.
  EXPECT_TRUE(GifTooLong(60.1));
}

TEST(OutputFormat, TheSuccessMessageNamesTheTypeAndWhatTheFileLacks) {
  const struct {
    TOutputFormat format;
    // Goes on a line of its own after the success sentence; when empty, no line break is added.
    const char* missing;
    // Changes the text for a Gif alone, and only past 60: at 61 the Gif gets the MP4 hint, while
    // the Mp4 message stays as it was.
    double seconds;
    const char* text;
  } cases[] = {
      {TOutputFormat::Avi, "", 5, "Avi файл удачно создан!"},
      {TOutputFormat::Mp4, "", 5, "MP4 файл удачно создан!"},
      {TOutputFormat::Matroska, "x", 5, "Matroska файл удачно создан!\nx"},
      {TOutputFormat::Gif, "", 60, "GIF файл удачно создан!"},
      {TOutputFormat::Gif, "", 61,
       "GIF файл удачно создан!\nКлип длиннее 60 с: GIF такой длины получается очень большим, для него лучше "
       "подходит MP4."},
      {TOutputFormat::Mp4, "", 61, "MP4 файл удачно создан!"},
  };
  for (const auto& c : cases) EXPECT_EQ(SavedFormatText(c.format, c.missing, c.seconds), c.text);
}
