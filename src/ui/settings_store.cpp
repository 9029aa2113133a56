// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "capture/camera.h"
#include "platform/audio/audio.h"
#include "platform/vfw/icm.h"
#include "platform/vfw/vfw_types.h"
#include "ui/main_window.h"
#include "ui/options_dialog.h"
#include "ui/sound_page.h"

namespace lumora::ui {

namespace {

// Moves the settings of both windows between an INI file, a KeptSettings value and the running
// program. Reading and writing share the key tables, and a value that is absent, malformed or out
// of range leaves the default in place. currentSettings collects from the controls and the camera;
// applySettings puts everything back in an order that suits the change handlers it sets off. Both
// work on the global Camera: without it applySettings does nothing, and currentSettings returns
// just what the windows hold.
constexpr int kCompressorNone = -1;

// Limits of the values the forms can show.
struct Range {
  // Both ends belong to the range.
  int min, max;
};
constexpr Range kRegionMode{0, 3};
constexpr Range kCoordinate{0, 32767};  // the arrows' 16-bit range
constexpr Range kHours{0, 99};
constexpr Range kMinutesOrSeconds{0, 59};
// The slider's 0 to 100, times 100 as the camera stores it.
constexpr Range kQuality{0, 10000};
constexpr Range kKeyFrames{-2147483647, 2147483647};
// Interval and rate limits mirror each other through the dialog's coupling: 1000 / 20 is 50, and
// 1000 / 1000 is 1.
constexpr Range kInterval{20, 1000};
constexpr Range kRate{1, 50};
constexpr Range kPriority{0, 6};
constexpr Range kFilter{0, 1};
constexpr Range kCountdown{0, kMaxCountdownSeconds};

// A number outside the range is dropped, not cut to the limit: 120 hours leave `value` as it was.
// An absent key reads as empty text, which fails to parse and does the same.
void readInt(const QSettings& f, const char* key, Range r, int& value) {
  bool ok = false;
  const int v = f.value(QLatin1String(key)).toString().trimmed().toInt(&ok);
  if (ok && v >= r.min && v <= r.max) value = v;
}

// Only these two lower-case words count; "True" or "1" change nothing.
void readBool(const QSettings& f, const char* key, bool& value) {
  const QString v = f.value(QLatin1String(key)).toString().trimmed();
  if (v == QLatin1String("true")) value = true;
  if (v == QLatin1String("false")) value = false;
}

// Four printable ASCII characters, the space included, since shorter codes may be padded with it.
// This guarantees the four Latin-1 bytes that fourccOf indexes.
bool isFourcc(const QString& text) {
  if (text.size() != 4) return false;
  for (QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() > 0x7E) return false;
  return true;
}

// The text must have passed isFourcc.
vfw::FOURCC fourccOf(const QString& text) {
  const QByteArray b = text.toLatin1();
  return vfw::mmioFOURCC(b[0], b[1], b[2], b[3]);
}

// The catalogue entry of the handler code, or kCompressorNone.
int compressorIndexOf(const std::string& code) {
  const QString text = QString::fromStdString(code);
  if (!Camera || !isFourcc(text)) return kCompressorNone;
  // Taken through the number and back, so that both sides of the comparison have the form
  // fourccText gives.
  const std::string wanted = vfw::fourccText(fourccOf(text));
  for (int i = 0; i < Camera->FCompressorCount; ++i) {
    // Handler codes match without regard to letter case.
    if (QString::fromStdString(vfw::fourccText(Camera->FCompressors[static_cast<std::size_t>(i)].fccHandler))
            .compare(QString::fromStdString(wanted), Qt::CaseInsensitive) == 0)
      return i;
  }
  return kCompressorNone;
}

// A compressor's own settings as bytes; empty when it has none.
std::string compressorState(vfw::FOURCC handler) {
  const vfw::HIC hic = vfw::ICOpen(vfw::ICTYPE_VIDEO, handler, vfw::ICMODE_QUERY);
  if (!hic) return {};
  // Called without a buffer, the driver answers with the size it needs. A negative answer is an
  // error and becomes 0, as it would turn into a huge length when cast to an unsigned size.
  std::string state(static_cast<std::size_t>(std::max<vfw::LRESULT>(0, vfw::ICSendMessage(hic, vfw::ICM_GETSTATE, 0, 0))),
                    '\0');
  // The second call fills the buffer and must report exactly that size; after any other answer the
  // bytes are dropped, so no partial state gets into the file.
  if (vfw::ICSendMessage(hic, vfw::ICM_GETSTATE, reinterpret_cast<std::intptr_t>(state.data()),
                         static_cast<std::intptr_t>(state.size())) != static_cast<vfw::LRESULT>(state.size()))
    state.clear();
  vfw::ICClose(hic);
  return state;
}

// Gives a compressor settings compressorState() took, or its defaults for
// none. Bytes it does not take leave its defaults.
void setCompressorState(vfw::FOURCC handler, const std::string& state) {
  const vfw::HIC hic = vfw::ICOpen(vfw::ICTYPE_VIDEO, handler, vfw::ICMODE_QUERY);
  if (!hic) return;
  // Two cases end in the reset below: nothing was kept, or the driver did not answer the kept
  // bytes with ICERR_OK.
  if (state.empty() || vfw::ICSendMessage(hic, vfw::ICM_SETSTATE, reinterpret_cast<std::intptr_t>(state.data()),
                                          static_cast<std::intptr_t>(state.size())) != vfw::ICERR_OK)
    vfw::ICSendMessage(hic, vfw::ICM_SETSTATE, 0, 0);
  vfw::ICClose(hic);
}

}  // namespace

QString settingsFilePath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative path in the variable is ignored, as the XDG rules ask, and the usual folder under
  // the home directory is used.
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/lumora-video/settings.ini");
}

namespace {

// Where each value lives in the file.
struct IntKey {
  // The part before the slash becomes the section of the INI file: "region/left" is `left` under
  // [region].
  const char* key;
  // A pointer to member lets one loop serve all the numbers, for reading as for writing.
  int KeptSettings::*member;
  Range range;
};
struct BoolKey {
  const char* key;
  bool KeptSettings::*member;
};
// readSettings and writeSettings both walk these tables. A new value needs an entry here, and also
// its lines in currentSettings and applySettings, which name the members one by one.
const IntKey kIntKeys[] = {
    {"region/mode", &KeptSettings::regionMode, kRegionMode},
    {"region/left", &KeptSettings::left, kCoordinate},
    {"region/top", &KeptSettings::top, kCoordinate},
    {"region/width", &KeptSettings::width, kCoordinate},
    {"region/height", &KeptSettings::height, kCoordinate},
    {"recording/hours", &KeptSettings::hours, kHours},
    {"recording/minutes", &KeptSettings::minutes, kMinutesOrSeconds},
    {"recording/seconds", &KeptSettings::seconds, kMinutesOrSeconds},
    {"video/quality", &KeptSettings::quality, kQuality},
    {"video/keyframes", &KeptSettings::keyFrameEvery, kKeyFrames},
    {"video/interval", &KeptSettings::recordIntervalMs, kInterval},
    {"video/rate", &KeptSettings::playbackRate, kRate},
    {"video/priority", &KeptSettings::threadPriority, kPriority},
    {"video/filter", &KeptSettings::colorFilter, kFilter},
    {"video/countdown", &KeptSettings::countdownSeconds, kCountdown},
};
const BoolKey kBoolKeys[] = {
    {"recording/cursor", &KeptSettings::recordCursor},     {"recording/compress", &KeptSettings::compress},
    {"recording/frame", &KeptSettings::showFrame},         {"recording/minimize", &KeptSettings::minimizeOnStart},
    {"recording/restore", &KeptSettings::restoreAfter},    {"recording/preview", &KeptSettings::preview},
    {"recording/duration", &KeptSettings::durationOn},     {"video/auto", &KeptSettings::autoMode},
};
constexpr char kSoundKey[] = "recording/sound";
constexpr char kCompressorKey[] = "video/compressor";
constexpr char kCompressorStatesGroup[] = "compressors";

}  // namespace

KeptSettings readSettings(const QString& path) {
  KeptSettings s;
  // No file means the defaults, for instance at a first start.
  if (!QFileInfo::exists(path)) return s;
  QSettings f(path, QSettings::IniFormat);
  // `s` holds the defaults at this point, and the readers overwrite only what they accept.
  for (const IntKey& k : kIntKeys) readInt(f, k.key, k.range, s.*k.member);
  for (const BoolKey& k : kBoolKeys) readBool(f, k.key, s.*k.member);
  // Parsing and writing out again leaves the choice in the form text() gives, whatever the file
  // held.
  if (const QString sound = f.value(QLatin1String(kSoundKey)).toString(); !sound.isEmpty())
    s.soundSource = platform::audio::SourceChoice::parse(sound.toStdString()).text();
  if (const QString codec = f.value(QLatin1String(kCompressorKey)).toString(); isFourcc(codec))
    s.compressor = codec.toStdString();
  f.beginGroup(QLatin1String(kCompressorStatesGroup));
  for (const QString& code : f.childKeys()) {
    // With this option damaged Base64 makes the result false instead of being decoded with its bad
    // characters skipped, so a compressor gets whole states only.
    const auto state = QByteArray::fromBase64Encoding(f.value(code).toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
    // The key is text from the file, so it has to look like a handler code before it is used as
    // one.
    if (isFourcc(code) && state) s.compressorStates[code.toStdString()] = state.decoded.toStdString();
  }
  f.endGroup();
  return s;
}

bool writeSettings(const KeptSettings& s, const QString& path) {
  // QSettings reports a failed write only through its status, so the folder is made ready first.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSettings f(path, QSettings::IniFormat);
  // Drops old entries as well, such as the state of a compressor that no longer has one.
  f.clear();
  for (const IntKey& k : kIntKeys) f.setValue(QLatin1String(k.key), s.*k.member);
  for (const BoolKey& k : kBoolKeys)
    f.setValue(QLatin1String(k.key), s.*k.member ? QStringLiteral("true") : QStringLiteral("false"));
  f.setValue(QLatin1String(kSoundKey), QString::fromStdString(s.soundSource));
  f.setValue(QLatin1String(kCompressorKey), QString::fromStdString(s.compressor));
  f.beginGroup(QLatin1String(kCompressorStatesGroup));
  for (const auto& [code, state] : s.compressorStates)
    f.setValue(QString::fromStdString(code), QString::fromLatin1(QByteArray::fromStdString(state).toBase64()));
  f.endGroup();
  // Forces the write now; without it the status below would not yet tell whether the file could be
  // written.
  f.sync();
  return f.status() == QSettings::NoError;
}

KeptSettings currentSettings(const TfrmMain& w, const TfrmOption& o) {
  KeptSettings s;
  // With no item chosen the index is negative, and the default mode stays.
  s.regionMode = w.RadioGroup1->itemIndex() >= 0 ? w.RadioGroup1->itemIndex() : s.regionMode;
  // Unlike the window's readInt, toInt gives 0 for unreadable text and raises no message.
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
  // Read from the check box, as the dialog does not pass this choice to the camera.
  s.autoMode = o.AutoMode->isChecked();
  s.threadPriority = o.ComboBox1->currentIndex();
  s.colorFilter = o.ComboBox2->currentIndex();
  s.countdownSeconds = o.countdownSeconds();
  if (!Camera) return s;
  s.soundSource = Camera->Settings.FSoundSource.text();
  const int index = Camera->Settings.FCompressorIndex;
  // An index of -1 stands for no choice and leaves the default code in `s`.
  if (index >= 0 && index < Camera->FCompressorCount)
    s.compressor = vfw::fourccText(Camera->FCompressors[static_cast<std::size_t>(index)].fccHandler);
  // The states of all listed compressors are kept, not just that of the chosen one, so changing
  // the choice later loses no configuration.
  for (int i = 0; i < Camera->FCompressorCount; ++i) {
    const vfw::ICINFO& info = Camera->FCompressors[static_cast<std::size_t>(i)];
    const std::string state = compressorState(info.fccHandler);
    if (!state.empty()) s.compressorStates[vfw::fourccText(info.fccHandler)] = state;
  }
  // From here the camera is the source, not the dialog's sliders, which may still show edits that
  // were cancelled.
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
  // Size before position, because the slider handlers work out their range from the width and
  // height fields.
  w.Edit3->setText(QString::number(s.width));
  w.Edit4->setText(QString::number(s.height));
  // Read back from the fields, as their change handlers may have cut the numbers to the arrows'
  // maxima.
  const int width = w.Edit3->text().toInt(), height = w.Edit4->text().toInt();
  // A maximum of 1920 and a width of 800 leave left positions up to 1120.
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
  // After the three numbers, so that the handler of this box builds the duration from the restored
  // fields.
  w.CheckBox9->setChecked(s.durationOn);

  // A busy session keeps the sound source it has; the other settings are applied regardless.
  if (!Camera->SessionBusy()) {
    Camera->Settings.FSoundSource = platform::audio::SourceChoice::parse(s.soundSource);
    // The page may not exist, in which case the search gives null.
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
  // Interval and rate go past the sliders, so the automatic coupling cannot change them here.
  Camera->Settings.FRecordInterval = s.recordIntervalMs;
  Camera->Settings.FPlaybackRate = s.playbackRate;
  // A compressor kept is chosen as if picked in the dialog: the start then
  // asks nothing. One that is no longer installed leaves the choice open.
  const int index = compressorIndexOf(s.compressor);
  Camera->Settings.FCompressorIndex = index;
  // Compressors without a kept state are given an empty one, which puts them back to their
  // defaults. This is also how the reset button clears their configuration.
  for (int i = 0; i < Camera->FCompressorCount; ++i) {
    const vfw::ICINFO& info = Camera->FCompressors[static_cast<std::size_t>(i)];
    const auto kept = s.compressorStates.find(vfw::fourccText(info.fccHandler));
    setCompressorState(info.fccHandler, kept == s.compressorStates.end() ? std::string() : kept->second);
  }
  o.fillCompressors(Camera->FCompressorNames);
  // Filling the list cleared the selection. Setting it by code does not send `activated`, hence
  // the update of the quality controls that follows.
  o.VideoCompressor->setCurrentIndex(index);
  o.UpdateQualityControls();
  // A dialog already on the screen gets no new show event, so it is loaded by hand.
  if (o.isVisible()) o.FormShow(&o);

  // Last, the mode and the preview: applying all settings reads every
  // control above once more.
  w.RadioGroup1->setItemIndex(s.regionMode);
  // Called directly, so that the full pass runs whether or not the mode has changed.
  w.RadioGroup1Click(&w);
  w.CheckBox8->setChecked(s.preview);
}

}  // namespace lumora::ui
