#include "app/display_loss.h"

#include <QString>
#include <QtGlobal>
#include <cstring>
#include <mutex>

namespace lumora::app {

namespace {

std::mutex gMutex;  // guards gRescue and gPrevious
std::function<void()> gRescue;
QtMessageHandler gPrevious = nullptr;
bool gInstalled = false;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  std::function<void()> rescue;
  QtMessageHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> g(gMutex);
    previous = gPrevious;
    if (IsDisplayLostMessage(message.toUtf8().constData())) rescue = gRescue;
  }
  if (rescue) rescue();  // ends the process
  if (previous != nullptr) previous(type, context, message);
}

}  // namespace

bool IsDisplayLostMessage(const char* message) {
  static constexpr const char kPrefix[] = "The X11 connection broke";
  return message != nullptr && std::strncmp(message, kPrefix, sizeof kPrefix - 1) == 0;
}

void OnDisplayLost(std::function<void()> rescue) {
  std::lock_guard<std::mutex> g(gMutex);
  gRescue = std::move(rescue);
  if (!gInstalled) {
    gPrevious = qInstallMessageHandler(&handler);
    gInstalled = true;
  }
}

}  // namespace lumora::app
