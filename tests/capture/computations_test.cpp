// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's arithmetic, case by case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "capture/camera.h"
#include "capture/computations.h"
#include "fakes.h"

using namespace lumora::capture;
namespace vfw = lumora::vfw;

// The index is the time divided by the interval, rounded to the nearest whole number, with a tie
// going to the even neighbour. At 100 ms, 50 gives 0 and 150 gives 2, yet 250 also gives 2 and 350
// gives 4.
TEST(FrameIndex, RoundsHalvesToEven) {
  // The time is unsigned, so 0xFFFFFFFF at an interval of 1000 has to come out as 4294967 and not
  // as a small negative index.
  struct Case { std::uint32_t now; std::int32_t interval; std::int32_t index; };
  const Case cases[] = {
      {0, 100, 0},   {49, 100, 0},   {50, 100, 0},   {51, 100, 1},  {149, 100, 1}, {150, 100, 2},
      {250, 100, 2}, {251, 100, 3},  {350, 100, 4},  {20, 20, 1},   {30, 20, 2},   {10, 20, 0},
      {0xFFFFFFFFu, 1000, 4294967}, {7, 5, 1}, {2, 5, 0}, {3, 5, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrameIndexFor(c.now, c.interval), c.index) << c.now << " ms at " << c.interval;
  }
}

// A slice is the interval divided by ten in whole milliseconds, raised to 1 when that gives 0, as
// for 5 and 9. A zero slice would leave nothing to divide the sleep by.
TEST(Pacing, SlicesOfATenthThenTheRest) {
  EXPECT_EQ(SliceMsFor(100), 10);
  EXPECT_EQ(SliceMsFor(5), 1);
  EXPECT_EQ(SliceMsFor(9), 1);
  EXPECT_EQ(SliceMsFor(1000), 100);

  PacingPlan p = PacingFor(100, 37);  // 63 ms left: six slices of 10, then 3
  EXPECT_EQ(p.slices, 6);
  EXPECT_EQ(p.sliceMs, 10);
  EXPECT_EQ(p.remainderMs, 3);

  p = PacingFor(100, 100);  // the pass took the whole interval: no sleep
  EXPECT_EQ(p.slices, 0);
  EXPECT_EQ(p.remainderMs, 0);
  // An overrun leaves 100 - 250 = -150 ms, which must become no sleep rather than negative slice
  // counts.
  p = PacingFor(100, 250);
  EXPECT_EQ(p.slices, 0);
  EXPECT_EQ(p.remainderMs, 0);
  // A tenth of 5 ms is 0, raised to 1, so the whole interval is slept in five slices with no
  // remainder.
  p = PacingFor(5, 0);
  EXPECT_EQ(p.slices, 5);
  EXPECT_EQ(p.sliceMs, 1);

  // A pass that began 50 ms before its position's time and worked 3 ms
  // sleeps to the time of the next position: 147 ms.
  p = PacingFor(100, -50 + 3);
  // The sleep is 100 + 47 = 147 ms, longer than the interval. The slice still comes from the
  // interval, so it stays 10 ms: 14 slices and 7 over.
  EXPECT_EQ(p.slices, 14);
  EXPECT_EQ(p.remainderMs, 7);
}

// The tenth is capped at 100 ms: 999 still gives 99, while 2000 would give 200 and is held to 100.
// Without the cap a one-minute interval would sleep 6 seconds at a stretch.
TEST(Pacing, SlicesOfLongIntervalsStayShortSoThatAStopIsSeen) {
  struct Case { std::int32_t interval; std::int32_t slice; };
  const Case cases[] = {{999, 99}, {1000, 100}, {1009, 100}, {2000, 100}, {60000, 100}, {0x7FFFFFFF, 100}};
  for (const auto& c : cases) EXPECT_EQ(SliceMsFor(c.interval), c.slice) << c.interval;
  const PacingPlan p = PacingFor(60000, 37);  // 59963 ms: 599 slices of 100, then 63
  EXPECT_EQ(p.slices, 599);
  EXPECT_EQ(p.sliceMs, 100);
  EXPECT_EQ(p.remainderMs, 63);
}

// The size is a 40-byte header, then four bytes for each palette colour at 8 bits or fewer, then
// rows padded to a multiple of four bytes. For 33 one-bit pixels that is 40 + 8 + 8 = 56.
TEST(PackedDib, HeaderPaletteAndPaddedRows) {
  // A width of zero or less counts as no pixels and leaves the bare header of 40. The result 0
  // therefore stands apart from any real size and marks one that does not fit.
  struct Case { std::int64_t w, h; std::uint32_t bits; std::uint64_t bytes; };
  const Case cases[] = {
      {64, 48, 32, 40 + 64 * 48 * 4},
      {1920, 1080, 32, 40 + 1920 * 1080 * 4},
      {3, 2, 24, 40 + 12 * 2},           // 9 bytes a row, padded to 12
      {3, 2, 16, 40 + 8 * 2},            // 6 bytes a row, padded to 8
      {5, 1, 8, 40 + 1024 + 8},          // 256 colours, 5 bytes padded to 8
      {33, 1, 1, 40 + 8 + 8},            // 2 colours, 33 bits padded to 8 bytes
      {0, 10, 32, 40},
      {-4, 10, 32, 40},
      {65536, 65536, 32, 0},             // 16 GiB of pixels does not fit
      {0x7FFFFFFF, 2, 32, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(PackedDibBytes(c.w, c.h, c.bits), c.bytes) << c.w << "x" << c.h << "x" << c.bits;
}

// The count is the index less the next expected position, and zero when the index is not ahead.
// Index 4 with 1 expected leaves 1, 2 and 3 empty; index 1 with 3 expected gives 0, not -2.
TEST(Counters, PositionsASkippingFrameLeavesEmpty) {
  struct Case { std::int32_t index, next, skipped; };
  const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {4, 1, 3}, {2, 0, 2}, {1, 3, 0}, {3, 3, 0}};
  for (const auto& c : cases) EXPECT_EQ(SkippedPositions(c.index, c.next), c.skipped) << c.index << " " << c.next;
  // The total adds both reasons for a drop, so late frames and frames lost to a full queue stay
  // separately readable.
  FrameCounts n;
  n.droppedLate = 3;
  n.droppedFull = 4;
  EXPECT_EQ(n.dropped(), 7);
}

// The size is rounded up to the multiple, and rounded down instead when that would pass the
// screen. 1366 at 4 goes to 1368, which is too wide, so 1364 is taken. Landing exactly on the
// screen size is allowed: 1919 at 4 gives 1920 on a 1920 screen.
TEST(Alignment, NextMultipleUnlessPastTheScreen) {
  struct Case { std::int32_t size, d, screen, candidate; };
  const Case cases[] = {
      {301, 1, 1920, 301}, {301, 2, 1920, 302}, {301, 4, 1920, 304}, {301, 8, 1920, 304},
      {1366, 4, 1366, 1364}, {1366, 8, 1366, 1360}, {1366, 2, 1366, 1366}, {640, 8, 1920, 640},
      {1919, 2, 1920, 1920}, {1919, 4, 1920, 1920}, {1919, 4, 1918, 1916},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AlignedCandidate(c.size, c.d, c.screen), c.candidate) << c.size << " at " << c.d;
  }
}

// The region is centred on the mouse with half its size in whole pixels, so 500 with a width of
// 301 starts at 350. It is then pushed inside the screen. The order shows with a region wider than
// the screen: the left edge is first raised to 0, then the right edge pulls it to 1920 - 2000 =
// -80. The reverse order would end at 0.
TEST(FollowMouse, ClampsLeftTopThenRightBottom) {
  struct Case { int x, y, w, h, sw, sh; Position p; };
  const Case cases[] = {
      {5, 5, 300, 200, 1920, 1080, {0, 0}},
      {1919, 1079, 300, 200, 1920, 1080, {1620, 880}},
      {960, 540, 300, 200, 1920, 1080, {810, 440}},
      {500, 540, 301, 200, 1920, 1080, {350, 440}},
      {0, 540, 2000, 200, 1920, 1080, {-80, 440}},
      {1900, 540, 2000, 200, 1920, 1080, {-80, 440}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FollowMouseClamp(c.x, c.y, c.w, c.h, c.sw, c.sh), c.p) << c.x << "," << c.y;
  }
}

// Hours are not wrapped into days, so 123 hours stay 123.
TEST(Texts, ElapsedClockWithoutLeadingZeros) {
  EXPECT_EQ(ElapsedText(0, 1, 5), "0:1:5");
  EXPECT_EQ(ElapsedText(0, 0, 0), "0:0:0");
  EXPECT_EQ(ElapsedText(123, 59, 59), "123:59:59");
}

// The two tables word the same code differently: a bad format means an unsupported one when
// saving, but a damaged or unknown file when opening.
TEST(Texts, SaveAndOpenTables) {
  EXPECT_EQ(SaveErrorText(vfw::AVIERR_BADFORMAT), "Ошибка, неподдерживаемый формат!");
  EXPECT_EQ(SaveErrorText(vfw::AVIERR_UNSUPPORTED), "Ошибка, неподдерживаемый формат!");
  EXPECT_EQ(SaveErrorText(vfw::AVIERR_FILEWRITE), "Ошибка записи!");
  EXPECT_EQ(SaveErrorText(vfw::AVIERR_USERABORT), "Ошибка: прервано пользователем!");
  EXPECT_EQ(SaveErrorText(vfw::AVIERR_ERROR), "Общая ошибка!");
  EXPECT_EQ(SaveErrorText(vfw::AVIERR_CANTCOMPRESS), "Ошибка: невозможно сжать файл!");
  // A code outside the table is shown as a number, its 32 bits read as unsigned: 0x80004005 prints
  // as 2147500037, not as a negative value.
  EXPECT_EQ(SaveErrorText(static_cast<vfw::HRESULT>(0x80004005u)), "Avi номер ошибки: 2147500037");
  EXPECT_EQ(SaveErrorText(static_cast<vfw::HRESULT>(0x80044076u)), "Avi номер ошибки: 2147762294");
  EXPECT_EQ(OpenErrorText(vfw::AVIERR_BADFORMAT),
            "Нельзя прочитать файл, файл поврежден или он неизвестного формата.");
  EXPECT_EQ(OpenErrorText(vfw::AVIERR_FILEOPEN), "Ошибка при открытии AVI файла.");
  EXPECT_EQ(OpenErrorText(vfw::AVIERR_FILEREAD), "A disk error occurred while reading the AVI file.");
  EXPECT_EQ(OpenErrorText(vfw::AVIERR_MEMORY), "Файл не может быть открыт из-за недостатка памяти.");
  EXPECT_EQ(OpenErrorText(vfw::AVIERR_ERROR), "Unknown error opening AVI file");
}

// The first array has a nul after seven units and must end there, not at 16. The second has no
// nul, so the limit alone keeps the read inside the array.
TEST(Texts, WideNamesStopAtNulOrLimit) {
  const char16_t name[16] = u"Видео 1";
  EXPECT_EQ(WideToUtf8(name, 16), "Видео 1");
  char16_t full[4] = {u'a', u'b', u'c', u'd'};
  EXPECT_EQ(WideToUtf8(full, 4), "abcd");
}

TEST(Priorities, SevenLevelsAndNothingElse) {
  const int expected[] = {-15, -2, -1, 0, 1, 2, 15};
  for (int level = 0; level <= 6; ++level) {
    // 99 is none of the expected priorities, so a call that returned true without writing its
    // result would be noticed.
    int p = 99;
    ASSERT_TRUE(PlatformPriorityFor(level, p));
    EXPECT_EQ(p, expected[level]);
  }
  // A refused level must leave the output as it was, which the last check confirms for one level
  // past each end.
  int p = 99;
  EXPECT_FALSE(PlatformPriorityFor(7, p));
  EXPECT_FALSE(PlatformPriorityFor(-1, p));
  EXPECT_EQ(p, 99);
}

TEST(CompressOptions, FillsTheRecord) {
  lumora::testing::FakeDesktop desk;
  TScreenCamera cam(nullptr, desk.services());
  vfw::AVICOMPRESSOPTIONS o;
  // The record is filled with a non-zero pattern first, so a field that the call leaves unset
  // fails its check, even where zero is expected.
  std::memset(&o, 0xAB, sizeof o);
  cam.FillCompressOptions(o);
  // In its 44-byte Windows form: 76 69 64 73, 4D 53 56 43, 8, 9000, 0, 12, then zeros.
  EXPECT_EQ(o.fccType, 0x73646976u);
  EXPECT_EQ(o.fccHandler, 0x4356534Du);
  EXPECT_EQ(o.dwKeyFrameEvery, 8u);
  EXPECT_EQ(o.dwQuality, 9000u);
  EXPECT_EQ(o.dwBytesPerSecond, 0u);
  EXPECT_EQ(o.dwFlags, 12u);
  // A null pointer is paired with a zero size here and for the parameters below, so a reader of
  // the record finds no extra block to follow.
  EXPECT_EQ(o.lpFormat, nullptr);
  EXPECT_EQ(o.cbFormat, 0u);
  EXPECT_EQ(o.lpParms, nullptr);
  EXPECT_EQ(o.cbParms, 0u);
  EXPECT_EQ(o.dwInterleaveEvery, 0u);
}

// The rows form one continuous run: each starts from the state the row before left. Inserting,
// removing or moving a row can change what the later ones should expect.
TEST(SessionState, PauseAndResumeOnlyWhileRecording) {
  // Each request in turn on one session: what it came to and the state after.
  enum class Ask { Begin, Pause, Resume, StopKeep, StopDiscard, GiveUp, BeginSaving };
  struct Case {
    Ask ask;
    // Compared only for the two stop requests; in other rows the value has no effect.
    bool decided;  // a stop: this request decided; a pause: Done
    // Compared only for pause and resume; the other rows carry Done as a filler.
    PauseAnswer answer;
    SessionState after;
  };
  const Case cases[] = {
      {Ask::Pause, false, PauseAnswer::NotRecording, SessionState::Idle},  // nothing to pause
      {Ask::Begin, true, PauseAnswer::Done, SessionState::Recording},
      {Ask::Resume, false, PauseAnswer::AlreadyThere, SessionState::Recording},
      {Ask::Pause, true, PauseAnswer::Done, SessionState::Paused},
      {Ask::Pause, false, PauseAnswer::AlreadyThere, SessionState::Paused},
      {Ask::Resume, true, PauseAnswer::Done, SessionState::Recording},
      {Ask::Pause, true, PauseAnswer::Done, SessionState::Paused},
      {Ask::StopKeep, true, PauseAnswer::Done, SessionState::StoppingKeep},  // a paused recording ends as told
      {Ask::StopDiscard, false, PauseAnswer::Done, SessionState::StoppingKeep},  // the first stop decided
      {Ask::Resume, false, PauseAnswer::NotRecording, SessionState::StoppingKeep},  // ending: no pause any more
      {Ask::Pause, false, PauseAnswer::NotRecording, SessionState::StoppingKeep},
      {Ask::BeginSaving, true, PauseAnswer::Done, SessionState::Saving},
      {Ask::Pause, false, PauseAnswer::NotRecording, SessionState::Saving},
      {Ask::Begin, true, PauseAnswer::Done, SessionState::Recording},
      {Ask::Pause, true, PauseAnswer::Done, SessionState::Paused},
      {Ask::StopDiscard, true, PauseAnswer::Done, SessionState::StoppingDiscard},
      {Ask::Begin, true, PauseAnswer::Done, SessionState::Recording},
      {Ask::Pause, true, PauseAnswer::Done, SessionState::Paused},
      {Ask::GiveUp, true, PauseAnswer::Done, SessionState::Idle},  // a failure while paused
  };
  SessionStateCell cell;
  int step = 0;
  for (const Case& c : cases) {
    ++step;
    switch (c.ask) {
      case Ask::Begin: cell.begin(); break;
      case Ask::Pause: EXPECT_EQ(cell.setPaused(true), c.answer) << "step " << step; break;
      case Ask::Resume: EXPECT_EQ(cell.setPaused(false), c.answer) << "step " << step; break;
      // The return value tells whether this request set the outcome. A discard after a keep gets
      // false and the state remains StoppingKeep.
      case Ask::StopKeep: EXPECT_EQ(cell.requestStop(TStopMode::Keep), c.decided) << "step " << step; break;
      case Ask::StopDiscard: EXPECT_EQ(cell.requestStop(TStopMode::Discard), c.decided) << "step " << step; break;
      case Ask::GiveUp: cell.giveUp(); break;
      case Ask::BeginSaving: cell.beginSaving(); break;
    }
    // The state is checked after refused requests too, since a refusal must change nothing.
    EXPECT_EQ(cell.load(), c.after) << "step " << step;
    EXPECT_EQ(cell.paused(), c.after == SessionState::Paused) << "step " << step;
  }
}

// Media time is the clock less the start and less the paused time. At offset 2600, with pauses of
// 1000 and 500 ms, it is 1100.
TEST(MediaTimeline, CutsThePausesFromMediaTime) {
  // Steps on one time line: an action at a clock time, then the media time
  // read at another clock time.
  enum class Act { Start, Pause, Resume, Read };
  // The media time is compared only for Read; the other actions carry 0.
  struct Step { Act act; std::uint32_t clockMs; std::uint32_t mediaMs; };
  // The wrap comes 256 ms after this value, so the first pause, from 250 to 1250, spans it. The
  // differences must be taken in unsigned arithmetic to stay right.
  const std::uint32_t nearWrap = 0xFFFFFF00u;  // the clock wraps during the recording
  const Step steps[] = {
      {Act::Start, nearWrap, 0},      {Act::Read, nearWrap + 100, 100}, {Act::Pause, nearWrap + 250, 0},
      {Act::Read, nearWrap + 900, 250},  // stands still while paused
      {Act::Pause, nearWrap + 950, 0},   // a second pause changes nothing
      {Act::Resume, nearWrap + 1250, 0}, {Act::Read, nearWrap + 1250, 250},
      {Act::Read, nearWrap + 1300, 300},  {Act::Resume, nearWrap + 1400, 0},  // not paused: nothing
      {Act::Read, nearWrap + 1400, 400},  {Act::Pause, nearWrap + 2000, 0},
      {Act::Resume, nearWrap + 2500, 0},  {Act::Read, nearWrap + 2600, 1100},
  };
  lumora::capture::MediaTimeline t;
  for (const Step& s : steps) {
    switch (s.act) {
      case Act::Start: t.start(s.clockMs); break;
      case Act::Pause: t.pause(s.clockMs); break;
      case Act::Resume: t.resume(s.clockMs); break;
      // The message gives the offset from the start, which matches the table more readably than
      // the wrapped clock value.
      case Act::Read: EXPECT_EQ(t.mediaMs(s.clockMs), s.mediaMs) << "at clock " << s.clockMs - nearWrap; break;
    }
  }
  EXPECT_EQ(t.originMs(), nearWrap);
  // The pauses, as the sound cuts them: from the origin, the repeated pause
  // and the resume while recording leaving none of their own.
  std::uint32_t origin = 0;
  // The call also writes the origin through its argument, and the spans are counted from it rather
  // than in raw clock values.
  const std::vector<ClockSpan> cuts = t.cuts(origin);
  EXPECT_EQ(origin, nearWrap);
  // An assertion, because the indexing below would run past the end if a span were absent.
  ASSERT_EQ(cuts.size(), 2u);
  // The span starts at the first pause, 250, and not at the repeated one at 950.
  EXPECT_EQ(cuts[0].fromMs, 250);
  EXPECT_EQ(cuts[0].toMs, 1250);
  EXPECT_EQ(cuts[1].fromMs, 2000);
  EXPECT_EQ(cuts[1].toMs, 2500);
  // The sound's clock: the clock less the cut time, standing still while paused.
  EXPECT_EQ(t.clockLessCuts(nearWrap + 2600), nearWrap + 1100);
  // With 1500 ms already cut, this pause holds the clock at 3000 - 1500 = 1500 past the start, and
  // reading it 500 ms later gives the same.
  t.pause(nearWrap + 3000);
  EXPECT_EQ(t.clockLessCuts(nearWrap + 3500), nearWrap + 1500);
  // A pause not yet resumed is still listed, with an infinite end.
  EXPECT_TRUE(std::isinf(t.cuts(origin).back().toMs));
}
