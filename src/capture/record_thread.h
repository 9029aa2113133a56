// SPDX-License-Identifier: GPL-3.0-or-later
// The recording thread: runs one session of the camera and ends.
#pragma once

#include <QThread>

namespace lumora::capture {

class TScreenCamera;

class TRecordAVIThread : public QThread {
  Q_OBJECT
public:
  explicit TRecordAVIThread(TScreenCamera* camera);
  TScreenCamera* FCamera;

protected:
  void run() override;  // Execute
};

}  // namespace lumora::capture
