// Animated GIF: every picture whole, with its own local colour table (the VGA shows 256 colours
// at a time, each picture may bring a new palette), delays in hundredths of a second that keep
// the cumulative error within 5 ms, looping for ever.
#include "record/gif_writer.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "record/output_buffer.hpp"
#include "record/scale.hpp"
#include "record/timing.hpp"

namespace ruo::record {

namespace {

constexpr int kLongestDelay = 0xFFFF;  // the delay field is 16 bits
constexpr int kComponentBits = 6;      // the DAC's: every scanout colour is a widened 6-bit one
constexpr std::size_t kColourKeys = std::size_t{1} << (3 * kComponentBits);

// A picture as colour indices with the table they index, the colours in order of appearance.
struct IndexedPicture {
  std::vector<std::uint8_t> indices;
  std::vector<GifColorType> colours;
};

class Indexer {
 public:
  Indexer() : slot_(kColourKeys, -1) {}

  void index(std::span<const std::uint8_t> rgb, IndexedPicture& out) {
    out.colours.clear();
    out.indices.resize(rgb.size() / 3);
    for (std::size_t i = 0; i < out.indices.size(); ++i) {
      const std::uint8_t* c = &rgb[i * 3];
      const std::size_t key =
          (std::size_t{c[0]} >> 2 << 12) | (std::size_t{c[1]} >> 2 << 6) | (std::size_t{c[2]} >> 2);
      int slot = slot_[key];
      if (slot < 0 || !same(out.colours[slot], c)) {
        if (slot >= 0 || out.colours.size() == 256) {
          reset();
          throw WriteError("a picture has a colour outside the VGA's 256 (" + std::to_string(c[0]) +
                           "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")");
        }
        slot = static_cast<int>(out.colours.size());
        slot_[key] = static_cast<std::int16_t>(slot);
        out.colours.push_back({c[0], c[1], c[2]});
        used_.push_back(key);
      }
      out.indices[i] = static_cast<std::uint8_t>(slot);
    }
    reset();
  }

 private:
  static bool same(const GifColorType& a, const std::uint8_t* c) {
    return a.Red == c[0] && a.Green == c[1] && a.Blue == c[2];
  }
  void reset() {
    for (const std::size_t key : used_)
      slot_[key] = -1;
    used_.clear();
  }

  std::vector<std::int16_t> slot_;  // by colour key: the colour's index in this picture, or -1
  std::vector<std::size_t> used_;
};

class GifWriter final : public PictureWriter {
 public:
  explicit GifWriter(const WriterSettings& settings)
      : output_(settings.fd),
        placement_(Placement::of(settings.size, false)),
        scale_(placement_.area) {
    try {
      start();
    } catch (...) {
      if (gif_ != nullptr) EGifCloseFile(gif_, nullptr);  // no destructor for an unmade object
      throw;
    }
  }

  ~GifWriter() override {
    if (gif_ != nullptr) EGifCloseFile(gif_, nullptr);
  }

  void add(std::span<const std::uint8_t> scanout_rgb, std::uint64_t start) override {
    if (!first_start_) first_start_ = start;
    if (pending_) put_picture(gif_delay(pending_start_ - *first_start_, start - *first_start_));
    indexer_.index(scanout_rgb, picture_);
    pending_ = true;
    pending_start_ = start;
  }

  void finish(std::uint64_t end) override {
    if (pending_) put_picture(gif_delay(pending_start_ - *first_start_, end - *first_start_));
    pending_ = false;
    int error = 0;
    GifFileType* gif = gif_;
    gif_ = nullptr;
    if (EGifCloseFile(gif, &error) == GIF_ERROR) fail(error);
    if (!output_.flush()) fail(E_GIF_ERR_WRITE_FAILED);
  }

 private:
  // The file's header: the screen, and the loop for ever.
  void start() {
    int error = 0;
    gif_ = EGifOpen(this, &GifWriter::write_out, &error);
    if (gif_ == nullptr) fail(error);
    EGifSetGifVersion(gif_, true);
    const PictureSize size = placement_.frame;
    check(EGifPutScreenDesc(gif_, size.width, size.height, 8, 0, nullptr));
    // The application extension that browsers read as "loop for ever".
    static const GifByteType kLoop[] = {1, 0, 0};
    check(EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE));
    check(EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0"));
    check(EGifPutExtensionBlock(gif_, sizeof kLoop, kLoop));
    check(EGifPutExtensionTrailer(gif_));
    scaled_.resize(static_cast<std::size_t>(size.width) * size.height);
  }

  static int write_out(GifFileType* gif, const GifByteType* bytes, int size) {
    auto* self = static_cast<GifWriter*>(gif->UserData);
    return self->output_.append(bytes, static_cast<std::size_t>(size)) ? size : 0;
  }

  [[noreturn]] void fail(int gif_error) {
    if (output_.error() != 0) throw WriteError(std::strerror(output_.error()));
    const char* text = GifErrorString(gif_error);
    throw WriteError(text != nullptr ? text : "GIF writing failed");
  }
  void check(int status) {
    if (status == GIF_ERROR) fail(gif_->Error);
  }

  // The pending picture with its delay; a delay beyond the field's reach takes more copies.
  void put_picture(int delay) {
    // With bars, the picture is the whole screen when black is among its colours or can be
    // added; else only its area, and the black bars of a picture before stay (each picture is
    // drawn over the one before). The first picture of all 256 colours without black gets bars
    // of its darkest colour.
    bool area_only = false;
    if (placement_.has_bars()) {
      const std::optional<std::uint8_t> black = black_of(picture_.colours);
      area_only = !black && bars_drawn_;
      if (!area_only) {
        const std::uint8_t bar = black ? *black : darkest_of(picture_.colours);
        placement_.fill_bars(scaled_.data(), placement_.frame.width, &bar);
        bars_drawn_ = bars_drawn_ || black.has_value();
      }
    }
    const int colours = static_cast<int>(picture_.colours.size());
    int table_size = 2;
    while (table_size < colours)
      table_size *= 2;
    picture_.colours.resize(static_cast<std::size_t>(table_size), GifColorType{0, 0, 0});
    scale_.scale<1>(picture_.indices,
                    scaled_.data() + placement_.y * placement_.frame.width + placement_.x,
                    placement_.frame.width);
    do {
      const int part = std::min(delay, kLongestDelay);
      delay -= part;
      GraphicsControlBlock control{};
      control.DisposalMode = DISPOSE_DO_NOT;
      control.DelayTime = part;
      control.TransparentColor = NO_TRANSPARENT_COLOR;
      GifByteType extension[4];
      EGifGCBToExtension(&control, extension);
      check(EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension));
      ColorMapObject* map = GifMakeMapObject(table_size, picture_.colours.data());
      if (map == nullptr) throw WriteError(std::strerror(ENOMEM));
      const int width = placement_.frame.width;
      const int described =
          area_only ? EGifPutImageDesc(gif_, placement_.x, placement_.y, placement_.area.width,
                                       placement_.area.height, false, map)
                    : EGifPutImageDesc(gif_, 0, 0, width, placement_.frame.height, false, map);
      GifFreeMapObject(map);
      check(described);
      if (area_only) {
        for (int row = 0; row < placement_.area.height; ++row) {
          check(EGifPutLine(gif_, scaled_.data() + (placement_.y + row) * width + placement_.x,
                            placement_.area.width));
        }
      } else {
        check(EGifPutLine(gif_, scaled_.data(), static_cast<int>(scaled_.size())));
      }
    } while (delay > 0);
  }

  // Black's index in the picture's table, added when there is room.
  static std::optional<std::uint8_t> black_of(std::vector<GifColorType>& colours) {
    for (std::size_t i = 0; i < colours.size(); ++i) {
      const GifColorType& c = colours[i];
      if (c.Red == 0 && c.Green == 0 && c.Blue == 0) return static_cast<std::uint8_t>(i);
    }
    if (colours.size() == 256) return std::nullopt;
    colours.push_back({0, 0, 0});
    return static_cast<std::uint8_t>(colours.size() - 1);
  }
  static std::uint8_t darkest_of(const std::vector<GifColorType>& colours) {
    const auto sum = [](const GifColorType& c) { return c.Red + c.Green + c.Blue; };
    return static_cast<std::uint8_t>(
        std::min_element(colours.begin(), colours.end(),
                         [&](const auto& a, const auto& b) { return sum(a) < sum(b); }) -
        colours.begin());
  }

  OutputBuffer output_;
  Placement placement_;
  NearestScale scale_;
  GifFileType* gif_ = nullptr;
  Indexer indexer_;
  IndexedPicture picture_;
  bool pending_ = false;
  std::uint64_t pending_start_ = 0;
  std::optional<std::uint64_t> first_start_;
  std::vector<std::uint8_t> scaled_;
  bool bars_drawn_ = false;  // black bars are on the screen
};

}  // namespace

std::unique_ptr<PictureWriter> open_gif_writer(const WriterSettings& settings) {
  return std::make_unique<GifWriter>(settings);
}

}  // namespace ruo::record
