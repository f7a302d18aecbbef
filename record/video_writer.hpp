// The video writer of the recorder module: H.264 in MP4 or VP9 in WebM, with FFmpeg's libraries.
#pragma once

#include "record/writer.hpp"

namespace ruo::record {

std::unique_ptr<PictureWriter> open_video_writer(const WriterSettings& settings);

}  // namespace ruo::record
