// SPDX-License-Identifier: GPL-3.0-or-later
// The compressor catalogue: the installed compressors in their order, their
// information records, the compress query at every depth, installing and
// removing compressors, the configuration dialogs, and an AVI recorded
// through each compressor as ffprobe and ffmpeg read it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>
#include <set>

#include "platform/vfw/config_dialog.h"
#include "platform/vfw/dib.h"
#include "platform/vfw/drivers.h"
#include "vfw_test_util.h"

namespace lumora::vfwtest {
namespace {

// Puts the compressor catalogue through its own calls and, where it can, checks the answers
// against the ffmpeg and ffprobe commands, which know nothing of this program. A table links
// handler codes to the names those tools use and to the traits the tests expect; the tests walk
// the catalogue and look up a row by handler. Test frames go in as packed DIBs, and recordings are
// closed before ffprobe or ffmpeg reads them. Installing, removing and configuring compressors
// change state shared by the whole process, so the order of calls within a test matters.
struct Known {
  const char* handler;
  const char* encoder;  // libavcodec's name; empty for our own
  const char* codec;    // as ffprobe names it
  bool lossless;
  bool evenOnly;
  bool intraOnly;
};
// The rows stand in catalogue order, because the default order test builds its expected list by
// walking them. Tests that look up a row fail on a listed compressor that has none, so a new
// compressor needs a row here, in its place. MSVC leaves the encoder empty, which marks it as
// having no ffmpeg encoder to compare with.
const Known kKnown[] = {
    {"MSVC", "", "msvideo1", false, false, false},   {"ZMBV", "zmbv", "zmbv", true, false, false},
    {"FFV1", "ffv1", "ffv1", true, false, false},    {"MJPG", "mjpeg", "mjpeg", false, false, true},
    {"H264", "libx264", "h264", false, true, false}, {"FMP4", "mpeg4", "mpeg4", false, true, false},
};

// The status is that of grep, the last command in the pipe: 0 when the name was found. Matching
// whole words keeps libx264 from being satisfied by libx264rgb. If ffmpeg cannot run, grep finds
// nothing and the encoder counts as absent.
bool encoderPresent(const std::string& name) {
  return run("ffmpeg -hide_banner -encoders | grep -qw " + name).status == 0;
}

// Asks for index 0, 1, 2 and so on until ICInfo answers false, so a position in the result is also
// the catalogue index.
std::vector<ICINFO> installed() {
  std::vector<ICINFO> list;
  ICINFO info{};
  for (std::uint32_t i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) list.push_back(info);
  return list;
}

class Catalogue : public ::testing::Test {
protected:
  // The reset before gives a test the default list whatever ran earlier; the one after keeps a
  // test's own compressors from reaching tests that do not use this fixture.
  void SetUp() override { ICResetCatalogue(); }
  void TearDown() override { ICResetCatalogue(); }
};

TEST_F(Catalogue, DefaultOrderNamesAndDescriptions) {
  const auto list = installed();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(fourccText(list[0].fccHandler), "MSVC");
  EXPECT_EQ(utf8(list[0].szDescription, 128), "Microsoft Video 1");
  // The libavcodec ones present at run time, in a fixed order.
  std::vector<std::string> expected = {"MSVC"};
  // MSVC is already in the list and its empty encoder name skips it here, so it is neither added
  // twice nor searched for in ffmpeg.
  for (const Known& k : kKnown) {
    if (*k.encoder && encoderPresent(k.encoder)) expected.push_back(k.handler);
  }
  std::vector<std::string> got;
  for (const ICINFO& i : list) {
    got.push_back(fourccText(i.fccHandler));
    EXPECT_EQ(i.fccType, ICTYPE_VIDEO);
    EXPECT_EQ(i.dwSize, sizeof(ICINFO));
    const std::string name = utf8(i.szName, 16);
    EXPECT_FALSE(name.empty());
    // Fewer than 16 leaves room for the terminating zero in the 16-unit field.
    EXPECT_LT(name.size(), 16u);
    EXPECT_FALSE(utf8(i.szDescription, 128).empty());
  }
  EXPECT_EQ(got, expected);
  ICINFO past{};
  // The first index past the end must answer false: installed() relies on that to stop. A type
  // other than video has no entries, while a type of zero matches without regard to type.
  EXPECT_FALSE(ICInfo(ICTYPE_VIDEO, static_cast<std::uint32_t>(list.size()), &past));
  EXPECT_FALSE(ICInfo(mmioFOURCC('a', 'u', 'd', 'c'), 0, &past));
  EXPECT_TRUE(ICInfo(0, 0, &past));
}

TEST_F(Catalogue, OpenGetInfoAndClose) {
  // Opened in lower case on purpose: the lookup ignores case, and the record still gives the code
  // in upper case.
  HIC hic = ICOpen(ICTYPE_VIDEO, mmioFOURCC('m', 's', 'v', 'c'), ICMODE_QUERY);
  ASSERT_NE(hic, nullptr);
  ICINFO info{};
  EXPECT_EQ(ICGetInfo(hic, &info, sizeof info), static_cast<LRESULT>(sizeof info));
  EXPECT_EQ(utf8(info.szName, 16), "MSVC");
  EXPECT_EQ(utf8(info.szDescription, 128), "Microsoft Video 1");
  ICINFO part{};
  // Twelve bytes cover the first three 4-byte fields, ending with fccHandler. The call returns the
  // number of bytes copied, and dwFlags, the fourth field, keeps the zero it was initialised with.
  EXPECT_EQ(ICGetInfo(hic, &part, 12), 12);
  EXPECT_EQ(part.fccHandler, mmioFOURCC('M', 'S', 'V', 'C'));
  EXPECT_EQ(part.dwFlags, 0u);  // past the 12 bytes asked for
  EXPECT_EQ(ICClose(hic), ICERR_OK);
  EXPECT_EQ(ICOpen(ICTYPE_VIDEO, mmioFOURCC('N', 'O', 'N', 'E'), ICMODE_QUERY), nullptr);
  EXPECT_EQ(ICSendMessage(nullptr, ICM_COMPRESS_QUERY, 0, 0), ICERR_BADHANDLE);
}

TEST_F(Catalogue, CompressQueryAnswersTruthfully) {
  for (const ICINFO& info : installed()) {
    const std::string handler = fourccText(info.fccHandler);
    SCOPED_TRACE(handler);
    const Known* known = nullptr;
    for (const Known& k : kKnown) {
      if (handler == k.handler) known = &k;
    }
    ASSERT_NE(known, nullptr);
    HIC hic = ICOpen(info.fccType, info.fccHandler, ICMODE_QUERY);
    ASSERT_NE(hic, nullptr);
    for (int bits : {8, 16, 24, 32}) {
      SCOPED_TRACE(bits);
      const Dib even = makeDib(88, 72, bits, 0);  // the catalogue's test frame
      // The last argument is the output format; zero asks whether the input can be compressed at
      // all.
      EXPECT_EQ(ICSendMessage(hic, ICM_COMPRESS_QUERY, reinterpret_cast<std::intptr_t>(even.format.data()), 0),
                ICERR_OK);
      const Dib odd = makeDib(89, 71, bits, 0);
      const bool oddAccepted =
          ICSendMessage(hic, ICM_COMPRESS_QUERY, reinterpret_cast<std::intptr_t>(odd.format.data()), 0) == ICERR_OK;
      // MSVC is named apart because it codes blocks of 4x4 pixels, and 89x71 is a multiple of 4 in
      // neither direction. So ZMBV, FFV1 and MJPG must accept this frame, while H264, FMP4 and
      // MSVC must refuse it.
      EXPECT_EQ(oddAccepted, !known->evenOnly && handler != "MSVC");
    }
    // Not a depth of a packed DIB these take.
    Dib four = makeDib(88, 72, 24, 0);
    // Only the depth field changes, so a refusal here can come from nothing but the depth.
    reinterpret_cast<BITMAPINFOHEADER*>(four.format.data())->biBitCount = 4;
    EXPECT_NE(ICSendMessage(hic, ICM_COMPRESS_QUERY, reinterpret_cast<std::intptr_t>(four.format.data()), 0), ICERR_OK);
    // The output format it would make, asked as the output of a query.
    const Dib in = makeDib(88, 72, 24, 0);
    // With no output buffer the call returns the format's size in bytes, at least the 40 of a
    // BITMAPINFOHEADER. The second call fills a buffer of that size, and the query must then
    // accept the compressor's own format as output.
    const auto size = ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<std::intptr_t>(in.format.data()), 0);
    ASSERT_GE(size, 40);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
    ASSERT_EQ(ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<std::intptr_t>(in.format.data()),
                            reinterpret_cast<std::intptr_t>(out.data())),
              ICERR_OK);
    EXPECT_EQ(ICSendMessage(hic, ICM_COMPRESS_QUERY, reinterpret_cast<std::intptr_t>(in.format.data()),
                            reinterpret_cast<std::intptr_t>(out.data())),
              ICERR_OK);
    ICClose(hic);
  }
}

// Listing and querying the catalogue opens no encoder (that costs tens of
// milliseconds each, for encoders a recording may never use), and the
// query still refuses what the encoder would refuse: ffmpeg with the same
// encoder tells which sizes it takes.
TEST_F(Catalogue, TheQueryKnowsTheEncodersSizeLimitsWithoutOpeningThem) {
  // Taken before the first open and compared at the end. The ffmpeg runs below are processes of
  // their own, so the encoders they open do not move this count.
  const long opened = detail::libavEncodersOpened();
  for (const ICINFO& info : installed()) {
    const std::string handler = fourccText(info.fccHandler);
    const Known* known = nullptr;
    for (const Known& k : kKnown) {
      if (handler == k.handler && *k.encoder) known = &k;
    }
    if (known == nullptr) continue;
    SCOPED_TRACE(handler);
    HIC hic = ICOpen(info.fccType, info.fccHandler, ICMODE_QUERY);
    ASSERT_NE(hic, nullptr);
    struct Size {
      int width, height;
    };
    // The sizes are all even, so an encoder that takes only even sizes cannot refuse them for that
    // reason. The short side of 16 keeps the long frames small, and the long side is tried both as
    // width and as height.
    for (const Size z : {Size{88, 72}, Size{8190, 16}, Size{8192, 16}, Size{16, 16384}, Size{16386, 16}}) {
      SCOPED_TRACE(std::to_string(z.width) + "x" + std::to_string(z.height));
      const Dib frame = makeDib(z.width, z.height, 32, 0);
      const bool accepted =
          ICSendMessage(hic, ICM_COMPRESS_QUERY, reinterpret_cast<std::intptr_t>(frame.format.data()), 0) == ICERR_OK;
      // Encodes one generated frame and throws the result away; only the exit status counts, and
      // it is nonzero when the encoder refuses the size.
      const bool ffmpegEncodes =
          run("ffmpeg -nostdin -v error -f lavfi -i color=s=" + std::to_string(z.width) + "x" +
              std::to_string(z.height) + " -frames:v 1 -c:v " + known->encoder + " -f null -")
              .status == 0;
      // Beyond the largest frame the file layer takes, nothing is accepted.
      const bool fits = z.width <= detail::kMaxDimension && z.height <= detail::kMaxDimension;
      EXPECT_EQ(accepted, ffmpegEncodes && fits);
    }
    ICClose(hic);
  }
  EXPECT_EQ(detail::libavEncodersOpened(), opened);
}

// A compressor of a test's own: Microsoft Video 1 under another code, taking
// only widths divisible by 4 and failing its writes when asked.
class OwnCompressor final : public ICompressorDriver {
public:
  // Looks up MSVC at construction and holds on to that driver. An instance made before it is
  // installed under the code MSVC therefore wraps the built-in driver and not itself.
  explicit OwnCompressor(FOURCC handler, bool failWrites = false)
      : inner_(ICFindDriver(ICTYPE_VIDEO, mmioFOURCC('M', 'S', 'V', 'C'))), handler_(handler), fail_(failWrites) {}
  ICINFO info() const override {
    ICINFO i = inner_->info();
    i.fccHandler = handler_;
    const std::string d = "Own " + fourccText(handler_);
    // Clears the whole field first: "Own MSVC" is shorter than "Microsoft Video 1", and the tail
    // of the old text would otherwise stay behind it. The short name is left as the inner driver
    // gives it.
    std::fill(std::begin(i.szDescription), std::end(i.szDescription), u'\0');
    for (std::size_t k = 0; k < d.size(); ++k) i.szDescription[k] = static_cast<char16_t>(d[k]);
    return i;
  }
  LRESULT compressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) override {
    if (in->biWidth % 4 != 0) return ICERR_BADFORMAT;
    return inner_->compressQuery(in, out);
  }
  LRESULT configure(void*) override { return ICERR_OK; }
  std::unique_ptr<ICompressionSession> begin(const BITMAPINFOHEADER* in, std::uint32_t q, std::uint32_t k,
                                             LRESULT* e) override {
    auto s = inner_->begin(in, q, k, e);
    // A null session is passed on as it is, with the inner driver's error already in *e.
    if (!fail_ || !s) return s;
    struct Failing final : ICompressionSession {
      std::unique_ptr<ICompressionSession> inner;
      // The format still comes from the real session, so a recording opens normally and fails only
      // when a frame is written. The reference stays valid because this object owns the inner
      // session.
      const CompressedFormat& format() const override { return inner->format(); }
      LRESULT compress(const std::uint8_t*, std::size_t, bool, CompressedFrame&) override { return ICERR_ERROR; }
    };
    auto f = std::make_unique<Failing>();
    f->inner = std::move(s);
    return f;
  }

private:
  std::shared_ptr<ICompressorDriver> inner_;
  FOURCC handler_;
  bool fail_;
};

TEST_F(Catalogue, InstalledCompressorsComeLastAndGoAgain) {
  const std::size_t base = installed().size();
  std::vector<FOURCC> codes;
  for (int i = 0; i < 40; ++i) {
    // Gives 40 different codes: i = 0 is TAA0, i = 25 is TAZ0, i = 26 is TBA0 and i = 39 is TBN0.
    const FOURCC code = mmioFOURCC('T', static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26), '0');
    codes.push_back(code);
    ICInstall(std::make_shared<OwnCompressor>(code));
  }
  auto list = installed();
  ASSERT_EQ(list.size(), base + 40);
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(list[base + i].fccHandler, codes[i]) << i;
  ICINFO info{};
  ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, 31, &info));
  // Own compressors start at index base, so catalogue index 31 is code 31 - base. With all six
  // known compressors present that is codes[25], TAZ0.
  EXPECT_EQ(info.fccHandler, codes[31 - base]);
  // A compressor that takes widths divisible by 4 only.
  HIC hic = ICOpen(ICTYPE_VIDEO, codes[0], ICMODE_QUERY);
  ASSERT_NE(hic, nullptr);
  // 302 is even but leaves 2 when divided by 4, so it tells this rule from one that only wants
  // even widths; 304 is 4 times 76.
  for (int width : {301, 302, 304}) {
    const Dib d = makeDib(width, 72, 24, 0);
    EXPECT_EQ(ICSendMessage(hic, ICM_COMPRESS_QUERY, reinterpret_cast<std::intptr_t>(d.format.data()), 0) == ICERR_OK,
              width == 304)
        << width;
  }
  ICClose(hic);
  ICRemove(ICTYPE_VIDEO, codes[5]);
  list = installed();
  ASSERT_EQ(list.size(), base + 39);
  // Removing codes[5] closes the gap: codes[6] moves up into its index.
  EXPECT_EQ(list[base + 5].fccHandler, codes[6]);
  // One installed under a code already there takes its place until removed.
  ICInstall(std::make_shared<OwnCompressor>(mmioFOURCC('M', 'S', 'V', 'C')));
  // The count stays the same because the new driver hides the built-in one at index 0 instead of
  // being appended. Removing it brings the built-in back, as the description shows.
  EXPECT_EQ(installed().size(), base + 39);
  ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, 0, &info));
  EXPECT_EQ(utf8(info.szDescription, 128), "Own MSVC");
  ICRemove(ICTYPE_VIDEO, mmioFOURCC('M', 'S', 'V', 'C'));
  ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, 0, &info));
  EXPECT_EQ(utf8(info.szDescription, 128), "Microsoft Video 1");
  ICResetCatalogue();
  EXPECT_EQ(installed().size(), base);
}

TEST_F(Catalogue, ACompressorWhoseWritesFail) {
  TempDir dir;
  const FOURCC code = mmioFOURCC('F', 'A', 'I', 'L');
  ICInstall(std::make_shared<OwnCompressor>(code, true));
  const std::string path = dir.file("fail.avi");
  {
    Recording rec(path, makeDib(64, 48, 24, 0), code);
    ASSERT_EQ(rec.result, AVIERR_OK) << rec.step;
    // The failure shows up in the write, not in the opening. The file is still closed properly:
    // ffprobe finds the stream with the wrapped codec's name and no packets in it.
    EXPECT_EQ(rec.write(0, makeDib(64, 48, 24, 0)), AVIERR_COMPRESSOR);
  }
  auto p = probe(path);
  EXPECT_EQ(p["codec_name"], "msvideo1");
  EXPECT_TRUE(packets(path).empty());
}

TEST_F(Catalogue, RecordingThroughEachCompressorAtEachDepth) {
  TempDir dir;
  for (const ICINFO& info : installed()) {
    const std::string handler = fourccText(info.fccHandler);
    const Known* known = nullptr;
    for (const Known& k : kKnown) {
      if (handler == k.handler) known = &k;
    }
    ASSERT_NE(known, nullptr) << handler;
    for (int bits : {8, 16, 24, 32}) {
      SCOPED_TRACE(handler + " at " + std::to_string(bits));
      const std::string path = dir.file(handler + std::to_string(bits) + ".avi");
      std::vector<Dib> frames;
      // 80x60 is a multiple of 4 both ways, so no compressor here has a reason to refuse it. Each
      // picture differs by its index, which would expose frames lost or out of order.
      for (int i = 0; i < 6; ++i) frames.push_back(makeDib(80, 60, bits, i));
      {
        // The last two arguments are the rate, read back below as 12/1, and the key frame
        // interval, seen as K__K__ over six frames.
        Recording rec(path, frames[0], info.fccHandler, 12, 3);
        ASSERT_EQ(rec.result, AVIERR_OK) << rec.step;
        for (int i = 0; i < 6; ++i) ASSERT_EQ(rec.write(i, frames[static_cast<std::size_t>(i)]), AVIERR_OK);
      }
      auto p = probe(path);
      EXPECT_EQ(p["codec_name"], known->codec);
      EXPECT_EQ(p["width"], "80");
      EXPECT_EQ(p["height"], "60");
      EXPECT_EQ(p["nb_frames"], "6");
      EXPECT_EQ(p["r_frame_rate"], "12/1");
      std::string errors;
      const auto pictures = decodeRgb(path, 80, 60, false, &errors);
      EXPECT_EQ(errors, "");
      ASSERT_EQ(pictures.size(), 6u);
      for (std::size_t i = 0; i < 6; ++i) {
        if (known->lossless) {
          EXPECT_EQ(pictures[i], frames[i].rgb()) << i;
        } else {
          // A lossy codec cannot match exactly, so the mean difference per sample only has to stay
          // under 10 of 255.
          EXPECT_LT(meanAbsDiff(pictures[i], frames[i].rgb()), 10.0) << i;
        }
      }
      // Key frames: the first and every third (every one for a still-image codec).
      EXPECT_EQ(p["key_frames"], known->intraOnly ? "KKKKKK" : "K__K__");
    }
  }
}

// Closes the modal dialog that appears, after letting `inspect` look at it.
void closeNextDialog(std::function<void(QWidget*)> inspect, bool accept) {
  // Call this before the message that opens the dialog: that message does not return until the
  // dialog is closed, and the timer fires inside the dialog's own event loop. The timer has no
  // parent and frees itself once it has found a dialog.
  auto* timer = new QTimer();
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, inspect, accept] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return;
    // Stopped before inspecting, so no further tick can handle the same dialog. It is freed with
    // deleteLater because this code runs inside the timer's own signal.
    timer->stop();
    timer->deleteLater();
    inspect(w);
    if (auto* d = qobject_cast<QDialog*>(w)) {
      if (accept) {
        d->accept();
      } else {
        d->reject();
      }
    }
  });
  timer->start();
}

TEST_F(Catalogue, ConfigureShowsSettingsOrSaysThereAreNone) {
  HIC probe = ICOpen(ICTYPE_VIDEO, mmioFOURCC('M', 'S', 'V', 'C'), ICMODE_QUERY);
  ASSERT_NE(probe, nullptr);
  // Before a program installs the dialogs there are none, GUI or not.
  EXPECT_EQ(ICSendMessage(probe, ICM_CONFIGURE, 0, 0), ICERR_UNSUPPORTED);
  ICClose(probe);
  lumora::vfw::installQtConfigDialogs();

  HIC msvc = ICOpen(ICTYPE_VIDEO, mmioFOURCC('M', 'S', 'V', 'C'), ICMODE_QUERY);
  ASSERT_NE(msvc, nullptr);
  // Without a GUI there is nothing to show.
  if (!QApplication::instance()) {
    EXPECT_EQ(ICSendMessage(msvc, ICM_CONFIGURE, 0, 0), ICERR_UNSUPPORTED);
  }
  // Has to be set before the QApplication is built, which picks its platform then; offscreen lets
  // the test run without a display. QApplication keeps references to argc and argv, so they are
  // locals that outlive it.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "icm_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QWidget parent;

  // With -1 the message only asks whether there are settings and shows nothing. MSVC says no here,
  // yet a real request just below still succeeds, by showing a box that says there are none.
  EXPECT_EQ(ICSendMessage(msvc, ICM_CONFIGURE, -1, 0), ICERR_UNSUPPORTED);
  QString text;
  closeNextDialog([&](QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) text = box->text();
  }, true);
  EXPECT_EQ(ICSendMessage(msvc, ICM_CONFIGURE, reinterpret_cast<std::intptr_t>(&parent), 0), ICERR_OK);
  EXPECT_TRUE(text.contains(QStringLiteral("нет настроек"))) << text.toStdString();
  ICClose(msvc);

  HIC h264 = ICOpen(ICTYPE_VIDEO, mmioFOURCC('H', '2', '6', '4'), ICMODE_QUERY);
  if (!h264) GTEST_SKIP() << "no libx264 here";
  EXPECT_EQ(ICSendMessage(h264, ICM_CONFIGURE, -1, 0), ICERR_OK);
  int before = -1;
  // A failed ASSERT in this lambda leaves only the lambda, so the dialog is still closed
  // afterwards and the test does not hang.
  closeNextDialog([&](QWidget* w) {
    auto* combo = w->findChild<QComboBox*>("CompressorSetting");
    ASSERT_NE(combo, nullptr);
    before = combo->currentIndex();
    combo->setCurrentIndex(0);
  }, true);
  EXPECT_EQ(ICSendMessage(h264, ICM_CONFIGURE, reinterpret_cast<std::intptr_t>(&parent), 0), ICERR_OK);
  // The default must not be index 0, or choosing 0 would change nothing and the next dialog could
  // not prove it was kept. The -1 of a combo box never found fails here too.
  EXPECT_GT(before, 0);
  int after = -1;
  closeNextDialog([&](QWidget* w) {
    auto* combo = w->findChild<QComboBox*>("CompressorSetting");
    ASSERT_NE(combo, nullptr);
    after = combo->currentIndex();
    combo->setCurrentIndex(before);
  }, false);  // cancelled: the setting stays
  EXPECT_EQ(ICSendMessage(h264, ICM_CONFIGURE, reinterpret_cast<std::intptr_t>(&parent), 0), ICERR_OK);
  // The second dialog opened on index 0, so accepting the first one stored the choice.
  EXPECT_EQ(after, 0);
  ICClose(h264);
}

// A compressor's own settings leave as bytes and come back: the program
// keeps them between starts. Bytes it did not write change nothing.
TEST(IcmState, SettingsRoundTripAndForeignBytesAreRefused) {
  std::uint8_t none[4] = {};
  HIC msvc = ICOpen(ICTYPE_VIDEO, mmioFOURCC('M', 'S', 'V', 'C'), ICMODE_QUERY);
  ASSERT_NE(msvc, nullptr);
  // Size 0 means MSVC has no settings to save. It therefore refuses even a single byte, but
  // accepts an empty state, which stands for the defaults.
  EXPECT_EQ(ICSendMessage(msvc, ICM_GETSTATE, 0, 0), 0);
  EXPECT_EQ(ICSendMessage(msvc, ICM_SETSTATE, reinterpret_cast<std::intptr_t>(none), 1), ICERR_BADFORMAT);
  EXPECT_EQ(ICSendMessage(msvc, ICM_SETSTATE, 0, 0), ICERR_OK);
  ICClose(msvc);

  for (const FOURCC handler : {mmioFOURCC('H', '2', '6', '4'), mmioFOURCC('Z', 'M', 'B', 'V')}) {
    SCOPED_TRACE(fourccText(handler));
    HIC a = ICOpen(ICTYPE_VIDEO, handler, ICMODE_QUERY);
    if (!a) continue;  // not in this FFmpeg
    // Asks for the size with no buffer, then fetches that many bytes and checks that the returned
    // count agrees.
    auto get = [](HIC h) {
      std::vector<std::uint8_t> state(static_cast<std::size_t>(ICSendMessage(h, ICM_GETSTATE, 0, 0)));
      EXPECT_EQ(ICSendMessage(h, ICM_GETSTATE, reinterpret_cast<std::intptr_t>(state.data()),
                              static_cast<std::intptr_t>(state.size())),
                static_cast<LRESULT>(state.size()));
      return state;
    };
    // The defaults are no bytes at all.
    EXPECT_EQ(get(a), std::vector<std::uint8_t>{});
    const std::uint8_t fastest = 0;
    EXPECT_EQ(ICSendMessage(a, ICM_SETSTATE, reinterpret_cast<std::intptr_t>(&fastest), 1), ICERR_OK);
    // One byte is now stored, so a buffer of length 0 is too small and the call reports that
    // instead of writing.
    EXPECT_EQ(ICSendMessage(a, ICM_GETSTATE, reinterpret_cast<std::intptr_t>(none), 0), ICERR_BADSIZE);
    // The settings belong to the compressor, not to one opening of it.
    HIC b = ICOpen(ICTYPE_VIDEO, handler, ICMODE_QUERY);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(get(b), std::vector<std::uint8_t>{fastest});
    // The first goes in with length 1, so only the value 200 is tried; the second goes in as two
    // bytes, where a setting takes one. After both refusals the earlier setting must still be
    // there.
    const std::uint8_t foreign[][2] = {{200, 0}, {1, 1}};
    EXPECT_EQ(ICSendMessage(b, ICM_SETSTATE, reinterpret_cast<std::intptr_t>(foreign[0]), 1), ICERR_BADFORMAT);
    EXPECT_EQ(ICSendMessage(b, ICM_SETSTATE, reinterpret_cast<std::intptr_t>(foreign[1]), 2), ICERR_BADFORMAT);
    EXPECT_EQ(get(b), std::vector<std::uint8_t>{fastest});
    // Resetting through b is seen through a, which again shows the shared setting, and it leaves
    // the defaults in place for whatever runs next.
    EXPECT_EQ(ICSendMessage(b, ICM_SETSTATE, 0, 0), ICERR_OK);
    EXPECT_EQ(get(a), std::vector<std::uint8_t>{});
    ICClose(b);
    ICClose(a);
  }
}

}  // namespace
}  // namespace lumora::vfwtest
