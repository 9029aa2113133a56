// SPDX-License-Identifier: GPL-3.0-or-later
// bench_save [folder] [megabytes]
//
// Makes an AVI of at least 1 GB of frames (uncompressed 1280x720 at 24 bits,
// written through the AVIFile calls), then times, in the same run and on the
// same file:
//   ours    AVISaveV copying its editable stream (no recompression),
//   dd      dd bs=8M of the file (a plain copy through user space),
//   ffmpeg  ffmpeg -i F -c copy,
// each flushed to disk (fsync) and each repeated; the best of the runs
// counts. It also checks that the copies are AVIs that ffprobe reads with
// every frame. Then, on an MJPEG recording of the same size, the save into
// MP4 (index in front) and into Matroska against `ffmpeg -c copy` into the
// same type, each checked for every frame. The last line is
//   save_vs_dd <dd's time / ours> save_vs_ffmpeg <ffmpeg's time / ours>
//   mp4_vs_ffmpeg <ffmpeg's / ours> mkv_vs_ffmpeg <ffmpeg's / ours> load <1-minute load average>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/convert.h"
#include "platform/vfw/avifile.h"
#include "platform/vfw/ffutil.h"
#include "support/media.h"
#include "support/process.h"
#include "support/temp_dir.h"

using namespace lumora::vfw;
using lumora::testing::quote;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kRate = 25;
constexpr int kRuns = 3;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool fsyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

long long fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::int32_t noProgress(std::int32_t) { return 0; }

// Writes `frames` uncompressed frames; a few distinct pictures in turn.
bool makeSource(const std::string& path, int frames) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = kWidth;
  h.biHeight = kHeight;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = BI_RGB;
  const std::size_t stride = ((kWidth * 24 + 31) / 32) * 4;
  h.biSizeImage = static_cast<std::uint32_t>(stride * kHeight);
  std::vector<std::vector<std::uint8_t>> pictures(4, std::vector<std::uint8_t>(h.biSizeImage));
  std::uint32_t seed = 12345;
  for (auto& p : pictures) {
    for (auto& b : p) {
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(seed >> 24);
    }
  }
  PAVIFILE file = nullptr;
  if (AVIFileOpenA(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr) != AVIERR_OK) return false;
  AVISTREAMINFOA si{};
  si.fccType = streamtypeVIDEO;
  si.dwScale = 1;
  si.dwRate = kRate;
  si.dwSuggestedBufferSize = h.biSizeImage;
  si.rcFrame = RECT{0, 0, kWidth, kHeight};
  PAVISTREAM s = nullptr;
  bool ok = AVIFileCreateStreamA(file, &s, &si) == AVIERR_OK &&
            AVIStreamSetFormat(s, 0, &h, sizeof h) == AVIERR_OK;
  for (int i = 0; ok && i < frames; ++i) {
    const auto& p = pictures[static_cast<std::size_t>(i) % pictures.size()];
    ok = AVIStreamWrite(s, i, 1, p.data(), static_cast<std::int32_t>(p.size()), AVIIF_KEYFRAME, nullptr, nullptr) ==
         AVIERR_OK;
  }
  if (s) AVIStreamRelease(s);
  AVIFileRelease(file);
  return ok && fsyncFile(path);
}

double timeOurs(const std::string& src, const std::string& out) {
  const double t0 = now();
  PAVIFILE file = nullptr;
  if (AVIFileOpenA(&file, src.c_str(), OF_READ, nullptr) != AVIERR_OK) return -1;
  PAVISTREAM source = nullptr, editable = nullptr;
  HRESULT r = AVIFileGetStream(file, &source, 0, 0);
  if (r == AVIERR_OK) r = CreateEditableStream(&editable, source);
  if (source) AVIStreamRelease(source);
  AVIFileRelease(file);
  if (r != AVIERR_OK) return -1;
  AVICOMPRESSOPTIONS* none[1] = {nullptr};
  r = AVISaveV(out.c_str(), nullptr, &noProgress, 1, &editable, none);
  AVIStreamRelease(editable);
  if (r != AVIERR_OK || !fsyncFile(out)) return -1;
  return now() - t0;
}

// One JPEG of random pixels, as the recorder's MJPEG compressor makes them.
std::vector<std::uint8_t> noiseJpeg(std::uint32_t seed) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  detail::CodecCtxPtr c(codec ? avcodec_alloc_context3(codec) : nullptr);
  detail::FramePtr f(av_frame_alloc());
  detail::PacketPtr p(av_packet_alloc());
  if (!c || !f || !p) return {};
  c->width = kWidth;
  c->height = kHeight;
  c->pix_fmt = AV_PIX_FMT_YUVJ420P;
  c->time_base = AVRational{1, kRate};
  c->flags |= AV_CODEC_FLAG_QSCALE;
  f->format = c->pix_fmt;
  f->width = kWidth;
  f->height = kHeight;
  f->quality = FF_QP2LAMBDA * 3;
  if (avcodec_open2(c.get(), codec, nullptr) < 0 || av_frame_get_buffer(f.get(), 0) < 0) return {};
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane ? kHeight / 2 : kHeight;
    for (int i = 0; i < rows * f->linesize[plane]; ++i) {
      seed = seed * 1664525u + 1013904223u;
      f->data[plane][i] = static_cast<std::uint8_t>(seed >> 24);
    }
  }
  if (avcodec_send_frame(c.get(), f.get()) < 0 || avcodec_send_frame(c.get(), nullptr) < 0 ||
      avcodec_receive_packet(c.get(), p.get()) < 0) {
    return {};
  }
  return std::vector<std::uint8_t>(p->data, p->data + p->size);
}

// An MJPEG AVI of at least `megabytes`; returns its frame count, 0 on a
// failure.
int makeMjpegSource(const std::string& path, long long megabytes) {
  std::vector<std::vector<std::uint8_t>> pictures;
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) pictures.push_back(noiseJpeg(seed));
  for (const auto& p : pictures) {
    if (p.empty()) return 0;
  }
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = kWidth;
  h.biHeight = kHeight;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = mmioFOURCC('M', 'J', 'P', 'G');
  h.biSizeImage = static_cast<std::uint32_t>(pictures[0].size());
  PAVIFILE file = nullptr;
  if (AVIFileOpenA(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr) != AVIERR_OK) return 0;
  AVISTREAMINFOA si{};
  si.fccType = streamtypeVIDEO;
  si.fccHandler = h.biCompression;
  si.dwScale = 1;
  si.dwRate = kRate;
  si.rcFrame = RECT{0, 0, kWidth, kHeight};
  PAVISTREAM s = nullptr;
  bool ok = AVIFileCreateStreamA(file, &s, &si) == AVIERR_OK && AVIStreamSetFormat(s, 0, &h, sizeof h) == AVIERR_OK;
  int frames = 0;
  for (long long bytes = 0; ok && bytes < (megabytes << 20); ++frames) {
    const auto& p = pictures[static_cast<std::size_t>(frames) % pictures.size()];
    ok = AVIStreamWrite(s, frames, 1, p.data(), static_cast<std::int32_t>(p.size()), AVIIF_KEYFRAME, nullptr,
                        nullptr) == AVIERR_OK;
    bytes += static_cast<long long>(p.size());
  }
  if (s) AVIStreamRelease(s);
  AVIFileRelease(file);
  return ok && fsyncFile(path) ? frames : 0;
}

double timeConvert(const std::string& src, const std::string& out, lumora::platform::media::TOutputFormat format) {
  const double t0 = now();
  lumora::platform::media::ConvertJob job;
  job.video = src;
  job.output = out;
  job.format = format;
  std::string detail;
  if (lumora::platform::media::convertRecording(job, nullptr, detail) != lumora::platform::media::ConvertResult::Done) {
    std::fprintf(stderr, "%s: %s\n", out.c_str(), detail.c_str());
    return -1;
  }
  if (!fsyncFile(out)) return -1;
  return now() - t0;
}

// The video packets ffprobe counts in `file`.
std::string packetsIn(const std::string& file) {
  return lumora::testing::ffprobe(file, "stream=nb_read_packets", "-select_streams v:0 -count_packets")
      .first("stream")
      .text("nb_read_packets");
}

double best(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

double timeCommand(const std::string& cmd, const std::string& out) {
  const double t0 = now();
  if (!lumora::testing::run(cmd).ok() || !fsyncFile(out)) return -1;
  return now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/var/tmp");
  const long long megabytes = argc > 2 ? std::atoll(argv[2]) : 1100;
  // Removed at the end, whatever happens.
  const lumora::testing::TempDir temp(folder.c_str());
  const std::string& dir = temp.path();
  if (!temp.ok() || dir.rfind(folder + "/", 0) != 0) {
    std::fprintf(stderr, "cannot make a folder in %s\n", folder.c_str());
    return 1;
  }
  const std::string src = dir + "/source.avi";
  const std::string ours = dir + "/ours.avi";
  const std::string ddOut = dir + "/dd.avi";
  const std::string ffOut = dir + "/ffmpeg.avi";
  AVIFileInit();

  const std::size_t frameBytes = static_cast<std::size_t>(((kWidth * 24 + 31) / 32) * 4) * kHeight;
  const int frames = static_cast<int>((megabytes << 20) / static_cast<long long>(frameBytes)) + 1;
  std::printf("making %d frames of %dx%d (%.0f MB) in %s\n", frames, kWidth, kHeight,
              static_cast<double>(frames) * static_cast<double>(frameBytes) / 1048576.0, dir.c_str());
  const double t0 = now();
  if (!makeSource(src, frames)) {
    std::fprintf(stderr, "cannot make the source file\n");
    return 1;
  }
  std::printf("source: %lld bytes, written in %.2f s\n", fileSize(src), now() - t0);

  // Every copy starts from the same state: the source read once into the
  // page cache, nothing left to write back (sync also settles the freeing
  // of the previous run's files).
  lumora::testing::run("cat " + quote(src) + " > /dev/null");
  std::vector<double> tOurs, tDd, tFf;
  for (int run = 0; run < kRuns; ++run) {
    ::sync();
    const double a = timeOurs(src, ours);
    ::sync();
    const double b = timeCommand("dd if=" + quote(src) + " of=" + quote(ddOut) + " bs=8M status=none", ddOut);
    ::sync();
    const double c = timeCommand("ffmpeg -v error -nostdin -y -i " + quote(src) + " -c copy " + quote(ffOut), ffOut);
    std::printf("run %d: ours %.3f s  dd %.3f s  ffmpeg %.3f s\n", run + 1, a, b, c);
    if (a < 0 || b < 0 || c < 0) {
      std::fprintf(stderr, "a copy failed\n");
      return 1;
    }
    tOurs.push_back(a);
    tDd.push_back(b);
    tFf.push_back(c);
    if (run + 1 < kRuns) {
      std::remove(ours.c_str());
      std::remove(ddOut.c_str());
      std::remove(ffOut.c_str());
    }
  }

  // The copies are AVIs with every frame (OpenDML beyond 1 GB).
  const auto stream = lumora::testing::ffprobe(ours, "stream=nb_frames,nb_read_packets", "-select_streams v:0 -count_packets")
                          .first("stream");
  const std::string count = stream.text("nb_frames") + "," + stream.text("nb_read_packets");
  std::printf("ours: %lld bytes, ffprobe nb_frames,packets = %s (expected %d)\n", fileSize(ours), count.c_str(),
              frames);
  const bool valid = count == std::to_string(frames) + "," + std::to_string(frames);
  if (!valid) {
    std::fprintf(stderr, "the saved file does not hold every frame\n");
    return 1;
  }
  const double ours_ = best(tOurs);
  const double dd_ = best(tDd);
  const double ff_ = best(tFf);
  std::printf("best: ours %.3f s  dd %.3f s  ffmpeg %.3f s\n", ours_, dd_, ff_);
  for (const std::string& f : {src, ours, ddOut, ffOut}) std::remove(f.c_str());

  // MP4 and Matroska take the recording's packets as they are: an MJPEG
  // recording, which both carry.
  using lumora::platform::media::TOutputFormat;
  const std::string mjpeg = dir + "/source-mjpeg.avi";
  const int mjpegFrames = makeMjpegSource(mjpeg, megabytes);
  if (mjpegFrames == 0) {
    std::fprintf(stderr, "cannot make the MJPEG source file\n");
    return 1;
  }
  std::printf("MJPEG source: %d frames, %lld bytes\n", mjpegFrames, fileSize(mjpeg));
  lumora::testing::run("cat " + quote(mjpeg) + " > /dev/null");
  struct Column {
    const char* name;
    TOutputFormat format;
    const char* ffmpegArgs;
    std::vector<double> ours, ffmpeg;
  };
  Column columns[] = {{"mp4", TOutputFormat::Mp4, "-c copy -movflags +faststart", {}, {}},
                      {"mkv", TOutputFormat::Matroska, "-c copy", {}, {}}};
  for (Column& c : columns) {
    const std::string mine = dir + "/ours." + c.name, theirs = dir + "/ffmpeg." + c.name;
    for (int run = 0; run < kRuns; ++run) {
      std::remove(mine.c_str());
      std::remove(theirs.c_str());
      ::sync();
      const double a = timeConvert(mjpeg, mine, c.format);
      ::sync();
      const double b = timeCommand("ffmpeg -v error -nostdin -y -i " + quote(mjpeg) + " " + c.ffmpegArgs + " " + quote(theirs),
                                   theirs);
      std::printf("%s run %d: ours %.3f s  ffmpeg %.3f s\n", c.name, run + 1, a, b);
      if (a < 0 || b < 0) {
        std::fprintf(stderr, "a %s save failed\n", c.name);
        return 1;
      }
      c.ours.push_back(a);
      c.ffmpeg.push_back(b);
    }
    const std::string packets = packetsIn(mine);
    std::printf("ours.%s: %lld bytes, %s packets (expected %d)\n", c.name, fileSize(mine), packets.c_str(), mjpegFrames);
    if (packets != std::to_string(mjpegFrames)) {
      std::fprintf(stderr, "the %s file does not hold every frame\n", c.name);
      return 1;
    }
    std::remove(mine.c_str());
    std::remove(theirs.c_str());
  }
  double load = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  std::printf("save_vs_dd %.3f save_vs_ffmpeg %.3f mp4_vs_ffmpeg %.3f mkv_vs_ffmpeg %.3f load %.2f\n", dd_ / ours_,
              ff_ / ours_, best(columns[0].ffmpeg) / best(columns[0].ours),
              best(columns[1].ffmpeg) / best(columns[1].ours), load);
  return 0;
}
