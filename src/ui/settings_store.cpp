// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "capture/camera.h"
#include "platform/audio/audio.h"
#include "platform/vfw/vfw_types.h"
#include "ui/main_window.h"
#include "ui/options_dialog.h"
#include "ui/sound_page.h"

namespace lumora::ui {

namespace {

constexpr int kCompressorNone = -1;

// Limits of the values the forms can show.
struct Range {
  int min, max;
};
constexpr Range kRegionMode{0, 3};
constexpr Range kCoordinate{0, 32767};  // the arrows' 16-bit range
constexpr Range kHours{0, 99};
constexpr Range kMinutesOrSeconds{0, 59};
constexpr Range kQuality{0, 10000};
constexpr Range kKeyFrames{-2147483647, 2147483647};
constexpr Range kInterval{20, 1000};
constexpr Range kRate{1, 50};
constexpr Range kPriority{0, 6};
constexpr Range kFilter{0, 1};
constexpr Range kCountdown{0, kMaxCountdownSeconds};

void readInt(const QSettings& f, const char* key, Range r, int& value) {
  bool ok = false;
  const int v = f.value(QLatin1String(key)).toString().trimmed().toInt(&ok);
  if (ok && v >= r.min && v <= r.max) value = v;
}

void readBool(const QSettings& f, const char* key, bool& value) {
  const QString v = f.value(QLatin1String(key)).toString().trimmed();
  if (v == QLatin1String("true")) value = true;
  if (v == QLatin1String("false")) value = false;
}

bool isFourcc(const QString& text) {
  if (text.size() != 4) return false;
  for (QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() > 0x7E) return false;
  return true;
}

vfw::FOURCC fourccOf(const QString& text) {
  const QByteArray b = text.toLatin1();
  return vfw::mmioFOURCC(b[0], b[1], b[2], b[3]);
}

// The catalogue entry of the handler code, or kCompressorNone.
int compressorIndexOf(const std::string& code) {
  const QString text = QString::fromStdString(code);
  if (!Camera || !isFourcc(text)) return kCompressorNone;
  const std::string wanted = vfw::fourccText(fourccOf(text));
  for (int i = 0; i < Camera->FCompressorCount; ++i) {
    // Handler codes match without regard to letter case.
    if (QString::fromStdString(vfw::fourccText(Camera->FCompressors[static_cast<std::size_t>(i)].fccHandler))
            .compare(QString::fromStdString(wanted), Qt::CaseInsensitive) == 0)
      return i;
  }
  return kCompressorNone;
}

}  // namespace

QString settingsFilePath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/lumora-video/settings.ini");
}

KeptSettings readSettings(const QString& path) {
  KeptSettings s;
  if (!QFileInfo::exists(path)) return s;
  const QSettings f(path, QSettings::IniFormat);
  readInt(f, "region/mode", kRegionMode, s.regionMode);
  readInt(f, "region/left", kCoordinate, s.left);
  readInt(f, "region/top", kCoordinate, s.top);
  readInt(f, "region/width", kCoordinate, s.width);
  readInt(f, "region/height", kCoordinate, s.height);
  readBool(f, "recording/cursor", s.recordCursor);
  readBool(f, "recording/compress", s.compress);
  readBool(f, "recording/frame", s.showFrame);
  readBool(f, "recording/minimize", s.minimizeOnStart);
  readBool(f, "recording/restore", s.restoreAfter);
  readBool(f, "recording/preview", s.preview);
  readBool(f, "recording/duration", s.durationOn);
  readInt(f, "recording/hours", kHours, s.hours);
  readInt(f, "recording/minutes", kMinutesOrSeconds, s.minutes);
  readInt(f, "recording/seconds", kMinutesOrSeconds, s.seconds);
  if (const QString sound = f.value(QStringLiteral("recording/sound")).toString(); !sound.isEmpty())
    s.soundSource = platform::audio::SourceChoice::parse(sound.toStdString()).text();
  if (const QString codec = f.value(QStringLiteral("video/compressor")).toString(); isFourcc(codec))
    s.compressor = codec.toStdString();
  readInt(f, "video/quality", kQuality, s.quality);
  readInt(f, "video/keyframes", kKeyFrames, s.keyFrameEvery);
  readInt(f, "video/interval", kInterval, s.recordIntervalMs);
  readInt(f, "video/rate", kRate, s.playbackRate);
  readBool(f, "video/auto", s.autoMode);
  readInt(f, "video/priority", kPriority, s.threadPriority);
  readInt(f, "video/filter", kFilter, s.colorFilter);
  readInt(f, "video/countdown", kCountdown, s.countdownSeconds);
  return s;
}

bool writeSettings(const KeptSettings& s, const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSettings f(path, QSettings::IniFormat);
  f.clear();
  const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
  f.setValue(QStringLiteral("region/mode"), s.regionMode);
  f.setValue(QStringLiteral("region/left"), s.left);
  f.setValue(QStringLiteral("region/top"), s.top);
  f.setValue(QStringLiteral("region/width"), s.width);
  f.setValue(QStringLiteral("region/height"), s.height);
  f.setValue(QStringLiteral("recording/cursor"), flag(s.recordCursor));
  f.setValue(QStringLiteral("recording/compress"), flag(s.compress));
  f.setValue(QStringLiteral("recording/frame"), flag(s.showFrame));
  f.setValue(QStringLiteral("recording/minimize"), flag(s.minimizeOnStart));
  f.setValue(QStringLiteral("recording/restore"), flag(s.restoreAfter));
  f.setValue(QStringLiteral("recording/preview"), flag(s.preview));
  f.setValue(QStringLiteral("recording/duration"), flag(s.durationOn));
  f.setValue(QStringLiteral("recording/hours"), s.hours);
  f.setValue(QStringLiteral("recording/minutes"), s.minutes);
  f.setValue(QStringLiteral("recording/seconds"), s.seconds);
  f.setValue(QStringLiteral("recording/sound"), QString::fromStdString(s.soundSource));
  f.setValue(QStringLiteral("video/compressor"), QString::fromStdString(s.compressor));
  f.setValue(QStringLiteral("video/quality"), s.quality);
  f.setValue(QStringLiteral("video/keyframes"), s.keyFrameEvery);
  f.setValue(QStringLiteral("video/interval"), s.recordIntervalMs);
  f.setValue(QStringLiteral("video/rate"), s.playbackRate);
  f.setValue(QStringLiteral("video/auto"), flag(s.autoMode));
  f.setValue(QStringLiteral("video/priority"), s.threadPriority);
  f.setValue(QStringLiteral("video/filter"), s.colorFilter);
  f.setValue(QStringLiteral("video/countdown"), s.countdownSeconds);
  f.sync();
  return f.status() == QSettings::NoError;
}

KeptSettings currentSettings(const TfrmMain& w, const TfrmOption& o) {
  KeptSettings s;
  s.regionMode = w.RadioGroup1->itemIndex() >= 0 ? w.RadioGroup1->itemIndex() : s.regionMode;
  s.left = w.Edit1->text().toInt();
  s.top = w.Edit2->text().toInt();
  s.width = w.Edit3->text().toInt();
  s.height = w.Edit4->text().toInt();
  s.recordCursor = w.CheckBox1->isChecked();
  s.compress = w.CheckBox2->isChecked();
  s.showFrame = w.CheckBox3->isChecked();
  s.minimizeOnStart = w.CheckBox5->isChecked();
  s.restoreAfter = w.CheckBox6->isChecked();
  s.preview = w.CheckBox8->isChecked();
  s.durationOn = w.CheckBox9->isChecked();
  s.hours = w.Edit5->text().toInt();
  s.minutes = w.Edit6->text().toInt();
  s.seconds = w.Edit7->text().toInt();
  s.autoMode = o.AutoMode->isChecked();
  s.threadPriority = o.ComboBox1->currentIndex();
  s.colorFilter = o.ComboBox2->currentIndex();
  s.countdownSeconds = o.countdownSeconds();
  if (!Camera) return s;
  s.soundSource = Camera->Settings.FSoundSource.text();
  const int index = Camera->Settings.FCompressorIndex;
  if (index >= 0 && index < Camera->FCompressorCount)
    s.compressor = vfw::fourccText(Camera->FCompressors[static_cast<std::size_t>(index)].fccHandler);
  s.quality = Camera->Settings.FQuality;
  s.keyFrameEvery = Camera->Settings.FKeyFrameEvery;
  s.recordIntervalMs = Camera->Settings.FRecordInterval;
  s.playbackRate = Camera->Settings.FPlaybackRate;
  return s;
}

void applySettings(const KeptSettings& s, TfrmMain& w, TfrmOption& o) {
  if (!Camera) return;
  // The arrows' maxima come from the screen; the X and Y sliders take the
  // range the size leaves, so that the position is not cut to the range
  // they have before their first change.
  w.FormActivate(&w);
  w.Edit3->setText(QString::number(s.width));
  w.Edit4->setText(QString::number(s.height));
  const int width = w.Edit3->text().toInt(), height = w.Edit4->text().toInt();
  w.AdvTrackBar1->setMax(w.UpDownWidth->maximum() - width);
  w.AdvTrackBar2->setMax(w.UpDownHeight->maximum() - height);
  w.Edit1->setText(QString::number(s.left));
  w.Edit2->setText(QString::number(s.top));

  w.CheckBox1->setChecked(s.recordCursor);
  w.CheckBox2->setChecked(s.compress);
  w.CheckBox3->setChecked(s.showFrame);
  w.CheckBox5->setChecked(s.minimizeOnStart);
  w.CheckBox6->setChecked(s.restoreAfter);
  w.Edit5->setText(QString::number(s.hours));
  w.Edit6->setText(QString::number(s.minutes));
  w.Edit7->setText(QString::number(s.seconds));
  w.CheckBox9->setChecked(s.durationOn);

  if (!Camera->SessionBusy()) {
    Camera->Settings.FSoundSource = platform::audio::SourceChoice::parse(s.soundSource);
    if (auto* page = w.findChild<SoundPage*>()) page->reloadSources();
  }

  // The options dialog: its lists write at once, the rest goes straight
  // into the camera, from which the dialog loads each time it shows.
  o.AutoMode->setChecked(s.autoMode);
  o.ComboBox1->setCurrentIndex(s.threadPriority);
  o.ComboBox2->setCurrentIndex(s.colorFilter);
  o.setCountdownSeconds(s.countdownSeconds);
  Camera->Settings.FQuality = s.quality;
  Camera->Settings.FKeyFrameEvery = s.keyFrameEvery;
  Camera->Settings.FRecordInterval = s.recordIntervalMs;
  Camera->Settings.FPlaybackRate = s.playbackRate;
  // A compressor kept is chosen as if picked in the dialog: the start then
  // asks nothing. One that is no longer installed leaves the choice open.
  const int index = compressorIndexOf(s.compressor);
  Camera->Settings.FCompressorIndex = index;
  o.fillCompressors(Camera->FCompressorNames);
  o.VideoCompressor->setCurrentIndex(index);
  o.UpdateQualityControls();
  if (o.isVisible()) o.FormShow(&o);

  // Last, the mode and the preview: applying all settings reads every
  // control above once more.
  w.RadioGroup1->setItemIndex(s.regionMode);
  w.RadioGroup1Click(&w);
  w.CheckBox8->setChecked(s.preview);
}

}  // namespace lumora::ui
