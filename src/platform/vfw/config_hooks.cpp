// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialogs the compressors show, as installed by the program.
#include <atomic>

#include "platform/vfw/drivers.h"

namespace lumora::vfw::detail {

namespace {
// Both start null, which the show functions below read as no dialog installed.
std::atomic<decltype(ConfigDialogs::noSettings)> gNoSettings{nullptr};
std::atomic<decltype(ConfigDialogs::choice)> gChoice{nullptr};
}  // namespace

// The two stores are separate, so a thread reading during the call may meet one new and one old
// pointer. A null member takes that dialog away again.
void setConfigDialogs(const ConfigDialogs& dialogs) {
  gNoSettings = dialogs.noSettings;
  gChoice = dialogs.choice;
}

LRESULT showNoSettings(void* parent, const std::u16string& compressor) {
  // Loaded once into a local, so the pointer tested is the one called even if another is stored in
  // between.
  const auto fn = gNoSettings.load();
  return fn ? fn(parent, compressor) : ICERR_UNSUPPORTED;
}

LRESULT showChoiceDialog(void* parent, const std::u16string& title, const std::u16string& label,
                         const std::vector<std::u16string>& items, int& current) {
  const auto fn = gChoice.load();
  return fn ? fn(parent, title, label, items, current) : ICERR_UNSUPPORTED;
}

}  // namespace lumora::vfw::detail
