#include "pack/decode.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <string_view>

namespace ruo::pack {

namespace {

std::string av_error(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

[[noreturn]] void not_a_picture(const std::string& path) {
  throw PackError(path + ": not a picture or clip");
}

Bytes read_head(const std::string& path, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PackError(path + ": " + std::strerror(errno));
  Bytes head(count);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(count));
  if (in.bad()) throw PackError(path + ": " + std::strerror(errno));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

bool is_webp(const std::string& path) {
  const Bytes head = read_head(path, 12);
  return head.size() == 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
         std::memcmp(head.data() + 8, "WEBP", 4) == 0;
}

// --- FFmpeg ------------------------------------------------------------------------------------

// Demuxers that open files or addresses named inside the input, or take its name as a pattern.
constexpr std::array<std::string_view, 9> kRefused = {
    "hls", "dash", "concat", "imf", "image2", "webm_dash_manifest", "tty", "ffmetadata", "sdp"};

bool refused(const AVInputFormat& format) {
  std::string_view names = format.name;
  while (!names.empty()) {
    const auto comma = names.find(',');
    if (std::find(kRefused.begin(), kRefused.end(), names.substr(0, comma)) != kRefused.end()) {
      return true;
    }
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return (format.flags & AVFMT_NOFILE) != 0;
}

struct FormatClose {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// The size of the last picture a decoder refused as too large, from FFmpeg's log (its own
// message is the only place that says which size): width << 32 | height, 0 for none. The log is
// otherwise quiet: a failure is told as one line of ours.
std::atomic<std::uint64_t> refused_size{0};

void on_av_log(void*, int, const char* format, va_list arguments) {
  static constexpr std::string_view kRefused = "Picture size %ux%u is invalid";
  if (format == nullptr || std::string_view(format).substr(0, kRefused.size()) != kRefused) return;
  va_list copy;
  va_copy(copy, arguments);
  const unsigned width = va_arg(copy, unsigned);
  const unsigned height = va_arg(copy, unsigned);
  va_end(copy);
  refused_size = std::uint64_t{width} << 32 | height;
}

[[noreturn]] void too_large(const std::string& path, std::uint64_t width, std::uint64_t height) {
  throw PackError(path + ": " + std::to_string(width) + " \u00d7 " + std::to_string(height) +
                  " is larger than the decoder allows (about 16000 \u00d7 16000 at most; make "
                  "the picture smaller)");
}

// Throws the message above when a decoder refused a picture's size since `refused_size` was
// last cleared.
void check_refused_size(const std::string& path) {
  const std::uint64_t size = refused_size.exchange(0);
  if (size != 0) too_large(path, size >> 32, size & 0xFFFFFFFFu);
}

// FFmpeg's decoders refuse a picture whose rows of 8 bytes a pixel (and 1024 more), over its
// height and 128 more lines, pass 2^31 bytes: about 16,000 x 16,000 at most.
void check_size(const std::string& path, int width, int height) {
  if (width <= 0 || height <= 0) return;  // not known before decoding: the decoder says
  if (av_image_check_size2(static_cast<unsigned>(width), static_cast<unsigned>(height), INT64_MAX,
                           AV_PIX_FMT_NONE, 0, nullptr) >= 0) {
    return;
  }
  too_large(path, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
}

// One file open with its video stream chosen.
class Media {
 public:
  explicit Media(const std::string& path) : path_(path) {
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback(on_av_log);
    refused_size = 0;
    // Recognised by content first: an empty name keeps the name-based demuxers out.
    Bytes head = read_head(path, 1 << 16);
    if (head.empty()) throw PackError(path + ": the file is empty");
    const std::size_t size = head.size();
    head.resize(size + AVPROBE_PADDING_SIZE, 0);
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = head.data();
    probe.buf_size = static_cast<int>(size);
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
    AVDictionary* options = nullptr;
    if (format == nullptr || score < AVPROBE_SCORE_EXTENSION / 2) {
      // Pictures without a signature (TGA, say) are known by their name's extension alone: the
      // single-picture reader takes them, the name as it stands, never as a pattern.
      probe.filename = path.c_str();
      format = av_probe_input_format3(&probe, 1, &score);
      if (format == nullptr || std::string_view(format->name) != "image2") not_a_picture(path);
      av_dict_set(&options, "pattern_type", "none", 0);
    } else if (refused(*format)) {
      not_a_picture(path);
    }
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    const std::string url = "file:" + path;
    const int opened = avformat_open_input(&raw, url.c_str(), format, &options);
    av_dict_free(&options);
    if (opened < 0) throw PackError(path + ": " + av_error(opened));
    format_.reset(raw);
    if (const int e = avformat_find_stream_info(raw, nullptr); e < 0) {
      check_refused_size(path);
      throw PackError(path + ": " + av_error(e));
    }
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ == AVERROR_DECODER_NOT_FOUND)
      throw PackError(path + ": no decoder for its pictures");
    if (stream_ < 0) throw PackError(path + ": no picture in it");
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
      if (static_cast<int>(i) != stream_) raw->streams[i]->discard = AVDISCARD_ALL;
    }
    codec_ = codec;
    check_size(path, raw->streams[stream_]->codecpar->width,
               raw->streams[stream_]->codecpar->height);
  }

  AVFormatContext* format() const { return format_.get(); }
  AVStream* stream() const { return format_->streams[stream_]; }
  int stream_index() const { return stream_; }
  const AVCodec* codec() const { return codec_; }
  const std::string& path() const { return path_; }

  // The next packet of the video stream, false at the end. Read errors other than the end are
  // failures: the file is damaged.
  bool next_packet(AVPacket* packet) {
    for (;;) {
      const int e = av_read_frame(format_.get(), packet);
      if (e == AVERROR_EOF) return false;
      if (e < 0) throw PackError(path_ + ": " + av_error(e));
      if (packet->stream_index == stream_) return true;
      av_packet_unref(packet);
    }
  }

  double seconds(std::int64_t ts) const {
    return static_cast<double>(ts) * av_q2d(stream()->time_base);
  }

 private:
  std::string path_;
  std::unique_ptr<AVFormatContext, FormatClose> format_;
  int stream_ = -1;
  const AVCodec* codec_ = nullptr;
};

// The interval of frames when the stream does not say: its frame rate, else 1 s.
double frame_interval(const AVStream& stream) {
  const AVRational rate =
      stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
  return rate.num > 0 && rate.den > 0 ? 1.0 / av_q2d(rate) : 1.0;
}

Timeline scan_media(const std::string& path) {
  Media media(path);
  PacketPtr packet(av_packet_alloc());
  std::vector<double> starts;
  double end = 0;
  bool timed = true;
  const double interval = frame_interval(*media.stream());
  while (media.next_packet(packet.get())) {
    const std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts == AV_NOPTS_VALUE) timed = false;
    const double start = timed ? media.seconds(ts) : static_cast<double>(starts.size()) * interval;
    const double duration = packet->duration > 0 ? media.seconds(packet->duration) : interval;
    starts.push_back(start);
    end = std::max(end, start + duration);
    av_packet_unref(packet.get());
  }
  if (starts.empty()) throw PackError(path + ": no picture in it");
  if (!timed) {
    for (std::size_t i = 0; i < starts.size(); ++i)
      starts[i] = static_cast<double>(i) * interval;
    end = static_cast<double>(starts.size()) * interval;
  }
  std::sort(starts.begin(), starts.end());
  // A single picture is one frame of one second, whatever its file says.
  if (starts.size() == 1) return Timeline{{0.0}, 1.0};
  return Timeline{starts, end};
}

// How a picture is turned to be shown: (x, y) of the picture, y down, goes to
// (a x + c y, b x + d y) moved into the picture's place; each of a, b, c, d is -1, 0 or 1.
struct Turn {
  int a = 1, b = 0, c = 0, d = 1;
  bool identity() const { return a == 1 && b == 0 && c == 0 && d == 1; }
};

// The turn a display matrix asks for (EXIF Orientation comes as one from the JPEG decoder; a
// MP4/MOV track's matrix from its tkhd box), when it is a multiple of 90 degrees, mirrored or
// not; none for other angles.
Turn turn_of(const std::int32_t* matrix) {
  if (matrix == nullptr) return {};
  const auto sign = [](std::int32_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
  // The matrix maps (p, q) to (m0 p + m3 q, m1 p + m4 q), q down as in the MP4's own.
  Turn t{sign(matrix[0]), sign(matrix[1]), sign(matrix[3]), sign(matrix[4])};
  const bool quarter =
      (t.a != 0) == (t.d != 0) && (t.b != 0) == (t.c != 0) && (t.a != 0) != (t.b != 0);
  return quarter ? t : Turn{};
}

// `frame` turned, as RGBA; `frame` itself for no turn.
FramePtr turned(const AVFrame& frame, Turn t, const std::string& path) {
  FramePtr source(av_frame_clone(&frame));
  if (!source) throw PackError(path + ": out of memory");
  if (t.identity()) return source;
  const int w = frame.width, h = frame.height;
  FramePtr rgba(av_frame_alloc());
  FramePtr out(av_frame_alloc());
  if (!rgba || !out) throw PackError(path + ": out of memory");
  rgba->format = AV_PIX_FMT_RGBA;
  rgba->width = w;
  rgba->height = h;
  const bool across = t.a == 0;  // a quarter turn: the sides change places
  out->format = AV_PIX_FMT_RGBA;
  out->width = across ? h : w;
  out->height = across ? w : h;
  if (av_frame_get_buffer(rgba.get(), 0) < 0 || av_frame_get_buffer(out.get(), 0) < 0) {
    throw PackError(path + ": out of memory");
  }
  SwsContext* sws =
      sws_getContext(w, h, static_cast<AVPixelFormat>(frame.format), w, h, AV_PIX_FMT_RGBA,
                     SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (sws == nullptr) throw PackError(path + ": cannot convert its pictures");
  sws_scale(sws, frame.data, frame.linesize, 0, h, rgba->data, rgba->linesize);
  sws_freeContext(sws);
  const int x0 = t.a < 0 || t.c < 0 ? out->width - 1 : 0;
  const int y0 = t.b < 0 || t.d < 0 ? out->height - 1 : 0;
  for (int y = 0; y < h; ++y) {
    const auto* in = reinterpret_cast<const std::uint32_t*>(rgba->data[0] + y * rgba->linesize[0]);
    for (int x = 0; x < w; ++x) {
      const int ox = x0 + t.a * x + t.c * y, oy = y0 + t.b * x + t.d * y;
      reinterpret_cast<std::uint32_t*>(out->data[0] + oy * out->linesize[0])[ox] = in[x];
    }
  }
  const AVRational sar = frame.sample_aspect_ratio;
  out->sample_aspect_ratio = across && sar.num > 0 ? AVRational{sar.den, sar.num} : sar;
  return out;
}

// Decodes in order and hands every frame shown at one of `times` to `take(slot, frame)`.
class TimedDecoder {
 public:
  TimedDecoder(Media& media, const std::vector<double>& times, Fit fit, double* kept_height)
      : media_(media),
        times_(times),
        fit_(fit),
        kept_height_(kept_height),
        order_(times.size()),
        out_(times.size()) {
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return times_[a] < times_[b]; });
  }

  std::vector<RgbFrame> run() {
    AVCodecContext* codec = avcodec_alloc_context3(media_.codec());
    if (codec == nullptr) throw PackError(media_.path() + ": out of memory");
    std::unique_ptr<AVCodecContext, CodecFree> owner(codec);
    avcodec_parameters_to_context(codec, media_.stream()->codecpar);
    codec->pkt_timebase = media_.stream()->time_base;
    codec->thread_count = 0;  // as many as the machine has
    // Big pictures decode at a reduced size where the decoder can (JPEG): the screen is 80
    // columns and 400 lines.
    while (codec->lowres < media_.codec()->max_lowres &&
           (codec->width >> (codec->lowres + 1)) >= 4 * kWidth &&
           (codec->height >> (codec->lowres + 1)) >= kScreenLines) {
      ++codec->lowres;
    }
    if (const int e = avcodec_open2(codec, media_.codec(), nullptr); e < 0) {
      throw PackError(media_.path() + ": " + av_error(e));
    }
    seek_to_first();
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    bool more = true;
    while (more && next_ < order_.size()) {
      more = media_.next_packet(packet.get());
      const int sent = avcodec_send_packet(codec, more ? packet.get() : nullptr);
      av_packet_unref(packet.get());
      if (sent < 0 && sent != AVERROR_EOF) fail(sent);
      for (;;) {
        const int got = avcodec_receive_frame(codec, frame.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
        if (got < 0) fail(got);
        if ((frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0) {
          fail(AVERROR_INVALIDDATA);
        }
        arrive(std::move(frame));
        frame.reset(av_frame_alloc());
        if (next_ == order_.size()) break;
      }
    }
    if (!previous_) {
      check_refused_size(media_.path());
      throw PackError(media_.path() + ": no picture could be decoded");
    }
    while (next_ < order_.size())
      take(*previous_);
    return std::move(out_);
  }

 private:
  [[noreturn]] void fail(int code) {
    check_refused_size(media_.path());
    throw PackError(media_.path() + ": cannot be decoded (" + av_error(code) + ")");
  }

  // Starts at the key frame at or before the first time wanted, so that a late --start does not
  // decode everything before it. Where the file cannot seek, it is decoded from its start.
  void seek_to_first() {
    if (order_.empty()) return;
    const double first = times_[order_.front()];
    const AVStream* stream = media_.stream();
    const double start =
        stream->start_time != AV_NOPTS_VALUE ? media_.seconds(stream->start_time) : 0;
    if (!std::isfinite(first) || first <= start + 1.0) return;
    if ((media_.format()->iformat->flags & AVFMT_NOTIMESTAMPS) != 0) return;
    const auto target = static_cast<std::int64_t>(std::floor(first / av_q2d(stream->time_base)));
    avformat_seek_file(media_.format(), media_.stream_index(), INT64_MIN, target, target, 0);
  }

  void arrive(FramePtr frame) {
    const std::int64_t ts =
        frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    const double time = ts != AV_NOPTS_VALUE
                            ? media_.seconds(ts)
                            : static_cast<double>(count_) * frame_interval(*media_.stream());
    ++count_;
    // Every moment before this frame's start belongs to the one before it (or, before the
    // first frame, to the first).
    while (next_ < order_.size() && times_[order_[next_]] + kTimeTolerance < time) {
      take(previous_ ? *previous_ : *frame);
    }
    if (fitted_source_ != frame.get()) {
      fitted_.reset();
      fitted_source_ = nullptr;
    }
    previous_ = std::move(frame);
  }

  void take(const AVFrame& frame) {
    if (!fitted_ || fitted_source_ != &frame) {
      // The picture as it is to be shown: its own display matrix (a JPEG's EXIF Orientation),
      // else its track's (MP4, MOV).
      const AVFrameSideData* own = av_frame_get_side_data(&frame, AV_FRAME_DATA_DISPLAYMATRIX);
      const std::int32_t* matrix =
          own != nullptr && own->size >= 9 * 4
              ? reinterpret_cast<const std::int32_t*>(own->data)
              : reinterpret_cast<const std::int32_t*>(
                    av_stream_get_side_data(media_.stream(), AV_PKT_DATA_DISPLAYMATRIX, nullptr));
      const FramePtr shown = turned(frame, turn_of(matrix), media_.path());
      fitted_ = fit_picture(*shown, fit_, media_.path(), kept_height_);
      fitted_source_ = &frame;
    }
    out_[order_[next_++]] = *fitted_;
  }

  Media& media_;
  const std::vector<double>& times_;
  Fit fit_;
  double* kept_height_;
  std::vector<std::size_t> order_;
  std::vector<RgbFrame> out_;
  std::size_t next_ = 0;
  std::size_t count_ = 0;
  FramePtr previous_;
  std::optional<RgbFrame> fitted_;
  const AVFrame* fitted_source_ = nullptr;
};

// --- WebP ----------------------------------------------------------------------------------------

Bytes read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PackError(path + ": " + std::strerror(errno));
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw PackError(path + ": " + std::strerror(errno));
  return data;
}

struct DemuxDelete {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDecoderDelete {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

Timeline scan_webp(const std::string& path) {
  const Bytes data = read_all(path);
  const WebPData webp{data.data(), data.size()};
  std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&webp));
  if (!demux) throw PackError(path + ": cannot be decoded (damaged WebP)");
  Timeline timeline;
  WebPIterator it{};
  double at = 0;
  if (WebPDemuxGetFrame(demux.get(), 1, &it)) {
    do {
      timeline.starts.push_back(at);
      // A frame without a duration is shown for a tenth of a second, as browsers do.
      at += (it.duration > 0 ? it.duration : 100) / 1000.0;
    } while (WebPDemuxNextFrame(&it));
    WebPDemuxReleaseIterator(&it);
  }
  if (timeline.starts.empty()) throw PackError(path + ": no picture in it");
  timeline.end = at;
  if (timeline.starts.size() == 1) return Timeline{{0.0}, 1.0};
  return timeline;
}

std::vector<RgbFrame> decode_webp(const std::string& path, const std::vector<double>& times,
                                  Fit fit, double* kept_height) {
  const Timeline timeline = scan_webp(path);
  std::vector<std::size_t> wanted;
  for (double t : times)
    wanted.push_back(frame_at(timeline, t));
  const std::size_t last = *std::max_element(wanted.begin(), wanted.end());

  const Bytes data = read_all(path);
  const WebPData webp{data.data(), data.size()};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) throw PackError(path + ": cannot be decoded");
  options.color_mode = MODE_RGBA;
  options.use_threads = 1;
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> decoder(WebPAnimDecoderNew(&webp, &options));
  WebPAnimInfo info{};
  if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info)) {
    throw PackError(path + ": cannot be decoded (damaged WebP)");
  }
  check_size(path, static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height));
  FramePtr canvas(av_frame_alloc());
  canvas->format = AV_PIX_FMT_RGBA;
  canvas->width = static_cast<int>(info.canvas_width);
  canvas->height = static_cast<int>(info.canvas_height);
  canvas->linesize[0] = canvas->width * 4;
  canvas->sample_aspect_ratio = AVRational{1, 1};

  std::vector<RgbFrame> out(times.size());
  for (std::size_t index = 0; index <= last; ++index) {
    std::uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &pixels, &timestamp)) {
      throw PackError(path + ": cannot be decoded (damaged WebP frame " +
                      std::to_string(index + 1) + ")");
    }
    if (std::find(wanted.begin(), wanted.end(), index) == wanted.end()) continue;
    canvas->data[0] = pixels;
    const RgbFrame fitted = fit_picture(*canvas, fit, path, kept_height);
    for (std::size_t k = 0; k < wanted.size(); ++k)
      if (wanted[k] == index) out[k] = fitted;
  }
  return out;
}

}  // namespace

Timeline scan_frames(const std::string& path) {
  return is_webp(path) ? scan_webp(path) : scan_media(path);
}

std::vector<RgbFrame> decode_frames(const std::string& path, const std::vector<double>& times,
                                    Fit fit, double* kept_height) {
  if (times.empty()) return {};
  if (is_webp(path)) return decode_webp(path, times, fit, kept_height);
  Media media(path);
  return TimedDecoder(media, times, fit, kept_height).run();
}

}  // namespace ruo::pack
