// Decoding the sources: every picture, animation and clip through FFmpeg's libraries, except
// WebP, which goes through libwebp's demux and decode API (FFmpeg cannot decode animated WebP).
//
// A file is recognised by its content (a picture format without a signature, such as TGA, by
// its name's extension, and then as that one file). Only formats that read the one file
// they are given are accepted: playlists and scripts that name other files or addresses (HLS,
// DASH, concat lists, name patterns) are refused as not a picture or clip, and only local files
// are read.
#pragma once

#include <string>
#include <vector>

#include "pack/fit.hpp"
#include "pack/selection.hpp"

namespace ruo::pack {

// The frames of one file and when each shows. A picture is one frame of one second. Throws
// PackError "FILE: cause" when the file cannot be read or holds no picture.
Timeline scan_frames(const std::string& path);

// The frames shown at `times` (any order, repeats allowed), each fitted: one picture per time.
// Decoding starts at the key frame before the first time. Throws PackError "FILE: cause" when a
// frame cannot be decoded, or "FILE: W x H is larger than the decoder allows (...)".
// `kept_height`: as fit_picture's.
std::vector<RgbFrame> decode_frames(const std::string& path, const std::vector<double>& times,
                                    Fit fit, double* kept_height = nullptr);

}  // namespace ruo::pack
