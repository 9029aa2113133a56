#include "ui/sound_page.h"

#include <QVBoxLayout>

#include "capture/sound_sync.h"

namespace lumora::ui {

namespace audio = platform::audio;

namespace {
constexpr const char* kTimeLapseHint =
    "Звук недоступен: интервал записи, умноженный на частоту воспроизведения, не равен 1000 мс, "
    "картинка идёт не в реальном времени, и звук с ней не совпадёт.";
}  // namespace

SoundPage::SoundPage(capture::TScreenCamera* camera, QWidget* parent)
    : QWidget(parent), camera_(camera), box_(new QComboBox(this)), meter_(new QProgressBar(this)),
      hint_(new QLabel(this)) {
  setObjectName(QStringLiteral("SoundPage"));
  box_->setObjectName(QStringLiteral("SoundSourceBox"));
  meter_->setObjectName(QStringLiteral("SoundLevelMeter"));
  hint_->setObjectName(QStringLiteral("SoundHint"));
  meter_->setRange(0, 100);
  meter_->setValue(0);
  meter_->setTextVisible(false);
  hint_->setWordWrap(true);
  hint_->setText(QString::fromUtf8(kTimeLapseHint));
  hint_->hide();
  auto* layout = new QVBoxLayout(this);
  auto* sourceLabel = new QLabel(QStringLiteral("Источник звука:"), this);
  layout->addWidget(sourceLabel);
  layout->addWidget(box_);
  layout->addWidget(new QLabel(QStringLiteral("Уровень:"), this));
  layout->addWidget(meter_);
  layout->addWidget(hint_);
  layout->addStretch(1);
  reloadSources();
  connect(box_, &QComboBox::currentIndexChanged, this, [this](int i) { choose(i); });
  timer_.setInterval(50);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  timer_.start();  // the meter also moves while a recording runs and the page is hidden
}

SoundPage::~SoundPage() = default;

void SoundPage::reloadSources() {
  const QSignalBlocker block(box_);
  box_->clear();
  box_->addItem(QStringLiteral("Нет"), QStringLiteral("none"));
  box_->addItem(QStringLiteral("Микрофон"), QStringLiteral("mic"));
  box_->addItem(QStringLiteral("Звук рабочего стола"), QStringLiteral("desktop"));
  std::vector<audio::SourceInfo> sources;
  std::string error;
  if (auto system = camera_->services().audio; system && system->listSources(sources, error)) {
    for (const auto& s : sources) box_->addItem(QString::fromStdString(s.description), QString::fromStdString(s.name));
  }
  const QString current = QString::fromStdString(camera_->FSoundSource.text());
  int index = box_->findData(current);
  if (index < 0) {  // a source the server does not have now: kept, shown by name
    box_->addItem(current, current);
    index = box_->count() - 1;
  }
  box_->setCurrentIndex(index);
}

void SoundPage::choose(int index) {
  if (index < 0 || camera_->SessionBusy()) return;
  camera_->FSoundSource = audio::SourceChoice::parse(box_->itemData(index).toString().toStdString());
  restartMonitor();
}

void SoundPage::restartMonitor() {
  monitor_.reset();
  if (!isVisible() || camera_->SessionBusy()) return;
  if (camera_->FSoundSource.kind == audio::SourceKind::None || !camera_->services().audio) return;
  monitor_ = std::make_unique<capture::SoundLevelMonitor>(camera_->services().audio, camera_->FSoundSource);
}

void SoundPage::tick() {
  const bool fits = capture::SoundFitsTiming(camera_->FRecordInterval, camera_->FPlaybackRate);
  const bool busy = camera_->SessionBusy();
  box_->setEnabled(fits && !busy);
  hint_->setVisible(!fits);
  if (busy && monitor_) monitor_.reset();  // the recording has the source now
  if (!busy && !monitor_ && isVisible() && fits) restartMonitor();
  const float level = busy ? camera_->SoundLevel() : (monitor_ ? monitor_->level() : 0.0f);
  meter_->setValue(static_cast<int>(level * 100.0f + 0.5f));
}

void SoundPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  reloadSources();
  restartMonitor();
}

void SoundPage::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  monitor_.reset();
}

}  // namespace lumora::ui
