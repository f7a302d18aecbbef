// Video through FFmpeg's libraries: libavcodec encodes (libx264 for MP4, libvpx-vp9 for WebM),
// libswscale turns the scaled RGB into the encoder's YUV, libavformat writes the container into
// the file descriptor it is given (its own file opening is never used, so no name is ever read as
// a protocol or a device).
//
// Time: MP4 counts in retraces (its time base is one retrace, 1796 / 125875 s, which the muxer
// keeps as a clock of 125,875 Hz, so every stamp is exact); WebM keeps milliseconds, so there each
// stamp is the exact time rounded to the millisecond. A picture is one frame that lasts until the
// next one starts: no frames are repeated.
#include "record/video_writer.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "record/output_buffer.hpp"
#include "record/scale.hpp"
#include "record/timing.hpp"

namespace ruo::record {

namespace {

constexpr int kIoBufferSize = 1 << 20;
constexpr int kReadBufferSize = 1 << 16;
constexpr int kScanoutWidth = platform::Scanout::kWidth;
constexpr int kScanoutHeight = platform::Scanout::kHeight;
// A key frame at least every 10 s of pictures (they change about 3.5 times a second), so a player
// can seek.
constexpr int kPicturesPerKeyFrame = 35;

std::string av_message(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct Encoding {
  const char* muxer;
  const char* encoder;
  AVRational time_base;
};

Encoding encoding_of(Container container) {
  if (container == Container::webm) return {"webm", "libvpx-vp9", {1, 1000}};
  return {"mp4", "libx264", {kRetraceSecondsNumerator, kRetraceSecondsDenominator}};
}

// The encoder's options for each quality, chosen by measurement (bench/record_mp4_presets.sh:
// a minute of the demo at 1600 x 1200). H.264: x264's fastest preset with CABAC and two
// reference pictures, which most of the demo's pictures take from the one before, and I-frames a
// little better than the preset's (ipratio 1.8: the title's picture is the hardest one). At
// "high", CRF 34: 2.8 MB a minute with every picture's luma above 47 dB; at "small", CRF 42:
// 1.3 MB with every picture above 40 dB. Both well over 20 times real time on 2 cores.
constexpr int kH264References = 2;

void set_quality(AVCodecContext* codec, Container container, Quality quality) {
  void* options = codec->priv_data;
  if (container == Container::mp4) {
    av_opt_set(options, "preset", "ultrafast", 0);
    switch (quality) {
      case Quality::small:
        av_opt_set(options, "x264-params", "cabac=1:ref=2:ipratio=1.8", 0);
        av_opt_set(options, "crf", "41", 0);
        break;
      case Quality::high:
        av_opt_set(options, "x264-params", "cabac=1:ref=2:ipratio=1.8", 0);
        av_opt_set(options, "crf", "30", 0);
        break;
      case Quality::lossless:
        av_opt_set(options, "qp", "0", 0);
        break;
    }
    codec->refs = quality == Quality::lossless ? 1 : kH264References;
    return;
  }
  // One thread a core (libvpx takes one unless told), rows of a tile in parallel.
  codec->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
  av_opt_set(options, "deadline", "realtime", 0);
  av_opt_set(options, "cpu-used", "8", 0);
  av_opt_set(options, "row-mt", "1", 0);
  codec->bit_rate = 0;  // constant quality
  switch (quality) {
    case Quality::small:
      av_opt_set(options, "crf", "40", 0);
      break;
    case Quality::high:
      av_opt_set(options, "crf", "20", 0);
      break;
    case Quality::lossless:
      av_opt_set(options, "lossless", "1", 0);
      break;
  }
}

// A 4:2:0 colour plane from one at the full size: each sample the mean of its 2 x 2 pixels.
void halve(const std::vector<std::uint8_t>& full, PictureSize size, std::uint8_t* out,
           std::ptrdiff_t stride) {
  for (int y = 0; y + 1 < size.height; y += 2, out += stride) {
    const std::uint8_t* top = full.data() + static_cast<std::size_t>(y) * size.width;
    const std::uint8_t* bottom = top + size.width;
    for (int x = 0; x + 1 < size.width; x += 2)
      out[x / 2] =
          static_cast<std::uint8_t>((top[x] + top[x + 1] + bottom[x] + bottom[x + 1] + 2) / 4);
  }
}

class VideoWriter final : public PictureWriter {
 public:
  explicit VideoWriter(const WriterSettings& settings)
      : fd_(settings.fd),
        container_(settings.container),
        placement_(Placement::of(settings.size, true)) {
    if (placement_.whole())
      nearest_.emplace(placement_.area);
    else
      sharp_.emplace(placement_.area);
    try {
      open(settings);
    } catch (...) {
      release();  // the destructor does not run for an object that was never made
      throw;
    }
  }

  ~VideoWriter() override { release(); }

  void add(std::span<const std::uint8_t> scanout_rgb, std::uint64_t start) override {
    const std::uint8_t* rgb[1] = {scanout_rgb.data()};
    const int rgb_stride[1] = {kScanoutWidth * 3};
    std::uint8_t* yuv[3] = {planes_[0].data(), planes_[1].data(), planes_[2].data()};
    const int yuv_stride[3] = {kScanoutWidth, kScanoutWidth, kScanoutWidth};
    sws_scale(colour_, rgb, rgb_stride, 0, kScanoutHeight, yuv, yuv_stride);
    check(av_frame_make_writable(frame_));
    const bool full_colour = codec_->pix_fmt == AV_PIX_FMT_YUV444P;
    for (int p = 0; p < 3; ++p) {
      const bool half = p > 0 && !full_colour;
      const std::ptrdiff_t stride = frame_->linesize[p];
      std::uint8_t* area = frame_->data[p] + (half ? placement_.y / 2 : placement_.y) * stride +
                           (half ? placement_.x / 2 : placement_.x);
      if (nearest_ && !half) {
        nearest_->scale<1>(planes_[p], area, stride);
      } else if (nearest_) {
        scale_half(*nearest_, planes_[p], area, stride);
      } else if (!half) {
        sharp_->scale(planes_[p], area, stride);
      } else {
        sharp_->scale(planes_[p], full_plane_.data(), placement_.area.width);
        halve(full_plane_, placement_.area, area, stride);
      }
      if (placement_.has_bars()) {
        Placement bars = placement_;
        if (half)
          bars = {{bars.frame.width / 2, bars.frame.height / 2},
                  bars.x / 2,
                  bars.y / 2,
                  {bars.area.width / 2, bars.area.height / 2}};
        // Black: the lowest luma of the stream's range, no colour.
        const std::uint8_t black = p > 0 ? 128 : codec_->color_range == AVCOL_RANGE_JPEG ? 0 : 16;
        bars.fill_bars(frame_->data[p], stride, &black);
      }
    }
    frame_->pts = stamp(start);
    // How long the picture lasts is known when the next one comes; the container takes the
    // difference of the stamps, and the last one's from finish().
    check(avcodec_send_frame(codec_, frame_));
    drain();
    if (pictures_ > 0) note_gap(start - last_start_);
    ++pictures_;
    last_start_ = start;
  }

  void finish(std::uint64_t end) override {
    check(avcodec_send_frame(codec_, nullptr));
    end_ = stamp(end);
    drain();
    if (container_ == Container::mp4) declare_level();
    check(av_write_trailer(format_));
    avio_flush(io_);
    if (level_ != 0 && error_ == 0) write_level();
    if (error_ != 0) throw WriteError(std::strerror(error_));
  }

 private:
  void open(const WriterSettings& settings) {
    av_log_set_level(AV_LOG_QUIET);  // a failure is told as one line of ours, from its code
    const Encoding encoding = encoding_of(settings.container);
    const PictureSize size = settings.size;
    check(avformat_alloc_output_context2(&format_, nullptr, encoding.muxer, nullptr));
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) check(AVERROR(ENOMEM));
    io_ = avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &VideoWriter::write_out,
                             &VideoWriter::seek_to);
    if (io_ == nullptr) {
      av_free(buffer);
      check(AVERROR(ENOMEM));
    }
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The muxer's second pass for faststart reads the file back "by its name": it is given a
    // reader of the same descriptor instead, so no name is ever opened.
    format_->opaque = this;
    format_->io_open = &VideoWriter::open_for_reading;
    format_->io_close2 = &VideoWriter::close_reading;

    const AVCodec* encoder = avcodec_find_encoder_by_name(encoding.encoder);
    if (encoder == nullptr) {
      throw WriteError(std::string("FFmpeg has no encoder ") + encoding.encoder);
    }
    codec_ = avcodec_alloc_context3(encoder);
    if (codec_ == nullptr) check(AVERROR(ENOMEM));
    const bool lossless = settings.quality == Quality::lossless;
    codec_->width = size.width;
    codec_->height = size.height;
    codec_->pix_fmt = lossless ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
    codec_->time_base = encoding.time_base;
    codec_->framerate = {kRetraceSecondsDenominator, kRetraceSecondsNumerator};
    codec_->gop_size = kPicturesPerKeyFrame;
    codec_->max_b_frames = 0;  // every frame's stamp stays its own; nothing is reordered
    // BT.709's colours, said in the stream so that players convert back the same way; the
    // range every player expects (16-235), except lossless, which keeps all of 0-255 so that
    // every RGB value comes back within one level.
    codec_->color_range = lossless ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    codec_->colorspace = AVCOL_SPC_BT709;
    codec_->color_primaries = AVCOL_PRI_BT709;
    codec_->color_trc = AVCOL_TRC_IEC61966_2_1;
    if ((format_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
      codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    set_quality(codec_, settings.container, settings.quality);
    check(avcodec_open2(codec_, encoder, nullptr));

    stream_ = avformat_new_stream(format_, nullptr);
    if (stream_ == nullptr) check(AVERROR(ENOMEM));
    stream_->time_base = codec_->time_base;
    check(avcodec_parameters_from_context(stream_->codecpar, codec_));
    AVDictionary* muxer_options = nullptr;
    if (settings.container == Container::mp4) {
      // The movie's own clock (that of its edit list, which holds where the first picture
      // starts) ticks with the track's, so that start is exact too.
      av_dict_set_int(&muxer_options, "movie_timescale", kRetraceSecondsDenominator, 0);
      // The index (moov) before the pictures (mdat), so that a player can start before it has
      // the whole file.
      av_dict_set(&muxer_options, "movflags", "+faststart", 0);
    }
    const int header = avformat_write_header(format_, &muxer_options);
    av_dict_free(&muxer_options);
    check(header);

    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (frame_ == nullptr || packet_ == nullptr) check(AVERROR(ENOMEM));
    frame_->format = codec_->pix_fmt;
    frame_->width = size.width;
    frame_->height = size.height;
    frame_->color_range = codec_->color_range;
    frame_->colorspace = codec_->colorspace;
    check(av_frame_get_buffer(frame_, 0));

    // The colours are converted at the scanout's size, every pixel to its own Y, Cb and Cr, and
    // then scaled: 15 times fewer conversions than at 1600 x 1200.
    colour_ = sws_getContext(kScanoutWidth, kScanoutHeight, AV_PIX_FMT_RGB24, kScanoutWidth,
                             kScanoutHeight, AV_PIX_FMT_YUV444P,
                             SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                             nullptr);
    if (colour_ == nullptr) throw WriteError("no colour conversion for the encoder's format");
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    int* in_table = nullptr;
    int* out_table = nullptr;
    int in_full = 0, out_full = 0, brightness = 0, contrast = 0, saturation = 0;
    sws_getColorspaceDetails(colour_, &in_table, &in_full, &out_table, &out_full, &brightness,
                             &contrast, &saturation);
    sws_setColorspaceDetails(colour_, bt709, 1, bt709, lossless ? 1 : 0, brightness, contrast,
                             saturation);
    for (std::vector<std::uint8_t>& plane : planes_)
      plane.resize(static_cast<std::size_t>(kScanoutWidth) * kScanoutHeight);
    if (sharp_) {
      full_plane_.resize(static_cast<std::size_t>(placement_.area.width) * placement_.area.height);
    }
  }

  void note_gap(std::uint64_t retraces) {
    if (retraces > 0) smallest_gap_ = std::min(smallest_gap_, retraces);
  }

  // The H.264 level in the stream's parameters (the SPS in the MP4's index, written with the
  // trailer): the lowest whose frame size, macroblocks a second at the smallest gap between two
  // pictures, and decoded picture buffer hold the recording. x264 would declare one from the
  // retrace rate, as if every retrace were a picture.
  void declare_level() {
    struct Level {
      int idc;
      std::int64_t macroblocks_per_second;
      std::int64_t frame_size;
      std::int64_t buffer;
    };
    static constexpr Level kLevels[] = {
        {10, 1485, 99, 396},           {11, 3000, 396, 900},
        {12, 6000, 396, 2376},         {13, 11880, 396, 2376},
        {20, 11880, 396, 2376},        {21, 19800, 792, 4752},
        {22, 20250, 1620, 8100},       {30, 40500, 1620, 8100},
        {31, 108000, 3600, 18000},     {32, 216000, 5120, 20480},
        {40, 245760, 8192, 32768},     {42, 522240, 8704, 34816},
        {50, 589824, 22080, 110400},   {51, 983040, 36864, 184320},
        {52, 2073600, 36864, 184320},  {60, 4177920, 139264, 696320},
        {61, 8355840, 139264, 696320}, {62, 16711680, 139264, 696320},
    };
    const std::int64_t wide = (codec_->width + 15) / 16, high = (codec_->height + 15) / 16;
    const std::int64_t frame = wide * high;
    // Macroblocks a second at one picture every `smallest_gap_` retraces, rounded up (a single
    // picture is decoded once: no rate to keep).
    const auto gap = static_cast<std::int64_t>(smallest_gap_);
    const std::int64_t per_second =
        smallest_gap_ == UINT64_MAX
            ? frame
            : (frame * kRetraceSecondsDenominator + kRetraceSecondsNumerator * gap - 1) /
                  (kRetraceSecondsNumerator * gap);
    const std::int64_t references = std::max(codec_->refs, 1);
    int idc = 62;
    for (const Level& level : kLevels) {
      if (per_second <= level.macroblocks_per_second && frame <= level.frame_size &&
          wide * wide <= 8 * level.frame_size && high * high <= 8 * level.frame_size &&
          references * frame <= level.buffer) {
        idc = level.idc;
        break;
      }
    }
    level_ = idc;
  }

  // Writes the level into the finished file: in the avcC box of the index, its own byte and its
  // SPS's level_idc. The index comes first (faststart), after the ftyp box.
  void write_level() {
    std::int64_t at = 0;
    std::uint8_t head[8];
    for (int box = 0; box < 4; ++box) {
      if (pread(fd_, head, sizeof head, at) != sizeof head) return;
      const std::int64_t size =
          (std::int64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
      if (size < 8) return;
      if (std::memcmp(head + 4, "moov", 4) != 0) {
        at += size;
        continue;
      }
      std::vector<std::uint8_t> moov(static_cast<std::size_t>(size));
      if (pread(fd_, moov.data(), moov.size(), at) != static_cast<ssize_t>(moov.size())) return;
      for (std::size_t i = 8; i + 16 <= moov.size(); ++i) {
        if (std::memcmp(&moov[i], "avcC", 4) != 0 || moov[i + 4] != 1) continue;
        const std::uint8_t level = static_cast<std::uint8_t>(level_);
        const bool sps = (moov[i + 9] & 0x1F) >= 1 && (moov[i + 12] & 0x1F) == 7;
        if (pwrite(fd_, &level, 1, at + static_cast<std::int64_t>(i) + 7) != 1 ||
            (sps && pwrite(fd_, &level, 1, at + static_cast<std::int64_t>(i) + 15) != 1)) {
          error_ = errno;
        }
        return;
      }
      return;
    }
  }

  // A reader of the file being written, for the muxer's second pass (faststart).
  struct Reader {
    VideoWriter* writer;
    std::int64_t at = 0;
  };

  static int open_for_reading(AVFormatContext* format, AVIOContext** pb, const char*, int flags,
                              AVDictionary**) {
    auto* self = static_cast<VideoWriter*>(format->opaque);
    if ((flags & AVIO_FLAG_WRITE) != 0) return AVERROR(EPERM);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferSize));
    auto* reader = new (std::nothrow) Reader{self};
    *pb = buffer != nullptr && reader != nullptr
              ? avio_alloc_context(buffer, kReadBufferSize, 0, reader, &VideoWriter::read_in,
                                   nullptr, &VideoWriter::seek_reader)
              : nullptr;
    if (*pb == nullptr) {
      av_free(buffer);
      delete reader;
      return AVERROR(ENOMEM);
    }
    return 0;
  }

  static int close_reading(AVFormatContext*, AVIOContext* pb) {
    if (pb == nullptr) return 0;
    delete static_cast<Reader*>(pb->opaque);
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    return 0;
  }

  static int read_in(void* opaque, std::uint8_t* bytes, int size) {
    auto* reader = static_cast<Reader*>(opaque);
    for (;;) {
      const ssize_t n =
          pread(reader->writer->fd_, bytes, static_cast<std::size_t>(size), reader->at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // The muxer goes on without the bytes; the recording fails at its end.
        if (reader->writer->error_ == 0) reader->writer->error_ = errno;
        return AVERROR(errno);
      }
      if (n == 0) return AVERROR_EOF;
      reader->at += n;
      return static_cast<int>(n);
    }
  }

  static std::int64_t seek_reader(void* opaque, std::int64_t offset, int whence) {
    auto* reader = static_cast<Reader*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
      struct stat file {};  // not lseek: the writer's offset is the descriptor's
      return fstat(reader->writer->fd_, &file) != 0 ? AVERROR(errno) : file.st_size;
    }
    if (whence == SEEK_SET)
      reader->at = offset;
    else if (whence == SEEK_CUR)
      reader->at += offset;
    else
      return AVERROR(EINVAL);
    return reader->at;
  }

  // Frees what open() made, once.
  void release() {
    sws_freeContext(colour_);
    colour_ = nullptr;
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
    if (format_ != nullptr) avformat_free_context(format_);
    format_ = nullptr;
    if (io_ != nullptr) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
  }

  std::int64_t stamp(std::uint64_t retraces) const {
    return container_ == Container::webm ? milliseconds(retraces)
                                         : static_cast<std::int64_t>(retraces);
  }

  void drain() {
    for (;;) {
      const int got = avcodec_receive_packet(codec_, packet_);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      check(got);
      // The last packet lasts to the end of the recording; the others until the next stamp.
      if (end_ >= 0 && packet_->pts == stamp(last_start_)) packet_->duration = end_ - packet_->pts;
      av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      check(av_interleaved_write_frame(format_, packet_));
    }
  }

  void check(int code) {
    if (code >= 0) return;
    if (error_ != 0) throw WriteError(std::strerror(error_));
    throw WriteError(av_message(code));
  }

  static int write_out(void* opaque, std::uint8_t* bytes, int size) {
    auto* self = static_cast<VideoWriter*>(opaque);
    if (self->error_ == 0) {
      self->error_ = write_whole(self->fd_, bytes, static_cast<std::size_t>(size));
    }
    return self->error_ == 0 ? size : AVERROR(self->error_);
  }

  static std::int64_t seek_to(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<VideoWriter*>(opaque);
    if (whence == AVSEEK_SIZE) return -1;  // not known: the file is still being written
    const off_t at = lseek(self->fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
  }

  int fd_;
  Container container_;
  Placement placement_;
  std::optional<NearestScale> nearest_;   // at whole-number scales
  std::optional<SharpScale> sharp_;       // at the others
  std::vector<std::uint8_t> full_plane_;  // a colour plane at the area's size, before 4:2:0
  int error_ = 0;
  AVFormatContext* format_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* colour_ = nullptr;
  std::array<std::vector<std::uint8_t>, 3> planes_;  // Y, Cb, Cr at the scanout's size
  std::uint64_t last_start_ = 0;
  std::uint64_t pictures_ = 0;
  std::uint64_t smallest_gap_ = UINT64_MAX;  // retraces between two pictures' starts
  int level_ = 0;
  std::int64_t end_ = -1;
};

}  // namespace

std::unique_ptr<PictureWriter> open_video_writer(const WriterSettings& settings) {
  return std::make_unique<VideoWriter>(settings);
}

}  // namespace ruo::record
