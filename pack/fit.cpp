/*
 * Cuts or letterboxes a decoded FFmpeg picture to the screen's shape and reduces it to an 80 x 60
 * RGB frame. fit_picture works out the geometry first, then scale_into flattens transparency and
 * resizes through rgba_of, which runs one libswscale conversion to RGBA. The result lands in a
 * buffer of 400 scan lines, and groups of seven lines are averaged into rows. No state is kept
 * between calls, and the caller's picture is left unchanged.
 */
#include "pack/fit.hpp"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <memory>

namespace ruo::pack {

namespace {

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// The caller owns the returned context and must free it with sws_freeContext.
SwsContext* converter(const AVFrame& picture, int width, int height, int flags,
                      const std::string& label) {
  SwsContext* sws = sws_getContext(
      picture.width, picture.height, static_cast<AVPixelFormat>(picture.format), width, height,
      AV_PIX_FMT_RGBA, flags | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr,
      nullptr, nullptr);
  if (sws == nullptr) throw PackError(label + ": cannot convert its pictures");
  return sws;
}

// `picture` as RGBA at `width` x `height`, rows of width * 4 bytes.
std::vector<std::uint8_t> rgba_of(const AVFrame& picture, int width, int height, int flags,
                                  const std::string& label) {
  SwsContext* sws = converter(picture, width, height, flags, label);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  std::uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
  int strides[4] = {width * 4, 0, 0, 0};
  const int rows =
      sws_scale(sws, picture.data, picture.linesize, 0, picture.height, planes, strides);
  // Freed before the row count is checked, so that the throw below does not leak the context.
  sws_freeContext(sws);
  if (rows != height) throw PackError(label + ": cannot convert its pictures");
  return rgba;
}

// Palette formats count as transparent because their palette entries carry an alpha of their own.
// For an opaque one this costs only an extra pass: weighting by 255 leaves a colour as it was. An
// unknown format counts as opaque.
bool has_alpha(const AVFrame& picture) {
  const AVPixFmtDescriptor* format =
      av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture.format));
  return format != nullptr && ((format->flags & AV_PIX_FMT_FLAG_ALPHA) != 0 ||
                               (format->flags & AV_PIX_FMT_FLAG_PAL) != 0);
}

// `picture` scaled to width x height and shown over black, into `out`, rows of `out_stride` RGB
// bytes. A picture with transparency is put over black at its own size first (its colours
// weighted by their alpha, as premultiplied), so that the colour of a transparent pixel never
// reaches the scaled picture.
void scale_into(const AVFrame& picture, int width, int height, std::uint8_t* out, int out_stride,
                const std::string& label) {
  const bool same_size = width == picture.width && height == picture.height;
  // At equal size no pixels need blending, so point sampling suffices and only the format is
  // converted.
  const int flags = same_size ? SWS_POINT : SWS_AREA;
  std::vector<std::uint8_t> rgba;
  if (has_alpha(picture) && !same_size) {
    std::vector<std::uint8_t> over =
        rgba_of(picture, picture.width, picture.height, SWS_POINT, label);
    for (std::size_t i = 0; i < over.size(); i += 4) {
      for (int c = 0; c < 3; ++c)
        over[i + c] = static_cast<std::uint8_t>((over[i + c] * over[i + 3] + 127) / 255);
      over[i + 3] = 255;
    }
    FramePtr composed(av_frame_alloc());
    if (!composed) throw PackError(label + ": out of memory");
    composed->format = AV_PIX_FMT_RGBA;
    composed->width = picture.width;
    composed->height = picture.height;
    // The frame only borrows the pixels of `over`, with no buffer reference, so freeing it leaves
    // them alone; `over` has to live until rgba_of has read them.
    composed->data[0] = over.data();
    composed->linesize[0] = picture.width * 4;
    rgba = rgba_of(*composed, width, height, flags, label);
  } else {
    rgba = rgba_of(picture, width, height, flags, label);
  }
  // Here a same-size picture gets its black background. After the branch above alpha is already
  // 255, and (c * 255 + 127) / 255 gives c back, so nothing is weighted twice.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      std::uint8_t* o = out + static_cast<std::ptrdiff_t>(y) * out_stride + x * 3;
      for (int c = 0; c < 3; ++c)
        o[c] = static_cast<std::uint8_t>((p[c] * p[3] + 127) / 255);
    }
  }
}

}  // namespace

RgbFrame fit_picture(const AVFrame& picture, Fit fit, const std::string& label,
                     double* kept_height) {
  RgbFrame frame;
  // This shortcut ignores the pixel aspect and `fit`, and leaves `kept_height` untouched.
  if (picture.width == kWidth && picture.height == kHeight) {
    scale_into(picture, kWidth, kHeight, frame.rgb.data(), kWidth * 3, label);
    return frame;
  }
  // Has to come before the aspect is computed, which divides by the height.
  if (picture.width <= 0 || picture.height <= 0) throw PackError(label + ": the picture is empty");

  const AVRational sar = picture.sample_aspect_ratio;
  // FFmpeg marks an unknown pixel aspect with a zero numerator; such pixels are taken as square.
  const double pixel_aspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
  const double aspect = picture.width * pixel_aspect / picture.height;

  // Cropping moves the data pointers and shrinks the size, so it is done on a clone rather than on
  // the caller's frame.
  FramePtr view(av_frame_clone(&picture));
  if (!view) throw PackError(label + ": out of memory");
  int width = kWidth, height = kScreenLines, left = 0, top = 0;
  if (fit == Fit::crop) {
    if (aspect > kScreenAspect) {
      // Converts the screen's width back into source pixels: 1920 x 1080 with square pixels keeps
      // 1080 * 4 / 3 = 1440 columns and loses 240 on each side. The clamp keeps at least one
      // column for extreme shapes.
      const int keep =
          std::clamp(static_cast<int>(std::lround(picture.height * kScreenAspect / pixel_aspect)),
                     1, picture.width);
      view->crop_left = static_cast<std::size_t>((picture.width - keep) / 2);
      // The right side takes the remainder, so an odd excess of 5 is split 2 and 3 and exactly
      // `keep` columns stay.
      view->crop_right = static_cast<std::size_t>(picture.width - keep) - view->crop_left;
    } else {
      const int keep =
          std::clamp(static_cast<int>(std::lround(picture.width * pixel_aspect / kScreenAspect)), 1,
                     picture.height);
      if (kept_height != nullptr) *kept_height = static_cast<double>(keep) / picture.height;
      view->crop_top = static_cast<std::size_t>((picture.height - keep) / 2);
      view->crop_bottom = static_cast<std::size_t>(picture.height - keep) - view->crop_top;
    }
    // Without the unaligned flag FFmpeg may round the left offset to suit data alignment, and the
    // cut would be off centre.
    if (av_frame_apply_cropping(view.get(), AV_FRAME_CROP_UNALIGNED) < 0) {
      throw PackError(label + ": cannot crop its pictures");
    }
  } else if (aspect > kScreenAspect) {
    // A 16:9 picture gets 400 * (4/3) / (16/9) = 300 lines, with 50 black ones above and below.
    height = std::max(1, static_cast<int>(std::lround(kScreenLines * kScreenAspect / aspect)));
    top = (kScreenLines - height) / 2;
  } else {
    // A 9:16 picture gets 80 * 0.5625 / (4/3) = 33.75, so 34 columns, starting at column 23.
    width = std::max(1, static_cast<int>(std::lround(kWidth * aspect / kScreenAspect)));
    left = (kWidth - width) / 2;
  }

  // Columns by scan lines, black where the picture does not reach.
  std::vector<std::uint8_t> lines(static_cast<std::size_t>(kWidth) * kScreenLines * 3, 0);
  // The stride stays that of a full 80-column line even for a narrower picture, so the bars beside
  // it keep their zeros.
  scale_into(*view, width, height, &lines[(static_cast<std::size_t>(top) * kWidth + left) * 3],
             kWidth * 3, label);
  const auto line = [&](int y) { return &lines[static_cast<std::size_t>(y) * kWidth * 3]; };
  for (int row = 0; row < kWholeRows; ++row) {
    for (int i = 0; i < kWidth * 3; ++i) {
      int sum = 0;
      for (int l = 0; l < kRowLines; ++l)
        sum += line(row * kRowLines + l)[i];
      // Adding 3 before dividing by 7 rounds to nearest: a sum of 10 gives 1, a sum of 11 gives 2.
      frame.rgb[static_cast<std::size_t>(row) * kWidth * 3 + static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>((sum + kRowLines / 2) / kRowLines);
    }
  }
  for (int row = kWholeRows; row < kHeight; ++row) {
    std::copy_n(line(kScreenLines - 1), kWidth * 3, frame.at(0, row));
  }
  return frame;
}

}  // namespace ruo::pack
