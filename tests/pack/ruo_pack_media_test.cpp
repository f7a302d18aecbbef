// ruo-pack with what people bring: more pictures than the demo shows, portrait pictures,
// transparent ones, pictures too large to decode, a late start in a long clip, an output that
// is a folder.
#include <zlib.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/pack_run.hpp"

namespace ruo::test {
namespace {

using pack::kHeight;
using pack::kWidth;

Picture plain(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Picture p(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      p.set(x, y, r, g, b);
  return p;
}

// Eleven pictures: ten are taken, those at the middles of ten equal parts of the list, and the
// warning says which and which not.
TEST(RuoPackInputs, MoreThanTenPicturesWarnWhichWereTaken) {
  PackRun run;
  for (int k = 1; k <= 11; ++k)
    plain(8, 6, static_cast<std::uint8_t>(k * 20), 0, 0)
        .write_png(run / ("img" + std::to_string(k) + ".png"));
  std::vector<std::string> args;
  for (int k = 1; k <= 11; ++k)
    args.push_back("img" + std::to_string(k) + ".png");
  args.insert(args.end(), {"-o", "ruo.kvf"});
  const ProcessResult r = run.pack(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "ruo-pack: warning: 11 pictures, and the demo shows ten: took img1.png, img2.png, "
            "img3.png, img4.png, img5.png, img7.png, img8.png, img9.png, img10.png, img11.png; "
            "left out img6.png\n");
  // Ten pictures are not warned about.
  args.erase(args.begin() + 5);
  args.back() = "ten.kvf";
  EXPECT_EQ(run.pack(args).err, "");
}

// A portrait picture cropped to the screen's 4:3 keeps less than half its height: a hint says
// that --fit=pad keeps it whole; a landscape one is cropped without a word.
TEST(RuoPackInputs, APortraitPictureCroppedHardGetsAHint) {
  PackRun run;
  plain(180, 320, 200, 200, 200).write_png(run / "phone.png");  // 9:16
  plain(160, 100, 200, 200, 200).write_png(run / "wide.png");
  const std::string cycle = ": 1 frame, repeated as a cycle to make 10\n";
  const ProcessResult portrait = run.pack({"phone.png", "-o", "a.kvf"});
  ASSERT_EQ(portrait.status, 0) << portrait.err;
  EXPECT_EQ(portrait.err,
            "ruo-pack: hint: phone.png: cropped to the middle 42 % of its height; --fit=pad "
            "shows it whole\nruo-pack: warning: phone.png" +
                cycle);
  EXPECT_EQ(run.pack({"phone.png", "-o", "b.kvf", "--fit=pad"}).err,
            "ruo-pack: warning: phone.png" + cycle);
  EXPECT_EQ(run.pack({"wide.png", "-o", "c.kvf"}).err, "ruo-pack: warning: wide.png" + cycle);
}

// A red picture in a transparent border whose hidden colour is pure green: scaled to 80 x 60,
// no green reaches a pixel (alpha is applied before the scaling, as premultiplied).
TEST(RuoPackInputs, TransparentPixelsLeaveNoHalo) {
  PackRun run;
  const int w = 333, h = 250;  // not a whole multiple: the area filter mixes neighbours
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      const bool inside = x >= 40 && x < w - 40 && y >= 30 && y < h - 30;
      p[0] = inside ? 220 : 0;
      p[1] = inside ? 0 : 255;
      p[2] = 0;
      p[3] = inside ? 255 : 0;
    }
  }
  std::ofstream(run / "in.rgba", std::ios::binary)
      .write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
  run.ffmpeg({"-f", "rawvideo", "-pix_fmt", "rgba", "-s", "333x250", "-i", "in.rgba", "-pix_fmt",
              "rgba", "sticker.png"});
  const ProcessResult r = run.pack({"sticker.png", "-o", "ruo.kvf", "--dither=0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto frames = run.frames("ruo.kvf");
  ASSERT_EQ(frames.size(), 10u);
  int greenest = 0, reddest = 0;
  for (int y = 0; y < pack::kVisibleRows; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      greenest = std::max<int>(greenest, shown(frames[0], x, y)[1]);
      reddest = std::max<int>(reddest, shown(frames[0], x, y)[0]);
    }
  }
  EXPECT_EQ(greenest, 0);
  EXPECT_GE(reddest, 200);
}

// A valid PNG of 20000 x 20000 (one bit a pixel, 48 KB) is beyond FFmpeg's decoders: said so.
TEST(RuoPackInputs, APictureTooLargeForTheDecoderSaysSo) {
  PackRun run;
  const std::uint32_t side = 20000;
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(side) * (1 + side / 8), 0);
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packed_size);
  ASSERT_EQ(compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9),
            Z_OK);
  packed.resize(packed_size);
  std::ofstream png(run / "huge.png", std::ios::binary);
  const auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
    const auto be = [&](std::uint32_t v) {
      const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 8), static_cast<char>(v)};
      png.write(b, 4);
    };
    be(static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.write(reinterpret_cast<const char*>(typed.data()),
              static_cast<std::streamsize>(typed.size()));
    be(static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
  };
  png.write("\x89PNG\r\n\x1a\n", 8);
  chunk("IHDR", {0, 0, 0x4e, 0x20, 0, 0, 0x4e, 0x20, 1, 0, 0, 0, 0});
  chunk("IDAT", packed);
  chunk("IEND", {});
  png.close();
  const ProcessResult r = run.pack({"huge.png", "-o", "ruo.kvf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ruo-pack: huge.png: 20000 \u00d7 20000 is larger than the decoder allows (about "
            "16000 \u00d7 16000 at most; make the picture smaller)\n");
  EXPECT_FALSE(std::filesystem::exists(run / "ruo.kvf"));
}

// An output that is a folder: said in one line, with --force too (it cannot be replaced).
TEST(RuoPackInputs, AnOutputThatIsAFolderIsSaid) {
  PackRun run;
  plain(8, 6, 1, 2, 3).write_png(run / "one.png");
  std::filesystem::create_directory(run / "out");
  for (const bool force : {false, true}) {
    std::vector<std::string> args = {"one.png", "-o", "out"};
    if (force) args.push_back("--force");
    const ProcessResult r = run.pack(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ruo-pack: out: is a directory\n");
  }
  EXPECT_TRUE(std::filesystem::is_empty(run / "out"));
}

// A preview that cannot be written whole (a file size limit of 3000 bytes: the data file fits,
// the preview does not) is named by its own name, never the temporary one it was written as.
TEST(RuoPackInputs, AFailedPreviewIsNamedAsTheUserNamedIt) {
  PackRun run;
  Picture quarters(160, 120);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x)
      quarters.set(x, y, x < 80 ? 255 : 0, y < 60 ? 255 : 0, 0);
  quarters.write_png(run / "in.png");
  const ProcessResult r =
      run_process("/bin/bash",
                  {"-c", std::string("trap '' XFSZ; exec prlimit --fsize=3000 ") + RUO_PACK_BINARY +
                             " in.png -o out.kvf --preview=sheet.png"},
                  run.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ruo-pack: sheet.png: File too large\n");
  EXPECT_EQ(run.files(), std::vector<std::string>{"in.png"});
}

// Late in a clip with a key frame every 2 s: the frames decoded from the key frame before the
// start are those shown then (the strip's grey is 5 (N mod 50) in frame N at 25 fps).
TEST(RuoPackInputs, ALateStartGivesTheFramesShownThen) {
  PackRun run;
  run.ffmpeg({"-f", "lavfi", "-i",
              "testsrc2=s=160x120:r=25:d=30,format=rgb24,"
              "geq=r='if(lt(X,40),5*mod(N,50),r(X,Y))':g='if(lt(X,40),5*mod(N,50),g(X,Y))':"
              "b='if(lt(X,40),5*mod(N,50),b(X,Y))'",
              "-pix_fmt", "yuv420p", "-c:v", "libx264", "-crf", "10", "-g", "50", "long.mp4"});
  const ProcessResult r = run.pack({"long.mp4", "-o", "late.kvf", "--start=21.3", "--length=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto frames = run.frames("late.kvf");
  ASSERT_EQ(frames.size(), 10u);
  for (int k = 0; k < 10; ++k) {
    // Shown at 21.35 + 0.1 k s: frame 533 + 2.5 k, rounded down.
    const int n = static_cast<int>((21.35 + 0.1 * k) * 25);
    double sum = 0;
    for (int y = 10; y < 50; ++y)
      for (int x = 2; x < 18; ++x)
        sum += shown(frames[static_cast<std::size_t>(k)], x, y)[1];
    EXPECT_NEAR(sum / (40 * 16), 5 * (n % 50), 6) << "frame " << k << " should be clip frame " << n;
  }
}

// Phone media: a picture of four coloured quarters (red, green / blue, white) shown as its EXIF
// Orientation or its track's matrix says, before the fit. Each case names the colours that end
// up top left, top right, bottom left and bottom right.
struct TurnCase {
  std::string name;
  std::string quarters;  // R, G, B, W in the order above
};

class RuoPackTurns : public ::testing::TestWithParam<TurnCase> {};

// The four quarters of the quarter picture (made by make_quarters), as packed.
std::string quarters_of(const PackRun& run, const std::string& kvf) {
  const auto frames = run.frames(kvf);
  std::string seen;
  for (const auto& [x, y] : {std::pair{30, 15}, {50, 15}, {30, 42}, {50, 42}}) {
    const auto c = shown(frames.at(0), x, y);
    const bool r = c[0] > 128, g = c[1] > 128, b = c[2] > 128;
    seen += r && g && b ? 'W' : r ? 'R' : g ? 'G' : b ? 'B' : '?';
  }
  return seen;
}

void make_quarters(const PackRun& run) {
  Picture p(160, 120);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) {
      const int q = (x / 80) + 2 * (y / 60);
      p.set(x, y, q == 0 || q == 3 ? 255 : 0, q == 1 || q == 3 ? 255 : 0, q >= 2 ? 255 : 0);
    }
  p.write_png(run / "quarters.png");
}

// A JPEG of the quarters with an EXIF APP1 segment holding only Orientation = `orientation`.
void jpeg_with_orientation(const PackRun& run, int orientation, const std::string& name) {
  run.ffmpeg({"-i", "quarters.png", "-q:v", "2", "plain.jpg"});
  const pack::Bytes jpeg = read_bytes(run / "plain.jpg");
  const std::vector<std::uint8_t> exif = {0xFF,
                                          0xE1,
                                          0,
                                          34,
                                          'E',
                                          'x',
                                          'i',
                                          'f',
                                          0,
                                          0,  // APP1, its length, "Exif"
                                          'I',
                                          'I',
                                          42,
                                          0,
                                          8,
                                          0,
                                          0,
                                          0,  // TIFF, little-endian, IFD at 8
                                          1,
                                          0,  // one entry:
                                          0x12,
                                          0x01,
                                          3,
                                          0,
                                          1,
                                          0,
                                          0,
                                          0,  // Orientation, SHORT, 1 value
                                          static_cast<std::uint8_t>(orientation),
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0};  // the value; no next IFD
  std::ofstream out(run / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(jpeg.data()), 2);  // SOI
  out.write(reinterpret_cast<const char*>(exif.data()), static_cast<std::streamsize>(exif.size()));
  out.write(reinterpret_cast<const char*>(jpeg.data() + 2),
            static_cast<std::streamsize>(jpeg.size() - 2));
}

// The tkhd box's matrix set to a, b, c, d (in units of 1.0) with the offsets that keep the
// picture in place: a byte edit, as a mirroring camera app would leave it.
void edit_track_matrix(const PackRun& run, const std::string& from, const std::string& to, int a,
                       int b, int c, int d) {
  pack::Bytes mp4 = read_bytes(run / from);
  const std::string text(mp4.begin(), mp4.end());
  const std::size_t tkhd = text.find("tkhd");
  ASSERT_NE(tkhd, std::string::npos);
  ASSERT_EQ(mp4[tkhd + 4], 0) << "a version 0 tkhd";
  const auto put = [&](std::size_t at, std::int32_t v) {
    for (int i = 0; i < 4; ++i)
      mp4[at + static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (24 - 8 * i));
  };
  const std::size_t matrix = tkhd + 4 + 40;
  const std::int32_t one = 1 << 16;
  put(matrix + 0, a * one);
  put(matrix + 4, b * one);
  put(matrix + 12, c * one);
  put(matrix + 16, d * one);
  put(matrix + 24, (a < 0 || c < 0 ? 160 : 0) * one);
  put(matrix + 28, (b < 0 || d < 0 ? 120 : 0) * one);
  std::ofstream(run / to, std::ios::binary)
      .write(reinterpret_cast<const char*>(mp4.data()), static_cast<std::streamsize>(mp4.size()));
}

TEST_P(RuoPackTurns, ShowsThePictureTurnedAsItsFileSays) {
  const TurnCase& c = GetParam();
  PackRun run;
  make_quarters(run);
  std::string input;
  if (c.name.starts_with("Exif")) {
    input = "photo.jpg";
    jpeg_with_orientation(run, c.name.back() - '0', input);
  } else {
    run.ffmpeg({"-loop", "1", "-i", "quarters.png", "-t", "1", "-r", "5", "-pix_fmt", "yuv444p",
                "-c:v", "libx264", "-crf", "10", "plain.mp4"});
    input = "clip.mp4";
    if (c.name == "Mp4MirroredAcross") {
      edit_track_matrix(run, "plain.mp4", input, -1, 0, 0, 1);
    } else if (c.name == "Mp4MirroredDiagonally") {
      edit_track_matrix(run, "plain.mp4", input, 0, 1, 1, 0);
    } else if (c.name == "Mp4MirroredUpsideDown") {
      edit_track_matrix(run, "plain.mp4", input, 1, 0, 0, -1);
    } else {
      run.ffmpeg({"-i", "plain.mp4", "-metadata:s:v:0", "rotate=" + c.name.substr(3), "-c", "copy",
                  input});
    }
  }
  const ProcessResult r = run.pack({input, "-o", "out.kvf", "--fit=pad"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(quarters_of(run, "out.kvf"), c.quarters);
}

INSTANTIATE_TEST_SUITE_P(, RuoPackTurns,
                         ::testing::Values(TurnCase{"Exif1", "RGBW"}, TurnCase{"Exif2", "GRWB"},
                                           TurnCase{"Exif3", "WBGR"}, TurnCase{"Exif4", "BWRG"},
                                           TurnCase{"Exif5", "RBGW"}, TurnCase{"Exif6", "BRWG"},
                                           TurnCase{"Exif7", "WGBR"}, TurnCase{"Exif8", "GWRB"},
                                           // FFmpeg's rotate=N is N degrees counter-clockwise, as
                                           // its own player and converter show such a file.
                                           TurnCase{"Mp490", "GWRB"}, TurnCase{"Mp4180", "WBGR"},
                                           TurnCase{"Mp4270", "BRWG"},
                                           TurnCase{"Mp4MirroredAcross", "GRWB"},
                                           TurnCase{"Mp4MirroredDiagonally", "RBGW"},
                                           TurnCase{"Mp4MirroredUpsideDown", "BWRG"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ruo::test
