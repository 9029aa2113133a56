// SPDX-License-Identifier: GPL-3.0-or-later
// What the user set in the two windows, kept between starts of the window
// program in one INI file of the user's configuration folder. The command
// line never reads it.
//
// Every value is read on its own and checked: a missing or spoilt value
// takes the forms' value as loaded, the others are kept.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <string>

namespace lumora::ui {

class TfrmMain;
class TfrmOption;

// The settings as the forms show them when nothing was kept (and after
// "Сбросить настройки").
struct KeptSettings {
  // The region and its mode (the items of RadioGroup1).
  int regionMode = 2;
  int left = 0, top = 0, width = 640, height = 480;
  // The page "Настройки записи" and the preview switch.
  bool recordCursor = false;
  bool compress = false;
  bool showFrame = true;
  bool minimizeOnStart = false;
  bool restoreAfter = false;
  bool preview = false;
  bool durationOn = false;
  int hours = 0, minutes = 0, seconds = 0;
  // The sound source as SourceChoice::text() writes it.
  std::string soundSource = "none";
  // The options dialog. The compressor by its handler code ("" for none
  // chosen): the catalogue's order may differ at the next start.
  std::string compressor;
  // Each compressor's own settings (its dialog's), by handler code, as the
  // bytes it gives; one not named here has its defaults.
  std::map<std::string, std::string> compressorStates;
  int quality = 9000;
  int keyFrameEvery = 8;
  int recordIntervalMs = 100;
  int playbackRate = 10;
  bool autoMode = true;
  int threadPriority = 3;
  int colorFilter = 0;
  int countdownSeconds = 0;

  bool operator==(const KeptSettings&) const = default;
};

// $XDG_CONFIG_HOME/lumora-video/settings.ini ($HOME/.config when the
// variable is unset or not an absolute path).
QString settingsFilePath();

// The file's settings; the defaults for what is missing or spoilt.
KeptSettings readSettings(const QString& path);
// Writes `s` over the file (the folder is made when missing). False when
// it could not be written.
bool writeSettings(const KeptSettings& s, const QString& path);

// What the two windows show now.
KeptSettings currentSettings(const TfrmMain& w, const TfrmOption& o);
// Puts `s` into the two windows' controls, whose handlers write it into
// the camera as the user's changes do. Main thread, while nothing records.
void applySettings(const KeptSettings& s, TfrmMain& w, TfrmOption& o);

}  // namespace lumora::ui
