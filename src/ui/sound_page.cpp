// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/sound_page.h"

#include <QPointer>
#include <QVBoxLayout>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "capture/sound_sync.h"
#include "platform/main_thread/main_thread_calls.h"
#include "platform/system/thread_name.h"

namespace lumora::ui {

namespace audio = platform::audio;

namespace {
constexpr const char* kTimeLapseHint =
    "Звук недоступен: интервал записи, умноженный на частоту воспроизведения, не равен 1000 мс, "
    "картинка идёт не в реальном времени, и звук с ней не совпадёт.";
// While the page shows, the server is asked again this often (in ticks of
// 50 ms), so that a server that went away or came back shows.
constexpr int kAskEveryTicks = 40;
}  // namespace

// The page's own thread for what may wait on the sound server. Jobs run one
// after another in the order they were posted. Destroying the worker skips
// the questions not yet asked, finishes letting the meters go, and waits
// for the job in hand.
class SoundServerWorker {
public:
  SoundServerWorker() : thread_([this] { run(); }) {}
  ~SoundServerWorker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quitting_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  SoundServerWorker(const SoundServerWorker&) = delete;
  SoundServerWorker& operator=(const SoundServerWorker&) = delete;

  // Main thread. A question is skipped once the worker is being destroyed;
  // a chore (letting a meter go) always runs.
  void ask(std::function<void()> job) { post(std::move(job), Kind::Question); }
  void chore(std::function<void()> job) { post(std::move(job), Kind::Chore); }

private:
  enum class Kind : std::uint8_t { Question, Chore };
  struct Job {
    std::function<void()> work;
    Kind kind;
  };

  void post(std::function<void()> fn, Kind kind) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back({std::move(fn), kind});
    }
    wake_.notify_one();
  }

  void run() {
    sys::nameThisThread("lumora-soundpg");
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return quitting_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        if (quitting_ && job.kind == Kind::Question) continue;
      }
      try {
        job.work();
      } catch (...) {
        // A question that fails leaves the list as it was; a meter that
        // cannot be let go cleanly is gone all the same.
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;   // guarded by mutex_; pushed by the main thread, taken by the worker
  bool quitting_ = false;  // guarded by mutex_; set by the main thread
  std::thread thread_;     // last: starts once the fields above exist
};

SoundPage::SoundPage(capture::TScreenCamera* camera, QWidget* parent)
    : QWidget(parent), camera_(camera), box_(new QComboBox(this)), meter_(new QProgressBar(this)),
      hint_(new QLabel(this)), serverState_(new QLabel(this)) {
  setObjectName(QStringLiteral("SoundPage"));
  box_->setObjectName(QStringLiteral("SoundSourceBox"));
  meter_->setObjectName(QStringLiteral("SoundLevelMeter"));
  hint_->setObjectName(QStringLiteral("SoundHint"));
  serverState_->setObjectName(QStringLiteral("SoundServerState"));
  serverState_->setWordWrap(true);
  serverState_->hide();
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
  layout->addWidget(serverState_);
  layout->addStretch(1);
  worker_ = std::make_unique<SoundServerWorker>();
  reloadSources();
  connect(box_, &QComboBox::currentIndexChanged, this, [this](int i) { choose(i); });
  timer_.setInterval(50);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  timer_.start();  // the meter also moves while a recording runs and the page is hidden
}

SoundPage::~SoundPage() {
  letMonitorGo();
  worker_.reset();
}

void SoundPage::reloadSources() {
  fillBox();
  askForSources();
}

void SoundPage::fillBox() {
  const QSignalBlocker block(box_);
  box_->clear();
  box_->addItem(QStringLiteral("Нет"), QStringLiteral("none"));
  box_->addItem(QStringLiteral("Микрофон"), QStringLiteral("mic"));
  box_->addItem(QStringLiteral("Звук рабочего стола"), QStringLiteral("desktop"));
  box_->addItem(QStringLiteral("Микрофон и звук рабочего стола"), QStringLiteral("mic+desktop"));
  for (const auto& s : known_) box_->addItem(QString::fromStdString(s.description), QString::fromStdString(s.name));
  const QString current = QString::fromStdString(camera_->Settings.FSoundSource.text());
  int index = box_->findData(current);
  if (index < 0) {  // a source the server does not have now (or has not named yet): kept, shown by name
    box_->addItem(current, current);
    index = box_->count() - 1;
  }
  box_->setCurrentIndex(index);
}

// One question at a time: an answer on its way serves every request made
// while it was asked.
void SoundPage::askForSources() {
  auto system = camera_->services().audio;
  if (!system || asking_) return;
  asking_ = true;
  ticksSinceAsked_ = 0;
  worker_->ask([system, page = QPointer<SoundPage>(this)] {
    std::vector<audio::SourceInfo> sources;
    std::string error;
    const bool up = system->listSources(sources, error);
    if (!up) sources.clear();  // no server: no sources of its own
    platform::postToMainThread([page, up, sources = std::move(sources), error]() mutable {
      if (page) page->sourcesArrived(up, std::move(sources), error);
    });
  });
}

void SoundPage::sourcesArrived(bool serverUp, std::vector<audio::SourceInfo> sources, const std::string& error) {
  asking_ = false;
  serverState_->setText(serverUp ? QString()
                                 : QStringLiteral("Звуковой сервер не отвечает (%1): звук записан не будет.")
                                       .arg(QString::fromStdString(error)));
  serverState_->setVisible(!serverUp);
  if (sources == known_) return;  // the list as it shows is right; an open popup stays as it is
  known_ = std::move(sources);
  fillBox();
}

void SoundPage::choose(int index) {
  if (index < 0 || camera_->SessionBusy()) return;
  camera_->Settings.FSoundSource = audio::SourceChoice::parse(box_->itemData(index).toString().toStdString());
  restartMonitor();
}

void SoundPage::restartMonitor() {
  letMonitorGo();
  if (!isVisible() || camera_->SessionBusy()) return;
  if (camera_->Settings.FSoundSource.kind == audio::SourceKind::None || !camera_->services().audio) return;
  monitor_ = std::make_unique<capture::SoundLevelMonitor>(camera_->services().audio, camera_->Settings.FSoundSource);
}

// Destroying a monitor waits for its thread, which may be inside a
// connection attempt: the page's thread does that.
void SoundPage::letMonitorGo() {
  if (!monitor_) return;
  worker_->chore([monitor = std::shared_ptr<capture::SoundLevelMonitor>(std::move(monitor_))]() mutable {
    monitor.reset();
  });
}

void SoundPage::tick() {
  const bool fits = capture::SoundFitsTiming(camera_->Settings.FRecordInterval, camera_->Settings.FPlaybackRate);
  const bool busy = camera_->SessionBusy();
  box_->setEnabled(fits && !busy);
  hint_->setVisible(!fits);
  if (busy) letMonitorGo();  // the recording has the source now
  if (isVisible() && ++ticksSinceAsked_ >= kAskEveryTicks) askForSources();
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
  letMonitorGo();
}

}  // namespace lumora::ui
