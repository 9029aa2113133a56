// SPDX-License-Identifier: GPL-3.0-or-later
// AVISaveV's work: streams read frame by frame and written into a new file,
// interleaved by time, with the progress in percent.
#include <algorithm>
#include <cctype>

#include "platform/vfw/streams.h"

namespace lumora::vfw::detail {

// Merges the packets of several streams into one file whose container follows the path's
// extension. saveStreams first collects each source's info and format, then creates the writer and
// adds the streams, and after that holds one pending packet per unfinished source, writing the
// earliest and refetching from the source it came from. The callback hears the percentage along
// the way and stops the save by returning nonzero.
const char* muxerForPath(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: "/a.mkv/clip" has no extension and gets
  // avi.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "avi";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "mkv" ? "matroska" : "avi";
}

namespace {

struct Source {
  std::shared_ptr<const StreamObject> stream;
  std::unique_ptr<PacketCursor> cursor;
  StreamInfo info;
  std::int64_t pos = 0;
  AVPacket* pkt = nullptr;
  bool done = false;
  std::int64_t length = 1;  // positions, for the progress
  std::int64_t reached = 0;
};

}  // namespace

HRESULT saveStreams(const std::string& path, AVISAVECALLBACK callback,
                    const std::vector<std::shared_ptr<const StreamObject>>& streams) {
  std::vector<Source> sources(streams.size());
  std::vector<StreamFormat> formats(streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    Source& s = sources[i];
    s.stream = streams[i];
    // Sources are checked before the writer is created, so an unreadable one ends the save before
    // the output is touched.
    if (!s.stream->readable()) return AVIERR_UNSUPPORTED;
    s.info = s.stream->info();
    s.length = std::max<std::int64_t>(1, s.info.length);
    const HRESULT r = s.stream->format(formats[i]);
    if (r != AVIERR_OK) return r;
  }

  AviWriter::Options options;
  options.muxer = muxerForPath(path);
  options.flushEachFrame = false;
  options.emptyFrames = std::string(options.muxer) == "avi";
  options.ioBufferSize = 4 << 20;
  std::unique_ptr<AviWriter> writer;
  HRESULT result = AviWriter::create(path, options, writer);
  if (result != AVIERR_OK) return result;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    int index = -1;
    StreamInfo info = sources[i].info;
    // The writer's copy starts at length zero; the source's own length stays in Source for the
    // progress.
    info.length = 0;
    result = writer->addStream(info, index);
    if (result == AVIERR_OK) result = writer->setFormat(index, formats[i]);
    if (result == AVIERR_OK) result = sources[i].stream->openCursor(sources[i].cursor);
    if (result != AVIERR_OK) {
      writer->finish();
      return result;
    }
  }

  std::int64_t total = 0;
  for (const Source& s : sources) total += s.length;
  int reported = 0;
  auto progress = [&](int percent) { return callback && callback(percent) != 0; };
  auto fetch = [&](Source& s) {
    bool end = false;
    const HRESULT r = s.cursor->next(s.pos, s.pkt, end);
    // Reaching the end marks the source done and still returns success, so the other streams go
    // on; an error also stops the main loop.
    if (r != AVIERR_OK || end) s.done = true;
    return r;
  };

  bool aborted = progress(0);
  for (Source& s : sources) {
    if (aborted || result != AVIERR_OK) break;
    result = fetch(s);
  }
  while (!aborted && result == AVIERR_OK) {
    // The stream whose next frame comes first in time.
    Source* next = nullptr;
    int nextIndex = -1;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      Source& s = sources[i];
      if (s.done) continue;
      // Positions are compared as times, in units of scale/rate seconds: frame 5 at 1/25 (0.2 s)
      // goes before frame 7 at 1/30 (0.233 s). On a tie the stream listed first wins.
      if (!next || av_compare_ts(s.pos, AVRational{static_cast<int>(s.info.scale), static_cast<int>(s.info.rate)},
                                 next->pos,
                                 AVRational{static_cast<int>(next->info.scale), static_cast<int>(next->info.rate)}) < 0) {
        next = &s;
        nextIndex = static_cast<int>(i);
      }
    }
    if (!next) break;
    result = writer->write(nextIndex, next->pos, next->pkt);
    if (result != AVIERR_OK) break;
    // Capped at the stated length, so a stream that runs longer cannot push the sum past the
    // total.
    next->reached = std::min(next->length, next->pos + 1);
    result = fetch(*next);
    std::int64_t done = 0;
    for (const Source& s : sources) done += s.reached;
    // With lengths 100 and 300, of which 50 and 150 are reached, this gives 200 * 100 / 400 = 50.
    // It stops at 99 because 100 is reported after the file is finished.
    const int percent = static_cast<int>(std::min<std::int64_t>(99, done * 100 / total));
    if (percent > reported) {
      reported = percent;
      aborted = progress(percent);
    }
  }

  // A stopped save still leaves a valid file of what was written.
  const HRESULT finished = writer->finish();
  if (aborted) return AVIERR_USERABORT;
  // An earlier read or write error takes precedence over the result of finishing.
  if (result == AVIERR_OK) result = finished;
  if (result == AVIERR_OK && progress(100)) return AVIERR_USERABORT;
  return result;
}

}  // namespace lumora::vfw::detail
