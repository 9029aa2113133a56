// SPDX-License-Identifier: GPL-3.0-or-later
// Reading AVI files back and saving them with AVISaveV: editable streams that
// outlive their file, copies that keep every frame's bytes, recompression,
// the progress callback, and the error codes of failures a test can provoke.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>

#include <functional>

#include "vfw_test_util.h"

namespace lumora::vfwtest {
namespace {

const FOURCC kMsvc = mmioFOURCC('M', 'S', 'V', 'C');

// A recording of `count` frames of 64x48 at `bits`, with a gap after the
// third frame.
std::vector<int> recordSample(const std::string& path, int bits = 16, int count = 12, FOURCC handler = kMsvc) {
  // Positions run 0, 1, 2, then jump to 5, so the file spans two more positions than it has
  // written frames: count 12 ends at position 13, and count 20 gives 22 positions. The tests below
  // rely on this when they expect 22 index entries or 12 header frames.
  std::vector<int> positions;
  Recording rec(path, makeDib(64, 48, bits, 0), handler, 10, 4);
  // EXPECT is used here and in the loop because ASSERT macros need a function that returns void.
  EXPECT_EQ(rec.result, AVIERR_OK) << rec.step;
  for (int i = 0, pos = 0; i < count; ++i, ++pos) {
    if (i == 3) pos += 2;
    EXPECT_EQ(rec.write(pos, makeDib(64, 48, bits, i)), AVIERR_OK);
    positions.push_back(pos);
  }
  return positions;
}

// The callback receives nothing but a percent, so its log and its abort threshold have to be
// globals. A test that passes recordProgress must clear the log and set g_abortAt before saving,
// or it would see values from an earlier save.
std::vector<int> g_progress;
int g_abortAt = -1;
std::int32_t recordProgress(std::int32_t percent) {
  g_progress.push_back(percent);
  // A non-zero answer asks the save to stop. With g_abortAt at -1 the answer is 0 for any percent;
  // with 50, the first call at 50 or more returns -1.
  return g_abortAt >= 0 && percent >= g_abortAt ? -1 : 0;
}

HRESULT save(const std::string& out, PAVISTREAM stream, AVISAVECALLBACK cb = nullptr) {
  // A null options pointer for the stream means no recompression, so the packets of the source are
  // copied as they are.
  AVICOMPRESSOPTIONS* none[2] = {nullptr, nullptr};
  PAVISTREAM streams[1] = {stream};
  return AVISaveV(out.c_str(), nullptr, cb, 1, streams, none);
}

// Saves an 8-bit recording with a gap and compares the copy with its source at three levels:
// packet checksums, packet listings and the raw index. The source is renamed between opening and
// saving, so later comparisons read it under its new name.
TEST(AviSave, CopyKeepsEveryFrameEmptyFramesAndKeyFlags) {
  TempDir dir;
  const std::string src = dir.file("~vstream.avi");
  const std::string out = dir.file("запись 17-05-2024.avi");  // names are UTF-8
  recordSample(src, 8, 20);
  PAVISTREAM editable = nullptr;
  ASSERT_EQ(openEditable(src, &editable), AVIERR_OK);
  // The editable stream needs neither the handles nor the name of its file.
  ASSERT_EQ(std::rename(src.c_str(), dir.file("moved.avi").c_str()), 0);
  AVISTREAMINFOA si{};
  ASSERT_EQ(AVIStreamInfoA(editable, &si, sizeof si), AVIERR_OK);
  EXPECT_EQ(si.fccType, streamtypeVIDEO);
  EXPECT_EQ(si.dwRate, 10u);
  EXPECT_EQ(si.dwScale, 1u);
  // Twenty written frames plus the two skipped positions make 22; the length counts positions, not
  // pictures.
  EXPECT_EQ(si.dwLength, 22u);
  EXPECT_EQ(si.rcFrame.right, 64);
  ASSERT_EQ(save(out, editable), AVIERR_OK);
  // A count of 0 shows that the save kept no reference to the stream.
  EXPECT_EQ(AVIStreamRelease(editable), 0u);

  const std::string moved = dir.file("moved.avi");
  EXPECT_EQ(packetChecksums(out), packetChecksums(moved));
  EXPECT_EQ(packets(out), packets(moved));
  // Packet listings leave out empty frames, so the index is compared as well: it has an entry for
  // each of the 22 positions, with its size and flags.
  const auto a = legacyIndex(readFile(moved));
  const auto b = legacyIndex(readFile(out));
  ASSERT_EQ(a.size(), 22u);
  // The sizes must match before the loop, which uses the same index into both lists.
  ASSERT_EQ(b.size(), a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].size, b[i].size) << i;
    EXPECT_EQ(a[i].flags, b[i].flags) << i;
  }
  auto p = probe(out);
  EXPECT_EQ(p["codec_name"], "msvideo1");
  EXPECT_EQ(p["nb_frames"], "22");
  // 22 positions at 10 per second last 2.2 seconds.
  EXPECT_EQ(p["duration"], "2.200000");
  // The palette of the 8-bit stream comes along.
  const auto src8 = readFile(moved), out8 = readFile(out);
  const std::string s1(src8.begin(), src8.end()), s2(out8.begin(), out8.end());
  // The compared span is 8 bytes of chunk name and size, a 40-byte BITMAPINFOHEADER and 256
  // palette entries of 4 bytes, 1024 in total. If a file had no strf chunk, find would return npos
  // and substr would throw, which fails the test.
  EXPECT_EQ(s1.substr(s1.find("strf"), 8 + 40 + 1024), s2.substr(s2.find("strf"), 8 + 40 + 1024));
}

TEST(AviSave, ProgressRunsFromZeroToHundredInOrder) {
  TempDir dir;
  const std::string src = dir.file("src.avi");
  recordSample(src, 16, 60);
  PAVISTREAM editable = nullptr;
  ASSERT_EQ(openEditable(src, &editable), AVIERR_OK);
  g_progress.clear();
  g_abortAt = -1;
  ASSERT_EQ(save(dir.file("out.avi"), editable, &recordProgress), AVIERR_OK);
  // At least three calls means something was reported between the 0 and the 100. It is an ASSERT
  // because front and back below need a list that is not empty.
  ASSERT_GE(g_progress.size(), 3u);
  EXPECT_EQ(g_progress.front(), 0);
  EXPECT_EQ(g_progress.back(), 100);
  // Repeated values pass, since is_sorted rejects a step backwards but not a standstill.
  EXPECT_TRUE(std::is_sorted(g_progress.begin(), g_progress.end()));
  EXPECT_GE(*std::min_element(g_progress.begin(), g_progress.end()), 0);
  AVIStreamRelease(editable);
}

// Aborts once at the very first report and once about halfway. In both cases the save must answer
// AVIERR_USERABORT and still leave a file whose header names the codec.
TEST(AviSave, AnAbortStopsTheSaveAndLeavesAValidFile) {
  TempDir dir;
  const std::string src = dir.file("src.avi");
  recordSample(src, 16, 60);
  PAVISTREAM editable = nullptr;
  ASSERT_EQ(openEditable(src, &editable), AVIERR_OK);
  struct Case {
    int abortAt;
    // The exact number of callback calls expected, where 0 means the number is not checked.
    std::size_t calls;
  };
  // A threshold of 0 is met by the first report, so exactly one call is expected. A threshold of
  // 50 is met after an unspecified number of reports.
  for (const Case c : {Case{0, 1}, Case{50, 0}}) {
    SCOPED_TRACE(c.abortAt);
    const std::string out = dir.file("abort" + std::to_string(c.abortAt) + ".avi");
    g_progress.clear();
    g_abortAt = c.abortAt;
    EXPECT_EQ(save(out, editable, &recordProgress), AVIERR_USERABORT);
    if (c.calls) {
      EXPECT_EQ(g_progress.size(), c.calls);
    }
    EXPECT_LT(g_progress.back(), 100);
    auto p = probe(out);
    EXPECT_EQ(p.count("error"), 0u);
    EXPECT_EQ(p["codec_name"], "msvideo1");
    // Empty frames do not appear as packets, so a complete save of this source would list 60. An
    // abort at half of its 62 positions should fall near 30, and the bounds of 10 and 60 leave
    // wide room around that.
    const auto frames = packets(out).size();
    if (c.abortAt == 0) {
      EXPECT_EQ(frames, 0u);
    } else {
      EXPECT_GT(frames, 10u);
      EXPECT_LT(frames, 60u);
    }
  }
  // The threshold is global, so it is switched off again for whatever test runs next.
  g_abortAt = -1;
  AVIStreamRelease(editable);
}

TEST(AviSave, RecompressesThroughEachInstalledCompressor) {
  TempDir dir;
  const std::string src = dir.file("src.avi");
  recordSample(src, 16, 10);
  // The reference is the source file as decoded, not the DIBs it was recorded from. Microsoft
  // Video 1 has already lost detail, and a lossless recompression can match only what it was
  // given.
  const auto source = decodeRgb(src, 64, 48);
  ASSERT_EQ(source.size(), 10u);
  struct Expect {
    const char* codec;
    bool lossless;
  };
  // Maps a handler code to the codec name ffprobe reports and to whether decoded pictures must
  // match exactly. A newly installed compressor needs an entry here, because the lookup below is
  // asserted.
  const std::map<std::string, Expect> codecs = {{"MSVC", {"msvideo1", false}}, {"ZMBV", {"zmbv", true}},
                                                {"FFV1", {"ffv1", true}},      {"MJPG", {"mjpeg", false}},
                                                {"H264", {"h264", false}},     {"FMP4", {"mpeg4", false}}};
  ICINFO info{};
  // Walks the installed video compressors by index until ICInfo answers false.
  for (std::uint32_t i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
    const std::string handler = fourccText(info.fccHandler);
    SCOPED_TRACE(handler);
    const auto want = codecs.find(handler);
    ASSERT_NE(want, codecs.end());
    PAVISTREAM editable = nullptr;
    ASSERT_EQ(openEditable(src, &editable), AVIERR_OK);
    const AVICOMPRESSOPTIONS o = compressOptions(info.fccHandler, 9000, 4);
    PAVISTREAM compressed = nullptr;
    // The compressed stream is layered on the editable one; the save then reads from this stream
    // and gets recompressed frames.
    ASSERT_EQ(AVIMakeCompressedStream(&compressed, editable, &o, nullptr), AVIERR_OK);
    const std::string out = dir.file("re-" + handler + ".avi");
    g_progress.clear();
    g_abortAt = -1;
    ASSERT_EQ(save(out, compressed, &recordProgress), AVIERR_OK);
    EXPECT_EQ(g_progress.back(), 100);
    AVIStreamRelease(compressed);
    AVIStreamRelease(editable);
    auto p = probe(out);
    EXPECT_EQ(p["codec_name"], want->second.codec);
    // The gap survives recompression: the header still counts 12 positions, while just the 10
    // written frames decode to pictures.
    EXPECT_EQ(p["nb_frames"], "12");
    EXPECT_EQ(p["r_frame_rate"], "10/1");
    const auto pictures = decodeRgb(out, 64, 48);
    ASSERT_EQ(pictures.size(), 10u);
    for (std::size_t f = 0; f < pictures.size(); ++f) {
      if (want->second.lossless) {
        EXPECT_EQ(pictures[f], source[f]) << f;
      } else {
        EXPECT_LT(meanAbsDiff(pictures[f], source[f]), 10.0) << f;
      }
    }
  }
}

// Here the options go straight to AVISaveV rather than through AVIMakeCompressedStream, and the
// source is itself compressed, so the save has to decode before it can encode.
TEST(AviSave, OptionsGivenToTheSaveRecompressToo) {
  TempDir dir;
  struct Case {
    const char* from;
    const char* to;
    const char* codec;
    double maxMeanDiff;  // against the source as ffmpeg decodes it
  };
  // Sources decoding to packed RGB (copied row by row) and to YUV (converted).
  for (const Case c : {Case{"FFV1", "ZMBV", "zmbv", 0.0}, Case{"MJPG", "FFV1", "ffv1", 3.0},
                       Case{"H264", "MSVC", "msvideo1", 10.0}}) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    // Builds the handler code from the first four characters, so the names in the table must have
    // at least four.
    const auto code = [](const char* s) { return mmioFOURCC(s[0], s[1], s[2], s[3]); };
    const std::string src = dir.file(std::string("src-") + c.from + ".avi");
    recordSample(src, 24, 6, code(c.from));
    PAVISTREAM editable = nullptr;
    ASSERT_EQ(openEditable(src, &editable), AVIERR_OK);
    AVICOMPRESSOPTIONS o = compressOptions(code(c.to));
    AVICOMPRESSOPTIONS* opts[1] = {&o};
    PAVISTREAM streams[1] = {editable};
    const std::string out = dir.file(std::string("out-") + c.to + ".avi");
    ASSERT_EQ(AVISaveV(out.c_str(), nullptr, nullptr, 1, streams, opts), AVIERR_OK);
    // The options structure is a local variable, so this call may release what the structure
    // refers to but not the structure itself.
    EXPECT_EQ(AVISaveOptionsFree(1, opts), AVIERR_OK);
    AVIStreamRelease(editable);
    EXPECT_EQ(probe(out)["codec_name"], c.codec);
    const auto before = decodeRgb(src, 64, 48), after = decodeRgb(out, 64, 48);
    ASSERT_EQ(before.size(), 6u);
    ASSERT_EQ(after.size(), 6u);
    // The comparison is LE rather than LT so that the limit of 0.0 can be met.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_LE(meanAbsDiff(after[i], before[i]), c.maxMeanDiff) << i;
  }
}

TEST(AviSave, TwoStreamsAndAMatroskaName) {
  TempDir dir;
  const std::string src = dir.file("src.avi");
  recordSample(src, 16, 8);
  PAVISTREAM editable = nullptr;
  ASSERT_EQ(openEditable(src, &editable), AVIERR_OK);
  // The same stream is given twice, and the output must hold two separate streams made from it.
  PAVISTREAM streams[2] = {editable, editable};
  const std::string two = dir.file("two.avi");
  ASSERT_EQ(AVISaveV(two.c_str(), nullptr, nullptr, 2, streams, nullptr), AVIERR_OK);
  EXPECT_EQ(run("ffprobe -v error -show_entries stream=index -of csv=p=0 " + quote(two)).out, "0\n1\n");
  // The upper-case extension shows that the container is chosen from the file name without regard
  // to case.
  const std::string mkv = dir.file("out.MKV");
  ASSERT_EQ(save(mkv, editable), AVIERR_OK);
  auto p = probe(mkv);
  EXPECT_EQ(p["format_name"], "matroska,webm");
  EXPECT_EQ(p["codec_name"], "msvideo1");
  EXPECT_EQ(packetChecksums(mkv).size() > 0, true);
  // Changing the container must not touch the pictures, so both files decode to identical frames.
  EXPECT_EQ(decodeRgb(mkv, 64, 48), decodeRgb(src, 64, 48));
  AVIStreamRelease(editable);
}

// ---- failures ----

TEST(AviErrors, OpeningForReading) {
  TempDir dir;
  PAVIFILE file = nullptr;
  EXPECT_EQ(AVIFileOpenA(&file, dir.file("none.avi").c_str(), OF_READ, nullptr), AVIERR_FILEOPEN);
  EXPECT_EQ(AVIFileOpenA(&file, dir.path().c_str(), OF_READ, nullptr), AVIERR_FILEOPEN);
  ASSERT_TRUE(writeFile(dir.file("text.avi"), std::vector<std::uint8_t>(5000, 'x')));
  EXPECT_EQ(AVIFileOpenA(&file, dir.file("text.avi").c_str(), OF_READ, nullptr), AVIERR_BADFORMAT);
  // Not a regular file: neither blocks nor passes.
  ASSERT_EQ(mkfifo(dir.file("pipe.avi").c_str(), 0600), 0);
  // Opening a FIFO with no process at the other end normally waits, so a regression here can show
  // up as a hanging test instead of a wrong code.
  EXPECT_EQ(AVIFileOpenA(&file, dir.file("pipe.avi").c_str(), OF_READ, nullptr), AVIERR_FILEOPEN);
  EXPECT_EQ(AVIFileOpenA(&file, dir.file("pipe.avi").c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_FILEOPEN);
  // An empty file can be opened but has no header, so the answer is AVIERR_BADFORMAT and not
  // AVIERR_FILEOPEN.
  ASSERT_TRUE(writeFile(dir.file("zero.avi"), {}));
  EXPECT_EQ(AVIFileOpenA(&file, dir.file("zero.avi").c_str(), OF_READ, nullptr), AVIERR_BADFORMAT);
  // A file cut inside its headers.
  recordSample(dir.file("good.avi"));
  auto bytes = readFile(dir.file("good.avi"));
  bytes.resize(300);
  ASSERT_TRUE(writeFile(dir.file("cut.avi"), bytes));
  EXPECT_EQ(AVIFileOpenA(&file, dir.file("cut.avi").c_str(), OF_READ, nullptr), AVIERR_BADFORMAT);
  // None of the failed opens above may leave a handle behind.
  EXPECT_EQ(file, nullptr);
  // A stream that is not there.
  ASSERT_EQ(AVIFileOpenA(&file, dir.file("good.avi").c_str(), OF_READ, nullptr), AVIERR_OK);
  PAVISTREAM s = nullptr;
  // Type 0 matches any stream type, so index 1 asks for a second stream in a file that has one.
  EXPECT_EQ(AVIFileGetStream(file, &s, 0, 1), AVIERR_NODATA);
  EXPECT_EQ(AVIFileGetStream(file, &s, streamtypeAUDIO, 0), AVIERR_NODATA);
  ASSERT_EQ(AVIFileGetStream(file, &s, streamtypeVIDEO, 0), AVIERR_OK);
  // A file being read takes no new streams and no frames.
  PAVISTREAM created = nullptr;
  const AVISTREAMINFOA si = videoHeader(8, 8, 10, 0);
  EXPECT_EQ(AVIFileCreateStreamA(file, &created, &si), AVIERR_READONLY);
  const Dib d = makeDib(64, 48, 16, 0);
  // Position 20 lies after the last recorded position, 13, so the position itself gives no reason
  // to refuse the write.
  EXPECT_EQ(AVIStreamWrite(s, 20, 1, d.bits.data(), 100, 0, nullptr, nullptr), AVIERR_READONLY);
  std::int32_t size = 0;
  // With a null buffer the call just reports the size needed; the second call passes that size,
  // 40, along with a real buffer.
  ASSERT_EQ(AVIStreamReadFormat(s, 0, nullptr, &size), AVIERR_OK);
  EXPECT_EQ(size, 40);
  BITMAPINFOHEADER h{};
  ASSERT_EQ(AVIStreamReadFormat(s, 0, &h, &size), AVIERR_OK);
  // The recording used the handler code MSVC, but the stored format carries CRAM as its
  // compression code.
  EXPECT_EQ(h.biCompression, mmioFOURCC('C', 'R', 'A', 'M'));
  EXPECT_EQ(h.biBitCount, 16);
  AVIStreamRelease(s);
  AVIFileRelease(file);
}

// Runs `body` as an unprivileged user: in a child process that drops root
// when the test runs as root (root passes every permission check), else in
// this process. Returns what body returned.
int asUnprivileged(const std::function<int()>& body) {
  // The result may travel through a process exit status, which keeps 8 bits, so body should return
  // a small number with 0 for success.
  if (geteuid() != 0) return body();
  const pid_t pid = fork();
  if (pid == 0) {
    // The group is dropped first, because after setuid the process no longer has the right to
    // change it. Status 99 marks a failed drop, so body never runs as root by mistake.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    // _exit skips exit handlers and the flushing of buffers copied from the parent, which could
    // otherwise print test output twice.
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 98 stands for a child that ended by a signal, such as a crash.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

TEST(AviErrors, FoldersAndFilesWithoutPermission) {
  TempDir dir;
  // Other users must be able to enter the folder; otherwise the calls below would fail on the
  // folder itself and not on the permissions being tested.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string locked = dir.file("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
  const std::string src = dir.file("private.avi");
  recordSample(src);
  ASSERT_EQ(chmod(src.c_str(), 0600), 0);
  // Mode 0600 is enough when root owns the file and the child is another user. Without root the
  // test process is the owner and could still read it, so all permission bits are removed.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(src.c_str(), 0), 0);
  }
  PAVISTREAM editable = nullptr;
  {
    const std::string readable = dir.file("open.avi");
    recordSample(readable);
    ASSERT_EQ(chmod(readable.c_str(), 0644), 0);
    // The stream is opened before privileges are dropped, so the save in the child can fail only
    // because of its target folder.
    ASSERT_EQ(openEditable(readable, &editable), AVIERR_OK);
  }
  const int r = asUnprivileged([&] {
    // A failed expectation inside a forked child would not reach the parent's test result, so
    // mismatches are counted and the count is returned.
    int fails = 0;
    PAVIFILE f = nullptr;
    fails += AVIFileOpenA(&f, (locked + "/new.avi").c_str(), OF_WRITE | OF_CREATE, nullptr) != AVIERR_FILEOPEN;
    fails += AVIFileOpenA(&f, src.c_str(), OF_READ, nullptr) != AVIERR_FILEOPEN;
    fails += save(locked + "/saved.avi", editable) != AVIERR_FILEOPEN;
    return fails;
  });
  EXPECT_EQ(r, 0);
  AVIStreamRelease(editable);
  chmod(locked.c_str(), 0755);
}

// A small file system that fills up: a 2 MB tmpfs (needs the right to mount;
// skipped without it).
class SmallDisk {
public:
  SmallDisk() {
    if (dir_.path().empty()) return;
    // Mounting needs administrative rights. A failure is remembered instead of reported, and the
    // test asks mounted() whether it can run.
    mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=2m") == 0;
  }
  ~SmallDisk() {
    // MNT_DETACH lets the unmount succeed even while a file on it is still open. The destructor
    // body runs before dir_ is destroyed, so the folder is no longer a mount point when its turn
    // comes.
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::string file(const std::string& name) const { return dir_.file(name); }

private:
  TempDir dir_;
  bool mounted_ = false;
};

TEST(AviErrors, AFullDiskFailsTheWriteAndKeepsAValidFile) {
  SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  struct Case {
    FOURCC handler;
    const char* codec;
  };
  for (const Case c : {Case{0, "rawvideo"}, Case{mmioFOURCC('F', 'F', 'V', '1'), "ffv1"}}) {
    SCOPED_TRACE(c.codec);
    const std::string path = disk.file(std::string("full-") + c.codec + ".avi");
    const std::string ballast = disk.file("ballast");
    // The ballast takes 256 KiB of the 2 MB. Deleting it later frees space at a chosen moment,
    // without touching the file being recorded.
    ASSERT_TRUE(writeFile(ballast, std::vector<std::uint8_t>(256 * 1024, 1)));
    int written = 0;
    HRESULT failure = AVIERR_OK;
    std::vector<Dib> late;
    {
      Recording rec(path, makeDib(96, 64, 24, 0, true), c.handler, 10, 8);
      ASSERT_EQ(rec.result, AVIERR_OK) << rec.step;
      // An uncompressed frame is 96 x 64 x 3 = 18432 bytes, so 400 of them would need about 7.4 MB
      // and the disk fills long before the loop ends.
      for (int i = 0; i < 400; ++i) {
        failure = rec.write(i, makeDib(96, 64, 24, i, true));
        if (failure != AVIERR_OK) break;
        ++written;
      }
      ASSERT_EQ(failure, AVIERR_FILEWRITE);
      ASSERT_GT(written, 20);
      // Still full: the next write fails at once, too.
      EXPECT_EQ(rec.write(written + 1, makeDib(96, 64, 24, 0, true)), AVIERR_FILEWRITE);
      // With room again, writing goes on; the first frame after the lost
      // ones stands on its own (a key frame).
      ASSERT_EQ(std::remove(ballast.c_str()), 0);
      // Positions 0 to written - 1 succeeded, while written and written + 1 were lost, so the late
      // frames go to written + 2 and written + 3.
      for (int i = 0; i < 2; ++i) {
        late.push_back(makeDib(96, 64, 24, 1000 + i, true));
        EXPECT_EQ(rec.write(written + 2 + i, late.back()), AVIERR_OK);
      }
    }
    auto p = probe(path);
    EXPECT_EQ(p["codec_name"], c.codec);
    // The header counts positions, including the two lost ones. If 90 writes succeed, the last
    // late frame sits at position 93 and the count is 94, while 92 packets hold data.
    EXPECT_EQ(p["nb_frames"], std::to_string(written + 4));
    ASSERT_EQ(p["key_frames"].size(), static_cast<std::size_t>(written + 2));
    // Index written is the first late frame, because the lost frames have no packets.
    EXPECT_EQ(p["key_frames"][static_cast<std::size_t>(written)], 'K');
    std::string errors;
    const auto pictures = decodeRgb(path, 96, 64, false, &errors);
    ASSERT_EQ(pictures.size(), static_cast<std::size_t>(written + 2));
    EXPECT_EQ(errors, "");
    EXPECT_EQ(pictures[static_cast<std::size_t>(written)], late[0].rgb());
    EXPECT_EQ(pictures[static_cast<std::size_t>(written) + 1], late[1].rgb());
    // Makes the disk empty again for the next case and for the save below.
    std::remove(path.c_str());
  }

  // A save onto the full disk.
  TempDir dir;
  const std::string src = dir.file("src.avi");
  {
    Recording rec(src, makeDib(96, 64, 24, 0, true), 0);
    // 200 frames of 18432 bytes are about 3.7 MB, more than the small disk holds, so the source is
    // kept in an ordinary temporary folder.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(rec.write(i, makeDib(96, 64, 24, i, true)), AVIERR_OK);
  }
  PAVISTREAM editable = nullptr;
  ASSERT_EQ(openEditable(src, &editable), AVIERR_OK);
  const std::string out = disk.file("saved.avi");
  EXPECT_EQ(save(out, editable), AVIERR_FILEWRITE);
  AVIStreamRelease(editable);
  auto p = probe(out);
  EXPECT_EQ(p["codec_name"], "rawvideo");
  const auto frames = packets(out).size();
  EXPECT_GT(frames, 20u);
  EXPECT_LT(frames, 200u);
  // The source has no gaps, so the header's frame count must equal the number of packets that
  // reached the disk.
  EXPECT_EQ(p["nb_frames"], std::to_string(frames));
}

TEST(AviErrors, SavingFailures) {
  TempDir dir;
  const std::string src = dir.file("src.avi");
  recordSample(src);
  PAVISTREAM editable = nullptr;
  ASSERT_EQ(openEditable(src, &editable), AVIERR_OK);
  EXPECT_EQ(save(dir.file("no/such/folder.avi"), editable), AVIERR_FILEOPEN);
  EXPECT_EQ(save(dir.path(), editable), AVIERR_FILEOPEN);
  PAVISTREAM compressed = nullptr;
  AVICOMPRESSOPTIONS o = compressOptions(mmioFOURCC('N', 'O', 'N', 'E'));
  EXPECT_EQ(AVIMakeCompressedStream(&compressed, editable, &o, nullptr), AVIERR_NOCOMPRESSOR);
  // Microsoft Video 1 takes no 66x48 frames.
  const std::string odd = dir.file("odd.avi");
  {
    Recording rec(odd, makeDib(66, 48, 24, 0), 0);
    ASSERT_EQ(rec.write(0, makeDib(66, 48, 24, 0), AVIIF_KEYFRAME), AVIERR_OK);
  }
  PAVISTREAM oddStream = nullptr;
  ASSERT_EQ(openEditable(odd, &oddStream), AVIERR_OK);
  o = compressOptions(kMsvc);
  // The editable stream already has a format, so an unsuitable width is refused here at once. On a
  // newly created stream the same refusal comes from AVIStreamSetFormat.
  EXPECT_EQ(AVIMakeCompressedStream(&compressed, oddStream, &o, nullptr), AVIERR_BADFORMAT);
  EXPECT_EQ(compressed, nullptr);
  PAVISTREAM none[1] = {nullptr};
  EXPECT_EQ(AVISaveV(dir.file("x.avi").c_str(), nullptr, nullptr, 1, none, nullptr), AVIERR_BADHANDLE);
  // The array still holds the null stream, yet the answer is AVIERR_BADPARAM: the count of 0 is
  // judged before the handles.
  EXPECT_EQ(AVISaveV(dir.file("x.avi").c_str(), nullptr, nullptr, 0, none, nullptr), AVIERR_BADPARAM);
  AVIStreamRelease(oddStream);
  AVIStreamRelease(editable);
}

}  // namespace
}  // namespace lumora::vfwtest
