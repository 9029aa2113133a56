// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/system/control_channel.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/system/system.h"

namespace lumora::sys {

namespace {

// Carries one-word commands between processes over local sockets in a folder private to the user.
// The listening side works from Qt signals: it drops connections of other users, hands a
// recognised word to the callback and writes back a word for its result. The sending side lists
// the socket files, blocks on each in turn and folds the answers into one result. Both sides take
// the folder from the same function and the command words from the same table, so the two cannot
// drift apart.
constexpr int kConnectMs = 1000;
constexpr int kAnswerMs = 3000;
constexpr qint64 kLineMax = 64;
constexpr const char* kPrefix = "control-";

struct CommandWord {
  ControlCommand command;
  const char* word;
};
constexpr CommandWord kCommandWords[] = {{ControlCommand::Stop, "stop"},
                                         {ControlCommand::Discard, "discard"},
                                         {ControlCommand::Pause, "pause"},
                                         {ControlCommand::Resume, "resume"}};

const char* commandWord(ControlCommand c) {
  for (const CommandWord& w : kCommandWords) {
    if (w.command == c) return w.word;
  }
  return "";
}

const char* replyWord(ControlReply r) {
  switch (r) {
    case ControlReply::Done: return "done";
    case ControlReply::Already: return "already";
    case ControlReply::Idle: break;
  }
  return "idle";
}

// The connecting process's user, from the kernel.
bool sameUser(qintptr fd) {
  // The kernel recorded these credentials, so the peer cannot claim another user's; a failed
  // lookup counts as a stranger.
  struct ucred cred {};
  socklen_t len = sizeof cred;
  return getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// One line, without its end; empty when the peer sent none in time.
QByteArray readLine(QLocalSocket& s, int deadlineMs) {
  QByteArray line;
  while (!line.contains('\n') && line.size() <= kLineMax) {
    if (s.bytesAvailable() == 0 && !s.waitForReadyRead(deadlineMs)) return {};
    // Reads at most one byte past the limit in total: with 10 bytes held, up to 55 more. The loop
    // therefore ends at 65 bytes even without a newline.
    line += s.read(kLineMax + 1 - line.size());
  }
  // Without a newline indexOf gives -1 and left(-1) keeps the whole text, so an overlong line
  // comes back uncut and matches no answer word.
  return line.left(line.indexOf('\n'));
}

}  // namespace

std::string controlFolder(std::string& error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative path in the variable is ignored, as it would depend on the working directory; the
  // fallback carries the user id because /tmp is shared.
  const std::string folder = runtime != nullptr && runtime[0] == '/'
                                 ? std::string(runtime) + "/lumora-video"
                                 : "/tmp/lumora-video-" + std::to_string(getuid()) + "-control";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make " + folder + ": " + errnoText(errno);
    return {};
  }
  // Someone else's folder, or one others may write into, could let them
  // answer in our name or see our commands.
  struct stat st {};
  // lstat does not follow links, so a link planted under this name fails the folder test even if
  // it points to a folder of ours.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    error = folder + " is not a folder of this user's";
    return {};
  }
  // Any group or other bit counts: 0755 & 077 leaves 055 and is narrowed, 0700 leaves 0 and
  // passes.
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    error = "cannot make " + folder + " private: " + errnoText(errno);
    return {};
  }
  return folder;
}

ControlServer::ControlServer(std::function<ControlReply(ControlCommand)> onCommand) : onCommand_(std::move(onCommand)) {
  const std::string folder = controlFolder(error_);
  if (folder.empty()) return;
  path_ = folder + "/" + kPrefix + std::to_string(getpid());
  // A socket of a process that had our number before and did not end well.
  QLocalServer::removeServer(QString::fromStdString(path_));
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(QString::fromStdString(path_))) {
    error_ = "cannot listen on " + path_ + ": " + server->errorString().toStdString();
    return;
  }
  // Kept only once it listens, since ok() judges by this pointer.
  server_ = std::move(server);
  connect(server_.get(), &QLocalServer::newConnection, this, &ControlServer::serve);
}

ControlServer::~ControlServer() {
  if (server_) server_->close();  // removes the socket file
}

void ControlServer::serve() {
  while (QLocalSocket* s = server_->nextPendingConnection()) {
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    if (!sameUser(s->socketDescriptor())) {
      s->abort();
      continue;
    }
    // The command comes with the connection; it is read as it arrives, so
    // a client that says nothing never holds up the main thread.
    connect(s, &QLocalSocket::readyRead, this, [this, s] {
      // A command may arrive in pieces: wait for its newline, but drop a peer that has sent more
      // than 64 bytes without one.
      if (!s->canReadLine()) {
        if (s->bytesAvailable() > kLineMax) s->abort();
        return;
      }
      const QByteArray line = s->readLine(kLineMax).trimmed();
      // Stays the answer when the word is unknown or there is no callback.
      ControlReply reply = ControlReply::Idle;
      for (const CommandWord& w : kCommandWords) {
        if (line == w.word && onCommand_) reply = onCommand_(w.command);
      }
      s->write(replyWord(reply));
      s->write("\n");
      // Qt closes the socket after the pending reply is written; abort() would discard it.
      s->disconnectFromServer();
    });
  }
}

ControlAnswer sendControl(ControlCommand command, std::string& detail) {
  const std::string folder = controlFolder(detail);
  if (folder.empty()) return ControlAnswer::Failed;
  std::vector<std::string> sockets;
  // Names are collected before any connection is made, so the unlink below does not change the
  // folder while it is being listed.
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, kPrefix, std::strlen(kPrefix)) == 0) sockets.push_back(folder + "/" + e->d_name);
    }
    closedir(d);
  }
  bool anyRunning = false, anyDone = false, anyAlready = false;
  for (const std::string& path : sockets) {
    QLocalSocket s;
    s.connectToServer(QString::fromStdString(path));
    if (!s.waitForConnected(kConnectMs)) {
      // Nobody listens: a copy that ended without taking its socket away.
      if (s.error() == QLocalSocket::ConnectionRefusedError) unlink(path.c_str());
      continue;
    }
    anyRunning = true;
    s.write(commandWord(command));
    s.write("\n");
    s.waitForBytesWritten(kConnectMs);
    const QByteArray answer = readLine(s, kAnswerMs);
    if (answer == "done") anyDone = true;
    if (answer == "already") anyAlready = true;
  }
  // The strongest answer wins: idle, already and done from three copies give Done.
  if (anyDone) return ControlAnswer::Done;
  if (anyAlready) return ControlAnswer::Already;
  return anyRunning ? ControlAnswer::NoRecording : ControlAnswer::NoProgram;
}

}  // namespace lumora::sys
