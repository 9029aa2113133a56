// SPDX-License-Identifier: GPL-3.0-or-later
// The frame grabber: a rectangle of the screen as a packed DIB.
#include <QThread>
#include <cstdlib>
#include <cstring>

#include "capture/camera.h"
#include "capture/computations.h"
#include "capture/record_thread.h"

namespace lumora::capture {

namespace {

constexpr const char* kErrorCapturing = "Error capturing a frame!";
constexpr const char* kErrorBits = "Error retrieving bitmap bits";

bool supportedBitCount(std::uint32_t bitCount) {
  return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
}

// The header of a packed DIB; a negative height says its rows go top first.
void writeDibHeader(std::uint8_t* block, std::uint64_t width, std::uint64_t height, std::uint32_t bitCount,
                    platform::RowOrder order) {
  const std::uint64_t total =
      PackedDibBytes(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height), bitCount);
  const std::uint64_t paletteBytes = bitCount <= 8 ? (std::uint64_t{4} << bitCount) : 0;
  vfw::BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = static_cast<std::int32_t>(width);
  h.biHeight = static_cast<std::int32_t>(height);
  if (order == platform::RowOrder::TopDown) h.biHeight = -h.biHeight;
  h.biPlanes = 1;
  h.biBitCount = static_cast<std::uint16_t>(bitCount);
  h.biCompression = vfw::BI_RGB;
  h.biSizeImage = static_cast<std::uint32_t>(total - 40 - paletteBytes);
  h.biClrUsed = static_cast<std::uint32_t>(paletteBytes / 4);
  std::memcpy(block, &h, sizeof h);
}

}  // namespace

std::uint8_t* TScreenCamera::GrabFrame(int Left, int Top, int Width, int Height, int ColorFilter) {
  std::uint8_t* frame = nullptr;
  grabWith(Left, Top, Width, Height, ColorFilter, [&](const platform::Image& image) {
    // The packed DIB at the screen's depth.
    frame = BitmapToDib(image, static_cast<std::uint32_t>(FScreenBitCount));
    return frame != nullptr;
  });
  return frame;
}

std::uint8_t* TScreenCamera::GrabFormat(int Left, int Top, int Width, int Height, int ColorFilter) {
  const auto bitCount = static_cast<std::uint32_t>(FScreenBitCount);
  // The palette is known only once the pixels are converted.
  if (bitCount <= 8 || !supportedBitCount(bitCount)) return GrabFrame(Left, Top, Width, Height, ColorFilter);
  std::uint8_t* header = nullptr;
  grabWith(Left, Top, Width, Height, ColorFilter, [&](const platform::Image& image) {
    if (PackedDibBytes(image.width, image.height, bitCount) == 0) return false;
    header = static_cast<std::uint8_t*>(std::malloc(sizeof(vfw::BITMAPINFOHEADER)));
    if (header == nullptr) return false;
    writeDibHeader(header, static_cast<std::uint64_t>(image.width), static_cast<std::uint64_t>(image.height), bitCount,
                   platform::RowOrder::BottomUp);
    return true;
  });
  return header;
}

bool TScreenCamera::GrabFrameInto(std::uint8_t* block, std::size_t blockBytes, int Left, int Top, int Width, int Height,
                                  int ColorFilter, platform::RowOrder order, platform::ScreenMemory* memory) {
  const std::uint32_t bitCount = static_cast<std::uint32_t>(FScreenBitCount);
  // Inverting is a conversion of its own: it goes the way every other copy goes.
  const bool inPlace = order == platform::RowOrder::TopDown && memory != nullptr && bitCount == 32 &&
                       ColorFilter != 1 && PackedDibBytes(Width, Height, bitCount) <= blockBytes;
  if (inPlace && grabInPlace(block, *memory, Left, Top, Width, Height)) return true;
  return grabWith(Left, Top, Width, Height, ColorFilter, [&](const platform::Image& image) {
    // The preview of a recording shows the frames it records.
    if (FPreviewOn && preview_.wanted()) preview_.post(image);
    return PackedDibBytes(image.width, image.height, bitCount) <= blockBytes && writeDib(image, bitCount, block, order);
  });
}

// The screen writes the pixels where the encoder reads them; the cursor is
// drawn over them there. False (nothing raised) when the screen cannot.
bool TScreenCamera::grabInPlace(std::uint8_t* block, platform::ScreenMemory& memory, int Left, int Top, int Width,
                                int Height) {
  if (!services_.screen || Width <= 0 || Height <= 0) return false;
  followRecordPriority();
  thread_local platform::CursorInfo cursor;
  const bool withCursor = Settings.FRecordCursor && services_.screen->cursor(cursor) && cursor.showing;
  std::uint8_t* pixels = block + sizeof(vfw::BITMAPINFOHEADER);
  if (!services_.screen->copyInPlace(memory, static_cast<std::size_t>(pixels - memory.data()), Left, Top, Width,
                                     Height)) {
    return false;
  }
  platform::Image image;
  image.width = Width;
  image.height = Height;
  image.view = reinterpret_cast<std::uint32_t*>(pixels);
  image.viewStride = static_cast<std::size_t>(Width);
  if (withCursor) platform::drawCursor(image, cursor, Left, Top);
  if (FPreviewOn && preview_.wanted()) preview_.post(image);
  writeDibHeader(block, Width, Height, 32, platform::RowOrder::TopDown);
  return true;
}

void TScreenCamera::followRecordPriority() {
  // The recording thread's priority follows the setting at every grab.
  if (FState.recording() && FRecordThread != nullptr && QThread::currentThread() == FRecordThread) {
    int level = 0;
    if (PlatformPriorityFor(Settings.FThreadPriority, level)) sys::setCurrentThreadPriority(level);
  }
}

bool TScreenCamera::grabWith(int Left, int Top, int Width, int Height, int ColorFilter,
                             const std::function<bool(const platform::Image&)>& make) {
  // Plain or inverting copy; any value but 1 copies plainly.
  const bool invert = ColorFilter == 1;
  followRecordPriority();

  // Copy the rectangle (the screen may lend its own buffer).
  thread_local platform::CursorInfo cursor;
  bool made = false;
  if (services_.screen && Width > 0 && Height > 0) {
    const bool withCursor = Settings.FRecordCursor && services_.screen->cursor(cursor) && cursor.showing;
    services_.screen->withCopy(Left, Top, Width, Height, invert, [&](platform::Image& image) {
      // The cursor goes over the filtered copy, in its own colours.
      if (withCursor) platform::drawCursor(image, cursor, Left, Top);
      made = make(image);
    });
  }
  if (!made) raiseError(kErrorCapturing);
  return made;
}

std::uint8_t* TScreenCamera::BitmapToDib(const platform::Image& Bitmap, std::uint32_t BitCount) {
  // Sizes, in 64 bits.
  const std::uint64_t total = PackedDibBytes(Bitmap.width, Bitmap.height, BitCount);
  if (total == 0) return nullptr;

  // The block. Every byte of it is written (header, palette, pixels and
  // row padding), so it need not be cleared first.
  auto* block = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(total)));
  if (block == nullptr) return nullptr;
  writeDib(Bitmap, BitCount, block);
  return block;
}

bool TScreenCamera::writeDib(const platform::Image& Bitmap, std::uint32_t BitCount, std::uint8_t* block,
                             platform::RowOrder order) {
  const std::uint64_t width = static_cast<std::uint64_t>(Bitmap.width > 0 ? Bitmap.width : 0);
  const std::uint64_t height = static_cast<std::uint64_t>(Bitmap.height > 0 ? Bitmap.height : 0);
  const std::uint64_t total = PackedDibBytes(Bitmap.width, Bitmap.height, BitCount);
  if (total == 0) return false;
  const std::uint64_t paletteBytes = BitCount <= 8 ? (std::uint64_t{4} << BitCount) : 0;
  const std::uint64_t imageBytes = total - 40 - paletteBytes;
  writeDibHeader(block, width, height, BitCount, order);

  // Palette and pixels; a failed conversion leaves them zero.
  std::uint8_t* palette = block + 40;
  std::uint8_t* bits = block + 40 + paletteBytes;
  const bool converted = supportedBitCount(BitCount) && width > 0 && height > 0 &&
                         platform::imageToDib(Bitmap, BitCount, bits, paletteBytes ? palette : nullptr, order);
  if (!converted) {
    std::memset(block + 40, 0, static_cast<std::size_t>(paletteBytes + imageBytes));
    raiseError(kErrorBits);
  }
  // BiClrUsed again.
  const std::uint32_t clrUsed = BitCount <= 8 ? (1u << BitCount) : 0u;
  std::memcpy(block + 32, &clrUsed, 4);
  return true;
}

QImage* TScreenCamera::GrabPreview(int Left, int Top, int Width, int Height, int ColorFilter) {
  const bool invert = ColorFilter == 1;
  if (Width <= 0 || Height <= 0) {
    FPreviewBitmap = QImage();
    return &FPreviewBitmap;
  }
  if (FPreviewBitmap.width() != Width || FPreviewBitmap.height() != Height ||
      FPreviewBitmap.format() != QImage::Format_RGB32) {
    FPreviewBitmap = QImage(Width, Height, QImage::Format_RGB32);
  }
  if (services_.screen && services_.screen->copy(Left, Top, Width, Height, invert, previewImage_)) {
    if (Settings.FRecordCursor) {
      thread_local platform::CursorInfo cursor;
      if (services_.screen->cursor(cursor) && cursor.showing) {
        platform::drawCursor(previewImage_, cursor, Left, Top);
      }
    }
    for (int y = 0; y < Height; ++y) {
      std::memcpy(FPreviewBitmap.scanLine(y), previewImage_.row(y), static_cast<std::size_t>(Width) * 4);
    }
  }
  return &FPreviewBitmap;
}

}  // namespace lumora::capture
