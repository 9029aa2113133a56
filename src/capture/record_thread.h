// SPDX-License-Identifier: GPL-3.0-or-later
// The recording thread: runs one session of the camera and ends.
#pragma once

#include <QThread>
#include <cstdint>

namespace lumora::capture {

class TScreenCamera;

class TRecordAVIThread : public QThread {
  Q_OBJECT
public:
  enum class Work : std::uint8_t {
    Record,          // a session
    SaveDiscarded,   // the save of the take the last Esc threw away
  };
  explicit TRecordAVIThread(TScreenCamera* camera, Work work = Work::Record);
  TScreenCamera* FCamera;
  const Work FWork;

protected:
  void run() override;  // Execute
};

}  // namespace lumora::capture
