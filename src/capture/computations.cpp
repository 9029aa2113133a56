// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/computations.h"

#include <QString>

namespace lumora::capture {

// Rounds nowMs / intervalMs to the nearest whole index in integer arithmetic, with ties going to
// the even index. At 100 ms, 249 gives 2, 251 gives 3, the tie at 250 stays at 2 and the tie at
// 350 goes up to 4.
std::int32_t FrameIndexFor(std::uint32_t nowMs, std::int32_t intervalMs) {
  // Keeps the division below from a zero divisor and the unsigned casts from a negative value.
  if (intervalMs <= 0) return 0;
  const std::uint64_t q = nowMs / static_cast<std::uint32_t>(intervalMs);
  const std::uint64_t r = nowMs % static_cast<std::uint32_t>(intervalMs);
  // Doubling the remainder compares it with half the interval without losing the half of an odd
  // interval; 64 bits keep the doubling from overflowing.
  const std::uint64_t twice = 2 * r;
  std::uint64_t index = q;
  if (twice > static_cast<std::uint64_t>(intervalMs)) {
    index = q + 1;
  } else if (twice == static_cast<std::uint64_t>(intervalMs) && (q % 2) == 1) {
    index = q + 1;
  }
  return static_cast<std::int32_t>(index);
}

// A tenth of the interval, capped at kMaxSliceMs. Intervals of 0 to 9 ms divide to 0 and get 1
// instead, since PacingFor divides by the result.
std::int32_t SliceMsFor(std::int32_t intervalMs) {
  const std::int32_t s = intervalMs / 10;
  if (s == 0) return 1;
  return s > kMaxSliceMs ? kMaxSliceMs : s;
}

// Splits what the work left of the interval so that slices * sliceMs + remainderMs equals the rest
// exactly. With 10 ms slices, an interval of 100 and work of 37 leave 63: 6 slices and 3 ms.
PacingPlan PacingFor(std::int32_t intervalMs, std::int64_t workMs) {
  PacingPlan p;
  p.sliceMs = SliceMsFor(intervalMs);
  // No time is left to wait: only sliceMs is set, and the other fields keep PacingPlan's defaults.
  if (intervalMs <= 0 || intervalMs <= workMs) return p;
  const std::int64_t rest = intervalMs - workMs;
  const std::int64_t slices = rest / p.sliceMs;
  p.slices = static_cast<std::int32_t>(slices);
  p.remainderMs = static_cast<std::int32_t>(rest - slices * p.sliceMs);
  return p;
}

// Rounds size up to a multiple of d, or down when rounding up would pass the screen. With d = 4
// and a screen of 1366, 301 becomes 304, but 1366 becomes 1364 because 1368 does not fit.
std::int32_t AlignedCandidate(std::int32_t size, std::int32_t d, std::int32_t screen) {
  if (d <= 1) return size;
  const std::int32_t r = size % d;
  if (r == 0) return size;
  const std::int32_t up = size + d - r;
  if (up > screen) return size - r;
  return up;
}

// Centres the region on the cursor, then pushes it back inside the screen. With width 300 on a
// 1920 screen, cursor x 1900 gives 1750, which is pulled back to 1620.
Position FollowMouseClamp(std::int32_t cursorX, std::int32_t cursorY, std::int32_t width, std::int32_t height,
                          std::int32_t screenWidth, std::int32_t screenHeight) {
  std::int32_t left = cursorX - width / 2;
  std::int32_t top = cursorY - height / 2;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  // The far edges are applied last and so win: a region wider than the screen gets a negative
  // left.
  if (left + width > screenWidth) left = screenWidth - width;
  if (top + height > screenHeight) top = screenHeight - height;
  return {left, top};
}

// Fields are not zero-padded: 1 h 5 min 9 s reads "1:5:9".
std::string ElapsedText(std::int32_t hours, std::int32_t minutes, std::int32_t seconds) {
  return std::to_string(hours) + ":" + std::to_string(minutes) + ":" + std::to_string(seconds);
}

std::string SaveErrorText(vfw::HRESULT result) {
  using namespace vfw;
  switch (result) {
    case AVIERR_UNSUPPORTED: return "Ошибка, неподдерживаемый формат!";
    case AVIERR_BADFORMAT: return "Ошибка, неподдерживаемый формат!";
    case AVIERR_MEMORY: return "Ошибка в памяти!";
    case AVIERR_INTERNAL: return "Внутрення ошибка!";
    case AVIERR_BADFLAGS: return "Ошибка флагов!";
    case AVIERR_BADPARAM: return "Ошибка: неправильный параметры!";
    case AVIERR_BADSIZE: return "Ошибка: неправильный размер!";
    case AVIERR_BADHANDLE: return "Ошибка bad handle!";
    case AVIERR_FILEREAD: return "Ошибка чтения!";
    case AVIERR_FILEWRITE: return "Ошибка записи!";
    case AVIERR_FILEOPEN: return "Ошибка открытия файла!";
    case AVIERR_COMPRESSOR: return "Ошибка в кодеке!";
    case AVIERR_NOCOMPRESSOR: return "Ошибка: нет кодека!";
    case AVIERR_READONLY: return "Ошибка: файл только для чтения!";
    case AVIERR_NODATA: return "Ошибка: нет данных!";
    case AVIERR_BUFFERTOOSMALL: return "Ошибка: слишком маленький буфер!";
    case AVIERR_CANTCOMPRESS: return "Ошибка: невозможно сжать файл!";
    case AVIERR_USERABORT: return "Ошибка: прервано пользователем!";
    case AVIERR_ERROR: return "Общая ошибка!";
    // The cast prints the code as an unsigned decimal, so a failure code with its top bit set
    // shows no minus sign.
    default: return "Avi номер ошибки: " + std::to_string(static_cast<std::uint32_t>(result));
  }
}

std::string OpenErrorText(vfw::HRESULT result) {
  using namespace vfw;
  switch (result) {
    case REGDB_E_CLASSNOTREG:
      return "According to the registry, the type of AVI file specified in AVIFileOpen does not have a handler "
             "to process it.";
    case AVIERR_BADFORMAT: return "Нельзя прочитать файл, файл поврежден или он неизвестного формата.";
    case AVIERR_MEMORY: return "Файл не может быть открыт из-за недостатка памяти.";
    case AVIERR_FILEREAD: return "A disk error occurred while reading the AVI file.";
    case AVIERR_FILEOPEN: return "Ошибка при открытии AVI файла.";
    // Unlike SaveErrorText, the fallback does not include the code.
    default: return "Unknown error opening AVI file";
  }
}

// Size of header, palette and pixel rows together, or 0 when it cannot be expressed in 32 bits or
// the depth exceeds 32. A negative dimension counts as 0. For 88 x 72 at 8 bits: 40 + 1024 + 6336
// = 7400.
std::uint64_t PackedDibBytes(std::int64_t width, std::int64_t height, std::uint32_t bitCount) {
  const std::uint64_t w = static_cast<std::uint64_t>(width > 0 ? width : 0);
  const std::uint64_t h = static_cast<std::uint64_t>(height > 0 ? height : 0);
  if (w > 0xFFFFFFFFull || h > 0xFFFFFFFFull || bitCount > 32) return 0;
  // Rows are padded to whole 4-byte units: 3 pixels at 24 bits are 72 bits, so 12 bytes.
  const std::uint64_t rowBytes = ((w * bitCount + 31) / 32) * 4;
  const std::uint64_t paletteBytes = bitCount <= 8 ? (std::uint64_t{4} << bitCount) : 0;
  const std::uint64_t imageBytes = rowBytes * h;
  // Dividing back detects a product that wrapped past 64 bits, which the 32-bit limit below could
  // miss.
  if (h != 0 && imageBytes / h != rowBytes) return 0;
  const std::uint64_t total = 40 + paletteBytes + imageBytes;
  if (imageBytes > 0xFFFFFFFFull || total > 0xFFFFFFFFull) return 0;
  return total;
}

std::int32_t SkippedPositions(std::int32_t index, std::int32_t nextIndex) {
  return index > nextIndex ? index - nextIndex : 0;
}

// Reads up to the first null or maxUnits units, whichever comes first, so a fixed-size field
// filled to its end needs no terminator.
std::string WideToUtf8(const char16_t* text, std::size_t maxUnits) {
  std::size_t n = 0;
  while (n < maxUnits && text[n] != 0) ++n;
  return QString::fromUtf16(text, static_cast<qsizetype>(n)).toStdString();
}

// Maps levels 0 to 6 through the table: 0 gives -15, 3 gives 0, 6 gives 15. For other levels it
// returns false and leaves platformPriority untouched.
bool PlatformPriorityFor(std::int32_t level, int& platformPriority) {
  static constexpr int table[] = {-15, -2, -1, 0, 1, 2, 15};
  if (level < 0 || level > 6) return false;
  platformPriority = table[level];
  return true;
}

}  // namespace lumora::capture
