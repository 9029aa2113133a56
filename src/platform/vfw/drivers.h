// SPDX-License-Identifier: GPL-3.0-or-later
// The compressors installed by default. Internal to the vfw layer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/vfw/icm.h"

namespace lumora::vfw::detail {

// "MSVC" (Microsoft Video 1, our own encoder) first, then the libavcodec
// encoders present at run time, in a fixed order.
std::vector<std::shared_ptr<ICompressorDriver>> defaultDrivers();

std::shared_ptr<ICompressorDriver> makeMsVideo1Driver();
// Null when libavcodec lacks the encoder.
std::shared_ptr<ICompressorDriver> makeLibavDriver(int which);
inline constexpr int kLibavDriverCount = 5;
// libavcodec encoders opened by this process so far: listing and querying
// the catalogue opens none.
long libavEncodersOpened();

// Copies a string into a fixed UTF-16 field, NUL-terminated.
template <std::size_t N>
void setText(char16_t (&field)[N], const char16_t* text) {
  std::size_t i = 0;
  for (; text && text[i] && i + 1 < N; ++i) field[i] = text[i];
  for (; i < N; ++i) field[i] = u'\0';
}

// The information record of a video compressor.
inline ICINFO makeCompressorInfo(FOURCC handler, std::uint32_t flags, const char16_t* name,
                                 const char16_t* description, const char16_t* driver) {
  ICINFO i{};
  i.dwSize = sizeof(ICINFO);
  i.fccType = ICTYPE_VIDEO;
  i.fccHandler = handler;
  i.dwFlags = flags;
  i.dwVersion = 1;
  i.dwVersionICM = ICVERSION;
  setText(i.szName, name);
  setText(i.szDescription, description);
  setText(i.szDriver, driver);
  return i;
}

// Shows a message that a compressor has no settings (modal, on the GUI
// thread, when a QApplication exists).
LRESULT showNoSettings(void* parent, const std::u16string& compressor);

// A modal dialog with one choice among `items`; `current` is changed when
// the user confirms. Returns ICERR_OK, or ICERR_UNSUPPORTED without a GUI.
LRESULT showChoiceDialog(void* parent, const std::u16string& title, const std::u16string& label,
                         const std::vector<std::u16string>& items, int& current);

// The dialogs behind the two functions above. Without them (the default;
// the library needs no widgets) both answer ICERR_UNSUPPORTED. Set once, on
// the main thread, before compressors are configured.
struct ConfigDialogs {
  LRESULT (*noSettings)(void* parent, const std::u16string& compressor) = nullptr;
  LRESULT (*choice)(void* parent, const std::u16string& title, const std::u16string& label,
                    const std::vector<std::u16string>& items, int& current) = nullptr;
};
void setConfigDialogs(const ConfigDialogs& dialogs);

// Equality of handler codes without regard to letter case.
bool sameHandler(FOURCC a, FOURCC b);

}  // namespace lumora::vfw::detail
